/*
 * Turns markup attributes of the colour picker and the virtual-speaker panel into calls on their
 * skin controls. Both SetAttribute overrides let CDvlObject try the attribute first and look at it
 * themselves when that answers 0. Picture values pass through MakeSkinPath and tooltips through
 * ResolveLanguageText before they reach the control. The picker is made in its element's
 * constructor, the panel in CreateControl.
 */
#include "DvlEffectElements.h"

#include "AppSetting.h"

#include "skin/PanelVirtualSpeaker.h"
#include "skin/SkinColorSelect.h"

#include <string>

namespace {

// Attribute suffixes in their order of comparison, with the panel's speaker index.
struct SpeakerSuffix {
    const wchar_t* suffix;
    int index;
};
const SpeakerSuffix kSpeakerSuffixes[] = {{L"Head", kHeadIndex},
                                          {L"C", 0},
                                          {L"L", 1},
                                          {L"Lb", 2},
                                          {L"Ls", 3},
                                          {L"R", 4},
                                          {L"Rb", 5},
                                          {L"Rs", 6},
                                          {L"Sw", 7}};

// The speaker index of prefix + suffix + ending, or -1.
int SpeakerOf(const std::wstring& name, const wchar_t* prefix, const wchar_t* ending) {
    // The whole name is compared, so "L" cannot catch "Lb" and the row order does not matter.
    // "Image.Lb.Disable" gives 2 with the ending ".Disable" and -1 with an empty ending.
    for (const SpeakerSuffix& s : kSpeakerSuffixes) {
        if (name == std::wstring(prefix) + s.suffix + ending) {
            return s.index;
        }
    }
    return -1;
}

} // namespace

CDvlColorSelect::CDvlColorSelect() {
    m_pControl = static_cast<CxSkinObject*>(new CxSkinColorSelect());
}

int CDvlColorSelect::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlObject::SetAttribute(name, value);
    auto* pSelect = dynamic_cast<CxSkinColorSelect*>(m_pControl);
    // A nonzero r means the common attributes took the name, and that answer is passed on
    // unchanged.
    if (r != 0 || pSelect == nullptr || name == nullptr) {
        return r;
    }
    if (IsEmptyValue(value)) {
        return 0;
    }
    if (std::wstring(name) != L"Source") {
        return 0;
    }
    const std::wstring path = MakeSkinPath(value);
    IxSkinColorSelect* pSkin = pSelect;
    // The answer is 1 even when the guarded setter gives up on the picture, because the name was
    // recognised.
    GuardSetter([&] { pSkin->SetContentImage(path); });
    return 1;
}

void CDvlPanelVS::CreateControl() {
    m_pControl = static_cast<CxSkinObject*>(new CPanelVirtualSpeaker());
}

int CDvlPanelVS::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlObject::SetAttribute(name, value);
    auto* pPanel = dynamic_cast<CPanelVirtualSpeaker*>(m_pControl);
    if (r != 0 || pPanel == nullptr || name == nullptr) {
        return r;
    }
    if (IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    const std::wstring v = value;
    IPanelVirtualSpeaker* pSkin = pPanel;
    // Assigned inside the conditions below; 0 is a real speaker (C), so the tests are >= 0 and -1
    // stands for no match.
    int index = -1;
    if (n == L"Image.Bg") {
        pSkin->SetBackgroundImage(MakeSkinPath(v));
    } else if ((index = SpeakerOf(n, L"Image.", L"")) >= 0) {
        pSkin->SetSpeakerImage(index, MakeSkinPath(v));
    } else if ((index = SpeakerOf(n, L"Tooltip.", L"")) >= 0) {
        pPanel->SetSpeakerToolTip(index, ResolveLanguageText(v));
    } else if (n == L"Image.Bg.Disable") {
        pSkin->SetBackgroundDisableImage(MakeSkinPath(v));
    } else if ((index = SpeakerOf(n, L"Image.", L".Disable")) >= 0) {
        pSkin->SetSpeakerDisableImage(index, MakeSkinPath(v));
    } else {
        return 0;
    }
    return 1;
}

IDvlObject* MakeDvlColorSelect() {
    return MakeDvlElement<CDvlColorSelect>();
}

IDvlObject* MakeDvlPanelVS() {
    return MakeDvlElement<CDvlPanelVS>();
}
