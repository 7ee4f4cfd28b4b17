// The skinned message box.
#pragma once

#include <string>

class CWnd;

// Runs the message-box document with the text, title and type; the dialog's result.
int ShowSkinMessageBox(CWnd* parent, const std::wstring& text, const std::wstring& title, int type);
