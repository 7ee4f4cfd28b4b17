/*
 * Implements the run-time type checks of CObject and the default behaviour of CException. A
 * CRuntimeClass record points to the record of its base; IsKindOf starts at the object's own
 * record and compares addresses up that chain. ReportError takes its text from the exception, then
 * from a string resource, then from a fixed sentence.
 */
#include "afxwin.h"

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

void CObject::Serialize(CArchive&) {}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    if (pBaseClass == nullptr) {
        return FALSE;
    }
    // Class graphs are shallow; a second base is a rare branch.
    for (const CRuntimeClass* p = this; p != nullptr; p = p->m_pBaseClass) {
        if (p == pBaseClass) {
            return TRUE;
        }
        // The loop follows the first base only; the recursion searches the whole graph above the
        // second one.
        if (p->m_pBaseClass2 != nullptr && p->m_pBaseClass2->IsDerivedFrom(pBaseClass)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

IMPLEMENT_DYNAMIC(CException, CObject)

void CException::Delete() {
    // An exception that was not made with new needs this flag off. After a deletion the caller
    // must not touch the object again.
    if (m_bAutoDelete) {
        delete this;
    }
}

namespace {
BOOL NoErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext != nullptr) {
        *pnHelpContext = 0;
    }
    // Emptied so that a caller who ignores the FALSE reads no stale text.
    if (lpszError != nullptr && nMaxError != 0) {
        lpszError[0] = L'\0';
    }
    return FALSE;
}
} // namespace

BOOL CException::GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    return NoErrorMessage(lpszError, nMaxError, pnHelpContext);
}

BOOL CException::GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    return NoErrorMessage(lpszError, nMaxError, pnHelpContext);
}

int CException::ReportError(UINT nType, UINT nMessageID) {
    wchar_t text[512] = {};
    // The cast selects the const overload, so an override of the non-const one is not asked.
    if (static_cast<const CException*>(this)->GetErrorMessage(text, 512, nullptr)) {
        return AfxMessageBox(text, nType);
    }
    if (nMessageID != 0 && ::LoadStringW(AfxGetResourceHandle(), nMessageID, text, 512) > 0) {
        return AfxMessageBox(text, nType);
    }
    return AfxMessageBox(L"No error message is available.", nType);
}
