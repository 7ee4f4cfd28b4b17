// CFileFind: the entries of a folder that match a pattern.
//
//   CFileFind finder;
//   BOOL more = finder.FindFile(L"C:\\data\\*.*");
//   while (more) {
//       more = finder.FindNextFile();          // makes the next entry current first
//       if (!finder.IsDots()) use(finder.GetFilePath());
//   }
#pragma once

#include "afxobj.h"
#include "afxstr.h"

class CFileFind : public CObject {
public:
    CFileFind() = default;
    ~CFileFind() override { Close(); }

    // Starts a search (null: "*.*" in the current folder); TRUE when something matches.
    BOOL FindFile(LPCWSTR pstrName = nullptr, DWORD dwUnused = 0);
    // Makes the next entry current; FALSE when it is the last one (still readable).
    BOOL FindNextFile();
    void Close();

    CString GetFileName() const;
    CString GetFilePath() const; // GetRoot() + GetFileName()
    CString GetRoot() const;     // the searched folder, full path ending with a backslash
    BOOL MatchesMask(DWORD dwMask) const;
    BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
    BOOL IsDots() const; // "." or ".."

private:
    HANDLE m_hFind = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_found{};
    WIN32_FIND_DATAW m_next{};
    BOOL m_bHasFound = FALSE;
    BOOL m_bHasNext = FALSE;
    CString m_strRoot;
};
