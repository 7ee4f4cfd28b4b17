// CxSkinCtrl: the base of every skin control, a layer of the tree that is also a skin object.
// The markup sets its placement, then SetID, SetParent and Create place it in the tree.
#pragma once

#include "LayerWnd.h"
#include "SkinObject.h"

#include <string>

class CxSkinCtrl : public CLayerWnd, public CxSkinObject {
    DECLARE_DYNAMIC(CxSkinCtrl)
public:
    CxSkinCtrl();
    ~CxSkinCtrl() override;

    using CLayerWnd::Create;

    // Skin-object part: the layer placed at (left, top, left + width, top + height) under the
    // parent layer with the control's id.
    BOOL Create() override;
    std::wstring GetTypeName() override { return L"control"; }
    void SetID(UINT nID) override { m_nID = nID; }
    // Stores the parent object as the layer's parent object and its layer as the parent layer.
    void SetParent(IxSkinObject* pParent) override;

    BOOL IsContainer() override { return FALSE; }

    void SetName(const std::wstring& name) { m_strName = name; }
    std::wstring GetName() const { return m_strName; }
    void SetLeft(int n) { m_nLeft = n; }
    void SetTop(int n) { m_nTop = n; }
    void SetWidth(int n) { m_nWidth = n; }
    void SetHeight(int n) { m_nHeight = n; }
    void SetFontFamily(const std::wstring& family) { m_strFontFamily = family; }
    const std::wstring& GetFontFamily() const { return m_strFontFamily; }
    UINT GetID() const { return m_nID; }
    CLayerWnd* GetParentLayerOfObject() const { return m_pParentLayer; }

protected:
    UINT m_nID = 1;
    std::wstring m_strName;
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::wstring m_strFontFamily;
    CLayerWnd* m_pParentLayer = nullptr;
};
