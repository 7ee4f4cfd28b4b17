// The program without its main dialog: start-up ends after the device check.
#include "VeltraneApp.h"

CDialog* CreateMainDialog() {
    return nullptr;
}
