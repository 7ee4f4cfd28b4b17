// The skinned push button and the two-state buttons built on it: the check box, which flips
// its checked state on a click, and the radio button, which checks itself and unchecks the
// other members of its group. A button draws from up to twelve images (four state images,
// four power images used while checked, four content images) with an optional text, and
// reports clicks, right clicks, double clicks and hovering to its listener by control name.
//
// Image setters take paths unchanged (the markup joins them to the skin folder), delete the
// image they replace and throw CxSkinControlsException* when a non-empty path gives no image.
#pragma once

#include "SkinCtrl.h"

#include <string>

namespace Gdiplus {
class Bitmap;
}

class IxSkinButton {
public:
    // Loads each non-empty path into the power normal, down, over and disable image in that
    // order; the first failure throws and leaves the images before it loaded.
    virtual void SetPowerSkin(std::wstring power, std::wstring down, std::wstring over, std::wstring disabled) = 0;
    // Content images: an empty path keeps the image.
    virtual void SetContentSkin(std::wstring path) = 0;
    virtual void SetContentDownSkin(std::wstring path) = 0;
    virtual void SetContentOverSkin(std::wstring path) = 0;
    virtual void SetContentDisableSkin(std::wstring path) = 0;
    // State images: an empty path clears the image.
    virtual void SetNormalSkin(std::wstring path) = 0;
    virtual void SetOverSkin(std::wstring path) = 0;
    virtual void SetDisableSkin(std::wstring path) = 0;
    virtual void SetDownSkin(std::wstring path) = 0;
    // Power images: an empty path keeps the image.
    virtual void SetPowerNormalSkin(std::wstring path) = 0;
    virtual void SetPowerOverSkin(std::wstring path) = 0;
    // 0 stretches the state image; any other value draws it in three slices with 15-pixel ends.
    virtual void SetImageDrawMode(int nMode) = 0;
    // GetCheck / SetCheck through this interface, so an override is reached.
    virtual BOOL GetChecked() = 0;
    virtual void SetChecked(BOOL bCheck, BOOL bRedraw) = 0;
    virtual BOOL GetCheck() = 0;
    // Stores a changed state, redraws with bRedraw, and swaps the tooltip text to the check
    // tooltip (checked) or the normal tooltip (unchecked) when both are set.
    virtual void SetCheck(BOOL bCheck, BOOL bRedraw) = 0;
    // 0, 1 (content image at the left) or 2 (centred); anything else throws.
    virtual void SetContentImageAlign(int nAlign) = 0;
    virtual void SetCheckToolTip(std::wstring text) = 0;

protected:
    virtual ~IxSkinButton() = default;
};

class CxSkinButton : public CxSkinCtrl, public virtual IxSkinButton {
    DECLARE_DYNAMIC(CxSkinButton)
public:
    CxSkinButton() = default;
    ~CxSkinButton() override;

    // IxSkinButton
    void SetPowerSkin(std::wstring power, std::wstring down, std::wstring over, std::wstring disabled) override;
    void SetContentSkin(std::wstring path) override;
    void SetContentDownSkin(std::wstring path) override;
    void SetContentOverSkin(std::wstring path) override;
    void SetContentDisableSkin(std::wstring path) override;
    void SetNormalSkin(std::wstring path) override;
    void SetOverSkin(std::wstring path) override;
    void SetDisableSkin(std::wstring path) override;
    void SetDownSkin(std::wstring path) override;
    void SetPowerNormalSkin(std::wstring path) override;
    void SetPowerOverSkin(std::wstring path) override;
    void SetImageDrawMode(int nMode) override { m_nImageDrawMode = nMode; }
    BOOL GetChecked() override;
    void SetChecked(BOOL bCheck, BOOL bRedraw) override;
    BOOL GetCheck() override { return m_bChecked; }
    void SetCheck(BOOL bCheck, BOOL bRedraw) override;
    void SetContentImageAlign(int nAlign) override;
    void SetCheckToolTip(std::wstring text) override { m_strCheckToolTip = std::move(text); }

    // Loaders of the check box's pressed and disabled checked images; an empty path keeps.
    void SetPowerDownSkin(std::wstring path);
    void SetPowerDisableSkin(std::wstring path);
    // The normal image's size, 0 by 0 without one.
    SIZE GetNormalSkinSize() const;

    // Skin object: sizes the button from its normal image and text, places it and takes the
    // button listener of the handler above it.
    BOOL Create() override;
    using CxSkinCtrl::Create;
    BOOL IsContainer() override { return FALSE; }
    void Draw(CDC* pDC, const RECT* lpClip) override;
    // The state image where it is drawn 1:1 over the whole button and opaque.
    BOOL GetOpaqueRect(RECT* lpRect) override;

    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnLButtonDblClk(UINT nFlags, POINT pt) override;
    void OnRButtonUp(UINT nFlags, POINT pt) override;
    int OnMouseOut(UINT nFlags, POINT pt) override;

    BOOL IsHovered() const { return m_bHovered; }
    BOOL IsPressed() const { return m_bPressed; }
    // The mouse-input flag: while FALSE a radio button ignores presses and releases, and a
    // plain button or check box reports no click for the next release, which sets it back.
    BOOL IsClickArmed() const { return m_bClickArmed; }
    void SetClickArmed(BOOL bArmed) { m_bClickArmed = bArmed; }
    int GetContentImageAlign() const { return m_nContentAlign; }
    const std::wstring& GetCheckToolTip() const { return m_strCheckToolTip; }
    IxSkinButtonListener* GetListener() const { return m_pListener; }
    // For buttons that belong to a control (the combo box's drop button, the drop list's
    // scroll buttons), which listens to them itself.
    void SetListener(IxSkinButtonListener* pListener) { m_pListener = pListener; }

    // The images, for checks of what a setter kept; not owned by the caller.
    enum ImageSlot {
        IMG_CONTENT, IMG_CONTENT_DOWN, IMG_CONTENT_OVER, IMG_CONTENT_DISABLE,
        IMG_NORMAL, IMG_DOWN, IMG_DISABLE, IMG_OVER,
        IMG_POWER_NORMAL, IMG_POWER_DOWN, IMG_POWER_OVER, IMG_POWER_DISABLE,
        IMG_COUNT
    };
    Gdiplus::Bitmap* GetImage(ImageSlot slot) const { return m_images[slot]; }

protected:
    // OnButtonClick when the button is enabled and has a listener.
    void ReportClick();
    BOOL IsInside(POINT pt);
    void DisarmClick() { m_bClickArmed = FALSE; }
    // Loads path into the slot; an empty path clears or keeps. A path that gives no image
    // leaves the slot empty and throws with the message (its %s is the path).
    void LoadImage(ImageSlot slot, const std::wstring& path, bool bEmptyClears, const wchar_t* lpszMessage);
    // The state image the button draws as it stands; *pGreyed when it is drawn dimmed (disabled
    // without an image of its own).
    Gdiplus::Bitmap* StateImage(BOOL* pGreyed);

    BOOL m_bHovered = FALSE;
    BOOL m_bPressed = FALSE;
    std::wstring m_strLastHovered;
    Gdiplus::Bitmap* m_images[IMG_COUNT] = {};
    int m_nContentAlign = 2;
    std::wstring m_strCheckToolTip;
    BOOL m_bClickArmed = TRUE;
    BOOL m_bChecked = FALSE;
    int m_nImageDrawMode = 0;
    IxSkinButtonListener* m_pListener = nullptr;
};

class IxSkinCheckbox {
public:
    // Unchecked images (an empty path clears) and checked images (an empty path keeps).
    virtual void SetUncheckNormalSkin(std::wstring path) = 0;
    virtual void SetUncheckDownSkin(std::wstring path) = 0;
    virtual void SetUncheckOverSkin(std::wstring path) = 0;
    virtual void SetUncheckDisableSkin(std::wstring path) = 0;
    virtual void SetCheckNormalSkin(std::wstring path) = 0;
    virtual void SetCheckDownSkin(std::wstring path) = 0;
    virtual void SetCheckOverSkin(std::wstring path) = 0;
    virtual void SetCheckDisableSkin(std::wstring path) = 0;

protected:
    virtual ~IxSkinCheckbox() = default;
};

// A push button whose unchecked images are the state images and whose checked images are the
// power images; a left-button-up inside flips the state before the click is reported.
class CxSkinCheckbox : public CxSkinButton, public IxSkinCheckbox {
    DECLARE_DYNAMIC(CxSkinCheckbox)
public:
    void SetUncheckNormalSkin(std::wstring path) override { SetNormalSkin(std::move(path)); }
    void SetUncheckDownSkin(std::wstring path) override { SetDownSkin(std::move(path)); }
    void SetUncheckOverSkin(std::wstring path) override { SetOverSkin(std::move(path)); }
    void SetUncheckDisableSkin(std::wstring path) override { SetDisableSkin(std::move(path)); }
    void SetCheckNormalSkin(std::wstring path) override { SetPowerNormalSkin(std::move(path)); }
    void SetCheckDownSkin(std::wstring path) override { SetPowerDownSkin(std::move(path)); }
    void SetCheckOverSkin(std::wstring path) override { SetPowerOverSkin(std::move(path)); }
    void SetCheckDisableSkin(std::wstring path) override { SetPowerDisableSkin(std::move(path)); }

    void OnLButtonUp(UINT nFlags, POINT pt) override;

    // Cleared by a handler: clicks are reported but the state changes only through SetCheck.
    BOOL m_bAutoCheck = TRUE;
};

class IxSkinRadioButton {
public:
    virtual void SetGroupName(const std::wstring& name) = 0;
    virtual std::wstring GetGroupName() = 0;

protected:
    virtual ~IxSkinRadioButton() = default;
};

// A check box that belongs to a named group: a click makes it the one checked member.
//
// A group is every radio button with the same group name (the empty name included) in the
// same dialog: the search starts at the root layer of the button's tree and descends into
// container controls (panels) at any depth, so a group spread over several panels of one
// dialog still has one checked member.
class CxSkinRadioButton : public CxSkinCheckbox, public IxSkinRadioButton {
    DECLARE_DYNAMIC(CxSkinRadioButton)
public:
    void SetGroupName(const std::wstring& name) override { m_strGroupName = name; }
    std::wstring GetGroupName() override { return m_strGroupName; }

    // Checks every member of the group named as this button and unchecks the others, each
    // through SetChecked with bRedraw.
    void CheckInGroup(BOOL bRedraw);

    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;

    // A checked radio button still takes presses and reports clicks.
    BOOL m_bRepeatClick = FALSE;

private:
    std::wstring m_strGroupName;
};
