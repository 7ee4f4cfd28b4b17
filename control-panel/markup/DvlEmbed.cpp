/*
 * Collects a content name, a rectangle and a visibility from the attributes, then fills that
 * rectangle of the parent when the element ends. EndElement chooses between two reserved names,
 * which are handed to a host interface found through a control's handler, and a skin document,
 * which is built by the shared controller. SetParent must run before EndElement, since both the
 * parent control and the parent element are used there.
 */
#include "DvlEmbed.h"

#include "AppServices.h"
#include "DvlController.h"
#include "EmbedHandlers.h"
#include "TextFormat.h"

#include "skin/FrameTrace.h"
#include "skin/SkinObject.h"
#include "skin/LayerWnd.h"

#include <algorithm>
#include <climits>

namespace {

// Adds in 64 bits and clamps, so a huge Left plus Width stops at INT_MAX instead of overflowing a
// signed int.
int SumClamped(int a, int b) {
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) + b, INT_MIN, INT_MAX));
}

} // namespace

IDvlObject* CreateDvlEmbed() { return new CDvlEmbed(); }

BOOL IsBareDocumentName(const std::wstring& name) {
    // Any ".." refuses the name, even inside a word such as "a..b".
    if (name.empty() || name.find(L"..") != std::wstring::npos) {
        return FALSE;
    }
    return name.find_first_of(L"\\/:") == std::wstring::npos ? TRUE : FALSE;
}

void CDvlEmbed::SetParent(IDvlObject* pParent) {
    LinkToParent(pParent);
    // The control is read once, at linking, so the parent must already have its control by then.
    m_pParentControl = pParent != nullptr ? pParent->GetControl() : nullptr;
}

int CDvlEmbed::SetAttribute(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    if (n == L"Name") {
        m_strContent = value;
    } else if (n == L"Left") {
        m_nLeft = ReadDvlInteger(value);
    } else if (n == L"Top") {
        m_nTop = ReadDvlInteger(value);
    } else if (n == L"Width") {
        m_nWidth = ReadDvlInteger(value);
    } else if (n == L"Height") {
        m_nHeight = ReadDvlInteger(value);
    } else if (n == L"Visibility") {
        // Exactly "Hidden" hides; any other value that is not empty shows the content.
        m_bVisible = std::wstring(value) != L"Hidden";
    } else {
        return 0;
    }
    return 1;
}

RECT CDvlEmbed::GetContentRect() const {
    return RECT{m_nLeft, m_nTop, SumClamped(m_nLeft, m_nWidth), SumClamped(m_nTop, m_nHeight)};
}

int CDvlEmbed::EndElement() {
    const RECT rect = GetContentRect();
    IAppServices* pApp = GetAppServices();
    if (m_strContent == L"FrameContent") {
        auto* pMain = pApp != nullptr ? dynamic_cast<CxSkinObject*>(pApp->GetMainDialogObject()) : nullptr;
        IHandler* pHandler = pMain != nullptr ? pMain->FindHandler() : nullptr;
        if (auto* pHost = dynamic_cast<IStartDevicePageHost*>(pHandler)) {
            frame_trace::Span span(L"first page");
            pHost->ShowStartDevicePage(m_pParentControl, rect);
        }
        // Answers 1 whether or not a host was found; without one the rectangle stays unfilled.
        return 1;
    }
    if (m_strContent == L"PanelProfileListContent") {
        auto* pParent = dynamic_cast<CxSkinObject*>(m_pParentControl);
        IHandler* pHandler = pParent != nullptr ? pParent->FindHandler() : nullptr;
        if (auto* pHost = dynamic_cast<IProfileListHost*>(pHandler)) {
            frame_trace::Span span(L"profile list");
            pHost->BuildProfileList(m_pParentControl, &rect);
        }
        return 1;
    }
    // The name becomes a path in the skin folder: only a bare document name is taken.
    if (!IsBareDocumentName(m_strContent)) {
        ReportDvlFailure(FormatString(L"Embed: \"%s\" is not a document name of the skin folder; nothing embedded",
                                      m_strContent.c_str()));
        return 1;
    }
    IDvlController* pController = pApp != nullptr ? pApp->GetSkinController() : nullptr;
    if (pController == nullptr) {
        return 1;
    }
    const std::wstring path =
        FormatString(L"%s%s.dvl", pApp->GetSkinFolder().c_str(), m_strContent.c_str());
    // This enters the controller again while the outer document may still be under construction.
    // The new root hangs under the parent element, not under this one.
    IxSkinObject* pRoot = pController->Create(path.c_str(), m_pParent, &rect);
    // A failed build gives null, and the cast of null is null, so visibility is then skipped. The
    // Visibility attribute takes effect here alone, not for the two reserved contents.
    if (auto* pLayer = dynamic_cast<CLayerWnd*>(pRoot)) {
        pLayer->SetVisible(m_bVisible, TRUE);
    }
    return 1;
}
