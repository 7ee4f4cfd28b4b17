/*
 * Draws skinned buttons from slots of images and turns mouse messages into listener calls that
 * carry the control's name. The setters fill the slots through LoadImage, Create settles the size
 * and the listener, and StateImage then picks the picture that both Draw and GetOpaqueRect work
 * from. The mouse handlers keep the hovered, pressed and armed flags and report only while the
 * button is enabled and has a listener. The check box and the radio button change the checked
 * state before they pass the release on, so the listener already reads the new state.
 */
#include "SkinButton.h"
#include "SkinGraphics.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "SkinText.h"
#include "markup/TextFormat.h"

#include <vector>

// CollectGroup finds radio buttons with IsKindOf, which follows the base class named second here,
// so that name has to match the real base.
IMPLEMENT_DYNAMIC(CxSkinButton, CxSkinCtrl)
IMPLEMENT_DYNAMIC(CxSkinCheckbox, CxSkinButton)
IMPLEMENT_DYNAMIC(CxSkinRadioButton, CxSkinCheckbox)

CxSkinButton::~CxSkinButton() {
    // Each slot owns its bitmap; unused slots are null, which delete accepts.
    for (Gdiplus::Bitmap*& image : m_images) {
        delete image;
        image = nullptr;
    }
}

void CxSkinButton::LoadImage(ImageSlot slot, const std::wstring& path, bool bEmptyClears, const wchar_t* lpszMessage) {
    if (path.empty() && !bEmptyClears) {
        return;
    }
    delete m_images[slot];
    // Nulled at once because an empty path returns just below; otherwise Draw and the destructor
    // would use a deleted bitmap.
    m_images[slot] = nullptr;
    if (path.empty()) {
        return;
    }
    m_images[slot] = LoadSkinImage(path);
    // The former image is already deleted here, so a failed load cannot fall back to it.
    if (m_images[slot] == nullptr) {
        throw new CxSkinControlsException(FormatString(lpszMessage, path.c_str()).c_str());
    }
}

void CxSkinButton::SetPowerSkin(std::wstring power, std::wstring down, std::wstring over, std::wstring disabled) {
    SetPowerNormalSkin(std::move(power));
    SetPowerDownSkin(std::move(down));
    SetPowerOverSkin(std::move(over));
    SetPowerDisableSkin(std::move(disabled));
}

void CxSkinButton::SetContentSkin(std::wstring path) {
    LoadImage(IMG_CONTENT, path, false, L"SetContentSkin: failed to load content skin (%s)!");
}

void CxSkinButton::SetContentDownSkin(std::wstring path) {
    LoadImage(IMG_CONTENT_DOWN, path, false, L"SetContentDownSkin: failed to load content down skin (%s)!");
}

void CxSkinButton::SetContentOverSkin(std::wstring path) {
    LoadImage(IMG_CONTENT_OVER, path, false, L"SetContentOverSkin: failed to load content over skin (%s)!");
}

void CxSkinButton::SetContentDisableSkin(std::wstring path) {
    LoadImage(IMG_CONTENT_DISABLE, path, false, L"SetContentDisableSkin: failed to load content disable skin (%s)!");
}

void CxSkinButton::SetNormalSkin(std::wstring path) {
    LoadImage(IMG_NORMAL, path, true, L"SetNormalSkin: failed to load normal skin (%s)!");
}

void CxSkinButton::SetOverSkin(std::wstring path) {
    LoadImage(IMG_OVER, path, true, L"SetSkin: failed to load over image (%s)!");
}

void CxSkinButton::SetDisableSkin(std::wstring path) {
    LoadImage(IMG_DISABLE, path, true, L"SetSkin: failed to load disabled image (%s)!");
}

void CxSkinButton::SetDownSkin(std::wstring path) {
    LoadImage(IMG_DOWN, path, true, L"SetSkin: failed to load down image (%s)!");
}

void CxSkinButton::SetPowerNormalSkin(std::wstring path) {
    LoadImage(IMG_POWER_NORMAL, path, false, L"SetPowerSkin: failed to load power skin (%s)!");
}

void CxSkinButton::SetPowerDownSkin(std::wstring path) {
    LoadImage(IMG_POWER_DOWN, path, false, L"SetPowerSkin: failed to load down image (%s)!");
}

void CxSkinButton::SetPowerOverSkin(std::wstring path) {
    LoadImage(IMG_POWER_OVER, path, false, L"SetPowerSkin: failed to load over image (%s)!");
}

void CxSkinButton::SetPowerDisableSkin(std::wstring path) {
    LoadImage(IMG_POWER_DISABLE, path, false, L"SetPowerSkin: failed to load disabled image (%s)!");
}

SIZE CxSkinButton::GetNormalSkinSize() const {
    Gdiplus::Bitmap* pImage = m_images[IMG_NORMAL];
    if (pImage == nullptr) {
        return SIZE{0, 0};
    }
    return SIZE{static_cast<LONG>(pImage->GetWidth()), static_cast<LONG>(pImage->GetHeight())};
}

BOOL CxSkinButton::GetChecked() {
    IxSkinButton* pButton = this;
    return pButton->GetCheck();
}

void CxSkinButton::SetChecked(BOOL bCheck, BOOL bRedraw) {
    IxSkinButton* pButton = this;
    pButton->SetCheck(bCheck, bRedraw);
}

void CxSkinButton::SetCheck(BOOL bCheck, BOOL bRedraw) {
    // The raw values are compared, so callers should pass TRUE or FALSE: 2 after TRUE counts as a
    // change and redraws again.
    if (m_bChecked == bCheck) {
        return;
    }
    m_bChecked = bCheck;
    if (bRedraw) {
        Redraw(FALSE);
    }
    // With only one of the two texts set, the tooltip is left as it is.
    if (!m_strToolTip.empty() && !m_strCheckToolTip.empty()) {
        UpdateToolTipText(bCheck ? m_strCheckToolTip : m_strToolTip);
    }
}

void CxSkinButton::SetContentImageAlign(int nAlign) {
    // The unsigned cast rejects negative values with the same test, since -1 becomes a very large
    // number.
    if (static_cast<unsigned>(nAlign) > 2) {
        throw new CxSkinControlsException(
            FormatString(L"SetContentImageAlign: nAlign is invalid (nAlign=%d)!", nAlign).c_str());
    }
    m_nContentAlign = nAlign;
}

BOOL CxSkinButton::Create() {
    // The layer first, so that the text can be measured in the dialog's window.
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    if (!CxSkinCtrl::Create(&rc, m_pParentLayer, m_nID)) {
        return FALSE;
    }
    // One missing dimension replaces both with the image's: 100 by 0 with an 80 by 24 image
    // becomes 80 by 24.
    if (m_nWidth == 0 || m_nHeight == 0) {
        const SIZE image = GetNormalSkinSize();
        if (m_images[IMG_NORMAL] != nullptr) {
            m_nWidth = image.cx;
            m_nHeight = image.cy;
        }
    }
    if (!m_strText.empty()) {
        const SIZE text = MeasureText();
        // Still without a size, so there is no usable image and the text alone sets it, with 6
        // pixels added across and 4 down.
        if (m_nWidth == 0 || m_nHeight == 0) {
            SetFitToText(TRUE);
            m_nWidth = text.cx + 6;
            m_nHeight = text.cy + 4;
        } else {
            // The margin is added only when the text does not fit: for text 60 wide, a width of 50
            // becomes 66 while a width of 60 stays 60.
            if (m_nWidth < text.cx) {
                m_nWidth = text.cx + 6;
            }
            if (m_nHeight < text.cy) {
                m_nHeight = text.cy + 4;
            }
        }
    }
    // The layer was created with the size first given, so it has to be moved to the size worked
    // out since.
    const RECT placed = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    MoveWindow(&placed, FALSE);
    // A skin object as parent overwrites the listener, so an owner that wants its own must call
    // SetListener after Create. With another kind of parent the cast gives null and the listener
    // stays as it was.
    if (auto* pParent = dynamic_cast<CxSkinObject*>(GetParentObject())) {
        m_pListener = pParent->FindHandler();
    }
    InitTransformAndToolTip();
    return TRUE;
}

Gdiplus::Bitmap* CxSkinButton::StateImage(BOOL* pGreyed) {
    Gdiplus::Bitmap* pNormal = m_images[IMG_NORMAL];
    // A checked button without a power image starts from the normal image, so the power images are
    // optional.
    Gdiplus::Bitmap* pState =
        m_bChecked && m_images[IMG_POWER_NORMAL] != nullptr ? m_images[IMG_POWER_NORMAL] : pNormal;
    *pGreyed = FALSE;
    if (!IsEnabled(TRUE)) {
        // The disabled image must match the checked state; there is no fallback to the other one,
        // and the picture chosen above is dimmed instead.
        Gdiplus::Bitmap* pCandidate = m_bChecked ? m_images[IMG_POWER_DISABLE] : m_images[IMG_DISABLE];
        if (pCandidate != nullptr) {
            pState = pCandidate;
        } else {
            *pGreyed = TRUE;
        }
    } else if (m_bHovered) {
        // A checked button without a power over image falls back to the plain over image, and
        // without that one keeps the picture chosen above.
        if (m_bChecked && m_images[IMG_POWER_OVER] != nullptr) {
            pState = m_images[IMG_POWER_OVER];
        } else if (m_images[IMG_OVER] != nullptr) {
            pState = m_images[IMG_OVER];
        }
    }
    if (pState != nullptr && pState == pNormal && m_images[IMG_DOWN] != nullptr) {
        pState = m_images[IMG_DOWN];
    }
    return pState;
}

// Tells which part the button surely covers. It asks StateImage just as Draw does, so the answer
// fits what is painted; a change to how Draw places the state image has to be made here too. FALSE
// claims no cover, as when the image and button sizes differ.
BOOL CxSkinButton::GetOpaqueRect(RECT* lpRect) {
    if (MayDrawOutsideRect()) {
        return FALSE;
    }
    BOOL bGreyed = FALSE;
    Gdiplus::Bitmap* pState = StateImage(&bGreyed);
    // Drawn whole over the button (three parts only where the widths differ, which scales).
    if (pState == nullptr || static_cast<int>(pState->GetWidth()) != m_nWidth ||
        static_cast<int>(pState->GetHeight()) != m_nHeight) {
        return FALSE;
    }
    return GetSkinImageCover(pState, RECT{0, 0, m_nWidth, m_nHeight}, SKIN_FIT_FILL, static_cast<int>(m_nTransparency),
                             bGreyed, lpRect);
}

void CxSkinButton::Draw(CDC* pDC, const RECT*) {
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    PrepareGraphics(&graphics);

    BOOL bGreyed = FALSE;
    Gdiplus::Bitmap* pState = StateImage(&bGreyed);
    Gdiplus::Bitmap* pContent = m_images[IMG_CONTENT];
    Gdiplus::ARGB textColour = m_foreground;
    // Being disabled wins over hovering, for the content image as for the state image.
    if (!IsEnabled(TRUE)) {
        if (m_images[IMG_CONTENT_DISABLE] != nullptr) {
            pContent = m_images[IMG_CONTENT_DISABLE];
        }
        textColour = m_disableForeground;
    } else if (m_bHovered && m_images[IMG_CONTENT_OVER] != nullptr) {
        pContent = m_images[IMG_CONTENT_OVER];
    }

    const RECT whole = {0, 0, m_nWidth, m_nHeight};
    // Painted back to front: state image, content image, then text.
    if (pState != nullptr) {
        DrawImageThreePart(&graphics, pState, whole, static_cast<int>(m_nTransparency), bGreyed, m_nImageDrawMode != 0,
                           15, 15);
    }
    if (pContent != nullptr) {
        const int iw = static_cast<int>(pContent->GetWidth());
        const int ih = static_cast<int>(pContent->GetHeight());
        int x = whole.left + (m_nWidth - iw) / 2;
        if (m_nContentAlign == 1) {
            x = whole.left + 3;
        } else if (m_nContentAlign == 3) {
            x = whole.right - 3 - iw;
        }
        // The added 1 puts the odd pixel above the image: 25 high with a 16 high image gives y =
        // 5, not 4.
        const int y = whole.top + (m_nHeight - ih + 1) / 2;
        DrawSkinImage(&graphics, pContent, RECT{x, y, x + iw, y + ih}, SKIN_FIT_FILL, static_cast<int>(m_nTransparency),
                      FALSE);
    }
    if (!m_strText.empty()) {
        RECT textRect = {2, 0, m_nWidth - 2, m_nHeight};
        // The room is measured from the plain content image even while the over or disabled one is
        // drawn, so the text does not shift between states. At the left, a 16 wide image covers x
        // 3 to 18 and the text starts at 2 + 5 + 16 = 23.
        if (Gdiplus::Bitmap* pPlain = m_images[IMG_CONTENT]) {
            if (m_nContentAlign == 1) {
                textRect.left += 5 + static_cast<int>(pPlain->GetWidth());
            } else if (m_nContentAlign == 3) {
                textRect.right -= static_cast<int>(pPlain->GetWidth());
            }
        }
        DrawControlText(&graphics, *this, textRect, textColour, 0);
    }
    EndGraphics(&graphics);
}

BOOL CxSkinButton::IsInside(POINT pt) {
    RECT client;
    GetClientRect(&client);
    // PtInRect leaves out the right and bottom edges: on a button 100 wide, x = 99 is inside and x
    // = 100 is not.
    return ::PtInRect(&client, pt);
}

void CxSkinButton::ReportClick() {
    if (IsEnabled(TRUE) && m_pListener != nullptr) {
        m_pListener->OnButtonClick(GetName());
    }
}

void CxSkinButton::OnLButtonDown(UINT nFlags, POINT pt) {
    CxSkinCtrl::OnLButtonDown(nFlags, pt);
    m_bPressed = TRUE;
}

void CxSkinButton::OnMouseMove(UINT nFlags, POINT pt) {
    const BOOL bEnabled = IsEnabled(TRUE);
    if (bEnabled) {
        UpdateCursor(TRUE);
    }
    const std::wstring name = GetName();
    // Moves arrive continuously, so the stored name limits the report to one; another follows only
    // after OnMouseOut has cleared it or the name has changed.
    if (IsInside(pt) && bEnabled && m_pListener != nullptr && name != m_strLastHovered) {
        m_strLastHovered = name;
        m_pListener->OnButtonHover(name);
    }
    // Set for a disabled button too; StateImage and Draw test the enabled state first, so it shows
    // no over image.
    if (!m_bHovered) {
        m_bHovered = TRUE;
        Redraw(FALSE);
    }
    CLayerWnd::OnMouseMove(nFlags, pt);
}

void CxSkinButton::OnLButtonUp(UINT nFlags, POINT pt) {
    // The flags are cleared before the click is reported, so the listener sees the button neither
    // hovered nor pressed. The next mouse move sets the hover again.
    m_bHovered = FALSE;
    m_bPressed = FALSE;
    Redraw(FALSE);
    CLayerWnd::OnLButtonUp(nFlags, pt);
    // A disarmed button swallows exactly one release and arms itself again.
    if (!m_bClickArmed) {
        m_bClickArmed = TRUE;
        return;
    }
    if (IsInside(pt)) {
        ReportClick();
    }
}

void CxSkinButton::OnLButtonDblClk(UINT, POINT pt) {
    if (IsInside(pt) && IsEnabled(TRUE) && m_pListener != nullptr) {
        m_pListener->OnButtonDblClick(GetName());
    }
}

void CxSkinButton::OnRButtonUp(UINT nFlags, POINT pt) {
    if (IsInside(pt) && IsEnabled(TRUE) && m_pListener != nullptr) {
        m_pListener->OnButtonRClick(GetName());
    }
    m_bPressed = FALSE;
    CLayerWnd::OnRButtonUp(nFlags, pt);
}

int CxSkinButton::OnMouseOut(UINT, POINT) {
    // Skips the redraw when neither flag was set.
    if (m_bHovered || m_bPressed) {
        m_bHovered = FALSE;
        m_bPressed = FALSE;
        m_strLastHovered.clear();
        Redraw(FALSE);
    }
    UpdateCursor(FALSE);
    SetHover(FALSE);
    return 0;
}

void CxSkinCheckbox::OnLButtonUp(UINT nFlags, POINT pt) {
    if (IsInside(pt) && m_bAutoCheck) {
        IxSkinButton* pButton = this;
        // Flipped before the base class reports the click, so GetChecked in the listener returns
        // the new state.
        pButton->SetChecked(!pButton->GetChecked(), TRUE);
    }
    CxSkinButton::OnLButtonUp(nFlags, pt);
}

namespace {

// Every radio button of the group under pLayer, in child order, descending into panels.
void CollectGroup(CLayerWnd* pLayer, const std::wstring& group, std::vector<CxSkinRadioButton*>& members) {
    for (int i = 0; i < pLayer->GetChildCount(); ++i) {
        CLayerWnd* pChild = pLayer->GetChild(i);
        if (pChild->IsKindOf(RUNTIME_CLASS(CxSkinRadioButton))) {
            auto* pRadio = static_cast<CxSkinRadioButton*>(pChild);
            if (pRadio->GetGroupName() == group) {
                members.push_back(pRadio);
            }
        } else if (pChild->IsKindOf(RUNTIME_CLASS(CxSkinCtrl)) && pChild->IsContainer()) {
            // Layers that are not skin controls are passed over together with everything below
            // them.
            CollectGroup(pChild, group, members);
        }
    }
}

} // namespace

void CxSkinRadioButton::CheckInGroup(BOOL bRedraw) {
    const std::wstring name = GetName();
    CLayerWnd* pTop = this;
    // Climbs to the root so that members in sibling panels are found too, not just those beside
    // this button.
    while (pTop->GetParentLayer() != nullptr) {
        pTop = pTop->GetParentLayer();
    }
    std::vector<CxSkinRadioButton*> members;
    // The whole group is collected before any member changes, so the tree walk is over when the
    // redraws begin.
    CollectGroup(pTop, m_strGroupName, members);
    for (CxSkinRadioButton* pMember : members) {
        IxSkinButton* pButton = pMember;
        // Members are matched by control name, so names have to differ within a group or several
        // end up checked. SetCheck calls no listener, so the members that lose their check do so
        // without a report.
        pButton->SetChecked(pMember->GetName() == name, bRedraw);
    }
}

void CxSkinRadioButton::OnLButtonDown(UINT nFlags, POINT pt) {
    // Returns before the base class, so an ignored press does not set m_bPressed.
    if (!m_bClickArmed || (GetChecked() && !m_bRepeatClick)) {
        return;
    }
    CxSkinButton::OnLButtonDown(nFlags, pt);
}

void CxSkinRadioButton::OnLButtonUp(UINT nFlags, POINT pt) {
    // The base class is not reached, so unlike a plain button a disarmed radio button stays
    // disarmed until SetClickArmed(TRUE).
    if (!m_bClickArmed || (!m_bRepeatClick && GetChecked())) {
        return;
    }
    if (IsInside(pt) && m_bAutoCheck && !GetCheck()) {
        CheckInGroup(TRUE);
    }
    // Skips the check box's handler on purpose of order: that one would flip the state just set by
    // CheckInGroup back to unchecked.
    CxSkinButton::OnLButtonUp(nFlags, pt);
}
