// What the markup and skin layers need of the application object: its folders, the language
// texts, the main window's tray icon and visibility, and the handlers of named containers. The application object implements it; tests give a fake.
#pragma once

#include <string>

class IHandler;
class IDvlController;
class IxSkinObject;

class IAppServices {
public:
    virtual ~IAppServices() = default;

    // Folders ending with a backslash.
    virtual std::wstring GetInstallFolder() const = 0;
    virtual std::wstring GetDataFolder() const = 0;
    virtual std::wstring GetSkinFolder() const = 0;

    // The language text of a key, or the empty string when the key is missing.
    virtual std::wstring GetLanguageText(const std::wstring& key) const = 0;

    // Zero removes the tray icon, non-zero shows it (creating it when there is none).
    virtual void ShowTrayIcon(int show) = 0;
    virtual bool IsMainWindowVisible() const = 0;
    // ShowWindow command for the main window (9 restores it).
    virtual void ShowMainWindow(int showCommand) = 0;

    // A new handler for a page, panel or dialog name, or null for a name it does not know;
    // the caller attaches it.
    virtual IHandler* CreateHandlerByName(const std::wstring& name) = 0;

    // The process's one document controller; null before it is made.
    virtual IDvlController* GetSkinController() { return nullptr; }
    // The skin-object part of the main dialog; null while there is none.
    virtual IxSkinObject* GetMainDialogObject() { return nullptr; }
};

// The screen's vertical DPI, stored by the main dialog before the main document is loaded;
// 96 until then.
extern int g_nSkinDpi;

// The process's services; null until the application object registers itself.
IAppServices* GetAppServices();
void SetAppServices(IAppServices* services);
