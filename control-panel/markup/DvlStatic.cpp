/*
 * Turns markup attribute texts into setter calls on a static control or a shape control. Each
 * constructor stores its new control in the base class's m_pControl, and SetAttribute casts it
 * back to reach the setters. CDvlObject is offered each attribute first; only its result 0 lets
 * the name be matched here. A name known here gives 1 even when its value is unusable, while an
 * unknown name or an empty value gives 0.
 */
#include "DvlStatic.h"

#include "AppSetting.h"

#include "skin/SkinControlsException.h"
#include "skin/SkinDraw.h"
#include "skin/SkinShape.h"
#include "skin/SkinStatic.h"

#include <string>
#include <vector>

CDvlStatic::CDvlStatic() { m_pControl = static_cast<CxSkinObject*>(new CxSkinStatic()); }

CDvlShape::CDvlShape() { m_pControl = static_cast<CxSkinObject*>(new CxSkinShape()); }

int CDvlStatic::SetAttribute(const wchar_t* name, const wchar_t* value) {
    // A nonzero result ends the call below, so a name the base class handles never reaches the
    // branches here.
    const int r = CDvlObject::SetAttribute(name, value);
    auto* pStatic = dynamic_cast<CxSkinStatic*>(m_pControl);
    if (r != 0 || pStatic == nullptr || name == nullptr) {
        return r;
    }
    // Must stay ahead of the string built from value, which cannot be built from null.
    if (IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    const std::wstring v = value;
    IxSkinStatic* pSkin = pStatic;
    if (n == L"Source") {
        const std::wstring path = MakeSkinPath(v);
        GuardSetter([&] { pSkin->SetContentImage(path); });
    } else if (n == L"Stretch") {
        // Any other word leaves the stretch mode as it was, yet the attribute counts as known.
        if (v == L"None") {
            pStatic->SetStretchMode(SKIN_FIT_NONE);
        } else if (v == L"Uniform") {
            pStatic->SetStretchMode(SKIN_FIT_UNIFORM);
        } else if (v == L"UniformToFill") {
            pStatic->SetStretchMode(SKIN_FIT_UNIFORM_TO_FILL);
        }
    } else if (n == L"TextWrapping") {
        // The match is exact: "wrap" in lower case also gives SKIN_TEXT_NOWRAP.
        GuardSetter([&] { pSkin->SetTextWrapping(v == L"Wrap" ? 0 : SKIN_TEXT_NOWRAP); });
    } else if (n == L"BorderLine") {
        GuardSetter([&] { pStatic->SetBorderLine(v); });
    } else if (n == L"BorderLineColor") {
        GuardSetter([&] { pStatic->SetBorderLineColor(ParseColorValue(v)); });
    } else if (n == L"PickColorControl") {
        pStatic->m_bPickColor = v == L"True" ? TRUE : FALSE;
    } else {
        return 0;
    }
    return 1;
}

namespace {

// "x,y" as two numbers; false for any other number of pieces.
bool ReadPointFractions(const std::wstring& v, double* pX, double* pY) {
    const std::vector<std::wstring> pieces = SplitByDelimiters(v, L",");
    // The outputs are written only past this test, so "0.5" alone leaves the caller's numbers
    // unchanged.
    if (pieces.size() != 2) {
        return false;
    }
    *pX = ParseNumber(pieces[0]);
    *pY = ParseNumber(pieces[1]);
    return true;
}

} // namespace

int CDvlShape::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlObject::SetAttribute(name, value);
    auto* pShape = dynamic_cast<IxSkinShape*>(m_pControl);
    if (r != 0 || pShape == nullptr || name == nullptr) {
        return r;
    }
    if (IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    const std::wstring v = value;
    double x = 0;
    double y = 0;
    if (n == L"Type") {
        // Any word other than the two named gives type 0.
        pShape->SetShapeType(v == L"Ellipse" ? 1 : (v == L"Triangle" ? 2 : 0));
    } else if (n == L"Fill") {
        pShape->SetFillType(v == L"Gradient" ? 2 : (v == L"Solid" ? 1 : 0));
    } else if (n == L"Solid.Color") {
        pShape->SetSolidColor(ParseColorValue(v));
    } else if (n == L"Gradient.StartPoint") {
        // A malformed point keeps the one set before.
        if (ReadPointFractions(v, &x, &y)) {
            pShape->SetGradientStartPoint(x, y);
        }
    } else if (n == L"Gradient.EndPoint") {
        if (ReadPointFractions(v, &x, &y)) {
            pShape->SetGradientEndPoint(x, y);
        }
    } else if (n == L"Gradient.Stops") {
        // Stops are added in text order, and earlier ones are not cleared here, so a second
        // "Gradient.Stops" adds to the first. An entry that does not split into exactly two pieces
        // is skipped without stopping the rest.
        for (const std::wstring& stop : SplitByDelimiters(v, L";")) {
            const std::vector<std::wstring> pieces = SplitByDelimiters(stop, L",");
            if (pieces.size() == 2) {
                pShape->AddGradientStop(ParseNumber(pieces[0]), ParseColorValue(pieces[1]));
            }
        }
    } else {
        return 0;
    }
    return 1;
}

IDvlObject* MakeDvlStatic() { return new CDvlStatic(); }
IDvlObject* MakeDvlShape() { return new CDvlShape(); }
