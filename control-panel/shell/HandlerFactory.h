// The handler factory: a new handler for a page, panel or dialog name.
#pragma once

#include <string>

class IHandler;

// Null for a name without a rule; the caller attaches the handler.
IHandler* CreateHandlerByName(const std::wstring& name);
