// CException: the base of exceptions thrown by pointer.
//
//   throw new CMyException(...);
//   catch (CException* e) { ...; e->Delete(); }
//
// A derived class that overrides one GetErrorMessage overload should bring the other into
// scope with `using CException::GetErrorMessage;`.
#pragma once

#include "afxobj.h"

class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}

    // Frees the exception when it was created for auto-deletion (the default).
    void Delete();

    // The base has no text: sets *pnHelpContext to 0, empties the buffer when nMaxError is
    // not 0 and answers FALSE.
    virtual BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const;
    virtual BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr);

    // Shows the const GetErrorMessage text (512 characters at most) with AfxMessageBox; without
    // a text the string resource nMessageID, or "No error message is available." when that is 0
    // or missing. Answers the message box result.
    virtual int ReportError(UINT nType = MB_OK, UINT nMessageID = 0);

protected:
    BOOL m_bAutoDelete;
};
