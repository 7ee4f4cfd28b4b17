/*
 * Walks the layer tree to find which handler serves a skin object, and reads the default font
 * family from the registry. The search starts at the object itself and climbs through parent
 * layers, with FromLayer turning each layer back into its skin object; FindHandler and
 * FindHandlerLayer return different parts of the object where it stops. An object owns its handler
 * and releases it on destruction.
 */
#include "SkinObject.h"

#include "SkinCtrl.h"
#include "SkinDialog.h"

CxSkinObject::~CxSkinObject() { ReleaseAttachedHandler(); }

void CxSkinObject::ReleaseAttachedHandler() {
    if (m_pHandler != nullptr) {
        IHandler* pHandler = m_pHandler;
        // Cleared before Release, so code that runs during the release and looks at this object
        // finds no handler instead of a dying one.
        m_pHandler = nullptr;
        pHandler->Release();
    }
}

CxSkinObject* CxSkinObject::FromLayer(CLayerWnd* pLayer) {
    if (pLayer == nullptr) {
        return nullptr;
    }
    if (pLayer->IsKindOf(RUNTIME_CLASS(CxSkinCtrl))) {
        return static_cast<CxSkinCtrl*>(pLayer);
    }
    if (pLayer->IsKindOf(RUNTIME_CLASS(CxSkinDialog))) {
        // The cast goes through CLayerDialog to reach the dialog, and returning it as CxSkinObject
        // may shift the address, so a reinterpreting cast would give a wrong pointer.
        return static_cast<CxSkinDialog*>(static_cast<CLayerDialog*>(pLayer));
    }
    return nullptr;
}

CxSkinObject* CxSkinObject::FindHandlerObject() {
    CxSkinObject* pObject = this;
    while (pObject != nullptr) {
        if (pObject->m_pHandler != nullptr) {
            return pObject;
        }
        CLayerWnd* pLayer = pObject->m_pLayer;
        CLayerWnd* pParent = pLayer != nullptr ? pLayer->GetParentLayer() : nullptr;
        if (pParent == nullptr) {
            return nullptr;
        }
        // Only container controls (panels) and skinned dialogs carry handlers above a control.
        if (pParent->IsKindOf(RUNTIME_CLASS(CxSkinCtrl)) && !pParent->IsContainer()) {
            return nullptr;
        }
        // A parent that is no skin object gives null here, which ends the loop without a handler.
        pObject = FromLayer(pParent);
    }
    return nullptr;
}

IHandler* CxSkinObject::FindHandler() {
    CxSkinObject* pObject = FindHandlerObject();
    return pObject != nullptr ? pObject->m_pHandler : nullptr;
}

CLayerWnd* CxSkinObject::FindHandlerLayer() {
    CxSkinObject* pObject = FindHandlerObject();
    return pObject != nullptr ? pObject->m_pLayer : nullptr;
}

std::wstring ReadDefaultFontFamily(HKEY hRoot, const wchar_t* lpszSubKey) {
    std::wstring family = L"Tahoma";
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(hRoot, lpszSubKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return family;
    }
    // 100 bytes for the value and one character more, so even a value stored without its
    // terminator ends inside the buffer.
    wchar_t buffer[51] = {};
    DWORD cb = 100;
    DWORD type = 0;
    if (::RegQueryValueExW(hKey, L"MS Shell Dlg 2", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // At most 100 bytes come back, so the index is at most 50, the last element. A stored
        // "Tahoma" with its terminator is 14 bytes and writes index 7, just past that terminator.
        buffer[cb / sizeof(wchar_t)] = L'\0';
        family = buffer;
    }
    ::RegCloseKey(hKey);
    return family;
}

const std::wstring& GetDefaultFontFamily() {
    static std::wstring s_family;
    if (s_family.empty()) {
        s_family = ReadDefaultFontFamily(HKEY_LOCAL_MACHINE,
                                         L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes");
    }
    return s_family;
}
