// Text of a skin control: its drawing in the control's font with the control's alignments.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <memory>
#include <string>

class CxSkinCtrl;

// A text as drawn once: shared by every control that draws the same key, so a page made again
// draws the texts its last visit made (the font is the shared one of the family, size and
// style, so its pointer stands for them). The format is a new StringFormat of the flags, or a
// copy of GenericTypographic's given the flags (typographic), with the alignments and trimming.
class CTextPicture {
public:
    struct Key {
        std::wstring text;
        const Gdiplus::Font* font = nullptr;
        Gdiplus::ARGB colour = 0;
        INT formatFlags = 0;
        int hAlign = 0;
        int vAlign = 0;
        int width = 0;
        int height = 0;
        int trimming = Gdiplus::StringTrimmingCharacter;
        bool typographic = false;
        bool operator==(const Key& other) const;
        bool operator<(const Key& other) const;
    };
    Key key;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
};

// The control's text in rect through the toolkit's text drawing: the control's font, a solid
// brush of colour, and a string format with formatFlags, the horizontal text alignment as
// alignment and the vertical one as line alignment. surface, when given, is the size of the
// drawing surface in place of rect's. The picture is kept with the control and drawn again
// while text, font, colour, format and size stay the same; the process keeps the pictures last
// drawn (up to 8 MB of pixels) for the controls made later.
void DrawControlText(Gdiplus::Graphics* graphics, const CxSkinCtrl& ctrl, const RECT& rect, Gdiplus::ARGB colour,
                     INT formatFlags, const SIZE* surface = nullptr);

// The key's picture (the one kept in *pKept while its key is the same, else the process's, made
// when there is none) drawn with its top-left at rect's, rect's size of it.
void DrawTextPicture(Gdiplus::Graphics* graphics, CTextPicture::Key&& key, const RECT& rect,
                     std::shared_ptr<CTextPicture>& kept);

// Frees the kept text pictures, for the program's end, before the fonts and GdiplusShutdown.
void ReleaseTextPictures();
