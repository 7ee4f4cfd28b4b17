/*
 * Walks the files that match a pattern, staying one entry ahead of the caller. FindFile fetches
 * the first match into m_next; FindNextFile then moves it to m_found and looks up the one after
 * it. The name, path and attribute getters read m_found, so they give nothing until FindNextFile
 * has run once.
 */
#include "afxwin.h"

#include <string>

BOOL CFileFind::FindFile(LPCWSTR pstrName, DWORD) {
    Close();
    const std::wstring pattern = pstrName ? pstrName : L"*.*";
    m_hFind = ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &m_next, FindExSearchNameMatch, nullptr, 0);
    if (m_hFind == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    m_bHasNext = TRUE;
    wchar_t full[MAX_PATH * 2] = {};
    LPWSTR filePart = nullptr;
    const DWORD n = ::GetFullPathNameW(pattern.c_str(), MAX_PATH * 2, full, &filePart);
    // A result of MAX_PATH * 2 or more means the buffer was too small, so the pattern as given is
    // used instead.
    std::wstring root = (n > 0 && n < MAX_PATH * 2) ? std::wstring(full) : pattern;
    const size_t slash = root.find_last_of(L"\\/");
    root = slash == std::wstring::npos ? std::wstring() : root.substr(0, slash + 1);
    m_strRoot = CString(root);
    return TRUE;
}

BOOL CFileFind::FindNextFile() {
    if (!m_bHasNext) {
        return FALSE;
    }
    m_found = m_next;
    m_bHasFound = TRUE;
    m_bHasNext = ::FindNextFileW(m_hFind, &m_next);
    // FALSE can still come with a valid entry: for two matches the calls return TRUE, then FALSE,
    // and m_found holds the second file.
    return m_bHasNext;
}

void CFileFind::Close() {
    if (m_hFind != INVALID_HANDLE_VALUE) {
        ::FindClose(m_hFind);
        m_hFind = INVALID_HANDLE_VALUE;
    }
    m_bHasFound = FALSE;
    m_bHasNext = FALSE;
    m_strRoot.Empty();
}

CString CFileFind::GetFileName() const { return m_bHasFound ? CString(m_found.cFileName) : CString(); }

CString CFileFind::GetFilePath() const { return m_bHasFound ? m_strRoot + m_found.cFileName : CString(); }

CString CFileFind::GetRoot() const { return m_strRoot; }

BOOL CFileFind::MatchesMask(DWORD dwMask) const { return m_bHasFound && (m_found.dwFileAttributes & dwMask) != 0; }

BOOL CFileFind::IsDots() const {
    if (!IsDirectory()) {
        return FALSE;
    }
    const wchar_t* n = m_found.cFileName;
    return (n[0] == L'.' && n[1] == L'\0') || (n[0] == L'.' && n[1] == L'.' && n[2] == L'\0');
}
