// The up-mix and virtualizer pages on the stand-in headset: the page fixture with the device's
// write counts, the pages' posted requests and a choice of dictionary for the pictures.
#pragma once

#include "page_fixture.h"

#include "UIMessages.h"
#include "gdiplus_session.h"

#include "HandlerFactory.h"

#include <memory>
#include <string>
#include <typeinfo>

namespace upmix_test {

using namespace page_test;

class UpmixPageTest : public PageTest {
protected:
    // The program's accepted writes of a control (any endpoint) since the scenario was loaded.
    int Writes(const std::wstring& control) { return std::stoi(device->Reply(L"query writes " + control)); }
    // The wParam of a message a page posted to its window, -1 when none is waiting.
    long long Posted(UINT message) {
        MSG msg;
        return ::PeekMessageW(&msg, dlg.m_hWnd, message, message, PM_REMOVE) ? static_cast<long long>(msg.wParam) : -1;
    }
    // The controls' texts from another dictionary; the page's own look-ups keep the test's.
    void UseLanguage(const std::wstring& code) {
        ASSERT_TRUE(theApp.LoadLanguageResources(code));
        services.texts = *theApp.m_pLanguageText;
        *theApp.m_pLanguageText = texts;
    }
    // A change the device makes by itself: the page's change query sees it, and after the
    // refresh it asks for, no longer.
    void ExpectChangeSeen(IHandler* page, const std::wstring& endpoint, const std::wstring& control,
                          const std::wstring& value) {
        SetDevice(endpoint, control, value);
        EXPECT_TRUE(page->IsAvailable()) << Narrow(control);
        page->Refresh();
        EXPECT_FALSE(page->IsAvailable()) << Narrow(control);
    }
    // The factory's page class and handler name for a skin name.
    static void ExpectMade(const std::wstring& name, const std::type_info& type, const std::wstring& handlerName) {
        std::unique_ptr<IHandler, void (*)(IHandler*)> handler(CreateHandlerByName(name), [](IHandler* h) {
            if (h != nullptr) {
                h->Release();
            }
        });
        ASSERT_NE(handler, nullptr) << Narrow(name);
        EXPECT_TRUE(typeid(*handler) == type) << Narrow(name);
        EXPECT_EQ(handler->GetName(), handlerName) << Narrow(name);
    }
    // A page built before no longer shows under the next one.
    static void Hide(CBaseHandler* page) { page->GetOwner()->SetVisible(FALSE, FALSE); }
};

} // namespace upmix_test
