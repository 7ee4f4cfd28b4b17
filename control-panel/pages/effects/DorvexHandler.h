// The bass management page of the speaker endpoints: the switch, the crossover frequency, the
// bass level and which speakers are large, shown as a small or large picture of each speaker of
// the channel layout and a drop list per speaker pair. The page keeps the last values it read.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <initializer_list>
#include <string>

class IDorvexHandler {
public:
    // Each answers 1 when the device took the value, 0 otherwise.
    virtual uint32_t SetEnable(uint32_t enable) = 0;
    virtual uint32_t SetCutFrequency(uint32_t frequency) = 0;
    virtual uint32_t SetBassLevel(int32_t level) = 0;
    virtual uint32_t SetFrontLarge(uint32_t large) = 0;
    virtual uint32_t SetSideLarge(uint32_t large) = 0;
    virtual uint32_t SetBackLarge(uint32_t large) = 0;
    virtual uint32_t SetCenterLarge(uint32_t large) = 0;

protected:
    ~IDorvexHandler() = default;
};

// The speakers in page order, and the bit of each in "BM_LargeSpeaker" (the speaker-position
// bits of a Windows channel mask).
enum DorvexSpeaker { FrontL = 0, Center, FrontR, SideLS, SideRS, BackLB, BackRB, kDorvexSpeakerCount };
extern const uint32_t kDorvexSpeakerBits[kDorvexSpeakerCount];
// The mask of the large speakers, and the flags a device mask gives (other bits ignored).
uint32_t DorvexMaskOf(const uint32_t (&large)[kDorvexSpeakerCount]);
void DorvexFlagsOf(uint32_t mask, uint32_t (&large)[kDorvexSpeakerCount]);

class CDorvexHandler : public CEffectHandler, public IDorvexHandler {
public:
    CDorvexHandler();
    ~CDorvexHandler() override;

    // When the switch of the endpoint type cannot be read, the four controls get their
    // defaults (off, 100, level 0, all small).
    static void InitDefaults(uint32_t endpointType);

    // Refreshing reads into the fields; a field whose read fails keeps its value.
    void LoadState();
    // Stores the flag and writes the mask of all seven; a refused mask shows the device's flags
    // again. 0 for an index past the speakers.
    uint32_t SetLargeSpeaker(uint32_t index, uint32_t large);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // IDorvexHandler
    uint32_t SetEnable(uint32_t enable) override;
    uint32_t SetCutFrequency(uint32_t frequency) override;
    uint32_t SetBassLevel(int32_t level) override;
    uint32_t SetFrontLarge(uint32_t large) override;
    uint32_t SetSideLarge(uint32_t large) override;
    uint32_t SetBackLarge(uint32_t large) override;
    uint32_t SetCenterLarge(uint32_t large) override;

    uint32_t GetEnable() const { return m_bEnable; }
    uint32_t GetCutFrequency() const { return m_nCutFrequency; }
    int32_t GetBassLevel() const { return m_nBassLevel; }
    uint32_t IsLarge(uint32_t index) const { return index < kDorvexSpeakerCount ? m_bLargeSpeaker[index] : 0; }
    uint32_t GetChannelCount() const { return m_nChannelCount; }

private:
    // The speakers of one choice, speaker by speaker: each write is the mask with that speaker's
    // flag and the flags before it. A refusal shows the flags the device holds (those from before
    // the choice when the mask cannot be read) on the pictures and on list, if given. 1 when the
    // device took every write.
    uint32_t SetSpeakersLarge(std::initializer_list<uint32_t> speakers, const wchar_t* list, uint32_t large);
    void ShowSpeaker(uint32_t index, BOOL bRedraw);
    void ShowList(const wchar_t* list, uint32_t index, BOOL bRedraw);
    void ShowSlider(const wchar_t* name, int32_t value, BOOL bRedraw);

    uint32_t m_nCutFrequency = 100;
    int32_t m_nBassLevel = 0;
    uint32_t m_bEnable = 0;
    uint32_t m_bLargeSpeaker[kDorvexSpeakerCount] = {};
    uint32_t m_nChannelCount = 2;
};
