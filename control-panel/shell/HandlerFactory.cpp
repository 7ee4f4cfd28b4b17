/*
 * Turns a name such as "HeadPhoneVol" into a newly allocated handler by walking a constant table
 * from the top and calling the maker function of the first row that fits. CreateHandlerByName
 * fetches the table and its length from GetHandlerRules and passes both to CreateHandlerFromRules,
 * which does the search and knows nothing of this particular table. Row order is part of the
 * behaviour, so moving a row can change which class serves a name. No handler is kept here: two
 * calls with one name build two objects. A maker needs the full class it creates, hence the many
 * includes.
 */
#include "HandlerFactory.h"

#include "InfoHandler.h"
#include "MainHandler.h"
#include "MessageBoxHandlers.h"
#include "MinimalHandlers.h"
#include "PanelDeviceList.h"
#include "PanelStatus.h"
#include "SettingsDialog.h"
#include "TrayPopups.h"

#include "pages/endpoints/SamplingRateHandler.h"
#include "pages/endpoints/SettingHandler.h"
#include "pages/endpoints/SpeakerVolHandler.h"
#include "pages/endpoints/VolHandler.h"

#include "pages/effects/EQHandler.h"
#include "pages/effects/QuibSurroundHeadPhoneHandler.h"
#include "pages/effects/QuibSurroundSpeakersHandler.h"
#include "pages/effects/VirtualQuibSurroundHeadPhoneHandler.h"
#include "pages/effects/KaraokeHandler.h"
#include "pages/effects/QuibLevelHandlers.h"
#include "pages/effects/MicSwitchHandlers.h"
#include "pages/effects/MicInBoostHandler.h"
#include "pages/effects/MicInKaraokeHandler.h"

#include "profiles/PanelProfileHandler.h"
#include "profiles/ProfileAddingDlgHandler.h"
#include "profiles/ProfileDeletingDlgHandler.h"
#include "pages/effects/VirtualHandler.h"
#include "pages/effects/AGCHandler.h"
#include "pages/effects/DorvexHandler.h"
#include "pages/effects/EMHandler.h"
#include "pages/effects/SpeakerHWEQHandler.h"
#include "pages/effects/DTSSSHandler.h"
#include "pages/effects/DTSNeoPCHandler.h"
#include "pages/effects/ParolinHandler.h"

namespace {

// Lets the rows below say Exact without the enum's name. An exact row fits only when the whole
// name is equal, so names that share a beginning do not disturb each other: "DialogInfo",
// "DialogInfo_DetailWindow" and "DialogInfo_Legal" each reach their own row wherever those rows
// stand. Among exact rows the order would matter only if the same name appeared twice, and then
// the upper row would win.
constexpr HandlerNameMatch Exact = HandlerNameMatch::Exact;
// A contained row serves a whole family of names with one class: "SpeakerAGC" and "FrontMicAGC"
// both end at the "AGC" row, because the word may stand at the start, in the middle or at the end.
// This makes the place of a new exact row important. A row for "HeadsetAGC" added among the
// Headset rows at the end would never be reached, since "AGC" fits first; it would have to stand
// above the contained rows to take effect.
constexpr HandlerNameMatch Contains = HandlerNameMatch::Contains;

// The rules in test order. Each row names the class that serves it; a page's work fills in
// the maker of its rows. The exact rules before the five contained words win over them, and
// a name containing one of the words never reaches the rules after them.
const HandlerRule kHandlerRules[] = {
    {L"MainWindow", Exact, &MakeHandler<CMainHandler>}, // 1 CMainHandler
    {L"SpeakerEM", Exact, &MakeHandler<CSpeakerEMHandler>}, // 2 CSpeakerEMHandler
    {L"SpeakerQuarterEM", Exact, &MakeHandler<CSpeakerEMHandler>}, // 3 CSpeakerEMHandler
    {L"DesktopSpeakerEM", Exact, &MakeHandler<CSpeakerEMHandler>}, // 4 CSpeakerEMHandler
    {L"SpeakerSetting", Exact, &MakeHandler<CSpeakerSettingHandler>}, // 5 CSpeakerSettingHandler
    {L"SpeakerQuarterSetting", Exact, &MakeHandler<CSpeakerSettingHandler>}, // 6 CSpeakerSettingHandler
    {L"DesktopSpeakerSetting", Exact, &MakeHandler<CSpeakerSettingHandler>}, // 7 CSpeakerSettingHandler
    {L"SpeakerDTSSS", Exact, &MakeHandler<CSpeakerDTSSSHandler>}, // 8 CSpeakerDTSSSHandler
    {L"SpeakerQuarterDTSSS", Exact, &MakeHandler<CSpeakerDTSSSHandler>}, // 9 CSpeakerDTSSSHandler
    {L"DesktopSpeakerDTSSS", Exact, &MakeHandler<CSpeakerDTSSSHandler>}, // 10 CSpeakerDTSSSHandler
    {L"HeadPhoneDTSSS", Exact, &MakeHandler<CHeadPhoneDTSSSHandler>}, // 11 CHeadPhoneDTSSSHandler
    {L"FrontHeadPhoneDTSSS", Exact, &MakeHandler<CHeadPhoneDTSSSHandler>}, // 12 CHeadPhoneDTSSSHandler
    {L"HDMISamplingRate", Exact, &MakeHandler<CHDMISamplingRateHandler>}, // 13 CHDMISamplingRateHandler
    {L"HeadPhoneSamplingRate", Exact, &MakeHandler<CHeadPhoneSamplingRateHandler>}, // 14 CHeadPhoneSamplingRateHandler
    {L"FrontHeadPhoneSamplingRate", Exact, &MakeHandler<CHeadPhoneSamplingRateHandler>}, // 15 CHeadPhoneSamplingRateHandler
    {L"LineInSamplingRate", Exact, &MakeHandler<CLineInSamplingRateHandler>}, // 16 CLineInSamplingRateHandler
    {L"MicInSamplingRate", Exact, &MakeHandler<CMicInSamplingRateHandler>}, // 17 CMicInSamplingRateHandler
    {L"DesktopMicSamplingRate", Exact, &MakeHandler<CMicInSamplingRateHandler>}, // 18 CMicInSamplingRateHandler
    {L"FrontMicSamplingRate", Exact, &MakeHandler<CMicInSamplingRateHandler>}, // 19 CMicInSamplingRateHandler
    {L"SPDIFInSamplingRate", Exact, &MakeHandler<CSPDIFInSamplingRateHandler>}, // 20 CSPDIFInSamplingRateHandler
    {L"SPDIFOutSamplingRate", Exact, &MakeHandler<CSPDIFOutSamplingRateHandler>}, // 21 CSPDIFOutSamplingRateHandler
    {L"SpeakerSamplingRate", Exact, &MakeHandler<CSpeakerSamplingRateHandler>}, // 22 CSpeakerSamplingRateHandler
    {L"DesktopSpeakerSamplingRate", Exact, &MakeHandler<CSpeakerSamplingRateHandler>}, // 23 CSpeakerSamplingRateHandler
    {L"StereoMixSamplingRate", Exact, &MakeHandler<CStereoMixSamplingRateHandler>}, // 24 CStereoMixSamplingRateHandler
    {L"SpeakerVirtual", Exact, &MakeHandler<CSpeakerVirtualHandler>}, // 25 CSpeakerVirtualHandler
    {L"DesktopSpeakerVirtual", Exact, &MakeHandler<CSpeakerVirtualHandler>}, // 26 CSpeakerVirtualHandler
    {L"SpeakerQuarterVirtual", Exact, &MakeHandler<CSpeakerQuarterVirtualHandler>}, // 27 CSpeakerQuarterVirtualHandler
    {L"HeadPhoneVirtual", Exact, &MakeHandler<CHeadPhoneVirtualHandler>}, // 28 CHeadPhoneVirtualHandler
    {L"FrontHeadPhoneVirtual", Exact, &MakeHandler<CHeadPhoneVirtualHandler>}, // 29 CHeadPhoneVirtualHandler
    {L"SPDIFOutVirtual", Exact, &MakeHandler<CSPDIFOutVirtualHandler>}, // 30 CSPDIFOutVirtualHandler
    {L"HeadPhoneEM", Exact, &MakeHandler<CHeadPhoneEMHandler>}, // 31 CHeadPhoneEMHandler
    {L"FrontHeadPhoneEM", Exact, &MakeHandler<CHeadPhoneEMHandler>}, // 32 CHeadPhoneEMHandler
    {L"SPDIFOutEM", Exact, &MakeHandler<CSPDIFOutEMHandler>}, // 33 CSPDIFOutEMHandler
    {L"MicInAEC", Exact, &MakeHandler<CMicInAECHandler>}, // 34 CMicInAECHandler
    {L"DesktopMicAEC", Exact, &MakeHandler<CMicInAECHandler>}, // 35 CMicInAECHandler
    {L"FrontMicAEC", Exact, &MakeHandler<CMicInAECHandler>}, // 36 CMicInAECHandler
    {L"MicInENC", Exact, &MakeHandler<CMicInENCHandler>}, // 37 CMicInENCHandler
    {L"DesktopMicENC", Exact, &MakeHandler<CMicInENCHandler>}, // 38 CMicInENCHandler
    {L"FrontMicENC", Exact, &MakeHandler<CMicInENCHandler>}, // 39 CMicInENCHandler
    {L"MicInNoiseReduction", Exact, &MakeHandler<CMicInNoiseReductionHandler>}, // 40 CMicInNoiseReductionHandler
    {L"DesktopMicNoiseReduction", Exact, &MakeHandler<CMicInNoiseReductionHandler>}, // 41 CMicInNoiseReductionHandler
    {L"FrontMicNoiseReduction", Exact, &MakeHandler<CMicInNoiseReductionHandler>}, // 42 CMicInNoiseReductionHandler
    {L"HeadPhoneSetting", Exact, &MakeHandler<CHeadPhoneSettingHandler>}, // 43 CHeadPhoneSettingHandler
    {L"FrontHeadPhoneSetting", Exact, &MakeHandler<CHeadPhoneSettingHandler>}, // 44 CHeadPhoneSettingHandler
    {L"SPDIFOutSetting", Exact, &MakeHandler<CSPDIFOutSettingHandler>}, // 45 CSPDIFOutSettingHandler
    {L"PanelDeviceList", Exact, &MakeHandler<CPanelDeviceListHandler>}, // 46 CPanelDeviceListHandler
    {L"PanelJackMenu", Exact, &MakeHandler<CPanelJackMenuHandler>}, // 47 CPanelJackMenuHandler
    {L"SystemTray", Exact, &MakeHandler<CSystemTrayHandler>}, // 48 CSystemTrayHandler
    {L"DialogMessageBox", Exact, &MakeHandler<CMessageBoxHandler>}, // 49 CMessageBoxHandler
    {L"Dialog_AppSetting", Exact, &MakeHandler<CAppSettingHandler>}, // 50 CAppSettingHandler
    {L"Dialog_WelcomeMsg", Exact, &MakeHandler<CWelcomeMsgHandler>}, // 51 CWelcomeMsgHandler
    {L"Dialog_ENCPromptMsg", Exact, &MakeHandler<CENCPromptMsgHandler>}, // 52 CENCPromptMsgHandler
    {L"PanelStatus", Exact, &MakeHandler<CPanelStatusHandler>}, // 53 CPanelStatusHandler
    {L"PanelProfile", Exact, &MakeHandler<CPanelProfileHandler>}, // 54 CPanelProfileHandler
    {L"Dialog_AddProFile", Exact, &MakeHandler<CProfileAddingDlgHandler>}, // 55 CProfileAddingDlgHandler
    {L"Dialog_DelProFile", Exact, &MakeHandler<CProfileDeletingDlgHandler>}, // 56 CProfileDeletingDlgHandler
    {L"HDMIVol", Exact, &MakeHandler<CHDMIVolHandler>}, // 57 CHDMIVolHandler
    {L"HeadPhoneVol", Exact, &MakeHandler<CHeadPhoneVolHandler>}, // 58 CHeadPhoneVolHandler
    {L"FrontHeadPhoneVol", Exact, &MakeHandler<CHeadPhoneVolHandler>}, // 59 CHeadPhoneVolHandler
    {L"LineInVol", Exact, &MakeHandler<CLineInVolHandler>}, // 60 CLineInVolHandler
    {L"MicInVol", Exact, &MakeHandler<CMicrophoneVolHandler>}, // 61 CMicrophoneVolHandler
    {L"DesktopMicVol", Exact, &MakeHandler<CMicrophoneVolHandler>}, // 62 CMicrophoneVolHandler
    {L"FrontMicVol", Exact, &MakeHandler<CMicrophoneVolHandler>}, // 63 CMicrophoneVolHandler
    {L"SPDIFInVol", Exact, &MakeHandler<CSPDIFInVolHandler>}, // 64 CSPDIFInVolHandler
    {L"SPDIFOutVol", Exact, &MakeHandler<CSPDIFOutVolHandler>}, // 65 CSPDIFOutVolHandler
    {L"SpeakerVol", Exact, &MakeHandler<CSpeakerVolHandler>}, // 66 CSpeakerVolHandler
    {L"SpeakerQuarterVol", Exact, &MakeHandler<CSpeakerVolHandler>}, // 67 CSpeakerVolHandler
    {L"DesktopSpeakerVol", Exact, &MakeHandler<CSpeakerVolHandler>}, // 68 CSpeakerVolHandler
    {L"StereoMixVol", Exact, &MakeHandler<CStereoMixVolHandler>}, // 69 CStereoMixVolHandler
    {L"SpeakerHWEQ", Exact, &MakeHandler<CSpeakerHWEQHandler>}, // 70 CSpeakerHWEQHandler
    {L"SpeakerQuarterHWEQ", Exact, &MakeHandler<CSpeakerHWEQHandler>}, // 71 CSpeakerHWEQHandler
    {L"DesktopSpeakerHWEQ", Exact, &MakeHandler<CSpeakerHWEQHandler>}, // 72 CSpeakerHWEQHandler
    {L"HeadPhoneHWEQ", Exact, &MakeHandler<CSpeakerHWEQHandler>}, // 73 CSpeakerHWEQHandler
    {L"FrontHeadPhoneHWEQ", Exact, &MakeHandler<CSpeakerHWEQHandler>}, // 74 CSpeakerHWEQHandler
    {L"SpeakerDorvex", Exact, &MakeHandler<CDorvexHandler>}, // 75 CDorvexHandler
    {L"DesktopSpeakerDorvex", Exact, &MakeHandler<CDorvexHandler>}, // 76 CDorvexHandler
    {L"SpeakerEQ", Exact, &MakeHandler<CSpeakerEQHandler>}, // 77 CSpeakerEQHandler
    {L"DesktopSpeakerEQ", Exact, &MakeHandler<CSpeakerEQHandler>}, // 78 CSpeakerEQHandler
    {L"SpeakerQuarterEQ", Exact, &MakeHandler<CSpeakerQuarterEQHandler>}, // 79 CSpeakerQuarterEQHandler
    {L"HeadPhoneEQ", Exact, &MakeHandler<CHeadPhoneEQHandler>}, // 80 CHeadPhoneEQHandler
    {L"FrontHeadPhoneEQ", Exact, &MakeHandler<CHeadPhoneEQHandler>}, // 81 CHeadPhoneEQHandler
    {L"SPDIFOutEQ", Exact, &MakeHandler<CSPDIFOutEQHandler>}, // 82 CSPDIFOutEQHandler
    {L"SpeakerKaraoke", Exact, &MakeHandler<CSpeakerKaraokeHandler>}, // 83 CSpeakerKaraokeHandler
    {L"SpeakerQuarterKaraoke", Exact, &MakeHandler<CSpeakerKaraokeHandler>}, // 84 CSpeakerKaraokeHandler
    {L"DesktopSpeakerKaraoke", Exact, &MakeHandler<CSpeakerKaraokeHandler>}, // 85 CSpeakerKaraokeHandler
    {L"HeadPhoneQuibSonqel", Exact, &MakeHandler<CHeadPhoneKaraokeHandler>}, // 86 CHeadPhoneKaraokeHandler
    {L"FrontHeadPhoneQuibSonqel", Exact, &MakeHandler<CHeadPhoneKaraokeHandler>}, // 87 CHeadPhoneKaraokeHandler
    {L"SPDIFOutKaraoke", Exact, &MakeHandler<CSPDIFOutKaraokeHandler>}, // 88 CSPDIFOutKaraokeHandler
    {L"MicInKaraoke", Exact, &MakeHandler<CMicInKaraokeHandler>}, // 89 CMicInKaraokeHandler
    {L"MicInQuibMagicVoice", Exact, &MakeHandler<CMicInKaraokeHandler>}, // 90 CMicInKaraokeHandler
    {L"DesktopMicKaraoke", Exact, &MakeHandler<CMicInKaraokeHandler>}, // 91 CMicInKaraokeHandler
    {L"DesktopMicQuibMagicVoice", Exact, &MakeHandler<CMicInKaraokeHandler>}, // 92 CMicInKaraokeHandler
    {L"FrontMicKaraoke", Exact, &MakeHandler<CMicInKaraokeHandler>}, // 93 CMicInKaraokeHandler
    {L"FrontMicQuibMagicVoice", Exact, &MakeHandler<CMicInKaraokeHandler>}, // 94 CMicInKaraokeHandler
    {L"MicInBoost", Exact, &MakeHandler<CMicInBoostHandler>}, // 95 CMicInBoostHandler
    {L"DesktopMicBoost", Exact, &MakeHandler<CMicInBoostHandler>}, // 96 CMicInBoostHandler
    {L"FrontMicBoost", Exact, &MakeHandler<CMicInBoostHandler>}, // 97 CMicInBoostHandler
    {L"SpeakerQuibSurroundSpeakers", Exact, &MakeHandler<CSpeakerQuibSurroundSpeakersHandler>}, // 98 CSpeakerQuibSurroundSpeakersHandler
    {L"SpeakerQuarterQuibSurroundSpeakers", Exact, &MakeHandler<CSpeakerQuibSurroundSpeakersHandler>}, // 99 CSpeakerQuibSurroundSpeakersHandler
    {L"DesktopSpeakerQuibSurroundSpeakers", Exact, &MakeHandler<CSpeakerQuibSurroundSpeakersHandler>}, // 100 CSpeakerQuibSurroundSpeakersHandler
    {L"SpeakerQuibSurroundHeadPhone", Exact, &MakeHandler<CSpeakerQuibSurroundHeadPhoneHandler>}, // 101 CSpeakerQuibSurroundHeadPhoneHandler
    {L"SpeakerQuarterQuibSurroundHeadPhone", Exact, &MakeHandler<CSpeakerQuibSurroundHeadPhoneHandler>}, // 102 CSpeakerQuibSurroundHeadPhoneHandler
    {L"DesktopSpeakerQuibSurroundHeadPhone", Exact, &MakeHandler<CSpeakerQuibSurroundHeadPhoneHandler>}, // 103 CSpeakerQuibSurroundHeadPhoneHandler
    {L"HeadPhoneQuibSurroundHeadPhone", Exact, &MakeHandler<CHeadPhoneQuibSurroundHeadPhoneHandler>}, // 104 CHeadPhoneQuibSurroundHeadPhoneHandler
    {L"FrontHeadPhoneQuibSurroundHeadPhone", Exact, &MakeHandler<CHeadPhoneQuibSurroundHeadPhoneHandler>}, // 105 CHeadPhoneQuibSurroundHeadPhoneHandler
    {L"HeadPhoneQuibSurroundSpeakers", Exact, &MakeHandler<CHeadPhoneQuibSurroundSpeakersHandler>}, // 106 CHeadPhoneQuibSurroundSpeakersHandler
    {L"FrontHeadPhoneQuibSurroundSpeakers", Exact, &MakeHandler<CHeadPhoneQuibSurroundSpeakersHandler>}, // 107 CHeadPhoneQuibSurroundSpeakersHandler
    {L"DialogInfo", Exact, &MakeInfoHandler}, // 108 CInfoHandler
    {L"MicInBeamForming", Exact, &MakeHandler<CMicInBeamFormingHandler>}, // 109 CMicInBeamFormingHandler
    {L"DesktopMicBeamForming", Exact, &MakeHandler<CMicInBeamFormingHandler>}, // 110 CMicInBeamFormingHandler
    {L"FrontMicBeamForming", Exact, &MakeHandler<CMicInBeamFormingHandler>}, // 111 CMicInBeamFormingHandler
    {L"SpeakerDTSNeoPC", Exact, &MakeHandler<CSpeakerDTSNeoPCHandler>}, // 112 CSpeakerDTSNeoPCHandler
    {L"SpeakerQuarterDTSNeoPC", Exact, &MakeHandler<CSpeakerDTSNeoPCHandler>}, // 113 CSpeakerDTSNeoPCHandler
    {L"DesktopSpeakerDTSNeoPC", Exact, &MakeHandler<CSpeakerDTSNeoPCHandler>}, // 114 CSpeakerDTSNeoPCHandler
    {L"DialogInfo_DetailWindow", Exact, &MakeInfoDetailHandler}, // 115 CInfoHandler
    {L"QuibSmartVolume", Contains, &MakeHandler<CQuibSmartVolHandler>}, // 116 CQuibSmartVolHandler
    {L"QuibDynamicBass", Contains, &MakeHandler<CQuibDynamicBassHandler>}, // 117 CQuibDynamicBassHandler
    {L"QuibGlintar", Contains, &MakeHandler<CQuibGlintarHandler>}, // 118 CQuibGlintarHandler
    {L"QuibVoiceClarity", Contains, &MakeHandler<CQuibVoiceClarityHandler>}, // 119 CQuibVoiceClarityHandler
    {L"AGC", Contains, &MakeHandler<CAGCHandler>}, // 120 CAGCHandler
    {L"SpeakerParolin", Exact, &MakeHandler<CSpeakerParolinHandler>}, // 121 CSpeakerParolinHandler
    {L"SpeakerQuarterParolin", Exact, &MakeHandler<CSpeakerParolinHandler>}, // 122 CSpeakerParolinHandler
    {L"DesktopSpeakerParolin", Exact, &MakeHandler<CSpeakerParolinHandler>}, // 123 CSpeakerParolinHandler
    {L"HeadPhoneParolin", Exact, &MakeHandler<CHeadPhoneParolinHandler>}, // 124 CHeadPhoneParolinHandler
    {L"FrontHeadPhoneParolin", Exact, &MakeHandler<CHeadPhoneParolinHandler>}, // 125 CHeadPhoneParolinHandler
    {L"SpeakerVirtualQuibSurroundHeadPhone", Exact, &MakeHandler<CSpeakerVirtualQuibSurroundHeadPhoneHandler>}, // 126 CSpeakerVirtualQuibSurroundHeadPhoneHandler
    {L"SpeakerQuarterVirtualQuibSurroundHeadPhone", Exact, &MakeHandler<CSpeakerVirtualQuibSurroundHeadPhoneHandler>}, // 127 CSpeakerVirtualQuibSurroundHeadPhoneHandler
    {L"DesktopSpeakerVirtualQuibSurroundHeadPhone", Exact, &MakeHandler<CSpeakerVirtualQuibSurroundHeadPhoneHandler>}, // 128 CSpeakerVirtualQuibSurroundHeadPhoneHandler
    {L"HeadPhoneVirtualQuibSurroundHeadPhone", Exact, &MakeHandler<CSpeakerVirtualQuibSurroundHeadPhoneHandler>}, // 129 CSpeakerVirtualQuibSurroundHeadPhoneHandler
    {L"HeadsetDTSSS", Exact, &MakeHandler<CHeadsetDTSSSHandler>}, // 130 CHeadsetDTSSSHandler
    {L"HeadsetEM", Exact, &MakeHandler<CHeadsetEMHandler>}, // 131 CHeadsetEMHandler
    {L"HeadsetEQ", Exact, &MakeHandler<CHeadsetEQHandler>}, // 132 CHeadsetEQHandler
    {L"HeadsetQuibSonqel", Exact, &MakeHandler<CHeadsetKaraokeHandler>}, // 133 CHeadsetKaraokeHandler
    {L"HeadsetSamplingRate", Exact, &MakeHandler<CHeadsetSamplingRateHandler>}, // 134 CHeadsetSamplingRateHandler
    {L"HeadsetSetting", Exact, &MakeHandler<CHeadsetSettingHandler>}, // 135 CHeadsetSettingHandler
    {L"HeadsetVirtual", Exact, &MakeHandler<CHeadsetVirtualHandler>}, // 136 CHeadsetVirtualHandler
    {L"HeadsetVol", Exact, &MakeHandler<CHeadsetVolHandler>}, // 137 CHeadsetVolHandler
    {L"HeadsetQuibSurround", Exact, &MakeHandler<CHeadsetQuibSurroundHandler>}, // 138 CHeadsetQuibSurroundHandler
    {L"HeadsetQuibSurroundHeadphone", Exact, &MakeHandler<CHeadsetQuibSurroundHeadPhoneHandler>}, // 139 CHeadsetQuibSurroundHeadPhoneHandler
    {L"HeadsetQuibSurroundSpeakers", Exact, &MakeHandler<CHeadsetQuibSurroundSpeakersHandler>}, // 140 CHeadsetQuibSurroundSpeakersHandler
    {L"HeadsetParolin", Exact, &MakeHandler<CHeadsetParolinHandler>}, // 141 CHeadsetParolinHandler
    // Documents the program shows that have no page class of their own.
    {L"DialogInfo_Legal", Exact, &MakeHandler<CLegalDialogHandler>},
    {L"LEDLightPage", Exact, &MakeHandler<CLEDLightPageHandler>},
};

} // namespace

// Gives other code a read-only view of the table, which is otherwise visible only inside this
// source file. The array has static storage, so the pointer stays valid while the program runs and
// must not be freed. The table has no closing row that marks its end, so a caller that means to
// walk it has to ask for the count as well.
const HandlerRule* GetHandlerRules(size_t* pCount) {
    // The count is optional, and a caller that passes null simply gets the pointer. The division
    // works out the number of rows from the array itself, so adding or removing a row needs no
    // second edit: 141 numbered rows and the two after them give 143. It has to be done here,
    // where kHandlerRules is still an array; on the returned pointer, sizeof would give the size
    // of a pointer instead.
    if (pCount != nullptr) {
        *pCount = sizeof(kHandlerRules) / sizeof(kHandlerRules[0]);
    }
    return kHandlerRules;
}

// Searches whatever table it is given, so the matching rules can be used with a small table as
// well as with the program's own. The caller must keep nCount within the real number of rows,
// because nothing else stops the walk, and each row reached must have a non-null name, because the
// comparison reads it as a terminated string. A count of 0 is allowed and gives null. The table is
// only read, and a handler that comes back belongs to the caller.
IHandler* CreateHandlerFromRules(const HandlerRule* pRules, size_t nCount, const std::wstring& name) {
    // Both cases end before a row is read. Without the first test the loop would read through a
    // null pointer for any count above 0. The second makes an empty name give null whatever the
    // table holds, even one with an empty exact name.
    if (pRules == nullptr || name.empty()) {
        return nullptr;
    }
    // Rows are tried strictly from index 0 upwards, and this is what gives the table its
    // priorities. "SpeakerVol", for example, fails against 65 rows and stops at index 65, the row
    // numbered 66. "DesktopMicAGC" equals none of the exact rows above the contained ones and
    // stops at index 119, the row numbered 120.
    for (size_t i = 0; i < nCount; ++i) {
        const HandlerRule& rule = pRules[i];
        // The exact test compares characters, not pointers, because one side is a std::wstring.
        // The contained test must compare with npos and not treat the result of find as true or
        // false: for the name "AGC" the word is found at position 0, which is a match although the
        // number is zero. Both tests respect case, so "mainwindow" does not fit "MainWindow". Any
        // match kind other than Exact takes the contained branch, so a third kind added to the
        // enum would need its own case here.
        const bool matches = rule.match == HandlerNameMatch::Exact ? name == rule.name
                                                                    : name.find(rule.name) != std::wstring::npos;
        if (matches) {
            // The search ends at the first fitting row even if that row has no maker. Falling
            // through instead would let a later, broader row supply a handler of another class for
            // the name. A null result can therefore mean that no row fitted, that the row had no
            // maker, or that the maker's nothrow allocation failed, and the caller cannot tell
            // these apart. The nothrow form covers only the allocation itself; an exception thrown
            // by a handler's constructor would still pass through to the caller.
            return rule.make != nullptr ? rule.make() : nullptr;
        }
    }
    // Reached when the walk runs out of rows without a match. An unknown name is an ordinary
    // result here, not an error, so the caller has to test for null before using the handler.
    return nullptr;
}

// Joins the program's own table to the general search. For "DialogInfo" the search stops at the
// row with MakeInfoHandler, and for "DialogInfo_DetailWindow" at the one with
// MakeInfoDetailHandler. Both build a CInfoHandler, but in different modes, and that is why they
// have makers of their own: the MakeHandler template creates its class without constructor
// arguments and so could not pass the mode.
IHandler* CreateHandlerByName(const std::wstring& name) {
    size_t count = 0;
    const HandlerRule* pRules = GetHandlerRules(&count);
    return CreateHandlerFromRules(pRules, count, name);
}
