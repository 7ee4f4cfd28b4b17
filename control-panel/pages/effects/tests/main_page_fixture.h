// The device pages in the main dialog with the program's own main window handler and factory.
#pragma once

#include "main_dialog_fixture.h"

#include "MainHandler.h"

namespace main_dialog_test {

class PagesInMainDialog : public MainDialog {
protected:
    void SetUp() override {
        MainDialog::SetUp();
        // The program's own main window handler from the factory.
        attachHandler = false;
    }
    CMainHandler* Main() { return dlg != nullptr ? dynamic_cast<CMainHandler*>(dlg->GetMainHandler()) : nullptr; }
    // The page the main window shows after switching to it; null when it is not a Page.
    template <class Page>
    Page* Show(const std::wstring& name) {
        if (Main() == nullptr) {
            return nullptr;
        }
        Main()->SwitchDevicePage(name, FALSE);
        skin_test::PumpMessages();
        return dynamic_cast<Page*>(Main()->GetCurrentPageHandler());
    }
};

} // namespace main_dialog_test
