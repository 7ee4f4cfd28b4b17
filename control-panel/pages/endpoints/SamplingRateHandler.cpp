/*
 * Runs the sampling-rate page by reading rate, bit depth and DTS Interactive state from the driver
 * and showing the matching choices and diagrams. Refresh drives the whole page: it measures the
 * layout once, packs the supported rates into the first places, checks the active buttons and then
 * updates bit depths and diagrams. A click writes the setting, reads the device again to redraw,
 * and notifies the main handler. The measured slots are shared state and must be captured before a
 * canvas is moved.
 */
#include "SamplingRateHandler.h"

#include "IMainHandler.h"
#include "PageControls.h"

#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"

using namespace page_controls;

namespace {

// The row order decides which supported rate takes the next free slot. The slot arrays hold seven
// entries, one for each row, so a new rate needs them enlarged too.
const SampleRateRow kSampleRates[] = {
    {44100, L"Canvas44100", L"Hz44100", L"Diagram44100"},     {48000, L"Canvas48000", L"Hz48000", L"Diagram48000"},
    {88200, L"Canvas88200", L"Hz88200", L"Diagram88200"},     {96000, L"Canvas96000", L"Hz96000", L"Diagram96000"},
    {176400, L"Canvas176400", L"Hz176400", L"Diagram176400"}, {192000, L"Canvas192000", L"Hz192000", L"Diagram192000"},
    {384000, L"Canvas384000", L"Hz384000", L"Diagram384000"},
};

// The canvases whose document positions are the slots, in slot order.
const wchar_t* const kSlotCanvases[7] = {L"Canvas44100",  L"Canvas96000", L"Canvas48000",  L"Canvas176400",
                                         L"Canvas88200",  L"Canvas192000", L"Canvas384000"};

// Runs parallel to kBitDepthCanvases by index; the numbers also form the button names that
// OnButtonClick compares, such as BitDepth24.
const uint16_t kBitDepths[3] = {16, 24, 32};
const wchar_t* const kBitDepthCanvases[3] = {L"Canvas16", L"Canvas24", L"Canvas32"};

void CheckRadio(CxSkinCtrl* pCtrl) {
    // A dynamic_cast of null gives null, so callers may pass the result of a failed FindControl
    // directly.
    if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(pCtrl)) {
        pRadio->CheckInGroup(FALSE);
    }
}

} // namespace

// pCount may be null when the count is not wanted. The rows have static storage, so the caller
// must not free them.
const SampleRateRow* CSamplingRateHandler::GetSampleRateTable(size_t* pCount) {
    if (pCount != nullptr) {
        *pCount = sizeof(kSampleRates) / sizeof(kSampleRates[0]);
    }
    return kSampleRates;
}

CSamplingRateHandler::CSamplingRateHandler() {
    m_strName = L"SamplingRateHandler";
}

// Does not notify the main handler, unlike SetBitDepth; OnButtonClick does that after the write.
int CSamplingRateHandler::SetSampleRate(uint32_t nRate) {
    return SetInt(GetDriverInstance(), L"DevSampleRateControl", static_cast<int32_t>(nRate));
}

uint32_t CSamplingRateHandler::GetSampleRate() {
    int32_t rate = 0;
    // Uses the default Live mode, so asking for the rate also refreshes the cached value that
    // IsAvailable compares against.
    if (GetInt(GetDriverInstance(), L"DevSampleRateControl", rate) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(rate);
}

int CSamplingRateHandler::SetBitDepth(uint16_t nBits) {
    const int result = SetInt16(GetDriverInstance(), L"DevBitDepthControl", nBits);
    // Sent whether or not the write succeeded.
    UpdateStatus(L"DevBitDepthControl", FALSE);
    return result;
}

uint16_t CSamplingRateHandler::GetBitDepth() {
    uint16_t bits = 0;
    if (GetInt16(GetDriverInstance(), L"DevBitDepthControl", bits) != 0) {
        return 0;
    }
    return bits;
}

BOOL CSamplingRateHandler::IsSupportDTSInteractive() {
    IDriverInstance* pDriver = GetDriverInstance();
    return pDriver != nullptr && pDriver->IsFeatureSupported(L"IsSupportDTSInteractive") != 0;
}

int CSamplingRateHandler::SetDTSInteractive(BOOL bOn) {
    return SetInt(GetDriverInstance(), L"DTSInteractiveControl", bOn ? 1 : 0);
}

// Support is checked first, so the control is not read on an endpoint without the feature. A
// failed read, or a value other than 1, counts as off.
BOOL CSamplingRateHandler::GetDTSInteractive() {
    if (!IsSupportDTSInteractive()) {
        return FALSE;
    }
    int32_t on = 0;
    return GetInt(GetDriverInstance(), L"DTSInteractiveControl", on) == 0 && on == 1;
}

void CSamplingRateHandler::UpdateStatus(const wchar_t* name, BOOL bFlag) {
    // Without a main handler of this type the notification is silently dropped.
    if (auto* pMain = dynamic_cast<IMainHandler*>(GetMainHandler())) {
        pMain->UpdateStatus(name, bFlag);
    }
}

void CSamplingRateHandler::UpdateStatusAfterChange() {
    UpdateStatus(L"DevSampleRateControl", TRUE);
    UpdateStatus(L"DTSInteractiveControl", TRUE);
}

void CSamplingRateHandler::CaptureRateSlots() {
    // Set before the loop and regardless of what it finds, so Refresh does not measure again once
    // UpdateRateChoices has moved canvases. Measuring later would record the packed positions as
    // the slots.
    m_bSlotsCaptured = 1;
    for (int i = 0; i < 7; ++i) {
        if (CxSkinCtrl* pCanvas = FindControl(kSlotCanvases[i])) {
            const CPoint pt = pCanvas->GetPos();
            m_ptRateSlots[i] = {pt.x, pt.y};
            m_bRateSlotsCaptured[i] = TRUE;
        }
    }
}

// Tests each rate with the current channel count and bit depth, so the offered rates depend on the
// depth now set. With 44100, 48000 and 96000 supported, they take slots 0, 1 and 2, which are the
// original places of Canvas44100, Canvas96000 and Canvas48000.
void CSamplingRateHandler::UpdateRateChoices() {
    IDriverInstance* pDriver = GetDriverInstance();
    uint16_t channels = 0;
    if (GetInt16(pDriver, L"DevChannelNumControl", channels) != 0) {
        channels = 0;
    }
    const uint16_t bits = GetBitDepth();
    int nextSlot = 0;
    for (const SampleRateRow& row : kSampleRates) {
        const bool supported = IsFormatSupported(pDriver, channels, bits, row.Rate);
        CxSkinCtrl* pCanvas = FindControl(row.Canvas);
        // A supported rate without a canvas uses up no slot.
        if (pCanvas == nullptr) {
            continue;
        }
        pCanvas->EnableWindow(TRUE, FALSE);
        if (supported) {
            // A slot whose canvas the document lacks was never measured: the canvas keeps its place.
            if (m_bRateSlotsCaptured[nextSlot]) {
                pCanvas->SetPos(m_ptRateSlots[nextSlot].x, m_ptRateSlots[nextSlot].y);
            }
            // Counts also when the slot was not measured. It moves at most once per row, so the
            // index used above stays within 0 to 6.
            ++nextSlot;
            pCanvas->SetVisible(TRUE, FALSE);
        } else {
            pCanvas->SetVisible(FALSE, FALSE);
        }
    }
}

// With bShow FALSE the CanvasBitDepth container is disabled and the single choices keep their
// visibility; Refresh asks for this while DTS Interactive is on.
void CSamplingRateHandler::UpdateBitDepthChoices(BOOL bShow) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (CxSkinCtrl* pAll = FindControl(L"CanvasBitDepth")) {
        pAll->EnableWindow(bShow, FALSE);
    }
    if (bShow) {
        uint16_t channels = 0;
        if (GetInt16(pDriver, L"DevChannelNumControl", channels) != 0) {
            channels = 0;
        }
        const uint32_t rate = GetSampleRate();
        bool supported[3] = {};
        int count = 0;
        for (int i = 0; i < 3; ++i) {
            supported[i] = IsFormatSupported(pDriver, channels, kBitDepths[i], rate);
            if (CxSkinCtrl* pCanvas = FindControl(kBitDepthCanvases[i])) {
                pCanvas->EnableWindow(TRUE, FALSE);
            }
            count += supported[i] ? 1 : 0;
        }
        // A second pass is needed because visibility depends on the total. If 16 and 24 are
        // supported, both show and 32 is hidden; if only 16 is, all three and DiagramBits are
        // hidden, as there is nothing to choose.
        for (int i = 0; i < 3; ++i) {
            if (CxSkinCtrl* pCanvas = FindControl(kBitDepthCanvases[i])) {
                pCanvas->SetVisible(supported[i] && count >= 2, TRUE);
            }
        }
        if (CxSkinCtrl* pBits = FindControl(L"DiagramBits")) {
            pBits->SetVisible(count >= 2, TRUE);
        }
    }
    if (CxSkinCtrl* pBits = FindControl(L"DiagramBits")) {
        pBits->EnableWindow(TRUE, FALSE);
    }
}

void CSamplingRateHandler::CheckBitDepthButton() {
    const uint16_t bits = GetBitDepth();
    // A depth other than 24 or 32, including the 0 of a failed read, checks the 16-bit button.
    const wchar_t* name = bits == 24 ? L"BitDepth24" : bits == 32 ? L"BitDepth32" : L"BitDepth16";
    CheckRadio(FindControl(name));
}

// Leaves one diagram of the chosen kind visible, picked from a fresh device read. An unlisted
// rate, or 0 from a failed read, falls back to Diagram48000, and an unlisted depth to
// Diagram16Bits.
void CSamplingRateHandler::ShowFormatDiagram(Diagram which) {
    CxSkinCtrl* pChosen = nullptr;
    if (which == Diagram::Rate) {
        const uint32_t rate = GetSampleRate();
        const wchar_t* chosen = L"Diagram48000";
        for (const SampleRateRow& row : kSampleRates) {
            if (CxSkinCtrl* pDiagram = FindControl(row.Diagram)) {
                pDiagram->SetVisible(FALSE, FALSE);
            }
            if (row.Rate == rate) {
                chosen = row.Diagram;
            }
        }
        pChosen = FindControl(chosen);
    } else {
        const uint16_t bits = GetBitDepth();
        const wchar_t* chosen = bits == 32 ? L"Diagram32Bits" : bits == 24 ? L"Diagram24Bits" : L"Diagram16Bits";
        for (const wchar_t* name : {L"Diagram16Bits", L"Diagram24Bits", L"Diagram32Bits"}) {
            // The conversion to std::wstring makes this compare the text; comparing the two
            // pointers would rely on equal literals sharing an address.
            if (CxSkinCtrl* pDiagram = FindControl(name); pDiagram != nullptr && std::wstring(name) != chosen) {
                pDiagram->SetVisible(FALSE, FALSE);
            }
        }
        pChosen = FindControl(chosen);
    }
    if (pChosen != nullptr) {
        pChosen->SetVisible(TRUE, TRUE);
        pChosen->EnableWindow(TRUE, FALSE);
    }
}

void CSamplingRateHandler::Refresh() {
    if (!m_bSlotsCaptured) {
        CaptureRateSlots();
    }
    UpdateRateChoices();
    BOOL bShowBitDepths = TRUE;
    // Set only when the DTS button was found. If it is missing while DTS Interactive is on, a rate
    // button is checked instead, but the bit depths are still disabled.
    bool dtsChecked = false;
    if (CxSkinCtrl* pDts = FindControl(L"CanvasDTSInteractive")) {
        const BOOL supported = IsSupportDTSInteractive();
        pDts->SetVisible(supported, FALSE);
        if (supported && GetDTSInteractive()) {
            bShowBitDepths = FALSE;
            if (CxSkinCtrl* pButton = FindControl(L"DTSInteractive")) {
                CheckRadio(pButton);
                dtsChecked = true;
            }
        }
    }
    if (!dtsChecked) {
        const uint32_t rate = GetSampleRate();
        CxSkinCtrl* pButton = nullptr;
        for (const SampleRateRow& row : kSampleRates) {
            if (row.Rate == rate) {
                pButton = FindControl(row.RadioButton);
            }
        }
        // Covers a rate outside the table, a failed read and a missing button for the current
        // rate.
        if (pButton == nullptr) {
            pButton = FindControl(L"Hz48000");
        }
        CheckRadio(pButton);
    }
    CheckBitDepthButton();
    UpdateBitDepthChoices(bShowBitDepths);
    ShowFormatDiagram(Diagram::Rate);
    ShowFormatDiagram(Diagram::BitDepth);
    InvalidateOwner();
}

// Write results are not examined: the page is redrawn from what the device then reports, so a
// refused write shows the old setting again. Returns FALSE for a name that belongs to none of the
// three groups.
BOOL CSamplingRateHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"DTSInteractive") {
        SetDTSInteractive(TRUE);
        Refresh();
        UpdateStatusAfterChange();
        return TRUE;
    }
    for (int i = 0; i < 3; ++i) {
        if (name == std::wstring(L"BitDepth") + std::to_wstring(kBitDepths[i])) {
            SetBitDepth(kBitDepths[i]);
            // The group shows the depth the device holds, also when it refused the write.
            CheckBitDepthButton();
            ShowFormatDiagram(Diagram::BitDepth);
            // Hides or shows depths again by testing them against the current rate.
            UpdateBitDepthChoices(TRUE);
            InvalidateOwner();
            UpdateStatusAfterChange();
            return TRUE;
        }
    }
    for (const SampleRateRow& row : kSampleRates) {
        if (name == row.RadioButton) {
            SetSampleRate(row.Rate);
            UpdateStatus(L"DevSampleRateControl", TRUE);
            Refresh();
            UpdateStatusAfterChange();
            return TRUE;
        }
    }
    return FALSE;
}

// Tells whether the device has moved away from the cache, not whether the page can be used.
// Refresh reads both values live and so brings the cache level again. A failed live read counts as
// 0 and differs from a cached 48000.
BOOL CSamplingRateHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    return IsIntChanged(pDriver, L"DevSampleRateControl") || IsInt16Changed(pDriver, L"DevBitDepthControl");
}
