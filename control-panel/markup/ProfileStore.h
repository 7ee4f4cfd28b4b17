// XML store: files to IXmlObject trees and back.
#pragma once

#include <string>

#include "markup/XmlObject.h"

class IProfileParserListener {
public:
    // A new element object for an element of that name.
    virtual IXmlObject* CreateObject(const std::wstring& name) = 0;
    // A load succeeded; the tree now belongs to the listener.
    virtual void OnParsed(IXmlObject* root) = 0;
    virtual void OnError(const std::wstring& message) = 0;

protected:
    ~IProfileParserListener() = default;
};

class IProfileParser {
public:
    // True when the tree was built and handed to the listener's OnParsed.
    virtual bool Load(const wchar_t* path) = 0;
    // Writes the tree as UTF-8 with line feeds and two blanks per level; the old file is replaced
    // only when the whole new file was written.
    virtual bool Save(const wchar_t* path, IXmlObject* root) = 0;
    virtual void Release() = 0;

protected:
    ~IProfileParser() = default;
};

class IProfileControllerListener {
public:
    virtual void OnProfileLoaded(IXmlObject* root) = 0;
    virtual void OnProfileError(const std::wstring& message) = 0;

protected:
    ~IProfileControllerListener() = default;
};

class IProfileController {
public:
    virtual void SetListener(IProfileControllerListener* listener) = 0;
    virtual bool Load(const std::wstring& path) = 0;
    virtual bool Save(const std::wstring& path, IXmlObject* root) = 0;
    // A new, empty CProfileObject owned by the caller, or null.
    virtual IXmlObject* CreateObject() = 0;
    virtual void Release() = 0;

protected:
    ~IProfileController() = default;
};

// The process-wide store, created on the first call.
IProfileController* GetProfileController();

// A parser of its own bound to `listener`; freed with its Release. Null when out of memory.
IProfileParser* CreateProfileParser(IProfileParserListener* listener);

// Texts of only tabs, line feeds and carriage returns are layout, not content; blanks count.
bool TextCounts(const wchar_t* text);
