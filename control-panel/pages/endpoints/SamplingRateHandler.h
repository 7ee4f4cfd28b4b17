// The sampling-rate page: the endpoint's sampling rate, bit depth and, where the endpoint
// offers it, DTS Interactive. Only formats the device accepts ("IsSupportFormat") are offered;
// the remaining rate choices are packed into the first places of the layout.
#pragma once

#include "BaseHandler.h"

#include <windows.h>

#include <cstdint>
#include <string>

class ISamplingRateHandler {
public:
    // Writes "DevSampleRateControl"; the write's result (0 = success).
    virtual int SetSampleRate(uint32_t nRate) = 0;
    // The rate, 0 when the read fails.
    virtual uint32_t GetSampleRate() = 0;
    // Writes "DevBitDepthControl" and tells the main window; the write's result.
    virtual int SetBitDepth(uint16_t nBits) = 0;
    // The bit depth, 0 when the read fails.
    virtual uint16_t GetBitDepth() = 0;
    virtual BOOL IsSupportDTSInteractive() = 0;
    virtual int SetDTSInteractive(BOOL bOn) = 0;
    virtual BOOL GetDTSInteractive() = 0;

protected:
    ~ISamplingRateHandler() = default;
};

struct SampleRateRow {
    uint32_t Rate;
    const wchar_t* Canvas;
    const wchar_t* RadioButton;
    const wchar_t* Diagram;
};

class CSamplingRateHandler : public CBaseHandler, public ISamplingRateHandler {
public:
    CSamplingRateHandler();

    void Refresh() override;
    // 1 when the device's rate or bit depth differs from the property cache.
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;

    int SetSampleRate(uint32_t nRate) override;
    uint32_t GetSampleRate() override;
    int SetBitDepth(uint16_t nBits) override;
    uint16_t GetBitDepth() override;
    BOOL IsSupportDTSInteractive() override;
    int SetDTSInteractive(BOOL bOn) override;
    BOOL GetDTSInteractive() override;

    void CaptureRateSlots();
    void UpdateRateChoices();
    void UpdateBitDepthChoices(BOOL bShow);
    void CheckBitDepthButton();
    enum class Diagram { Rate, BitDepth };
    void ShowFormatDiagram(Diagram which);

    static const SampleRateRow* GetSampleRateTable(size_t* pCount);

protected:
    void UpdateStatus(const wchar_t* name, BOOL bFlag);
    void UpdateStatusAfterChange();

    POINT m_ptRateSlots[7] = {};
    BOOL m_bRateSlotsCaptured[7] = {};
    uint32_t m_bSlotsCaptured = 0;
};

class CHDMISamplingRateHandler : public CSamplingRateHandler {
public:
    CHDMISamplingRateHandler() { m_strName = L"HDMISamplingRateHandler"; }
};
class CHeadPhoneSamplingRateHandler : public CSamplingRateHandler {
public:
    CHeadPhoneSamplingRateHandler() { m_strName = L"HeadPhoneSamplingRateHandler"; }
};
class CHeadsetSamplingRateHandler : public CSamplingRateHandler {
public:
    CHeadsetSamplingRateHandler() { m_strName = L"HeadsetSamplingRateHandler"; }
};
class CLineInSamplingRateHandler : public CSamplingRateHandler {
public:
    CLineInSamplingRateHandler() { m_strName = L"LineInSamplingRateHandler"; }
};
class CMicInSamplingRateHandler : public CSamplingRateHandler {
public:
    CMicInSamplingRateHandler() { m_strName = L"MicInSamplingRateHandler"; }
};
class CSPDIFInSamplingRateHandler : public CSamplingRateHandler {
public:
    CSPDIFInSamplingRateHandler() { m_strName = L"SPDIFInSamplingRateHandler"; }
};
class CSPDIFOutSamplingRateHandler : public CSamplingRateHandler {
public:
    CSPDIFOutSamplingRateHandler() { m_strName = L"SPDIFOutSamplingRateHandler"; }
};
class CSpeakerSamplingRateHandler : public CSamplingRateHandler {
public:
    CSpeakerSamplingRateHandler() { m_strName = L"SpeakerSamplingRateHandler"; }
};
class CStereoMixSamplingRateHandler : public CSamplingRateHandler {
public:
    CStereoMixSamplingRateHandler() { m_strName = L"StereoMixSamplingRateHandler"; }
};
