// CDvlEmbed: the "Embed" element. It makes no control; when its attributes are complete it
// fills a rectangle of its parent container: the main window's device page frame
// ("FrameContent"), the profile list ("PanelProfileListContent"), or another skin document
// named by its Name, built under the parent element at the rectangle.
#pragma once

#include "DvlObject.h"

class CDvlEmbed : public CDvlObject {
public:
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    // Fills the rectangle; 1.
    int EndElement() override;
    std::wstring GetTypeName() override { return L"Embed"; }
    // Links the element although it has no control, and keeps the parent's control.
    void SetParent(IDvlObject* pParent) override;

    // The content rectangle in the parent control's coordinates.
    RECT GetContentRect() const;

private:
    IxSkinObject* m_pParentControl = nullptr;
    std::wstring m_strContent;
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    BOOL m_bVisible = TRUE;
};

IDvlObject* CreateDvlEmbed();

// TRUE for a document name that names a file of the skin folder itself: not empty, no path
// separator, drive colon or "..".
BOOL IsBareDocumentName(const std::wstring& name);
