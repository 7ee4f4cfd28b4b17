#include "SkinCtrl.h"

IMPLEMENT_DYNAMIC(CxSkinCtrl, CLayerWnd)

CxSkinCtrl::CxSkinCtrl() : m_strFontFamily(GetDefaultFontFamily()) { m_pLayer = this; }

CxSkinCtrl::~CxSkinCtrl() {
    KillFocus();
    ReleaseCapture();
}

BOOL CxSkinCtrl::Create() {
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    return Create(&rc, m_pParentLayer, m_nID);
}

void CxSkinCtrl::SetParent(IxSkinObject* pParent) {
    if (pParent == nullptr) {
        return;
    }
    SetParentObject(pParent);
    // Every skin object is a CxSkinObject; its layer is the dialog's layered part or the control.
    m_pParentLayer = static_cast<CxSkinObject*>(pParent)->GetLayer();
}
