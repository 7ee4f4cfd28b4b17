// The element factory: markup element names to element objects, and the process-wide
// control-ID counter.
#pragma once

#include <windows.h>

#include <string>

class IDvlObject;

// Makes one element object whose control already exists; null when it cannot.
using DvlElementMaker = IDvlObject* (*)();

struct DvlElementRow {
    const wchar_t* name;
    // Null until the element kind is built: the name is then skipped like an unknown one.
    DvlElementMaker make;
};

// The rows in matching order; *pCount receives their number.
const DvlElementRow* GetDvlElementTable(size_t* pCount);

// The element for a name (compared exactly as a whole string) with the next control ID and
// linked under the parent; null for an empty or unknown name (the parser then skips the
// element with its subtree).
IDvlObject* CreateDvlElement(const std::wstring& name, IDvlObject* pParent);

// 10001, 10002, ... 60001, then again from 30001. UI thread only.
UINT NextControlId();
