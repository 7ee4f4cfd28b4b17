// The level-effect and karaoke pages as the main window shows them, on the stand-in headset, with
// their range messages recorded instead of shown.
#pragma once

#include "page_fixture.h"

#include "KaraokeHandler.h"
#include "QuibLevelHandlers.h"

#include "skin/SkinComboBox.h"

namespace level_test {

using namespace page_test;

// The range messages of every page of the test, in order.
inline std::vector<std::wstring>& Messages() {
    static std::vector<std::wstring> messages;
    return messages;
}

template <class Page>
class Recorded : public Page {
protected:
    void ShowRangeMessage(const std::wstring& text) override { Messages().push_back(text); }
};

using Glintar = Recorded<CQuibGlintarHandler>;
using DynamicBass = Recorded<CQuibDynamicBassHandler>;
using SmartVol = Recorded<CQuibSmartVolHandler>;
using VoiceClarity = Recorded<CQuibVoiceClarityHandler>;

class LevelPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        Messages().clear();
    }
    // A page built into the dialog in place of the one shown before, which is hidden.
    template <class Page>
    Page* Show(const std::wstring& name) {
        if (shown != nullptr && shown->GetOwner() != nullptr) {
            shown->GetOwner()->SetVisible(FALSE, FALSE);
        }
        Page* page = Open<Page>(name);
        shown = page;
        return page;
    }
    // The page of a level-effect document, made by the class its name calls for.
    CLevelEffectHandler* OpenLevel(const std::wstring& page) {
        if (page.find(L"QuibGlintar") != std::wstring::npos) {
            return Show<Glintar>(page);
        }
        if (page.find(L"QuibDynamicBass") != std::wstring::npos) {
            return Show<DynamicBass>(page);
        }
        if (page.find(L"QuibSmartVolume") != std::wstring::npos) {
            return Show<SmartVol>(page);
        }
        return Show<VoiceClarity>(page);
    }
    int ComboSelection(IHandler* page, const std::wstring& name) {
        auto* combo = dynamic_cast<IxSkinComboBox*>(Ctrl(page, name));
        return combo != nullptr ? combo->GetCurSel() : -2;
    }
    // How often the configuration library's property operation ran since the last call.
    int CallsSince() {
        const int now = device->Calls();
        const int since = now - lastCalls;
        lastCalls = now;
        return since;
    }
    int lastCalls = 0;
    CBaseHandler* shown = nullptr;
};

} // namespace level_test
