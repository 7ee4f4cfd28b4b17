// The shell's dialog and handler tests: theApp on a temporary install folder (skin and data
// folder in one) with the real document controller, documents written by the tests, a
// handler hook for test names, modal dialogs driven from inside their loop, and pictures of
// composed frames.
#pragma once

#include <set>

#include "BaseHandler.h"
#include "HandlerFactory.h"
#include "UIDialog.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "control_fixture.h"
#include "dialog_fixture.h"
#include "fake_app_services.h"
#include "temp_folder.h"
#include "test_paths.h"

#include "markup/DvlController.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinMenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace shell_test {

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Stands in for the menu document until the markup builds skin menus: a load of
// "MenuTextBox.dvl" into a menu gives it the document's five items; everything else goes to
// the real controller.
class MenuDocumentController : public IDvlController {
public:
    explicit MenuDocumentController(IDvlController* pReal) : m_pReal(pReal) {}
    IxSkinObject* Create(const wchar_t* path, IDvlObject* pParent, const RECT* placement) override {
        return m_pReal->Create(path, pParent, placement);
    }
    int Load(const wchar_t* path, IxSkinObject* pObject, const RECT* placement) override {
        const std::wstring p = path != nullptr ? path : L"";
        auto* pMenu = dynamic_cast<CxSkinMenu*>(pObject);
        if (pMenu != nullptr && p == theApp.m_strSkinFolder + L"MenuTextBox.dvl") {
            int id = 0;
            for (const wchar_t* name : kTextBoxEditCommands) {
                auto* pItem = new CxSkinMenuItem;
                pItem->SetName(name);
                pItem->SetText(name + 8);
                pItem->SetID(static_cast<UINT>(++id));
                pItem->SetHeight(22);
                pMenu->AddItem(pItem);
            }
            pMenu->SetMaxWidth(120);
            ++menuLoads;
            return 1;
        }
        return m_pReal->Load(path, pObject, placement);
    }
    void Release() override {
        m_pReal->Release();
        delete this;
    }
    int menuLoads = 0;

private:
    IDvlController* m_pReal;
};

// theApp's folders, texts, controller and handlers, with makeHandler's handlers for test names first;
// names in noHandler get no handler at all.
class TestServices : public FakeAppServices {
public:
    std::set<std::wstring> noHandler;
    std::wstring GetInstallFolder() const override { return theApp.GetInstallFolder(); }
    std::wstring GetDataFolder() const override { return theApp.GetDataFolder(); }
    std::wstring GetSkinFolder() const override { return theApp.GetSkinFolder(); }
    std::wstring GetLanguageText(const std::wstring& key) const override { return theApp.GetLanguageText(key); }
    IHandler* CreateHandlerByName(const std::wstring& name) override {
        if (noHandler.count(name) != 0) {
            return nullptr;
        }
        if (IHandler* pHandler = FakeAppServices::CreateHandlerByName(name)) {
            return pHandler;
        }
        return theApp.CreateHandlerByName(name);
    }
    IDvlController* GetSkinController() override { return theApp.m_pSkinController; }
};

// Bounds the modal loops of a test: every skinned dialog still running modally limitMs after it
// was first seen active is ended with 77 and fails the test, so that a fault (a step that leaves
// its dialog open, a button that does nothing, an assertion that left a step early) fails the
// test instead of hanging it.
class ModalWatchdog {
public:
    explicit ModalWatchdog(DWORD limitMs = 20000) : m_limit(limitMs) {
        m_timer = ::SetTimer(nullptr, 0, 100, &ModalWatchdog::Tick);
        Watchdogs()[m_timer] = this;
    }
    ~ModalWatchdog() {
        ::KillTimer(nullptr, m_timer);
        Watchdogs().erase(m_timer);
    }
    ModalWatchdog(const ModalWatchdog&) = delete;
    ModalWatchdog& operator=(const ModalWatchdog&) = delete;

private:
    static std::map<UINT_PTR, ModalWatchdog*>& Watchdogs() {
        static std::map<UINT_PTR, ModalWatchdog*> watchdogs;
        return watchdogs;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
        auto found = Watchdogs().find(id);
        if (found != Watchdogs().end()) {
            found->second->Check();
        }
    }
    void Check() {
        const DWORD now = ::GetTickCount();
        auto* pOpen = dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
        if (pOpen != nullptr && pOpen->IsRunningModal()) {
            m_seen.emplace(pOpen->m_hWnd, now);
        }
        for (auto it = m_seen.begin(); it != m_seen.end();) {
            auto* pDialog = dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(it->first));
            if (!::IsWindow(it->first) || pDialog == nullptr || !pDialog->IsRunningModal()) {
                it = m_seen.erase(it);
                continue;
            }
            if (now - it->second >= m_limit) {
                ADD_FAILURE() << "a modal dialog (" << Narrow(pDialog->m_strDocument) << ") was still open after "
                              << m_limit << " ms; ended with 77";
                pDialog->EndDialog(77);
                it = m_seen.erase(it);
                continue;
            }
            ++it;
        }
    }

    DWORD m_limit;
    UINT_PTR m_timer = 0;
    std::map<HWND, DWORD> m_seen;
};

class ShellUi : public testing::Test {
protected:
    void SetUp() override {
        theApp.m_strInstallFolder = theApp.m_strSkinFolder = theApp.m_strDataFolder = folder.Path();
        folder.Write(L"DesignDictResource.dvl", "<ResourceDictionary.MergedDictionaries/>");
        delete theApp.m_pLanguageText;
        theApp.m_pLanguageText = new std::map<std::wstring, std::wstring>;
        theApp.m_pSetting = new CAppSetting;
        controller = new MenuDocumentController(CreateDvlController());
        theApp.m_pSkinController = controller;
        SetAppServices(&services);
    }
    void TearDown() override {
        skin_test::PumpMessages();
        SetAppServices(&theApp);
        theApp.m_pSkinController = nullptr;
        controller->Release();
        delete theApp.m_pSetting;
        theApp.m_pSetting = nullptr;
        theApp.m_pMainWnd = nullptr;
    }

    // A document in the skin folder; the path.
    std::wstring Document(const std::wstring& name, const std::string& text) { return folder.Write(name, text); }

    TempFolder folder;
    TestServices services;
    MenuDocumentController* controller = nullptr;
    ModalWatchdog watchdog;
};

// Runs the dialog modally; whileOpen runs once inside its loop after it opened (the dialog
// is shown at the top left for the duration). The loop is bounded (ModalWatchdog).
inline INT_PTR RunModal(CUIDialog& dialog, std::function<void()> whileOpen) {
    static std::function<void()>* s_pWhileOpen = nullptr;
    static CUIDialog* s_pDialog = nullptr;
    s_pWhileOpen = &whileOpen;
    s_pDialog = &dialog;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (s_pWhileOpen != nullptr && s_pDialog->m_hWnd != nullptr) {
            ::SetWindowPos(s_pDialog->m_hWnd, HWND_TOPMOST, 60, 60, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
            auto* pRun = s_pWhileOpen;
            s_pWhileOpen = nullptr;
            (*pRun)();
        }
    });
    const ModalWatchdog watchdog;
    const INT_PTR result = dialog.DoModal();
    ::KillTimer(nullptr, timer);
    s_pWhileOpen = nullptr;
    return result;
}

// The first skin control of that name in the dialog, or null.
inline CxSkinCtrl* FindIn(CLayerWnd* pLayer, const std::wstring& name) {
    for (int i = 0; i < pLayer->GetChildCount(); ++i) {
        auto* pCtrl = dynamic_cast<CxSkinCtrl*>(pLayer->GetChild(i));
        if (pCtrl == nullptr) {
            continue;
        }
        if (pCtrl->GetName() == name) {
            return pCtrl;
        }
        if (CxSkinCtrl* pFound = FindIn(pCtrl, name)) {
            return pFound;
        }
    }
    return nullptr;
}

using skin_test::ClickControl;
using skin_test::PointParam;

// Saves the dialog's last composed frame beside the install folder, as name.
inline void SaveFrame(const CLayerDialog& dialog, const std::wstring& name) {
    const SIZE size = dialog.GetLayerSize();
    std::vector<DWORD> pixels = dialog.GetWindowPixels();
    Gdiplus::Bitmap frame(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(pixels.data()));
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    EXPECT_EQ(frame.Save((InstallFolder() + L"..\\" + name).c_str(), &png, nullptr), Gdiplus::Ok);
}

} // namespace shell_test
