// The Image and TextBlock elements (both a static text and image control) and the Shape
// element. Each makes its control in its constructor.
#pragma once

#include "DvlObject.h"

class CDvlStatic : public CDvlObject {
public:
    CDvlStatic();
    // "Source", "Stretch", "TextWrapping", "BorderLine", "BorderLineColor",
    // "PickColorControl". A setter that throws CxSkinControlsException drops only its
    // attribute, which still counts as known.
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
};

class CDvlShape : public CDvlObject {
public:
    CDvlShape();
    // "Type", "Fill", "Solid.Color", "Gradient.StartPoint", "Gradient.EndPoint",
    // "Gradient.Stops".
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
};

IDvlObject* MakeDvlStatic();
IDvlObject* MakeDvlShape();
