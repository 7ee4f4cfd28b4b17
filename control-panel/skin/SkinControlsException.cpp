/*
 * Holds an error text and copies it out whole or not at all: 5 characters need room for at least
 * 6.
 */
#include "SkinControlsException.h"

#include <cstring>

CxSkinControlsException::CxSkinControlsException(LPCWSTR lpszMessage)
    : m_strMessage(lpszMessage != nullptr ? lpszMessage : L"") {}

BOOL CxSkinControlsException::GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT) const {
    if (lpszError == nullptr || nMaxError <= m_strMessage.size()) {
        return FALSE;
    }
    std::memcpy(lpszError, m_strMessage.c_str(), (m_strMessage.size() + 1) * sizeof(wchar_t));
    return TRUE;
}
