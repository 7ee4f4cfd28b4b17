// Skin markup parser: a .dvl document becomes element objects through a listener, with the
// defaults and named styles of the loaded resource dictionaries.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class IDvlObject;
class IXmlObject;

class IDvlParserListener {
public:
    // A new element object for a known element name, or null.
    virtual IDvlObject* CreateElement(const std::wstring& name, IDvlObject* parent) = 0;
    virtual int SetAttribute(IDvlObject* element, const wchar_t* name, const wchar_t* value) = 0;
    // The element's attributes are complete.
    virtual int EndElement(IDvlObject* element) = 0;
    // The whole document is complete (called once, for the root).
    virtual void EndChildren(IDvlObject* element) = 0;
    // A new element object for dictionary trees.
    virtual IXmlObject* CreateXmlObject(const std::wstring& name) = 0;

protected:
    ~IDvlParserListener() = default;
};

class IDvlParser {
public:
    // With a placement a root element is created under `element` and placed; without one the
    // document's root attributes and children go to `element` itself. Null when the file cannot be
    // read or the root is not created.
    virtual IDvlObject* CreateFromFile(const wchar_t* path, IDvlObject* element, const RECT* placement) = 0;
    // Loads a dictionary index and every dictionary it names; nonzero when the index was read.
    virtual int LoadResourceDictionary(const wchar_t* path) = 0;
    // Releases the dictionaries and the parser.
    virtual void Release() = 0;
    virtual void SetBaseFolder(const std::wstring& folder) = 0;

protected:
    virtual ~IDvlParser() = default;
};

// A parser bound to the listener; null when it cannot be allocated.
IDvlParser* CreateDvlParser(IDvlParserListener* listener);

// The image files the documents' elements name, their own or through the defaults and styles of
// the dictionaries the index names (relative names under skinFolder), each once, in the order
// met: what building the documents loads first. Files that cannot be read give nothing. The files
// read are kept for the parsers' next read of each (taken once, used while the file still has the
// write time and size it had before it was read here).
std::vector<std::wstring> ListDocumentImages(const std::wstring& skinFolder, const std::wstring& dictionaryIndex,
                                             const std::vector<std::wstring>& documents);
// Drops the documents ListDocumentImages kept that no parser took.
void ReleaseDocumentsReadAhead();
