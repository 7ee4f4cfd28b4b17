// CxSkinControlsException: the skin library's exception, thrown by pointer from control setters
// that cannot load an image or refuse a value:
//
//   throw new CxSkinControlsException(FormatString(L"CxFoo::SetBar: ... (%s)!", path).c_str());
//   catch (CxSkinControlsException* e) { e->Delete(); }
//
// It has no run-time class of its own: GetRuntimeClass answers CException's.
#pragma once

#include "afx/afxwin.h"

#include <string>

class CxSkinControlsException : public CException {
public:
    // A null text gives an empty message.
    explicit CxSkinControlsException(LPCWSTR lpszMessage);
    ~CxSkinControlsException() override = default;

    // Copies the message with its terminating zero when the buffer is given and nMaxError is
    // greater than the message length (TRUE); otherwise FALSE and nothing written. Sets no help
    // context.
    BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
    using CException::GetErrorMessage;

    const std::wstring& GetMessage() const { return m_strMessage; }

private:
    std::wstring m_strMessage;
};
