// Placeholder until the factory's table lands: no name has a rule yet.
#include "HandlerFactory.h"

IHandler* CreateHandlerByName(const std::wstring&) {
    return nullptr;
}
