// Text of a skin control: its drawing in the control's font with the control's alignments.
#pragma once

#include <windows.h>
#include <gdiplus.h>

class CxSkinCtrl;

// The control's text in rect through the toolkit's text drawing: the control's font, a solid
// brush of colour, and a string format with formatFlags, the horizontal text alignment as
// alignment and the vertical one as line alignment. surface, when given, is the size of the
// drawing surface in place of rect's.
void DrawControlText(Gdiplus::Graphics* graphics, const CxSkinCtrl& ctrl, const RECT& rect, Gdiplus::ARGB colour,
                     INT formatFlags, const SIZE* surface = nullptr);
