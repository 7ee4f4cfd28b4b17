// The handler factory: a skin element's name in, a new handler out. The names are tested
// against one table of rules in its fixed order and the first rule that matches makes the
// handler: most rules compare the whole name exactly, five look for a word anywhere in it.
// A rule whose class is not built yet, like a name with no rule, gives null.
#pragma once

#include <cstddef>
#include <new>
#include <string>

class IHandler;

enum class HandlerNameMatch { Exact, Contains };
using HandlerMaker = IHandler* (*)();

struct HandlerRule {
    const wchar_t* name;
    HandlerNameMatch match;
    HandlerMaker make; // null: no handler class for the rule yet
};

// A new handler for a page, panel or dialog name, or null for a name no rule makes a handler
// of (or when memory runs out). The caller owns the handler and attaches it.
IHandler* CreateHandlerByName(const std::wstring& name);

// The program's rules in test order.
const HandlerRule* GetHandlerRules(size_t* pCount);
// The first rule of the table that matches makes the handler (case-sensitive, no trimming).
IHandler* CreateHandlerFromRules(const HandlerRule* pRules, size_t nCount, const std::wstring& name);

template <class T>
IHandler* MakeHandler() {
    return new (std::nothrow) T;
}
