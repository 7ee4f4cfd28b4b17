// Placeholder until the skinned message box lands: nothing is shown.
#include "SkinMessageBox.h"

#include <windows.h>

int ShowSkinMessageBox(CWnd*, const std::wstring&, const std::wstring&, int) {
    return IDCANCEL;
}
