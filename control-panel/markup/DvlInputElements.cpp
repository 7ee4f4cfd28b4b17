/*
 * Translates the markup attributes of sliders and text boxes into setter calls on their skin
 * controls. In both classes CDvlObject::SetAttribute goes first; a nonzero answer ends the call,
 * otherwise the name is compared with the element's own list. Values are converted here to
 * numbers, colours, skin paths or language text, and an unknown name answers 0. The small helpers
 * at the top cover the two conversions that need more than one call or make none for some values.
 */
#include "DvlInputElements.h"

#include "AppSetting.h"

#include "skin/SkinDraw.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"

#include <string>
#include <vector>

namespace {

// "SmallChange": a fraction sets the value scale to 10 to the number of its digits; the text
// without its point is the small change in internal units.
void ApplySmallChange(CxSkinSlider* pSlider, std::wstring text) {
    // "2.25" has two digits after the point, so the scale becomes 100 and the text "225", which
    // makes the small change 225 internal units. A text without a point leaves the value scale as
    // it was.
    const size_t dot = text.find(L'.');
    // The second test asks for at least one digit after the point; "5." therefore sets no scale
    // and keeps its point.
    if (dot != std::wstring::npos && dot + 1 < text.size()) {
        UINT scale = 1;
        // The limit lets the scale reach at most 1000000000, which still fits a 32-bit UINT; one
        // more multiplication by 10 would wrap.
        for (size_t k = text.size() - dot - 1; k > 0 && scale <= 100000000u; --k) {
            scale *= 10;
        }
        pSlider->SetValueScale(scale);
        text.erase(dot, 1);
    }
    static_cast<IxSkinSlider*>(pSlider)->SetSmallChange(ReadDvlInteger(text.c_str()));
}

// Exactly "True" or "False"; anything else makes no call.
template <class F>
void ApplySwitch(const std::wstring& value, F&& setter) {
    // Other spellings such as "true" leave the text box's setting untouched, yet the attribute
    // still counts as handled in SetAttribute.
    if (value == L"True") {
        setter(TRUE);
    } else if (value == L"False") {
        setter(FALSE);
    }
}

} // namespace

IDvlObject* MakeDvlSlider() { return MakeDvlElement<CDvlSlider>(); }
IDvlObject* MakeDvlTextbox() { return MakeDvlElement<CDvlTextbox>(); }

void CDvlSlider::CreateControl() { m_pControl = static_cast<CxSkinObject*>(new CxSkinSlider()); }

// Gives null when the control is missing or of another type; SetAttribute then returns the base
// answer.
CxSkinSlider* CDvlSlider::GetSlider() const { return dynamic_cast<CxSkinSlider*>(m_pControl); }

int CDvlSlider::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlObject::SetAttribute(name, value);
    CxSkinSlider* pControl = GetSlider();
    // Common attributes stop here, so a name that the base class handles never reaches the list
    // below.
    if (r != 0 || pControl == nullptr || name == nullptr) {
        return r;
    }
    if (IsEmptyValue(value)) {
        return 0;
    }
    IxSkinSlider* pSlider = pControl;
    const std::wstring n = name;
    const std::wstring v = value;
    if (n == L"Orientation") {
        // Compared exactly: any value other than "Horizontal" selects 0, and Type below treats
        // values other than "ProgressBar" the same way.
        pSlider->SetOrientation(v == L"Horizontal" ? 1 : 0);
    } else if (n == L"Type") {
        pSlider->SetSliderType(v == L"ProgressBar" ? 1 : 0);
    } else if (n == L"Image.Bar.Normal") {
        pSlider->SetBarNormalImage(MakeSkinPath(v));
    } else if (n == L"Image.Bar.Color") {
        pSlider->SetBarColorImage(MakeSkinPath(v));
    } else if (n == L"Image.Bar.Disable") {
        pSlider->SetBarDisableImage(MakeSkinPath(v));
    } else if (n == L"Image.Thumb.Normal") {
        pSlider->SetThumbNormalImage(MakeSkinPath(v));
    } else if (n == L"Minimum") {
        pSlider->SetMinimum(ReadDvlInteger(value));
    } else if (n == L"Maximum") {
        pSlider->SetMaximum(ReadDvlInteger(value));
    } else if (n == L"SmallChange") {
        ApplySmallChange(pControl, v);
    } else if (n == L"Pos") {
        // Read as a number with a fraction, unlike Minimum and Maximum, which are read as
        // integers.
        pControl->SetPosDirect(static_cast<float>(ReadDvlNumber(value)));
    } else if (n == L"Tooltip.Show") {
        // Unlike the text box switches, any value other than "True" turns the tip off here.
        pSlider->ShowValueTip(v == L"True" ? TRUE : FALSE);
    } else if (n == L"Ticks") {
        // The pieces between commas are gathered first and passed in one call, in the order
        // written: "0,25,50" gives three ticks.
        std::vector<int> ticks;
        for (const std::wstring& piece : SplitByDelimiters(v, L",")) {
            ticks.push_back(ReadDvlInteger(piece.c_str()));
        }
        pSlider->SetTicks(ticks);
    } else {
        return 0;
    }
    return 1;
}

// The control exists as soon as the element does, so attributes can be applied without a separate
// creation step.
CDvlTextbox::CDvlTextbox() { m_pControl = static_cast<CxSkinObject*>(new CxSkinTextBox()); }

CxSkinTextBox* CDvlTextbox::GetTextBox() const { return dynamic_cast<CxSkinTextBox*>(m_pControl); }

int CDvlTextbox::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlObject::SetAttribute(name, value);
    CxSkinTextBox* pControl = GetTextBox();
    if (r != 0 || pControl == nullptr || name == nullptr) {
        return r;
    }
    // Tested after the base class call, so an empty value still reaches the common attributes but
    // changes none of the text box's own settings.
    if (IsEmptyValue(value)) {
        return 0;
    }
    IxSkinTextBox* pBox = pControl;
    const std::wstring n = name;
    const std::wstring v = value;
    if (n == L"BackgroundImage") {
        pBox->SetBackgroundImage(MakeSkinPath(v));
    } else if (n == L"ClearText") {
        // The lambda captures the interface pointer by value and is called before ApplySwitch
        // returns, so it does not outlive the control.
        ApplySwitch(v, [pBox](BOOL b) { pBox->SetClearText(b); });
    } else if (n == L"Password") {
        ApplySwitch(v, [pBox](BOOL b) { pBox->SetPassword(b); });
    } else if (n == L"IsNumberOnly") {
        ApplySwitch(v, [pBox](BOOL b) { pBox->SetNumberOnly(b); });
    } else if (n == L"IsNatural") {
        ApplySwitch(v, [pBox](BOOL b) { pBox->SetNatural(b); });
    } else if (n == L"IsReadOnly") {
        ApplySwitch(v, [pBox](BOOL b) { pBox->SetReadOnly(b); });
    } else if (n == L"MaxLength") {
        pBox->SetMaxLength(ReadDvlInteger(value));
    } else if (n == L"InputHintText") {
        pBox->SetInputHintText(ResolveLanguageText(v));
    } else if (n == L"SelectedBackColor") {
        pBox->SetSelectedBackColor(ParseColorValue(v));
    } else if (n == L"CaretColor") {
        pBox->SetCaretColor(ParseColorValue(v));
    } else {
        return 0;
    }
    return 1;
}
