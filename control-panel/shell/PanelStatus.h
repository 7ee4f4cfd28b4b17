// The status panel: the kinds of the default playback and recording devices in words, the
// highest channel layout of the playback device (lit when in use), the sampling rate in kHz,
// and one indicator per sound effect (visible when offered, lit when on), packed in columns by
// three wrap panels. It only reads the device.
#pragma once

#include "BaseHandler.h"

#include <string>

// One indicator: the property control that says whether the effect is on, the indicator control
// and the feature asked of the default endpoint's kind.
struct StatusItemRow {
    const wchar_t* control;
    const wchar_t* indicator;
    const wchar_t* feature;
};
// Rows 0-5 belong to the default recording endpoint, the rest to the default playback endpoint.
inline constexpr int kStatusItemCount = 23;
inline constexpr int kFirstRenderStatusItem = 6;
extern const StatusItemRow kStatusItemTable[kStatusItemCount];

class CPanelStatusHandler : public CBaseHandler {
public:
    CPanelStatusHandler();
    ~CPanelStatusHandler() override = default;

    // IHandler
    void Refresh() override;
    // Whether any value shown differs between the device and the last read (cache).
    BOOL IsAvailable() override;

    // After a page wrote the control (the part after the "." of a status key); empty: Refresh.
    void UpdateForControl(const std::wstring& text, const std::wstring& control);
    // Translates the panel's texts and tooltips again.
    void ReloadTexts();

    // The number text of a sampling rate in Hz: 44100 "44.1", 48000 "48", 22050 "22".
    static std::wstring FormatRate(long rate);

private:
    void UpdateMethodTexts();
    void UpdateChannelLayout();
    void UpdateSampleRate();
    void UpdateIndicators();
    void UpdateWrapLayout();
    BOOL IsStatusItemSupported(int row);
    BOOL IsEffectOn(int row);
    int GetChannelCount();
};
