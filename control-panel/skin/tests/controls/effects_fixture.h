// A dialog of any size for the speaker panel and colour picker tests, with a handler that
// records their reports (and the thread each came on) besides the buttons' and statics'.
#pragma once

#include "../control_fixture.h"
#include "controls_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace controls_test {

class EffectsHandler : public RecordingHandler {
public:
    explicit EffectsHandler(std::vector<std::string>& log) : RecordingHandler(log), m_log(log) {}
    BOOL OnSpeakerMouse(int nIndex, float fAngle, float fDistance, int nFlag) override {
        char text[64];
        snprintf(text, sizeof text, "mouse %d %.2f %.2f %d", nIndex, fAngle, fDistance, nFlag);
        m_log.push_back(text);
        threads.push_back(::GetCurrentThreadId());
        return FALSE;
    }
    BOOL OnSpeakerAnglesChanged(const float* pAngles, BOOL bByUser) override {
        char text[64];
        snprintf(text, sizeof text, "angles %.3f %.3f %d", pAngles[0], pAngles[7], bByUser);
        m_log.push_back(text);
        threads.push_back(::GetCurrentThreadId());
        return FALSE;
    }
    void OnSpeakerRotated() override {
        m_log.push_back("rotated");
        threads.push_back(::GetCurrentThreadId());
    }
    void OnColorChanged(const std::wstring& name, COLORREF colour, int nFinal) override {
        char text[64];
        snprintf(text, sizeof text, "colour %s %06lX %d", Narrow(name).c_str(),
                 static_cast<unsigned long>(colour), nFinal);
        m_log.push_back(text);
    }
    std::vector<DWORD> threads;

private:
    std::vector<std::string>& m_log;
};

using skin_test::PumpFor;
using skin_test::PumpUntil;

// DialogTest with the dialog resized to w x h and the effects handler attached.
class EffectsTest : public DialogTest {
protected:
    void Resize(int w, int h) {
        dlg.SetBackgroundImage(skin_test::WritePng(folder, L"effects-bg.png", w, h, kBlack, kBlack).c_str());
        dlg.SetDialogSize(w, h);
        ASSERT_TRUE(dlg.BuildBackground());
        effects = new EffectsHandler(log);
        IHandler* old = dlg.GetHandler();
        dlg.SetHandler(effects);
        if (old != nullptr) {
            old->Release();
        }
        handler = effects;
    }
    EffectsHandler* effects = nullptr;
};

} // namespace controls_test
