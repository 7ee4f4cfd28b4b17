// The headphone-speaker virtualizer in its speaker mode: the shared switch, shown on only while
// the listening mode is the speakers', the sound-field expansion and virtual speaker angle
// sliders, music or movie, channel copy and the eight-channel speaker test, usable with two
// channels.
#pragma once

#include "SurroundPage.h"

#include <cstdint>

class IQuibSurroundSpeakersHandler {
public:
    // Each answers 1 when written, 0 when the write failed.
    virtual int ToggleEnable() = 0;
    virtual int SetChannelCopy() = 0;
    virtual int SetExpansion(float fValue) = 0;
    virtual int SetSpeakerAngle(float fDegrees) = 0;

protected:
    ~IQuibSurroundSpeakersHandler() = default;
};

class CQuibSurroundSpeakersHandler : public CSurroundPage, public IQuibSurroundSpeakersHandler {
public:
    CQuibSurroundSpeakersHandler();

    // The built-in defaults of an endpoint type whose switch cannot be read.
    static void InitDefaults(uint32_t endpointType);
    // The device's angle code of a slider position in degrees (5, 10, 15, 20, 25 and 30 give
    // 0, 1, 2, 3, 4, 4) and the degrees a code shows (30 for 4, else (code + 1) x 5).
    static int32_t AngleCode(float fDegrees);
    static float AngleDegrees(int32_t code);
    // The controls whose enabled state follows the effect, besides the switches and sliders.
    static const wchar_t* const kFollowers[19];

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    void ShowEffectSwitch(int32_t switchValue, BOOL bRedraw) override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // Mode 0 music, 1 movie; the answer carries nothing.
    int SetMode(uint32_t mode) override;

    // IQuibSurroundSpeakersHandler
    int ToggleEnable() override;
    int SetChannelCopy() override;
    int SetExpansion(float fValue) override;
    int SetSpeakerAngle(float fDegrees) override;

    BOOL IsChannelCopyOn() const { return m_bChannelCopy != 0; }
    float GetExpansion() const { return m_fExpansion; }
    float GetSpeakerAngle() const { return m_fSpeakerAngle; }

protected:
    explicit CQuibSurroundSpeakersHandler(const wchar_t* handlerName);

private:
    // A slider's write: the field takes the position once the device took the value; reported
    // with flag 0. A refused value puts the device's (toPosition of its value) back on the
    // slider and the field, or the position before the drag. 1 when written.
    int WritePosition(const wchar_t* control, const wchar_t* slider, float fPosition, int32_t value, float& field,
                      float (*toPosition)(int32_t));

    uint32_t m_bChannelCopy = 0;
    float m_fExpansion = 0.0f;
    float m_fSpeakerAngle = 0.0f;
};

class CSpeakerQuibSurroundSpeakersHandler : public CQuibSurroundSpeakersHandler {
public:
    CSpeakerQuibSurroundSpeakersHandler() : CQuibSurroundSpeakersHandler(L"SpeakerQuibSurroundSpeakersHandler") {}
};

// The two other pages' names lack the "Handler" word.
class CHeadPhoneQuibSurroundSpeakersHandler : public CQuibSurroundSpeakersHandler {
public:
    CHeadPhoneQuibSurroundSpeakersHandler() : CQuibSurroundSpeakersHandler(L"HeadPhoneQuibSurroundSpeakers") {}
};

class CHeadsetQuibSurroundSpeakersHandler : public CQuibSurroundSpeakersHandler {
public:
    CHeadsetQuibSurroundSpeakersHandler() : CQuibSurroundSpeakersHandler(L"HeadsetQuibSurroundSpeakers") {}
};
