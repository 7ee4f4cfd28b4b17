/*
 * Keeps the page's switch, room-size buttons, environment list and shortcut buttons in step with
 * the driver's values. A click or a list choice becomes a number and goes to the driver; a taken
 * value is reported, a refused one sets the controls back to what the device kept. No setting is
 * cached here, so showing the page and deciding what is greyed both read the driver. The list and
 * the shortcuts are two views of one environment number, so whichever the user touches, the other
 * has to be brought along.
 */
#include "EMHandler.h"

#include "PageControls.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"

using namespace page_controls;

namespace {

constexpr const wchar_t* kSwitch = L"Enable_RFX_GFX";
constexpr const wchar_t* kRoomSize = L"RFX_ROOMSIZE";
constexpr const wchar_t* kEnvironment = L"RFX_ENVIRONMENT";
constexpr const wchar_t* kSwitchButton = L"BtnEnableEM";
constexpr const wchar_t* kList = L"EffectList";

struct NamedValue {
    const wchar_t* Button;
    int32_t Value;
};

// In the order the page updates them.
const NamedValue kRoomButtons[] = {{L"BtnLargeRoom", 2}, {L"BtnMediumRoom", 1}, {L"BtnSmallRoom", 0}};
// These are environment numbers, one above the list index: 23 is list item 22.
const NamedValue kShortcuts[] = {
    {L"BtnUnderWater", 23}, {L"BtnPsychotic", 26}, {L"BtnBathroom", 4}, {L"BtnConcertHall", 8}};

// A control that is absent or of another type fails the cast and is skipped.
void CheckRadio(CBaseHandler& page, const wchar_t* name, BOOL bRedraw) {
    if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(page.FindControl(name))) {
        pRadio->CheckInGroup(bRedraw);
    }
}

void SetCheck(CBaseHandler& page, const wchar_t* name, BOOL bCheck, BOOL bRedraw) {
    if (auto* pButton = dynamic_cast<IxSkinButton*>(page.FindControl(name))) {
        pButton->SetCheck(bCheck, bRedraw);
    }
}

} // namespace

CEMHandler::CEMHandler() = default;

CEMHandler::CEMHandler(const wchar_t* handlerName) {
    m_strName = handlerName;
}

CEMHandler::~CEMHandler() = default;

void CEMHandler::InitDefaults(uint32_t endpointType) {
    const IntDefault defaults[] = {{kSwitch, 0}, {kRoomSize, 0}, {kEnvironment, 1}};
    WriteDefaultsWhenGateFails(endpointType, kSwitch, defaults, sizeof defaults / sizeof defaults[0]);
}

BOOL CEMHandler::IsControlEnabled(const std::wstring& name) {
    if (name == kSwitchButton) {
        return TRUE;
    }
    int32_t value = 0;
    // A switch that cannot be read counts as off.
    return GetInt(GetDriverInstance(), kSwitch, value) == 0 ? value : 0;
}

// ---- showing the device ----

void CEMHandler::CheckRoomSize(int32_t roomSize, BOOL bRedraw) {
    for (const NamedValue& room : kRoomButtons) {
        if (room.Value == roomSize) {
            CheckRadio(*this, room.Button, bRedraw);
        }
    }
}

void CEMHandler::SelectListItem(int32_t environment, BOOL bRedraw) {
    IxSkinComboBox* pList = FindComboBox(kList);
    if (pList == nullptr) {
        return;
    }
    // Item i is environment i + 1; a number past the list's items (or below 1) selects none.
    const int count = pList->GetCount();
    // With 26 items, environment 26 gives item 25, while 0 and 27 give -1.
    const bool listed = environment >= 1 && environment <= count;
    pList->SetCurSel(listed ? environment - 1 : -1, bRedraw);
}

// Environment 4 checks BtnBathroom and clears the other three; 5 has no shortcut, so all four are
// cleared. Checking a radio button alone could not bring the group back to no choice.
void CEMHandler::CheckShortcuts(int32_t environment, BOOL bRedraw) {
    for (const NamedValue& shortcut : kShortcuts) {
        if (shortcut.Value == environment) {
            CheckRadio(*this, shortcut.Button, bRedraw);
        } else {
            SetCheck(*this, shortcut.Button, FALSE, bRedraw);
        }
    }
}

void CEMHandler::ShowEnvironment(int32_t environment, BOOL bRedraw) {
    SelectListItem(environment, bRedraw);
    CheckShortcuts(environment, bRedraw);
}

// Refresh asks for the full update; ToggleEnable does not, having set the switch button itself.
// The controls are set without a redraw and the owner is invalidated once at the end.
void CEMHandler::UpdateControls(BOOL bFull, BOOL bRedraw) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (bFull) {
        int32_t enable = 0;
        if (FindControl(kSwitchButton) != nullptr) {
            GetInt(pDriver, kSwitch, enable);
            SetCheck(*this, kSwitchButton, enable != 0, FALSE);
        }
    }
    int32_t roomSize = 0;
    GetInt(pDriver, kRoomSize, roomSize);
    for (const NamedValue& room : kRoomButtons) {
        UpdateControlEnable(room.Button, FALSE);
        // The greying is renewed on both paths, but the choice only with bFull, as turning the
        // effect over writes no room size.
        if (bFull && roomSize == room.Value) {
            CheckRadio(*this, room.Button, FALSE);
        }
    }
    UpdateControlEnable(L"TextRoomSize", FALSE);
    UpdateControlEnable(L"EM_Logo", FALSE);
    int32_t environment = 0;
    GetInt(pDriver, kEnvironment, environment);
    UpdateControlEnable(kList, FALSE);
    SelectListItem(environment, FALSE);
    // QueryControl answers TRUE in this class, so the button is shown unless a subclass overrides
    // it.
    if (CxSkinCtrl* pDrop = FindControl(L"BtnEffectInCombox")) {
        pDrop->SetVisible(QueryControl(L"BtnEffectInCombox"), FALSE);
    }
    UpdateControlEnable(L"TextEM", FALSE);
    for (const NamedValue& shortcut : kShortcuts) {
        UpdateControlEnable(shortcut.Button, FALSE);
    }
    CheckShortcuts(environment, FALSE);
    if (bRedraw && m_pOwner != nullptr) {
        m_pOwner->Invalidate(TRUE);
    }
}

void CEMHandler::Refresh() {
    UpdateControls(TRUE, FALSE);
    InvalidateOwner();
}

BOOL CEMHandler::IsAvailable() {
    const wchar_t* const parameters[] = {kRoomSize, kEnvironment};
    return IsSwitchedEffectChanged(kSwitch, parameters, sizeof parameters / sizeof parameters[0]);
}

// ---- changes ----

uint32_t CEMHandler::ToggleEnable() {
    int32_t next = 0;
    // The button turned over with the click; a refused write shows the state the device kept.
    const auto showSwitch = [this](int32_t on, BOOL bRedraw) { SetCheck(*this, kSwitchButton, on != 0, bRedraw); };
    // Non-zero means refused: showSwitch has already put the button back and there is no change to
    // report.
    if (FlipSwitchOrShowDevice(kSwitch, showSwitch, &next) != 0) {
        return 1;
    }
    SetCheck(*this, kSwitchButton, next, FALSE);
    // This must follow the write, because IsControlEnabled reads the switch from the driver and
    // would otherwise go by the old state.
    UpdateControls(FALSE, TRUE);
    ReportStatus(kSwitch, TRUE);
    return 1;
}

BOOL CEMHandler::WriteEnvironment(int32_t environment) {
    // A refused environment: the list and the shortcuts show the one the device kept.
    if (WriteOrShowDevice(kEnvironment, environment, ShownInt(kEnvironment),
                          [this](int32_t kept, BOOL bRedraw) { ShowEnvironment(kept, bRedraw); }) != 0) {
        return FALSE;
    }
    ReportStatus(kEnvironment, FALSE);
    return TRUE;
}

void CEMHandler::SetEnvironment(int32_t environment) {
    WriteEnvironment(environment);
}

void CEMHandler::SetRoomSize(int32_t roomSize) {
    // A taken size leaves the buttons as the click set them; CheckRoomSize is needed just for a
    // refusal.
    if (WriteOrShowDevice(kRoomSize, roomSize, ShownInt(kRoomSize),
                          [this](int32_t kept, BOOL bRedraw) { CheckRoomSize(kept, bRedraw); }) == 0) {
        ReportStatus(kRoomSize, FALSE);
    }
}

BOOL CEMHandler::OnButtonClick(const std::wstring& name) {
    if (name == kSwitchButton) {
        ToggleEnable();
        return TRUE;
    }
    for (const NamedValue& room : kRoomButtons) {
        if (name == room.Button) {
            SetRoomSize(room.Value);
            return TRUE;
        }
    }
    for (const NamedValue& shortcut : kShortcuts) {
        if (name == shortcut.Button) {
            // The list moves before the write; if the device refuses, WriteEnvironment sets both
            // the list and the shortcuts back. BtnConcertHall selects item 7 and writes 8.
            SelectListItem(shortcut.Value, TRUE);
            SetEnvironment(shortcut.Value);
            return TRUE;
        }
    }
    return TRUE;
}

void CEMHandler::OnComboSelChanged(const std::wstring&, int nIndex) {
    // An index of -1 would otherwise be written as environment 0, which has no list item.
    if (nIndex < 0) {
        return;
    }
    const int32_t environment = nIndex + 1;
    // The shortcuts follow after a taken write, since a refusal has already set them. Item 3 is
    // environment 4 and checks BtnBathroom.
    if (WriteEnvironment(environment)) {
        CheckShortcuts(environment, TRUE);
    }
}
