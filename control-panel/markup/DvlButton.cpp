/*
 * Turns markup attributes into calls on skinned button controls. A name goes to the most basic
 * class first and then back down the chain: a non-zero answer ends the search, while 0 lets the
 * next class try. CreateControl has to run before attributes can take effect, because SetAttribute
 * reaches the control by casting m_pControl and, without a fitting one, just passes on its base's
 * answer.
 */
#include "DvlButton.h"

#include "AppSetting.h"

#include "skin/SkinButton.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinRepeatButton.h"

#include <string>

namespace {

// The IxSkinObject part of a new control, kept by the element.
template <class T>
IxSkinObject* NewControl() {
    // The cast through CxSkinObject picks that base's IxSkinObject explicitly, whatever other
    // interfaces T brings along.
    return static_cast<CxSkinObject*>(new T());
}

} // namespace

// Null when there is no control or it is not a button; SetAttribute tests for that.
IxSkinButton* CDvlButton::GetButton() const { return dynamic_cast<IxSkinButton*>(m_pControl); }

void CDvlButton::CreateControl() { m_pControl = NewControl<CxSkinButton>(); }
void CDvlCheckbox::CreateControl() { m_pControl = NewControl<CxSkinCheckbox>(); }
void CDvlRadioButton::CreateControl() { m_pControl = NewControl<CxSkinRadioButton>(); }
void CDvlRepeatButton::CreateControl() { m_pControl = NewControl<CxSkinRepeatButton>(); }

int CDvlButton::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlObject::SetAttribute(name, value);
    IxSkinButton* pButton = GetButton();
    if (r != 0 || pButton == nullptr || name == nullptr) {
        return r;
    }
    // An empty value counts as unhandled. The derived classes make the same test after this one
    // returns 0, so the answer stays 0 along the chain.
    if (IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    if (n == L"Tooltip.Check") {
        const std::wstring text = ResolveLanguageText(value);
        GuardSetter([&] { pButton->SetCheckToolTip(text); });
        return 1;
    }
    // Images whose setter takes a single path differ only in that setter, so the branches pick a
    // member pointer and one guarded call at the end does the work.
    void (IxSkinButton::*setter)(std::wstring) = nullptr;
    if (n == L"Image.Normal") {
        setter = &IxSkinButton::SetNormalSkin;
    } else if (n == L"Image.MouseOver") {
        setter = &IxSkinButton::SetOverSkin;
    } else if (n == L"Image.Selected") {
        // SetPowerSkin takes four strings and so does not fit the member pointer; only the first
        // is given a path.
        const std::wstring path = MakeSkinPath(value);
        GuardSetter([&] { pButton->SetPowerSkin(path, L"", L"", L""); });
        return 1;
    } else if (n == L"Image.Down") {
        setter = &IxSkinButton::SetDownSkin;
    } else if (n == L"Image.Disable") {
        setter = &IxSkinButton::SetDisableSkin;
    } else if (n == L"Image.Content") {
        setter = &IxSkinButton::SetContentSkin;
    } else {
        return 0;
    }
    const std::wstring path = MakeSkinPath(value);
    GuardSetter([&] { (pButton->*setter)(path); });
    return 1;
}

int CDvlCheckbox::SetAttribute(const wchar_t* name, const wchar_t* value) {
    // For "Image.Check.Normal" the classes below answer 0 and control reaches the names here;
    // "Image.Normal" comes back as 1 and returns at once.
    const int r = CDvlButton::SetAttribute(name, value);
    auto* pBox = dynamic_cast<IxSkinCheckbox*>(m_pControl);
    if (r != 0 || pBox == nullptr || name == nullptr) {
        return r;
    }
    if (IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    void (IxSkinCheckbox::*setter)(std::wstring) = nullptr;
    if (n == L"Image.Uncheck.Normal") {
        setter = &IxSkinCheckbox::SetUncheckNormalSkin;
    } else if (n == L"Image.Uncheck.MouseOver") {
        setter = &IxSkinCheckbox::SetUncheckOverSkin;
    } else if (n == L"Image.Check.Normal") {
        setter = &IxSkinCheckbox::SetCheckNormalSkin;
    } else if (n == L"Image.Check.MouseOver") {
        setter = &IxSkinCheckbox::SetCheckOverSkin;
    } else {
        return 0;
    }
    const std::wstring path = MakeSkinPath(value);
    GuardSetter([&] { (pBox->*setter)(path); });
    return 1;
}

int CDvlRadioButton::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlCheckbox::SetAttribute(name, value);
    // Casts to the concrete class, unlike the checkbox, because m_bRepeatClick is a field of the
    // control and not an interface call.
    auto* pRadio = dynamic_cast<CxSkinRadioButton*>(m_pControl);
    if (r != 0 || pRadio == nullptr || name == nullptr) {
        return r;
    }
    if (IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    if (n == L"GroupName") {
        IxSkinRadioButton* pGroup = pRadio;
        pGroup->SetGroupName(value);
    } else if (n == L"RepeatClick") {
        pRadio->m_bRepeatClick = std::wstring(value) == L"True";
    } else {
        return 0;
    }
    return 1;
}

IDvlObject* MakeDvlButton() { return MakeDvlElement<CDvlButton>(); }
IDvlObject* MakeDvlCheckbox() { return MakeDvlElement<CDvlCheckbox>(); }
IDvlObject* MakeDvlRadioButton() { return MakeDvlElement<CDvlRadioButton>(); }
IDvlObject* MakeDvlRepeatButton() { return MakeDvlElement<CDvlRepeatButton>(); }
