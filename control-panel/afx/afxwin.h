// The layer in one include: run-time classes, strings, geometry, exceptions, GDI, windows,
// dialogs, the application and threads, file search and the tooltip control.
#pragma once

#include "afxobj.h"
#include "afxstr.h"
#include "afxtypes.h"
#include "afxexcept.h"
#include "afxgdi.h"
#include "afxmsg.h"
#include "afxwnd.h"
#include "afxdlg.h"
#include "afxapp.h"
#include "afxfile.h"
#include "afxctrl.h"
