// Resource ids of the program.
#pragma once

// Dialog templates: empty popups; the skin document gives size and look.
#define IDD_MAIN_DIALOG 102    // the main dialog: visible, an application window in the taskbar
#define IDD_MESSAGE_BOX 200    // the skinned message box
#define IDD_UI_DIALOG 201      // every other skinned dialog and the text-box menu

// The program icon and the two cursors of the skin controls.
#define IDR_MAINFRAME 128
#define IDC_EYEDROPPER 129
#define IDC_TRANSPARENT 301

// Commands of the main dialog (WM_COMMAND, id in the low word).
#define IDC_HIDE_TO_TRAY 1001
#define IDC_MINIMIZE_WINDOW 1002
#define IDC_SHOW_WELCOME 1010
#define ID_OPEN_MAIN_WINDOW 32887
#define ID_APP_CLOSE 32888
#define ID_APP_SETTINGS 32889
#define ID_APP_EXIT 32890
