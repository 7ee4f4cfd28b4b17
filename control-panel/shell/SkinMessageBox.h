// The skinned message box: every user-facing message of the program.
#pragma once

#include <string>

class CWnd;

// Stores text, title and type (the message-box style, as "%d") under "Message_Text",
// "Message_Title" and "Message_Type" in the language text map and runs the "DialogMessageBox"
// document modally over parent (may be null); the dialog's result: IDOK, IDCANCEL, IDYES or IDNO.
int ShowSkinMessageBox(CWnd* parent, const std::wstring& text, const std::wstring& title, int type);
