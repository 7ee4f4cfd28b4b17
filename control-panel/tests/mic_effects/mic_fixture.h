// The microphone effect pages as the main window shows them, on the stand-in headset.
#pragma once

#include "level_effect_fixture.h"

#include "DeviceTesting.h"

#include <string>

namespace mic_test {

using namespace level_test;

// A headset with one microphone endpoint "MicIn" carrying the given features and control lines.
inline std::wstring MicScenario(const wchar_t* file, const std::string& features, const std::string& controls) {
    return device_testing::WriteScenario(
        file, device_testing::Endpoint("MicIn", "MicIn", "capture", "active",
                                       "Default = all\nVolume = 2 -12..12 0.5\nFormats = 2 16 48000\n"
                                       "Format = 2 16 48000\nFeatures0 = " + features + "\n" + controls));
}

class MicPageTest : public LevelPageTest {
protected:
    void TearDown() override {
        LevelPageTest::TearDown();
        theApp.m_bVistaOrLater = TRUE;
    }
    // The accepted writes of a control since the scenario was loaded.
    int Writes(const std::wstring& control) {
        const std::wstring reply = device->Reply(L"query writes " + control);
        return reply.empty() ? -1 : std::stoi(reply);
    }
};

} // namespace mic_test
