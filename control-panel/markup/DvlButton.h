// The Button, CheckBox, RadioButton and RepeatButton elements: one chain of element classes,
// each offering an attribute to its base first and handling only the names the base did not
// know. Image values are joined to the skin folder; a setter that throws
// CxSkinControlsException drops only its attribute, which still counts as known.
#pragma once

#include "DvlObject.h"

class IxSkinButton;

class CDvlButton : public CDvlObject {
public:
    // "Image.Normal", "Image.MouseOver", "Image.Selected", "Image.Down", "Image.Disable",
    // "Image.Content", "Tooltip.Check".
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    // A new CxSkinButton.
    void CreateControl() override;

protected:
    IxSkinButton* GetButton() const;
};

class CDvlCheckbox : public CDvlButton {
public:
    // "Image.Uncheck.Normal", "Image.Uncheck.MouseOver", "Image.Check.Normal",
    // "Image.Check.MouseOver".
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void CreateControl() override;
};

class CDvlRadioButton : public CDvlCheckbox {
public:
    // "GroupName", "RepeatClick" ("True" sets it, any other word clears it).
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void CreateControl() override;
};

// The attributes of a Button.
class CDvlRepeatButton : public CDvlButton {
public:
    void CreateControl() override;
};

// Factory makers: the element with its control.
IDvlObject* MakeDvlButton();
IDvlObject* MakeDvlCheckbox();
IDvlObject* MakeDvlRadioButton();
IDvlObject* MakeDvlRepeatButton();
