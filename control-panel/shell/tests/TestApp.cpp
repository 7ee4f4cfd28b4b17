// The application object of the shell's test programs (theApp); they run no main dialog.
#include "VeltraneApp.h"

CVeltraneApp theApp;

CDialog* CreateMainDialog() {
    return nullptr;
}
