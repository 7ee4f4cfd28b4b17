// The skin document controller: the one entry through which skin documents become controls.
// It owns the markup parser and is its listener; the element objects it has the factory make
// live only during one Create or Load call.
//
// A build that a setter's CxSkinControlsException ends is abandoned: the partial element
// tree is released, the controls made by that build are destroyed with their layers, the
// failure is reported with the setter's message, and Create answers null / Load 0.
//
// Documents nest through Embed elements; a document already being built (directly or through
// others) or a nesting deeper than kMaxDvlNesting is refused with a report.
#pragma once

#include <windows.h>

#include <string>

class IDvlObject;
class IxSkinObject;

constexpr int kMaxDvlNesting = 8;

class IDvlController {
public:
    // Builds the document's root under pParent at the placement; the root's control, or null.
    virtual IxSkinObject* Create(const wchar_t* path, IDvlObject* pParent, const RECT* placement) = 0;
    // Applies the document to an existing dialog, skin menu or panel (by its type name); 1 when
    // the document was applied to that object itself, else 0.
    virtual int Load(const wchar_t* path, IxSkinObject* pObject, const RECT* placement) = 0;
    // Destroys the controller.
    virtual void Release() = 0;

protected:
    virtual ~IDvlController() = default;
};

// Makes an element object for a name under a parent, or null (CreateDvlElement by default).
using DvlElementCreator = IDvlObject* (*)(const std::wstring& name, IDvlObject* pParent);

// A controller whose parser has the skin folder as base folder and the base resource
// dictionary "DesignDictResource.dvl" loaded; without that dictionary every Create answers
// null and every Load 0. pCreator replaces the element factory (tests).
IDvlController* CreateDvlController(DvlElementCreator pCreator = nullptr);

// Reports a document that could not be built or embedded (debugger output); the last report
// stays readable.
void ReportDvlFailure(const std::wstring& message);
const std::wstring& GetLastDvlFailure();
