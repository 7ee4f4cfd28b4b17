// The ColorSelect element (the colour picker) and the PanelVS element (the virtual-speaker
// panel with its head and eight speakers).
#pragma once

#include "DvlObject.h"

class CDvlColorSelect : public CDvlObject {
public:
    CDvlColorSelect();
    // "Source": the content picture; one that does not load drops only this attribute.
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
};

class CDvlPanelVS : public CDvlObject {
public:
    void CreateControl() override;
    // "Image.Bg", "Image.<speaker>", "Tooltip.<speaker>", "Image.Bg.Disable",
    // "Image.<speaker>.Disable" with the speakers Head, C, L, Lb, Ls, R, Rb, Rs, Sw. Not
    // guarded: a background that does not load throws CxSkinControlsException to the caller.
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
};

IDvlObject* MakeDvlColorSelect();
IDvlObject* MakeDvlPanelVS();
