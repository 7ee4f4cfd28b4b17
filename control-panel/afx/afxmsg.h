// CCmdTarget and message maps.
//
// A class that handles messages declares DECLARE_MESSAGE_MAP() (it leaves the class in
// `protected:`) and lists its entries in one .cpp:
//
//   BEGIN_MESSAGE_MAP(CMyWnd, CWnd)
//       ON_WM_CREATE()                          // int OnCreate(LPCREATESTRUCT)
//       ON_WM_TIMER()                           // void OnTimer(UINT_PTR)
//       ON_MESSAGE(WM_APP + 1, &CMyWnd::OnPing) // LRESULT OnPing(WPARAM, LPARAM)
//       ON_COMMAND(IDC_HIDE, &CMyWnd::OnHide)   // void OnHide()
//   END_MESSAGE_MAP()
//
// A window message goes to CWnd::WindowProc, then to the first matching entry of the class's
// own map, then of its base class's map and so on; with no entry it goes to DefWindowProc.
// ON_WM_xxx entries call the handler of that name as seen from the class (its own or an
// inherited one); CWnd's handlers pass the message on with Default(). WM_COMMAND goes
// through OnCommand and OnCmdMsg to the ON_COMMAND entries (a dialog then offers it to the
// application object).
#pragma once

#include "afxobj.h"

class CCmdTarget;

// Calls one handler: decodes wParam/lParam, stores the message result, answers TRUE.
using AFX_PMSG = BOOL (*)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage; // window message; WM_COMMAND for command entries; 0 ends the table
    UINT nCode;    // notification code of a command (CN_COMMAND)
    UINT nID;      // first command id
    UINT nLastID;  // last command id
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)(); // null for the root map
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Notification code of commands from menus, accelerators, posted WM_COMMAND and buttons.
constexpr int CN_COMMAND = 0;

// The framework's standard help commands.
constexpr UINT ID_HELP_FINDER = 0xE143;
constexpr UINT ID_CONTEXT_HELP = 0xE145;
constexpr UINT ID_HELP = 0xE146;
constexpr UINT ID_DEFAULT_HELP = 0xE147;

#define afx_msg

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Routes a command to the ON_COMMAND entries of this object's maps; TRUE when handled.
    // pExtra and pHandlerInfo are not used by the layer.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry for (message, code, id) in the map chain starting at pMap, or null.
    static const AFX_MSGMAP_ENTRY* FindMessageEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nCode, UINT nID);
};

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }             \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                          \
            {0, 0, 0, 0, nullptr}};                                                                \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap;                                                                        \
    }

// One entry whose body runs with `self` (ThisClass*), afxW, afxL and afxResult in scope.
#define AFX_MSG_ENTRY(message, code, id, lastId, ...)                                              \
    {(message), (code), (id), (lastId),                                                            \
     [](CCmdTarget* afxTarget, WPARAM afxW, LPARAM afxL, LRESULT* afxResult) -> BOOL {             \
         ThisClass* self = static_cast<ThisClass*>(afxTarget);                                     \
         (void)self; (void)afxW; (void)afxL; (void)afxResult;                                      \
         __VA_ARGS__;                                                                              \
         return TRUE;                                                                              \
     }},
#define AFX_WM_ENTRY(message, ...) AFX_MSG_ENTRY(message, 0, 0, 0, __VA_ARGS__)

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                             \
    AFX_WM_ENTRY(message, *afxResult = (self->*static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(memberFxn))(afxW, afxL))
// void memberFxn()
#define ON_COMMAND(id, memberFxn)                                                                  \
    AFX_MSG_ENTRY(WM_COMMAND, CN_COMMAND, (id), (id), (self->*static_cast<void (ThisClass::*)()>(memberFxn))())

#define AFX_POINT_OF(l) CPoint(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)))
#define AFX_MOUSE_ENTRY(message, name)                                                             \
    AFX_WM_ENTRY(message, self->name(static_cast<UINT>(afxW), AFX_POINT_OF(afxL)))

#define ON_WM_CREATE()                                                                             \
    AFX_WM_ENTRY(WM_CREATE, *afxResult = self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(afxL)))
#define ON_WM_DESTROY() AFX_WM_ENTRY(WM_DESTROY, self->OnDestroy())
#define ON_WM_NCDESTROY() AFX_WM_ENTRY(WM_NCDESTROY, self->OnNcDestroy())
#define ON_WM_CLOSE() AFX_WM_ENTRY(WM_CLOSE, self->OnClose())
#define ON_WM_TIMER() AFX_WM_ENTRY(WM_TIMER, self->OnTimer(static_cast<UINT_PTR>(afxW)))
#define ON_WM_PAINT() AFX_WM_ENTRY(WM_PAINT, self->OnPaint())
#define ON_WM_ERASEBKGND()                                                                         \
    AFX_WM_ENTRY(WM_ERASEBKGND, *afxResult = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(afxW))))
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
// The point stays in screen coordinates, as the message gives it.
#define ON_WM_MOUSEWHEEL()                                                                         \
    AFX_WM_ENTRY(WM_MOUSEWHEEL, *afxResult = self->OnMouseWheel(LOWORD(afxW), static_cast<short>(HIWORD(afxW)), AFX_POINT_OF(afxL)))
#define ON_WM_MOUSELEAVE() AFX_WM_ENTRY(WM_MOUSELEAVE, self->OnMouseLeave())
#define ON_WM_MOUSEACTIVATE()                                                                      \
    AFX_WM_ENTRY(WM_MOUSEACTIVATE, *afxResult = self->OnMouseActivate(CWnd::FromHandle(reinterpret_cast<HWND>(afxW)), LOWORD(afxL), HIWORD(afxL)))
#define ON_WM_SETCURSOR()                                                                          \
    AFX_WM_ENTRY(WM_SETCURSOR, *afxResult = self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(afxW)), LOWORD(afxL), HIWORD(afxL)))
#define AFX_KEY_ENTRY(message, name)                                                               \
    AFX_WM_ENTRY(message, self->name(static_cast<UINT>(afxW), LOWORD(afxL), HIWORD(afxL)))
#define ON_WM_KEYDOWN() AFX_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() AFX_KEY_ENTRY(WM_CHAR, OnChar)
#define ON_WM_GETDLGCODE() AFX_WM_ENTRY(WM_GETDLGCODE, *afxResult = self->OnGetDlgCode())
#define ON_WM_SETFOCUS()                                                                           \
    AFX_WM_ENTRY(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(afxW))))
#define ON_WM_KILLFOCUS()                                                                          \
    AFX_WM_ENTRY(WM_KILLFOCUS, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(afxW))))
#define ON_WM_ACTIVATE()                                                                           \
    AFX_WM_ENTRY(WM_ACTIVATE, self->OnActivate(LOWORD(afxW), CWnd::FromHandle(reinterpret_cast<HWND>(afxL)), HIWORD(afxW)))
#define ON_WM_SIZE()                                                                               \
    AFX_WM_ENTRY(WM_SIZE, self->OnSize(static_cast<UINT>(afxW), LOWORD(afxL), HIWORD(afxL)))
#define ON_WM_MOVE()                                                                               \
    AFX_WM_ENTRY(WM_MOVE, self->OnMove(static_cast<short>(LOWORD(afxL)), static_cast<short>(HIWORD(afxL))))
#define ON_WM_WINDOWPOSCHANGED()                                                                   \
    AFX_WM_ENTRY(WM_WINDOWPOSCHANGED, self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(afxL)))
#define ON_WM_SHOWWINDOW()                                                                         \
    AFX_WM_ENTRY(WM_SHOWWINDOW, self->OnShowWindow(static_cast<BOOL>(afxW), static_cast<UINT>(afxL)))
#define ON_WM_SYSCOMMAND()                                                                         \
    AFX_WM_ENTRY(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(afxW), afxL))
#define ON_WM_QUERYDRAGICON()                                                                      \
    AFX_WM_ENTRY(WM_QUERYDRAGICON, *afxResult = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))
#define ON_WM_SETTINGCHANGE()                                                                      \
    AFX_WM_ENTRY(WM_SETTINGCHANGE, self->OnSettingChange(static_cast<UINT>(afxW), reinterpret_cast<LPCWSTR>(afxL)))
