// CString: a UTF-16 string for the layer's boundary (window texts, file names).
// Code outside the layer keeps std::wstring; convert with std::wstring(str.GetString(),
// str.GetLength()) or CString(wstr).
#pragma once

#include <windows.h>

#include <string>

// Holds one std::wstring. A null pointer counts as empty text in the constructors, in += and in
// ==. The pointer from GetString or the LPCWSTR conversion is valid only until the string is
// changed or destroyed.
class CString {
public:
    CString() = default;
    CString(LPCWSTR psz) : m_str(psz ? psz : L"") {}
    // Takes exactly nLength characters, so pch needs no terminator and embedded nulls are kept. A
    // null pch or an nLength of zero or less gives an empty string.
    CString(LPCWSTR pch, int nLength) : m_str(pch ? pch : L"", pch && nLength > 0 ? nLength : 0) {}
    CString(const std::wstring& str) : m_str(str) {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    LPCWSTR GetString() const { return m_str.c_str(); }
    operator LPCWSTR() const { return m_str.c_str(); }
    // Range-checked: an index equal to the length throws std::out_of_range, and so does -1, which
    // the cast turns into a huge size_t.
    wchar_t GetAt(int nIndex) const { return m_str.at(static_cast<size_t>(nIndex)); }

    CString& operator+=(const CString& s) { m_str += s.m_str; return *this; }
    CString& operator+=(LPCWSTR psz) { if (psz) m_str += psz; return *this; }
    CString& operator+=(wchar_t ch) { m_str += ch; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
    friend CString operator+(const CString& a, LPCWSTR b) { CString r(a); r += b; return r; }
    friend CString operator+(LPCWSTR a, const CString& b) { CString r(a); r += b; return r; }

    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.m_str == (b ? b : L""); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

private:
    std::wstring m_str;
};
