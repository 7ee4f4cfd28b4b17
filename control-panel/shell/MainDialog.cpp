// The program's main dialog.
#include "VeltraneDlg.h"

CDialog* CreateMainDialog() {
    return new CVeltraneDlg(nullptr);
}
