/*
 * Fills two dialogs with one handler class, the mode given to the constructor deciding which. In
 * information mode a refresh reads version texts from the driver, then works out which feature
 * logos apply and places them in centred rows. In detail mode it reads strings from a file, shows
 * them three to a row by cloning template controls, and sets up scrolling. The logo flags are
 * shared by all instances and outlive a dialog, while the list rows and scroll position belong to
 * the instance.
 */
#include "InfoHandler.h"

#include "ModuleInfoFile.h"

#include "MainHandler.h"
#include "UIDialog.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "device/DriverInstance.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinDraw.h"
#include "skin/SkinPanel.h"

#include <shellapi.h>

#include <algorithm>
#include <string>

// The position of a row is its identity: kLogoGroups and the shared flags refer to these rows by
// index, so inserting or moving one means renumbering the groups. A null feature marks a group
// logo, which is never looked up on the device. The last value picks the endpoint prefix, "MicIn"
// when TRUE and the playback type otherwise.
const InfoLogo kInfoLogos[kLogoCount] = {
    {L"LogoVosk", nullptr, FALSE}, // 0: group of 1 to 5
    {L"LogoVoskEM", L"EM", FALSE},
    {L"LogoVoskEQ", L"EQ", FALSE},
    {L"LogoVoskDRII", L"Dorvex", FALSE},
    {L"LogoVoskHQZ", L"HQZ", FALSE},
    {L"LogoVoskRKT", L"Virtual", FALSE},
    {L"LogoSonqel", L"Karaoke", FALSE}, // 6: group of 7 to 9
    {L"LogoPitchShifting", L"PitchShifter", FALSE},
    {L"LogoVocalFading", L"VocalFading", FALSE},
    {L"LogoSingingEcho", L"SingingEcho", TRUE},
    {L"LogoOrvane", nullptr, FALSE}, // 10: group of 11 to 14
    {L"LogoGlintar", L"QuibGlintar", FALSE},
    {L"LogoDynamicBass", L"QuibDynamicBass", FALSE},
    {L"LogoSmartVolume", L"QuibSmartVolume", FALSE},
    {L"LogoVoiceClarity", L"QuibVoiceClarity", FALSE},
    {L"LogoDrelmi", nullptr, TRUE}, // 15: group of 17 to 19
    {L"LogoDrelmiNR", L"NoiseReduction", TRUE},
    {L"LogoDrelmiAEC", L"AEC", TRUE},
    {L"LogoDrelmiBF", L"BeamForming", TRUE},
    {L"LogoDrelmiENC", L"ENC", TRUE},
    {L"LogoSurround", nullptr, FALSE}, // 20: group of 21 to 23
    {L"LogoSurroundHeadphone", L"QuibSurroundHeadPhone", FALSE},
    {L"LogoSurroundSpeaker", L"QuibSurroundSpeakers", FALSE},
    {L"LogoParolin", L"Parolin", FALSE},
    {L"LogoVantor", L"EX", FALSE},
    {L"LogoPro", L"ASIO", FALSE},
    {L"LogoMagicVoice", L"MagicVoice", TRUE},
};

namespace {

// The version rows read from the device: label control and property control.
struct InfoRow {
    const wchar_t* label;
    const wchar_t* control;
};
const InfoRow kInfoRows[] = {
    {L"AudioCodec", L"GetAudioCodecName"},
    {L"DriverVer", L"GetDriverVer"},
    {L"FirmwareVer", L"GetFirmwareVer"},
};

// A group logo and the rows it stands for once they are all shown.
struct LogoGroup {
    // Indexes into kInfoLogos, with both first and last included.
    int logo;
    int first;
    int last;
};
const LogoGroup kLogoGroups[] = {{0, 1, 5}, {6, 7, 9}, {10, 11, 14}, {15, 17, 19}, {20, 21, 23}};

// LayoutLogos only adds features to these flags, so what one refresh found stays set for later
// dialogs until ClearShownLogos is called.
std::array<int, kLogoCount> g_shownLogos{};

// Three full rows of five; LayoutLogos never computes more than three rows, so the two limits must
// change together with that choice.
constexpr int kMaxPlacedLogos = 15;
constexpr int kLogosPerRow = 5;
constexpr int kMinListRowHeight = 15;
// The list's visible height that the scroll range leaves out.
constexpr int kListPageHeight = 80;

const wchar_t* const kListTemplates[3] = {L"item", L"itemVer", L"itemDate"};

int RectHeight(const RECT& r) {
    return r.bottom - r.top;
}
int RectWidth(const RECT& r) {
    return r.right - r.left;
}

} // namespace

// Any mode other than InformationDialog counts as the detail window, here and in Refresh.
CInfoHandler::CInfoHandler(int nMode) : m_nMode(nMode) {
    m_strName = nMode == InformationDialog ? L"InfoHandler" : L"InfoDetailHandler";
}

const std::array<int, kLogoCount>& CInfoHandler::ShownLogos() {
    return g_shownLogos;
}

void CInfoHandler::ClearShownLogos() {
    g_shownLogos.fill(0);
}

void CInfoHandler::Refresh() {
    if (m_nMode == InformationDialog) {
        RefreshInformation();
    } else {
        RefreshDetailList();
    }
}

void CInfoHandler::RefreshInformation() {
    IDriverInstance* pDriver = GetDriverInstance();
    for (const InfoRow& row : kInfoRows) {
        std::wstring text;
        wchar_t buffer[256] = {};
        void* pValue = buffer;
        // A result of 0 means success. On failure, or without a driver, text stays empty and the
        // label is cleared rather than left with an old value.
        if (pDriver != nullptr && pDriver->GetControl(row.control, &pValue, ValueType::Text, sizeof buffer,
                                                      nullptr, 0, 0, 1, 0) == 0) {
            // Guarantees an end to the string even if the value filled the whole buffer.
            buffer[255] = L'\0';
            text = buffer;
        }
        if (CxSkinCtrl* pLabel = FindControl(row.label)) {
            pLabel->SetText(text);
        }
    }
    // Read from the device by the effect-defaults worker; empty until it has.
    if (CxSkinCtrl* pLabel = FindControl(L"DirectXVer")) {
        // A dynamic_cast of a null pointer gives null, so a missing driver also ends in the empty
        // text.
        auto* pAccess = dynamic_cast<CDriverInstance*>(pDriver);
        pLabel->SetText(pAccess != nullptr ? pAccess->GetDirectXVersion() : std::wstring());
    }
    if (CxSkinCtrl* pLabel = FindControl(L"CPLVer")) {
        pLabel->SetText(kControlPanelVersion);
    }
    // Only hides the button; nothing here shows it again.
    if (pDriver == nullptr || pDriver->GetDefaultRenderFeatureBit() == 0) {
        if (CxSkinCtrl* pLegal = FindControl(L"BtnLegal")) {
            pLegal->SetVisible(FALSE, FALSE);
        }
    }
    LayoutLogos();
    InvalidateOwner();
}

// Runs in three steps that depend on their order: flag the offered features, fold complete groups
// into one logo, then count and place what is left. Counting before folding would centre the block
// for logos that are no longer drawn.
void CInfoHandler::LayoutLogos() {
    RECT canvas{};
    RECT logo{};
    if (CxSkinCtrl* pCanvas = FindControl(L"LogoCanvas")) {
        pCanvas->GetRect(&canvas);
    }
    if (CxSkinCtrl* pFirst = FindControl(L"LogoVosk")) {
        pFirst->GetRect(&logo);
    }
    const int W = RectWidth(canvas);
    const int H = RectHeight(canvas);
    const int w = RectWidth(logo);
    const int h = RectHeight(logo);

    if (IDriverInstance* pDriver = GetDriverInstance()) {
        // Feature names are built on an endpoint type, so the default playback type stands in when
        // there is no speaker. With "HeadPhone" the EQ row asks for "HeadPhoneEQ", while the AEC
        // row asks for "MicInAEC" in either case.
        std::wstring playback = pDriver->GetSpeakerEndpointTypeName();
        if (playback.empty()) {
            playback = pDriver->GetDefaultRenderTypeName();
        }
        for (int i = 0; i < kLogoCount; ++i) {
            const InfoLogo& row = kInfoLogos[i];
            if (row.feature == nullptr) {
                continue; // a group logo: shown only for its whole group
            }
            const std::wstring feature = row.feature;
            const BOOL offered =
                feature == L"ASIO"
                    ? pDriver->GetDefaultRenderFeatureBit() != 0
                    : pDriver->IsFeatureSupported((row.capture ? L"MicIn" : playback) + feature) != 0;
            if (offered) {
                g_shownLogos[i] = 1;
            }
        }
    }
    for (const LogoGroup& group : kLogoGroups) {
        // The + 1 turns the inclusive last index into the end position the algorithm expects. With
        // flags 7, 8 and 9 set, logo 6 replaces all three; with only two of them set, both stay as
        // they are.
        const bool whole =
            std::all_of(g_shownLogos.begin() + group.first, g_shownLogos.begin() + group.last + 1,
                        [](int shown) { return shown != 0; });
        if (whole) {
            g_shownLogos[group.logo] = 1;
            std::fill(g_shownLogos.begin() + group.first, g_shownLogos.begin() + group.last + 1, 0);
        }
    }

    const int n = static_cast<int>(
        std::count_if(g_shownLogos.begin(), g_shownLogos.end(), [](int s) { return s != 0; }));
    const int pitch = w + 2;
    const int rows = n <= kLogosPerRow ? 1 : n <= 2 * kLogosPerRow ? 2 : 3;
    // Centres the widest row, and shorter rows start at the same left edge. For a 300 by 60 canvas
    // and 50 by 20 logos, seven logos give a pitch of 52, two rows and left = (300 - 260) / 2 =
    // 20. The seventh has k = 6, so it lands at x = 72, y = 40.
    const int left = (W - std::min(n, kLogosPerRow) * pitch) / 2;
    int k = 0;
    for (int i = 0; i < kLogoCount && k < kMaxPlacedLogos; ++i) {
        if (g_shownLogos[i] == 0) {
            continue;
        }
        CxSkinCtrl* pLogo = FindControl(kInfoLogos[i].control);
        // k does not advance for a missing control, so the next logo takes its place without a
        // gap.
        if (pLogo == nullptr) {
            continue;
        }
        const int row = k / kLogosPerRow; // 0 is the top row of the block
        const int x = left + (k % kLogosPerRow) * pitch;
        const int y = H - (rows - row) * h;
        pLogo->SetPos(x, y);
        pLogo->SetVisible(TRUE, FALSE);
        ++k;
    }
}

void CInfoHandler::DestroyListRows() {
    for (CxSkinCtrl* pRow : m_ListRows) {
        // The dialog's tree owns the rows and may have gone with its document already.
        if (CLayerWnd::IsLiveLayer(static_cast<CLayerWnd*>(pRow))) {
            delete pRow;
        }
    }
    // Dropped even for rows that were not deleted here, so no stale pointer survives into the next
    // refresh.
    m_ListRows.clear();
}

// The three templates themselves act as the first row, and clones are made only from the second
// row on.
void CInfoHandler::RefreshDetailList() {
    LoadModuleInfo();
    CxSkinCtrl* templates[3] = {};
    for (int i = 0; i < 3; ++i) {
        templates[i] = FindControl(kListTemplates[i]);
    }
    if (templates[0] == nullptr || templates[1] == nullptr || templates[2] == nullptr) {
        // An incomplete row shows nothing.
        for (CxSkinCtrl* pTemplate : templates) {
            if (pTemplate != nullptr) {
                pTemplate->SetVisible(FALSE, FALSE);
            }
        }
        for (const wchar_t* arrow : {L"ArrowUp", L"ArrowDown"}) {
            if (CxSkinCtrl* pArrow = FindControl(arrow)) {
                pArrow->EnableWindow(FALSE, FALSE);
            }
        }
        InvalidateOwner();
        return;
    }
    // Saved once, before the first SetText below overwrites them; a later refresh that finds no
    // rows can then put the original texts back.
    if (m_TemplateTexts.empty()) {
        for (CxSkinCtrl* pTemplate : templates) {
            m_TemplateTexts.push_back(pTemplate->GetText());
        }
    }
    // A refresh builds the list anew from the file.
    DestroyListRows();

    // Integer division drops an incomplete last row: seven strings give two rows and the seventh
    // is not shown.
    const int rows = static_cast<int>(m_ModuleStrings.size() / 3);
    int rowHeight = kMinListRowHeight;
    for (CxSkinCtrl* pTemplate : templates) {
        RECT r{};
        pTemplate->GetClientRect(&r);
        rowHeight = std::max(rowHeight, RectHeight(r));
    }
    for (int i = 0; i < 3; ++i) {
        templates[i]->SetText(rows > 0 ? m_ModuleStrings[static_cast<size_t>(i)]
                                       : m_TemplateTexts[static_cast<size_t>(i)]);
    }
    for (int r = 1; r < rows; ++r) {
        for (int i = 0; i < 3; ++i) {
            CxSkinCtrl* pRow = templates[i]->Clone();
            if (pRow == nullptr) {
                continue;
            }
            m_ListRows.push_back(pRow);
            RECT place{};
            templates[i]->GetRect(&place);
            // Each clone is placed relative to its unmoved template, with one pixel between rows.
            // At a row height of 18, row 2 sits 38 pixels lower.
            OffsetRect(&place, 0, (rowHeight + 1) * r);
            pRow->MoveWindow(&place, FALSE);
            pRow->SetText(m_ModuleStrings[static_cast<size_t>(r) * 3 + static_cast<size_t>(i)]);
        }
    }
    if (auto* pList = dynamic_cast<IxSkinPanel*>(FindControl(L"PanelDetailList"))) {
        // Ten rows of height 18 give 19 * 10 - 80 = 110.
        pList->SetScrollRange((rowHeight + 1) * rows - kListPageHeight, TRUE);
        // A list shorter than the last one never keeps a position past its end.
        m_nSavedScrollPos = std::clamp(m_nSavedScrollPos, 0, pList->GetScrollRange(TRUE));
        pList->SetScrollPos(m_nSavedScrollPos, TRUE, FALSE);
        dynamic_cast<CxSkinCtrl*>(pList)->Redraw(TRUE);
    }
    for (const wchar_t* arrow : {L"ArrowUp", L"ArrowDown"}) {
        UpdateControlEnable(arrow, FALSE);
    }
    InvalidateOwner();
}

void CInfoHandler::LoadModuleInfo() {
    m_ModuleStrings.clear();
    for (const std::string& text : ReadModuleInfoFile(theApp.m_strInstallFolder + L"Information.info")) {
        m_ModuleStrings.push_back(AnsiToWideString(text));
    }
}

// The arrows depend on the current scroll position: up is off at 0 and down is off once the end of
// the range is reached. Other controls, and arrows without a list, count as enabled.
BOOL CInfoHandler::IsControlEnabled(const std::wstring& name) {
    if (name != L"ArrowUp" && name != L"ArrowDown") {
        return TRUE;
    }
    auto* pList = dynamic_cast<IxSkinPanel*>(FindControl(L"PanelDetailList"));
    if (pList == nullptr) {
        return TRUE;
    }
    const int pos = pList->GetScrollPos(TRUE);
    return name == L"ArrowUp" ? pos != 0 : pos < pList->GetScrollRange(TRUE);
}

BOOL CInfoHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"BtnUrl") {
        if (CxSkinCtrl* pButton = FindControl(L"BtnUrl")) {
            const std::wstring address = pButton->GetTag();
            // The skin's link reaches the shell only as a web address.
            if (!address.empty() && IsWebAddress(address)) {
                OpenWebAddress(address);
            }
        }
    } else if (name == L"BtnClose" || name == L"DetailWindowClose") {
        CloseDialog();
    } else if (name == L"BtnExit" || name == L"DetailWindowExit") {
        ExitDialog();
    } else if (name == L"BtnDetail") {
        ShowDetailWindow();
    } else if (name == L"BtnLegal") {
        ShowLegalDialog();
    } else if (name == L"ArrowUp" || name == L"ArrowDown") {
        if (auto* pList = dynamic_cast<IxSkinPanel*>(FindControl(L"PanelDetailList"))) {
            if (name == L"ArrowUp") {
                pList->ScrollPageBack(TRUE);
            } else {
                pList->ScrollPageForward(TRUE);
            }
            // Read back after scrolling, so the stored value is where the list really stopped;
            // RefreshDetailList returns to it.
            m_nSavedScrollPos = pList->GetScrollPos(TRUE);
            UpdateControlEnable(L"ArrowUp", TRUE);
            UpdateControlEnable(L"ArrowDown", TRUE);
        }
    }
    return TRUE;
}

void CInfoHandler::OpenWebAddress(const std::wstring& address) {
    ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOW);
}

// The dialog lives on the stack, which works because DoModal returns only after it has closed.
void CInfoHandler::ShowModalDocument(const wchar_t* pszDocument) {
    CWnd* pParent = m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr;
    CUIDialog dialog(IDD_UI_DIALOG, pParent);
    dialog.m_strDocument = theApp.m_strSkinFolder + pszDocument + L".dvl";
    dialog.DoModal();
}

void CInfoHandler::ShowDetailWindow() {
    ShowModalDocument(L"DialogInfo_DetailWindow");
}

void CInfoHandler::ShowLegalDialog() {
    ShowModalDocument(L"DialogInfo_Legal");
}

IHandler* MakeInfoHandler() {
    return new (std::nothrow) CInfoHandler(CInfoHandler::InformationDialog);
}

IHandler* MakeInfoDetailHandler() {
    return new (std::nothrow) CInfoHandler(CInfoHandler::DetailWindow);
}
