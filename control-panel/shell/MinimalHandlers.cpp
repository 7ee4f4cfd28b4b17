/*
 * Ends the legal text dialog on any button click, the name choosing the result.
 */
#include "MinimalHandlers.h"

BOOL CLegalDialogHandler::OnButtonClick(const std::wstring& name) {
    EndOwnerDialog(name == L"BtnWinClose" ? IDCANCEL : IDOK);
    return TRUE;
}
