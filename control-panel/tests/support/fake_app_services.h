// The application's services for tests: folders, a dictionary of language texts, the tray and
// main-window calls recorded, and handlers made by a test's function.
#pragma once

#include "markup/AppServices.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class FakeAppServices : public IAppServices {
public:
    // The one folder a test works in, as install, data and skin folder.
    void SetFolder(const std::wstring& path) { installFolder = dataFolder = skinFolder = path; }

    std::wstring GetInstallFolder() const override { return installFolder; }
    std::wstring GetDataFolder() const override { return dataFolder; }
    std::wstring GetSkinFolder() const override { return skinFolder; }
    std::wstring GetLanguageText(const std::wstring& key) const override {
        auto it = texts.find(key);
        return it == texts.end() ? std::wstring() : it->second;
    }
    void ShowTrayIcon(int show) override { trayCalls.push_back(show); }
    bool IsMainWindowVisible() const override { return visible; }
    void ShowMainWindow(int showCommand) override { showCalls.push_back(showCommand); }
    // makeHandler's handler for the name; null without one.
    IHandler* CreateHandlerByName(const std::wstring& name) override {
        return makeHandler ? makeHandler(name) : nullptr;
    }
    IDvlController* GetSkinController() override { return controller; }

    std::wstring installFolder;
    std::wstring dataFolder;
    std::wstring skinFolder;
    std::map<std::wstring, std::wstring> texts;
    std::function<IHandler*(const std::wstring&)> makeHandler;
    IDvlController* controller = nullptr;
    bool visible = true;
    std::vector<int> trayCalls;
    std::vector<int> showCalls;
};
