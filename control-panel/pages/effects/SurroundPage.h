// What the surround pages share: the headphone-speaker virtualizer's headphone and speaker
// pages and the headphone virtual surround page. Each has an effect switch, a music or movie
// group, and an eight-channel speaker test on the main window's sequencer: the test button runs
// the channels once around the listener, a speaker image plays its own channel, and the image
// of the channel that plays is checked.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class SpeakerTestSequencer;

class CSurroundPage : public CEffectHandler {
public:
    // The speaker image of a channel index of the sequencer (empty outside 0-7) and back (0 for
    // a name that is none of the eight).
    static std::wstring ChannelImageName(UINT channel);
    static UINT ChannelOfImage(const std::wstring& name);

    // Stops a running test; the page hears nothing more of the sequencer.
    void OnClose() override;
    // The test button's check follows the sequencer, and the channel's image its sound.
    void OnSoundPlayStart(UINT channel) override;
    void OnSoundPlayStop(UINT channel) override;

    // Mode 0 music, 1 movie; the answer carries nothing.
    virtual int SetMode(uint32_t mode) = 0;

    BOOL IsEnabled() const { return m_bEnable != 0; }

protected:
    // The main window handler's sequencer, or null without one.
    SpeakerTestSequencer* Sequencer() const;
    // The clicks every surround page answers alike, after the page's own: the test button and
    // the speaker images, "ChannelsSetting" and the mode group; 1 for any other name.
    BOOL OnSharedButtonClick(const std::wstring& name);
    // The effect went off: a running test stops, and the test button and the images show
    // nothing playing (no redraw).
    void EndSpeakerTest();
    // The test button and the images enabled as IsControlEnabled answers.
    void UpdateSpeakerTestEnable();

    // The room-size group: "RoomSizeL", "RoomSizeM", "RoomSizeS" for 0, 1, 2; null otherwise.
    static const wchar_t* RoomSizeButton(int32_t size);
    // The mode group: "BtnQuibMusic" for 0, "BtnQuibMovie" for 1; null otherwise.
    static const wchar_t* ModeButton(int32_t mode);
    // The radio button checked in its group; nothing for a null or missing button.
    void CheckRadio(const wchar_t* name, BOOL bRedraw);
    // The mode group after a read of the mode: with bRead the two buttons and their texts are
    // shown, enabled by bEnable and the mode's button checked (no redraw); without, the four are
    // hidden with redraw.
    void ShowModeGroup(BOOL bRead, int32_t mode, BOOL bEnable);
    // A write of a radio group's control: reported (flag 0) on success; on failure the group
    // shows the device's value again. 0 when written.
    int WriteChoice(const wchar_t* control, uint32_t value, const wchar_t* (*pickButton)(int32_t),
                    BOOL bReport = TRUE, BOOL bReportAsSwitch = FALSE);
    // Writes the inverse of the field to the switch control shown by button: reported (flag 1),
    // the field inverted and 1 when written; 0 when refused, the field and the button showing
    // the device's value (or the state before the click when it cannot be read).
    int FlipSwitch(uint32_t& field, const wchar_t* control, const wchar_t* button);

    // The headphone-speaker virtualizer's switch flipped from one of its two pages: on, it
    // takes its listening mode (1 headphones, 0 speakers) and turns surround sensation off;
    // off, the GFS effects and the speaker test end. 1 when the switch was written; a refused
    // write shows the switch the device kept, and nothing else changes.
    int ToggleHeadphoneSpeakerEffect(int32_t useHeadphones);
    // The effect switch as the device holds it (switchValue): m_bEnable as the page counts it
    // and the switch's view, redrawn with bRedraw.
    virtual void ShowEffectSwitch(int32_t switchValue, BOOL bRedraw) = 0;

    // The effect as the page shows it.
    uint32_t m_bEnable = 1;

private:
    // The test button follows the sequencer; the channel's image is checked while it plays.
    void ShowSoundProgress(UINT channel, BOOL bPlaying);
};

// The feature operations of the pages with a headphone room: the virtualizer's headphone page
// and the headphone virtual surround page.
class IQuibSurroundHeadPhoneHandler {
public:
    // Flips the effect; 1 when the switch was written, 0 when the write failed.
    virtual int ToggleEnable() = 0;
    // Room size 0 large, 1 medium, 2 small; 1.
    virtual int SetRoomSize(uint32_t size) = 0;

protected:
    ~IQuibSurroundHeadPhoneHandler() = default;
};

// The two pages with a headphone room (this virtualizer's headphone page and the headphone
// virtual surround page): every control but the switch is enabled only while the effect is on.
class CHeadphoneRoomPage : public CSurroundPage, public IQuibSurroundHeadPhoneHandler {
public:
    // "SpeakerTestView" is shown while the effect is on; every other name is.
    BOOL QueryControl(const std::wstring& name) override;
    // The switch always, every other control while the effect is on.
    BOOL IsControlEnabled(const std::wstring& name) override;

protected:
    // The switch's check and the on and off diagrams.
    void ShowSwitch(BOOL bCheck, BOOL bRedraw = FALSE);
    // The room-size group and its title from the control (a failed read checks "RoomSizeL").
    void RefreshRoomGroup(const wchar_t* control);
    // The mode group from the control, the speaker test's enabled states, then the page
    // invalidated.
    void RefreshModeAndTest(const wchar_t* control);
};
