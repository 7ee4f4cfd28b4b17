// The volume page of the multichannel outputs: a master slider and dB box, up to four channel
// pairs laid out by the endpoint's channel count, a mute button and the HP/RCA output switch.
// CHeadPhoneVolHandler behaves the same under its own name.
#pragma once

#include "VolHandler.h"

class CSpeakerVolHandler : public CVolHandler {
public:
    CSpeakerVolHandler() { m_strName = L"SpeakerVolHandler"; }

    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;
    void OnComboSelChanged(const std::wstring&, int) override {}
    BOOL OnSliderChanged(const std::wstring& name, float fPosition, int nFlag) override;
    BOOL OnTextChanged(const std::wstring& name, const std::wstring& text) override;
    BOOL OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) override;

    // 0 selects the headphone jack, 1 the RCA output.
    virtual void SetOutputSelector(int nIndex);

    // The master dB box and the channel rows from the device; 1.
    BOOL ShowAllVolumes(const std::wstring& name);
    // Shows, hides and moves the four groups by the endpoint's channel count.
    void LayoutChannelGroups();
    void SaveGroupRects();
    void HideFrontPair();

    int GetChannelCount() const { return m_nChannelCount; }

protected:
    // The master box after a change elsewhere: the slider and dB text read back, then the main
    // window's master in step.
    void ShowMasterAfterChange();

    int m_nChannelCount = 8;
    BOOL m_bFirstRefresh = TRUE;
    int m_nGroupShift = 0;
    RECT m_rcGroups[4] = {};
};

class CHeadPhoneVolHandler : public CSpeakerVolHandler {
public:
    CHeadPhoneVolHandler() { m_strName = L"HeadPhoneVolHandler"; }
};
