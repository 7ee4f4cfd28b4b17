// The Slider and TextBox elements: each makes one skinned control and turns its own
// attributes into calls on the control's interface, after the common attributes.
//
// Slider setters are not guarded: an image that does not load throws CxSkinControlsException
// out of SetAttribute and ends the document build. The text box's setters throw nothing.
#pragma once

#include "DvlObject.h"

class CxSkinSlider;
class CxSkinTextBox;

class CDvlSlider : public CDvlObject {
public:
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    // A new slider with its defaults.
    void CreateControl() override;

private:
    CxSkinSlider* GetSlider() const;
};

class CDvlTextbox : public CDvlObject {
public:
    // Makes its text box at once; CreateControl adds nothing.
    CDvlTextbox();
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;

private:
    CxSkinTextBox* GetTextBox() const;
};

IDvlObject* MakeDvlSlider();
IDvlObject* MakeDvlTextbox();
