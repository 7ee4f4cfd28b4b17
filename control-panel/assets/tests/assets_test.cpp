// The install folder's assets as the program meets them: every skin document is read, checked
// against the element factory, its images, styles and required control names, and built through
// the document controller into a skinned dialog (a picture of each window is saved beside the
// install folder); the language dictionaries hold every key the documents and handlers use; the
// images, sounds, icons and cursors are what the program loads.
#include "control_fixture.h"
#include "handler_stub.h"

#include "markup/AppServices.h"
#include "markup/DvlContainers.h"
#include "markup/DvlController.h"
#include "markup/DvlElementFactory.h"
#include "markup/DvlObject.h"
#include "markup/ProfileStore.h"
#include "markup/XmlReader.h"
#include "skin/SkinMenu.h"
#include "stand-ins/pemblor/TestSound.h"
#include "tests/support/fake_app_services.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Registered while statics are initialised, so the environment is set up before the first test and
// taken down after the last. Googletest owns the object.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The order matters: LoadLanguage reads the common files in this order, and a later text replaces
// an earlier one under the same key. The list also drives the per-culture tests, so a culture
// added here needs its own folder and its name in the common file of each of the others.
const wchar_t* const kCodes[] = {L"da-DK", L"de-DE", L"en-US", L"es-ES", L"fr-FR", L"id-ID",
                                 L"it-IT", L"ja-JP", L"ko-KR", L"nl-NL", L"pt-PT", L"ru-RU",
                                 L"sv-SE", L"th-TH", L"tr-TR", L"zh-CN", L"zh-TW", L"ar-AE"};

// Ends in a separator because callers append file names directly.
std::wstring SkinFolder() { return InstallFolder() + L"Skin\\Veltrane\\"; }

// Makes text printable in test messages. Each wchar_t from 128 up becomes one question mark, so
// the length stays the same but the text can't be recovered: a two-letter Cyrillic word gives two
// question marks.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
        s += c < 128 ? static_cast<char>(c) : '?';
    }
    return s;
}

// A folder doesn't count, so an attribute whose value leads to a directory fails the image checks
// just as a missing file does.
bool FileExists(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file names matching a pattern in a folder.
std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern) {
    // Names come without the folder and in the order the file system gives them. A missing folder
    // and a folder without a match both give an empty list, so a caller that needs files must
    // check for them itself.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW((folder + pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        return names;
    }
    // FindFirstFileW has already filled in the first entry, hence the test at the end of the loop.
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(data.cFileName);
        }
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Language dictionaries, read through the XML store with the loader's entry rules: direct
// children named "sys:String" whose first attribute is a non-empty "x:Key" and whose text is
// not empty.
class DictionaryReader : public IProfileParserListener {
public:
    IXmlObject* CreateObject(const std::wstring&) override { return new CXmlObject; }
    void OnParsed(IXmlObject* root) override {
        for (int i = 0; i < root->GetChildCount(); ++i) {
            IXmlObject* entry = root->GetChildAt(i);
            std::wstring name, key;
            if (entry->GetName() != L"sys:String" || entry->GetAttributeCount() == 0) {
                continue;
            }
            entry->GetAttributeAt(0, name, key);
            if (name == L"x:Key" && !key.empty() && !entry->GetText().empty()) {
                // Assignment, not insertion: a key read again takes the newer text. That is how a
                // culture's own files, loaded last, override the texts gathered from the common
                // files.
                texts[key] = entry->GetText();
            }
        }
        root->Release();
    }
    // Keeps just the latest message. A later load that succeeds doesn't clear it, so one check
    // after several loads still sees that something failed.
    void OnError(const std::wstring& message) override { error = message; }

    std::map<std::wstring, std::wstring> texts;
    std::wstring error;
};

// Every common.xaml in table order, then the chosen culture's files: the program's load order.
std::map<std::wstring, std::wstring> LoadLanguage(const std::wstring& code) {
    // One reader gathers all the loads. The chosen culture's common.xaml is read twice, once in
    // table order and again with its folder, so its texts win over those of cultures later in the
    // table: en-US stands third, and its second reading replaces what ar-AE, the last, wrote under
    // the same keys. A key that the chosen culture lacks is still found if another culture's
    // common file has it.
    DictionaryReader reader;
    IProfileParser* parser = CreateProfileParser(&reader);
    for (const wchar_t* c : kCodes) {
        parser->Load((InstallFolder() + L"lang\\" + c + L"\\common.xaml").c_str());
    }
    const std::wstring folder = InstallFolder() + L"lang\\" + code + L"\\";
    for (const std::wstring& name : FilesIn(folder, L"*.xaml")) {
        parser->Load((folder + name).c_str());
    }
    parser->Release();
    return reader.texts;
}

// ---------------------------------------------------------------------------------------------
// Skin documents.

// Control names that the handlers look up in each document.
std::vector<std::wstring> Split(const std::wstring& s) {
    // Splits at white space, runs of it included, so lists may be joined with leading blanks.
    // Names in the table therefore can't contain blanks themselves.
    std::vector<std::wstring> out;
    std::wistringstream in(s);
    for (std::wstring w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Maps a document's name without its extension to the control names it must contain, separated by
// blanks. Two tests use it in opposite directions: a document in the skin folder must have an
// entry here, and an entry here must have a file. The table is built at the first call and then
// shared.
const std::map<std::wstring, std::wstring>& RequiredNames() {
    static const std::map<std::wstring, std::wstring> table = [] {
        // The three columns complete names that begin with Panel, Menu and Default. The first row
        // gives PanelSpeaker, MenuSpeakers and DefaultSpeakers; the rows without a separate plural
        // repeat one word.
        std::wstring kinds[][3] = {{L"Speaker", L"Speakers", L"Speakers"},
                                   {L"SpeakerQuarter", L"SpeakersQuarter", L"SpeakersQuarter"},
                                   {L"DesktopSpeaker", L"DesktopSpeakers", L"DesktopSpeakers"},
                                   {L"HeadPhone", L"HeadPhone", L"HeadPhone"},
                                   {L"FrontHeadPhone", L"FrontHeadPhone", L"FrontHeadPhone"},
                                   {L"Headset", L"Headset", L"Headset"},
                                   {L"HDMI", L"HDMI", L"HDMI"},
                                   {L"SPDIFOut", L"SPDIFOut", L"SPDIFOut"},
                                   {L"MicIn", L"MicIn", L"MicIn"},
                                   {L"DesktopMic", L"DesktopMic", L"DesktopMic"},
                                   {L"FrontMic", L"FrontMic", L"FrontMic"},
                                   {L"LineIn", L"LineIn", L"LineIn"},
                                   {L"SPDIFIn", L"SPDIFIn", L"SPDIFIn"},
                                   {L"SPDIFInRCA", L"SPDIFInRCA", L"SPDIFInRCA"},
                                   {L"StereoMixer", L"StereoMixer", L"StereoMixer"},
                                   {L"LEDLight", L"LEDLight", L"LEDLight"}};
        std::wstring devices;
        for (auto& k : kinds) {
            // The 16 rows give 48 names. The blank before each keeps them apart when the list is
            // appended to that of the main window.
            devices += L" Panel" + k[0] + L" Menu" + k[1] + L" Default" + k[2];
        }
        std::map<std::wstring, std::wstring> t;
        t[L"MainWindow"] =
            L"BtnClose BtnMinimize BtnMainLogo BtnSetting BtnInfo PanelSwitchButton BtnASIO SpeakerMute SpeakerVol "
            L"EnableSmartVol EnableGX EnableENC PanelStatus PanelProfile PanelDeviceList PanelDeviceIconList ScrollUp "
            L"ScrollDown FrameContent Render_Method Capture_Method 2 4 5.1 7.1 2/ 4/ 5.1/ KHzVaule KHz KHz2 KHz3 "
            L"SQ MV BF ENC AEC NR EQ EM RKT KS VF DR QSS QSH VirtualQuibSurroundHP PLX GL DB HQZ VC SS Neo:PC "
            L"Interactive Out In dts OutWrapPanel InWrapPanel DTSWrapPanel PanelProfileList PanelProfileListContent "
            L"ScrollLeft ScrollRight AddProfile DeleteProfile" +
            devices;
        t[L"Dialog_AppSetting"] = L"Dialog_AppSetting AudioDevice Skin MultiLanguage SystemTray DisableWelcomeMsg "
                                  L"UITransparent Apply OK Cancel BtnWinClose";
        t[L"DialogMessageBox"] = L"DialogMessageBox Message_Title Message_Text ConfirmIcon WarningIcon ErrorIcon "
                                 L"BtnClose BtnYes BtnNo BtnWinClose";
        t[L"Dialog_WelcomeMsg"] = L"Dialog_WelcomeMsg BtnExit BtnDisableWelcomeMsg";
        t[L"Dialog_ENCPromptMsg"] = L"Dialog_ENCPromptMsg BtnExit BtnDisableENCPromptMsg";
        t[L"Dialog_AddProFile"] = L"Dialog_AddProFile AddProfileName AddProfileDescription AddProFileBtnYes AddProFileBtnNo";
        t[L"Dialog_DelProFile"] =
            L"Dialog_DelProFile DelProfileBox PanelProfileSeletDescription DelProFileBtnYes DelProFileBtnNo";
        t[L"DialogInfo"] =
            L"DialogInfo AudioCodec DriverVer FirmwareVer DirectXVer CPLVer BtnLegal BtnUrl BtnClose BtnExit BtnDetail "
            L"LogoCanvas LogoVosk LogoVoskEM LogoVoskEQ LogoVoskDRII LogoVoskHQZ LogoVoskRKT LogoSonqel "
            L"LogoPitchShifting LogoVocalFading LogoSingingEcho LogoOrvane LogoGlintar LogoDynamicBass "
            L"LogoSmartVolume LogoVoiceClarity LogoDrelmi LogoDrelmiNR LogoDrelmiAEC LogoDrelmiBF LogoDrelmiENC "
            L"LogoSurround LogoSurroundHeadphone LogoSurroundSpeaker LogoParolin LogoVantor LogoPro LogoMagicVoice";
        t[L"DialogInfo_DetailWindow"] = L"DialogInfo_DetailWindow item itemVer itemDate PanelDetailList ArrowUp "
                                        L"ArrowDown DetailWindowClose DetailWindowExit";
        t[L"DialogInfo_Legal"] = L"DialogInfo_Legal";
        t[L"SystemTrayLClick"] = L"SpeakerMute SpeakerVol";
        t[L"SystemTrayRClick"] =
            L"OpenMainWnd VolumeControl WindowMediaPlayer SoundRecorder MultimediaProperties ASIO Settings AppClose";
        t[L"MenuTextBox"] = L"TextBox_Cut TextBox_Copy TextBox_Paste TextBox_Delete TextBox_SelectAll";
        t[L"apoPanelLEDLight"] = L"LEDLightPage";
        // The volume and sampling-rate pages: the root names their handler.
        const std::wstring pageLayers = L" MainContent WarningContent GreyMainContent";
        // These shared lists start with a blank so that they can follow a page name or another
        // list directly. Without it two names would be welded together, Mute and AALeft into
        // MuteAALeft, and the check would look for a name nobody meant.
        const std::wstring pair = L" LeftChannel RightChannel LdB RdB Balance Mute";
        const std::wstring aa = L" AALeft AARight AALdB AARdB AAMute AABalance";
        const std::wstring mono = L" LeftTB RightTB AALeftTB AARightTB dBTB AAdBTB";
        // The file is apo plus the page, while the page name itself is required inside:
        // apoSpeakerVol.dvl must hold the name SpeakerVol.
        for (const wchar_t* page : {L"SpeakerVol", L"SpeakerQuarterVol", L"DesktopSpeakerVol", L"HeadPhoneVol",
                                    L"FrontHeadPhoneVol"}) {
            t[std::wstring(L"apo") + page] =
                page + pageLayers +
                L" MasterVol MasterdB BtnMute BtnDeviceSpecificControlHP BtnDeviceSpecificControlRCA FrontChannels "
                L"RearChannels CWChannels SideChannels FrontLeft FrontRight RearLeft RearRight CWLeft CWRight "
                L"SideLeft SideRight LFdB RFdB LBdB RBdB CdB WdB LSdB RSdB FrontBalance RearBalance CWBalance "
                L"SideBalance TXT_FRONT TXT_L TXT_R TXT_DB";
        }
        // These two pages take all the shared lists and ListenToDevice. FrontMicVol has the same
        // without ListenToDevice and LineInVol lacks the mono names, which is why both stand apart
        // below.
        for (const wchar_t* page : {L"MicInVol", L"DesktopMicVol"}) {
            t[std::wstring(L"apo") + page] = page + pageLayers + pair + aa + mono + L" ListenToDevice";
        }
        t[L"apoFrontMicVol"] = L"FrontMicVol" + pageLayers + pair + aa + mono;
        t[L"apoLineInVol"] = L"LineInVol" + pageLayers + pair + aa + L" ListenToDevice";
        for (const wchar_t* page : {L"SPDIFInVol", L"SPDIFOutVol", L"HDMIVol", L"StereoMixVol", L"HeadsetVol"}) {
            t[std::wstring(L"apo") + page] = page + pageLayers + pair;
        }
        std::wstring rates = L" CanvasBitDepth Canvas16 Canvas24 Canvas32 BitDepth16 BitDepth24 BitDepth32 "
                             L"Diagram16Bits Diagram24Bits Diagram32Bits DiagramBits";
        // Adds three names for each of seven rates to the bit-depth names: 44100 brings
        // Canvas44100, Hz44100 and Diagram44100, which makes 21 in all.
        for (const wchar_t* rate : {L"44100", L"48000", L"88200", L"96000", L"176400", L"192000", L"384000"}) {
            rates += std::wstring(L" Canvas") + rate + L" Hz" + rate + L" Diagram" + rate;
        }
        for (const wchar_t* page : {L"SpeakerSamplingRate", L"DesktopSpeakerSamplingRate", L"HeadPhoneSamplingRate",
                                    L"FrontHeadPhoneSamplingRate", L"HeadsetSamplingRate", L"HDMISamplingRate",
                                    L"SPDIFOutSamplingRate"}) {
            t[std::wstring(L"apo") + page] = page + pageLayers + rates + L" CanvasDTSInteractive DTSInteractive";
        }
        for (const wchar_t* page : {L"LineInSamplingRate", L"MicInSamplingRate", L"DesktopMicSamplingRate",
                                    L"FrontMicSamplingRate", L"SPDIFInSamplingRate", L"StereoMixSamplingRate"}) {
            t[std::wstring(L"apo") + page] = page + pageLayers + rates;
        }
        const std::wstring setting = L" BtnSpeakerTest OutputTerminalTypeControl ChannelCopy ImgLF ImgRF";
        for (const wchar_t* page : {L"SpeakerSetting", L"SpeakerQuarterSetting", L"DesktopSpeakerSetting"}) {
            t[std::wstring(L"apo") + page] =
                page + pageLayers + setting +
                L" Channels2 Channels4 Channels6 Channels8 Canvas_Channels4 Canvas_Channels6 Canvas_Channels8 "
                L"ChannelCopy_Text WooferCenterSwap SideBackSwap ImgLB ImgRB ImgCenter ImgWoofer ImgLS ImgRS "
                L"Canvas_ChannelCopy Canvas_WooferCenterSwap";
        }
        for (const wchar_t* page : {L"HeadPhoneSetting", L"FrontHeadPhoneSetting", L"HeadsetSetting"}) {
            t[std::wstring(L"apo") + page] = page + pageLayers + setting + L" HeadPhone Amplifier AmplifierTB";
        }
        t[L"apoSPDIFOutSetting"] = L"SPDIFOutSetting" + pageLayers + setting + L" Channels2 Canvas_ChannelCopy";
        for (const wchar_t* page : {L"SpeakerEQ", L"DesktopSpeakerEQ", L"SpeakerQuarterEQ", L"HeadPhoneEQ",
                                    L"FrontHeadPhoneEQ", L"SPDIFOutEQ", L"HeadsetEQ"}) {
            t[std::wstring(L"apo") + page] =
                page + pageLayers +
                L" BtnEnableEQ Hz30 Hz60 Hz120 Hz250 Hz500 Hz1K Hz2K Hz4K Hz8K Hz16K Text30 Text60 Text120 Text250 "
                L"Text500 Text1K Text2K Text4K Text8K Text16K Text+20 Text-20 Text0 TextDB1 TextDB2 TextDB3 EQ_Logo "
                L"BtnDance BtnRap BtnMetal BtnJazz BtnSoftRock BtnRock BtnLive BtnTreble BtnBass BtnClassic BtnVocal "
                L"BtnDefault BtnUserDefine BtnSave BtnDelete EQProfileName EQProfileList";
        }
        // The surround pages: the switch, the mode group, the speaker test and the channel gate.
        const std::wstring surround =
            L" GreyMainContent WarningContent ChannelsSetting BtnQuibMusic BtnQuibMovie BtnQuibMusic_Text "
            L"BtnQuibMovie_Text BtnSpeakerTest ImgLF ImgRF ImgLB ImgRB ImgCenter ImgWoofer ImgLS ImgRS";
        const std::wstring headphoneRoom = L" BtnEnableQuibSurroundHeadPhone Headphone_Diagram_On Headphone_Diagram_Off "
                                           L"Headphone_Logo RoomTitle RoomSizeS RoomSizeM RoomSizeL SpeakerTestView";
        // These pages and the virtual ones below share both lists and differ in the ChannelCopy
        // pair, required only here. The small p in HeadsetQuibSurroundHeadphone counts, since the
        // lookup by document name compares case.
        for (const wchar_t* page : {L"SpeakerQuibSurroundHeadPhone", L"SpeakerQuarterQuibSurroundHeadPhone",
                                    L"DesktopSpeakerQuibSurroundHeadPhone", L"HeadPhoneQuibSurroundHeadPhone",
                                    L"FrontHeadPhoneQuibSurroundHeadPhone", L"HeadsetQuibSurroundHeadphone"}) {
            t[std::wstring(L"apo") + page] = page + surround + headphoneRoom + L" ChannelCopy ChannelCopy_Text";
        }
        for (const wchar_t* page : {L"SpeakerVirtualQuibSurroundHeadPhone", L"SpeakerQuarterVirtualQuibSurroundHeadPhone",
                                    L"DesktopSpeakerVirtualQuibSurroundHeadPhone",
                                    L"HeadPhoneVirtualQuibSurroundHeadPhone"}) {
            t[std::wstring(L"apo") + page] = page + surround + headphoneRoom;
        }
        for (const wchar_t* page : {L"SpeakerQuibSurroundSpeakers", L"SpeakerQuarterQuibSurroundSpeakers",
                                    L"DesktopSpeakerQuibSurroundSpeakers", L"HeadPhoneQuibSurroundSpeakers",
                                    L"FrontHeadPhoneQuibSurroundSpeakers", L"HeadsetQuibSurroundSpeakers"}) {
            t[std::wstring(L"apo") + page] =
                page + surround +
                L" BtnEnableQuibSurroundSpeakers Speaker_Diagram_On Speaker_Diagram_Off ChannelCopy SFExpansion "
                L"SPKAngle QuibSurroundSpeakers_ChannelCopySF Diagram Quib_Logo_BW "
                L"QuibSurroundSpeakers_Sound_Field_Expansion QuibSurroundSpeakers_Speaker_Angle Tick1 Tick2 Tick3 "
                L"Tick4 Tick5 Tick6 Tick7 QuibSurroundSpeakers_Narrow QuibSurroundSpeakers_Wide Angle5 Angle10 "
                L"Angle15 Angle20 Angle30";
        }
        t[L"apoHeadsetQuibSurround"] = L"HeadsetQuibSurround";
        // The level-effect pages of every endpoint that offers them, and the karaoke pages.
        const std::pair<const wchar_t*, const wchar_t*> levelPages[] = {
            {L"QuibGlintar", L" MainContent BtnEnableGlintar SparvelLevel LevelTextBox ResetSparvel Glintar_Logo"},
            {L"QuibDynamicBass", L" MainContent BtnEnableDynamicBass BassLevel LevelTextBox ResetBassLevel "
                                 L"CutoffFrequency FrequencyTextBox ResetFrequency DynamicBass_Logo"},
            {L"QuibSmartVolume", L" MainContent BtnEnableSmartVol VolumeLevel LevelTextBox Mode SmartVol_Logo"},
            {L"QuibVoiceClarity", L" MainContent BtnEnableVoiceClarity VoiceClarityLevel LevelTextBox ResetVoiceLevel "
                                  L"SuppLevel SuppLevelTextBox ResetSuppLevel VoiceClarity_Logo"},
        };
        // Four words by eight endpoint types make 32 entries, apoSpeakerQuibGlintar first. The
        // word is turned into a std::wstring because two character pointers can't be added.
        for (const auto& [word, names] : levelPages) {
            for (const wchar_t* type : {L"Speaker", L"SpeakerQuarter", L"DesktopSpeaker", L"HeadPhone", L"FrontHeadPhone",
                                        L"Headset", L"HDMI", L"SPDIFOut"}) {
                t[std::wstring(L"apo") + type + word] = type + std::wstring(word) + names;
            }
        }
        // The capture types get only the voice clarity page from the table above, with the same
        // controls. Index 3 relies on the order of levelPages: a row inserted before
        // QuibVoiceClarity would change what is required here without any error.
        for (const wchar_t* type : {L"MicIn", L"DesktopMic", L"FrontMic", L"LineIn", L"SPDIFIn", L"SPDIFInRCA",
                                    L"StereoMix"}) {
            t[std::wstring(L"apo") + type + L"QuibVoiceClarity"] = type + std::wstring(L"QuibVoiceClarity") +
                                                                   levelPages[3].second;
        }
        for (const wchar_t* page : {L"SpeakerKaraoke", L"SpeakerQuarterKaraoke", L"DesktopSpeakerKaraoke",
                                    L"HeadPhoneQuibSonqel", L"FrontHeadPhoneQuibSonqel", L"SPDIFOutKaraoke",
                                    L"HeadsetQuibSonqel"}) {
            t[std::wstring(L"apo") + page] =
                page + std::wstring(L" BtnEnableKeyShifting BtnEnableVocalCanellation KeyShifting VocalCanellation "
                                    L"KeyShiftValue VocalCancelValue Tick1 Tick2 Tick3 Tick4 Tick5 Tick6 Tick7 Tick8 "
                                    L"Tick9 Tick10 Low Voice High NoVoice BtnKSReset BtnVCReset Sonqel_Logo");
        }
        // The environment, bass management, automatic gain and hardware tone pages.
        for (const wchar_t* page : {L"SpeakerEM", L"SpeakerQuarterEM", L"DesktopSpeakerEM", L"HeadPhoneEM",
                                    L"FrontHeadPhoneEM", L"SPDIFOutEM", L"HeadsetEM"}) {
            t[std::wstring(L"apo") + page] =
                page + std::wstring(L" BtnEnableEM BtnSmallRoom BtnMediumRoom BtnLargeRoom TextRoomSize EM_Logo "
                                    L"EffectList BtnEffectInCombox TextEM BtnBathroom BtnConcertHall BtnUnderWater "
                                    L"BtnPsychotic");
        }
        for (const wchar_t* page : {L"SpeakerDorvex", L"DesktopSpeakerDorvex"}) {
            t[std::wstring(L"apo") + page] =
                page + std::wstring(L" BtnEnableDorvex MainContent DR_Logo BassLevel CutFrequency FrontL Center FrontR "
                                    L"SideLS SideRS BackLB BackRB FrontL_LARGE Center_LARGE FrontR_LARGE SideLS_LARGE "
                                    L"SideRS_LARGE BackLB_LARGE BackRB_LARGE FrontLR CenterCombox SideLR BackLR "
                                    L"ComboxTitle_C ComboxTitle_LsRs ComboxTitle_LbRb ImgWoofer");
        }
        // Fifteen types, for playback and capture, need the same single switch. Page names say
        // StereoMix where the device names at the top say StereoMixer.
        for (const wchar_t* type : {L"Speaker", L"SpeakerQuarter", L"DesktopSpeaker", L"HeadPhone", L"FrontHeadPhone",
                                    L"Headset", L"HDMI", L"SPDIFOut", L"MicIn", L"DesktopMic", L"FrontMic", L"LineIn",
                                    L"SPDIFIn", L"SPDIFInRCA", L"StereoMix"}) {
            t[std::wstring(L"apo") + type + L"AGC"] = type + std::wstring(L"AGC BtnEnableAGC");
        }
        for (const wchar_t* page : {L"SpeakerHWEQ", L"SpeakerQuarterHWEQ", L"DesktopSpeakerHWEQ", L"HeadPhoneHWEQ",
                                    L"FrontHeadPhoneHWEQ"}) {
            t[std::wstring(L"apo") + page] = page + std::wstring(L" BassLevel TrebleLevel");
        }
        // Three types by six rows, plus one QuibMagicVoice page each, make 21 entries.
        for (const wchar_t* type : {L"MicIn", L"DesktopMic", L"FrontMic"}) {
            const std::pair<const wchar_t*, const wchar_t*> micPages[] = {
                {L"AEC", L" BtnEnableAEC Diagram_AECOn Diagram_AECOff"},
                {L"BeamForming", L" BtnEnableBeamForming Diagram_BEAMOn Diagram_BEAMOff"},
                {L"ENC", L" BtnEnableENC Diagram_ENCOn Diagram_ENCOff MicInENC_Logo_Image"},
                {L"NoiseReduction", L" BtnEnableNR Diagram_NROn Diagram_NROff NR_Logo"},
                {L"Boost", L" ShowSlider ShowCheckBox Boost BoostLowValue BoostHighValue BoostValue BtnEnableBoost"},
                {L"Karaoke", L" CanvasMicEcho BtnEnableMircophoneEffects EchoLevel BtnMEReset Tick Low Defaul High "
                             L"MicEcho_Logo CanvasMagicVoice BtnEnableMagicVoice MagicVoice_Logo BtnMonster BtnCartoon "
                             L"BtnMan BtnWoman"},
            };
            for (const auto& [word, names] : micPages) {
                t[std::wstring(L"apo") + type + word] = type + std::wstring(word) + names;
            }
            // Reuses the Karaoke row, index 5, so this page must hold the echo controls as well as
            // the magic voice ones. Reordering micPages would change that.
            t[std::wstring(L"apo") + type + L"QuibMagicVoice"] =
                type + std::wstring(L"QuibMagicVoice") + micPages[5].second;
        }
        for (const wchar_t* page : {L"SpeakerVirtual", L"DesktopSpeakerVirtual", L"SpeakerQuarterVirtual",
                                    L"HeadPhoneVirtual", L"FrontHeadPhoneVirtual", L"SPDIFOutVirtual",
                                    L"HeadsetVirtual"}) {
            std::wstring room = L" BtnEnableSpeakerVirtual PanelVSRoom Clockwise CounterClockwise WiseArround Manual "
                                L"Reset BtnSubdB BtnAdddB IMG_VOLUME ChannelCopy ChannelCopyTB RKT_Logo";
            // Eight positions by four suffixes add 32 names: LF_title, LF_dB, LF_dB_text and
            // LF_dB_Bar, then the same four for RF and so on.
            for (const wchar_t* p : {L"LF", L"RF", L"C", L"W", L"LB", L"RB", L"LS", L"RS"}) {
                for (const wchar_t* suffix : {L"_title", L"_dB", L"_dB_text", L"_dB_Bar"}) {
                    room += L" " + std::wstring(p) + suffix;
                }
            }
            t[std::wstring(L"apo") + page] = page + pageLayers + room;
        }
        // The up-mix and virtualizer pages: Parolin, surround sensation and Neo:PC.
        for (const wchar_t* page : {L"SpeakerParolin", L"SpeakerQuarterParolin", L"DesktopSpeakerParolin",
                                    L"HeadPhoneParolin", L"FrontHeadPhoneParolin", L"HeadsetParolin"}) {
            t[std::wstring(L"apo") + page] = page + std::wstring(L" GreyMainContent WarningContent ChannelsSetting "
                                                                 L"BtnEnablePL Diagram_PL_Off Diagram_PL_4 Diagram_PL_6 "
                                                                 L"Diagram_PL_8 Parolin_Logo_Image");
        }
        for (const wchar_t* page : {L"SpeakerDTSSS", L"SpeakerQuarterDTSSS", L"DesktopSpeakerDTSSS", L"HeadPhoneDTSSS",
                                    L"FrontHeadPhoneDTSSS", L"HeadsetDTSSS"}) {
            t[std::wstring(L"apo") + page] =
                page + std::wstring(L" MainContent WarningContent ChannelsSetting EnableDTSSS CanvasEnableDTSSS "
                                    L"ModeSpeaker ModeHeadphone DiagramSpeaker DiagramHeadphone CanvasExpanFactor "
                                    L"SoundStageExpansionFactor CanvasSpeakerAngle PhysicalSpeakerAngle "
                                    L"ContentTypeMovie ContentTypeMusic MixLFEChanneltoOutput DTSVoiceClarity "
                                    L"CanvasDTSVoiceClarityGain DTSVoiceClarityGain");
        }
        for (const wchar_t* page : {L"SpeakerDTSNeoPC", L"SpeakerQuarterDTSNeoPC", L"DesktopSpeakerDTSNeoPC"}) {
            t[std::wstring(L"apo") + page] =
                page + std::wstring(L" MainContent WarningContent ChannelsSetting BtnEnableDTSNeoPC NeoPC_Logo "
                                    L"BtnMusicMode BtnMovieMode CenterGain Dimension BtnReset Fan Shape FanNarrow "
                                    L"FanWide CircleFront CircleBack Circle Speaker_L Speaker_C Speaker_W Speaker_R "
                                    L"Speaker_Ls Speaker_Rs Speaker_Lb Speaker_Rb Speaker_Head");
        }
        for (auto& k : kinds) {
            // The entry makes the existence test look for the menu's file: the second column leads
            // to MenuSpeakers.dvl in the first row and MenuLEDLight.dvl in the last.
            t[L"Menu" + k[1]] = L"";
        }
        return t;
    }();
    return table;
}

// Attributes whose value is an image path, and those whose "ml_" value is a language key.
bool IsImageAttribute(const std::wstring& element, const std::wstring& name) {
    // Matches on part of the name, so an attribute with Image anywhere in it must hold the path of
    // an existing file, relative to the skin folder. Source counts too, except on
    // ResourceDictionary.
    return name.find(L"Image") != std::wstring::npos || (name == L"Source" && element != L"ResourceDictionary");
}
bool IsTextAttribute(const std::wstring& name) {
    static const std::set<std::wstring> names = {L"Text",    L"Tooltip",       L"ToolTip", L"Tag",
                                                 L"Title",   L"InputHintText", L"Content", L"Tooltip.Check"};
    // A search from the end limited to position 0 can match only at the start, so this also
    // accepts names beyond the list that begin with Tooltip and a dot.
    return names.count(name) != 0 || name.rfind(L"Tooltip.", 0) == 0;
}

// One dictionary of DesignDictResource.dvl: its root name and the names of its styles.
struct StyleDictionary {
    // Decides which elements the styles serve: a dictionary fits an element whose name occurs
    // anywhere within this root name.
    std::wstring root;
    std::set<std::wstring> styles;
    std::vector<std::pair<std::wstring, std::wstring>> setters; // every setter, styles' included
};

// Reads the index document and then the dictionaries it names. Problems are appended to the
// caller's list instead of stopping the test: an unreadable index returns an empty result, and an
// unreadable dictionary is skipped while the rest go on.
std::vector<StyleDictionary> LoadStyleDictionaries(std::vector<std::wstring>& problems) {
    std::vector<StyleDictionary> out;
    XmlDocument index;
    if (!index.ReadXmlFile((SkinFolder() + L"DesignDictResource.dvl").c_str())) {
        problems.push_back(L"DesignDictResource.dvl: " + std::wstring(index.GetErrorMessage()));
        return out;
    }
    for (XmlNodeHandle c = index.GetRoot().GetFirstChild(); c.IsValid(); c = c.GetNextSibling()) {
        const std::wstring file = c.GetAttributeValue(0);
        XmlDocument d;
        if (!d.ReadXmlFile((SkinFolder() + file).c_str())) {
            problems.push_back(file + L": " + d.GetErrorMessage());
            continue;
        }
        StyleDictionary sd;
        sd.root = d.GetRoot().GetName();
        // A std::function, since a lambda needs a name to call itself. It runs on the root for
        // setters outside a style and again within each Style, so both kinds end up in one list.
        std::function<void(XmlNodeHandle)> setters = [&](XmlNodeHandle n) {
            for (XmlNodeHandle s = n.GetFirstChild(); s.IsValid(); s = s.GetNextSibling()) {
                if (std::wstring(s.GetName()) == L"Setter") {
                    if (s.GetAttributeCount() != 2 || std::wstring(s.GetAttributeName(0)) != L"Property" ||
                        std::wstring(s.GetAttributeName(1)) != L"Value") {
                        problems.push_back(file + L": a Setter without exactly Property and Value");
                    }
                    sd.setters.emplace_back(s.GetAttribute(L"Property"), s.GetAttribute(L"Value"));
                } else if (std::wstring(s.GetName()) == L"Style") {
                    // The first attribute is taken as the style's name, whatever it is called.
                    // Equal names within one dictionary merge, as this is a set.
                    sd.styles.insert(s.GetAttributeValue(0));
                    setters(s);
                }
            }
        };
        setters(d.GetRoot());
        out.push_back(sd);
    }
    return out;
}

// What reading one document found.
struct DocumentScan {
    std::wstring root;
    std::set<std::wstring> names;
    std::set<std::wstring> missingElements; // in the factory's table, not built yet
    std::vector<std::wstring> problems;
    std::set<std::wstring> languageKeys;
};

// Walks one document and collects what the tests need in a single pass: names, language keys,
// problems and elements that can't be built yet. It asserts nothing itself, so the language test
// can use it just for the keys. A document that can't be read returns at once with that one
// problem and nothing else filled in.
DocumentScan ScanDocument(const std::wstring& path, const std::vector<StyleDictionary>& dictionaries) {
    DocumentScan scan;
    XmlDocument doc;
    if (!doc.ReadXmlFile(path.c_str())) {
        scan.problems.push_back(L"cannot be read: " + std::wstring(doc.GetErrorMessage()) + L" near " +
                                doc.GetErrorContext());
        return scan;
    }
    size_t count = 0;
    const DvlElementRow* table = GetDvlElementTable(&count);
    std::function<void(XmlNodeHandle, bool)> walk = [&](XmlNodeHandle n, bool isRoot) {
        const std::wstring element = n.GetName();
        // The root is exempt, since it may be Window, SkinMenu or the root of a page, whereas a
        // Window further down is a problem even if the table lists it.
        if (!isRoot) {
            const DvlElementRow* row = nullptr;
            for (size_t i = 0; i < count; ++i) {
                if (element == table[i].name) {
                    row = &table[i];
                }
            }
            if (row == nullptr || element == L"Window") {
                scan.problems.push_back(L"unknown element <" + element + L">");
            } else if (row->make == nullptr) {
                // Not a problem in itself; the document test skips the build when this set isn't
                // empty.
                scan.missingElements.insert(element);
            }
        }
        for (int i = 0; i < n.GetAttributeCount(); ++i) {
            const std::wstring name = n.GetAttributeName(i);
            const std::wstring value = n.GetAttributeValue(i);
            if (name == L"Name") {
                scan.names.insert(value);
            } else if (IsImageAttribute(element, name) && !FileExists(SkinFolder() + value)) {
                scan.problems.push_back(L"<" + element + L"> " + name + L": no image " + value);
            } else if (name == L"Style") {
                // A dictionary fits when its root name contains the element name, so one
                // dictionary can serve several elements and a short element name can match several
                // roots. It is enough that one fitting dictionary has the style.
                bool found = false;
                for (const StyleDictionary& d : dictionaries) {
                    found = found || (d.root.find(element) != std::wstring::npos && d.styles.count(value) != 0);
                }
                if (!found) {
                    scan.problems.push_back(L"<" + element + L"> names the style " + value + L", which no dictionary of " +
                                            element + L" holds");
                }
            }
            // Only values that begin with ml_ count as keys; other text needs no dictionary entry.
            if (IsTextAttribute(name) && value.rfind(L"ml_", 0) == 0) {
                scan.languageKeys.insert(value);
            }
        }
        for (XmlNodeHandle c = n.GetFirstChild(); c.IsValid(); c = c.GetNextSibling()) {
            walk(c, false);
        }
    };
    XmlNodeHandle root = doc.GetRoot();
    scan.root = root.GetName();
    walk(root, true);
    return scan;
}

struct DocumentCase {
    std::wstring name; // without ".dvl"
    std::wstring path;
};

std::vector<DocumentCase> ShippedDocuments() {
    std::vector<DocumentCase> out;
    for (const std::wstring& file : FilesIn(SkinFolder(), L"*.dvl")) {
        if (file != L"DesignDictResource.dvl") {
            out.push_back({file.substr(0, file.size() - 4), SkinFolder() + file});
        }
    }
    out.push_back({L"template_apoDevicePage", WindowsPath(TAC_ASSET_SOURCES) + L"\\templates\\apoDevicePage.dvl"});
    return out;
}

// Writes the dialog's current pixels as a PNG beside the install folder. Only a failed save fails
// the test: the picture isn't compared with anything, and one of the same name is replaced.
void SavePicture(const CLayerDialog& dialog, const std::wstring& name) {
    const std::wstring folder = InstallFolder() + L"..\\skin-pictures\\";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const SIZE size = dialog.GetLayerSize();
    std::vector<DWORD> pixels = dialog.GetWindowPixels();
    // The bitmap uses the vector's memory without copying it, so pixels must live until the save
    // is done. A row takes width times 4 bytes, 400 for a width of 100, and its colours are
    // premultiplied by alpha.
    Gdiplus::Bitmap frame(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(pixels.data()));
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    EXPECT_EQ(frame.Save((folder + name + L".png").c_str(), &png, nullptr), Gdiplus::Ok);
}

// Runs the same test body for each document, with its own services and its own controller, so a
// document isn't built by the controller of the one before.
class SkinDocument : public testing::TestWithParam<DocumentCase> {
protected:
    void SetUp() override {
        app.installFolder = app.dataFolder = InstallFolder();
        app.skinFolder = SkinFolder();
        app.texts = LoadLanguage(L"en-US");
        // The services are filled in first and installed before the controller is made, so what is
        // created from here on finds them complete.
        SetAppServices(&app);
        controller = CreateDvlController();
        ASSERT_NE(controller, nullptr);
    }
    void TearDown() override {
        // Outstanding messages are handled while the controller and the services still exist, and
        // the services go last so that the controller's release can still use them. The null check
        // covers a SetUp that stopped at its assertion.
        skin_test::PumpMessages();
        if (controller != nullptr) {
            controller->Release();
        }
        SetAppServices(nullptr);
    }
    // A shown dialog that holds the document, with a handler attached beforehand as the
    // program's dialogs have one.
    bool LoadIntoDialog(skin_test::HostDialog& dlg, const std::wstring& path) {
        if (!dlg.Create(201, nullptr)) {
            return false;
        }
        dlg.SetHandler(new StubHandler);
        if (controller->Load(path.c_str(), static_cast<CxSkinObject*>(&dlg), nullptr) != 1) {
            return false;
        }
        // Asked for only after loading, since the document may set the size.
        const SIZE size = dlg.GetDialogSize();
        ::SetWindowPos(dlg.m_hWnd, HWND_TOPMOST, 40, 40, size.cx, size.cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
        dlg.CLayerWnd::Invalidate(TRUE);
        skin_test::PumpMessages();
        return true;
    }

    FakeAppServices app;
    IDvlController* controller = nullptr;
};

// Checks the document as data first and builds it only if that found nothing, so a missing image
// is reported by name instead of as a failed load. The root element then selects the way of
// building: Window fills a dialog, SkinMenu a popup menu, and another root is taken as a page
// inside the main window.
TEST_P(SkinDocument, ReadsWithKnownElementsImagesStylesAndItsControlNamesAndBuilds) {
    const DocumentCase& c = GetParam();
    std::vector<std::wstring> problems;
    const std::vector<StyleDictionary> dictionaries = LoadStyleDictionaries(problems);
    DocumentScan scan = ScanDocument(c.path, dictionaries);
    problems.insert(problems.end(), scan.problems.begin(), scan.problems.end());
    auto required = RequiredNames().find(c.name);
    if (c.name.rfind(L"template_", 0) != 0) {
        // Fatal, because the loop below reads the entry looked up here. It also means that a new
        // document can't be added without stating its controls in the table.
        ASSERT_NE(required, RequiredNames().end()) << Narrow(c.name) << " is shipped but no table names its controls";
        for (const std::wstring& n : Split(required->second)) {
            if (scan.names.count(n) == 0) {
                problems.push_back(L"lacks the control \"" + n + L"\"");
            }
        }
    }
    for (const std::wstring& p : problems) {
        ADD_FAILURE() << Narrow(c.name) << ": " << Narrow(p);
    }
    if (!problems.empty()) {
        return;
    }
    // Comes after the data checks, so even a document that can't be built yet has its images,
    // styles and names verified.
    if (!scan.missingElements.empty()) {
        std::wstring list;
        for (const std::wstring& e : scan.missingElements) {
            list += (list.empty() ? L"" : L", ") + e;
        }
        GTEST_SKIP() << Narrow(c.name) << " needs the element(s) " << Narrow(list)
                     << ", whose factory row is not built on this branch";
    }

    // Set before the build starts, so the text compared at the end comes from this document and
    // not from an earlier test.
    ReportDvlFailure(L"");
    if (scan.root == L"Window") {
        skin_test::HostDialog dlg;
        ASSERT_TRUE(LoadIntoDialog(dlg, c.path)) << Narrow(GetLastDvlFailure());
        EXPECT_GT(dlg.GetChildCount(), 0);
        SavePicture(dlg, c.name);
        dlg.DestroyWindow();
    } else if (scan.root == L"SkinMenu") {
        auto* menu = new CxSkinMenu;
        ASSERT_TRUE(menu->Create(201, nullptr));
        ASSERT_EQ(controller->Load(c.path.c_str(), static_cast<CxSkinObject*>(menu), nullptr), 1)
            << Narrow(GetLastDvlFailure());
        EXPECT_NE(menu->GetItem(0), nullptr);
        // Items are as wide as their texts only when the skin gives the menu a maximum width.
        if (menu->TrackPopupMenu(60, 60)) {
            EXPECT_GE(menu->GetContentWidth(), 40) << "the menu's items have no room for their texts";
            skin_test::PumpMessages();
            SavePicture(*menu, c.name);
        }
        menu->DestroyWindow();
    } else {
        // A device page: built in the main window's frame, as the main window handler does.
        skin_test::HostDialog dlg;
        // A page needs a live parent, so MainWindow.dvl is loaded first and must succeed before a
        // page can be tested.
        ASSERT_TRUE(LoadIntoDialog(dlg, SkinFolder() + L"MainWindow.dvl")) << Narrow(GetLastDvlFailure());
        IDvlObject* frame = CreateDvlWindowFor(static_cast<CxSkinObject*>(&dlg));
        ASSERT_NE(frame, nullptr);
        // The page's place in the frame: 906 - 180 = 726 wide and 488 - 56 = 432 high.
        const RECT rect = {180, 56, 906, 488};
        IxSkinObject* page = controller->Create(c.path.c_str(), frame, &rect);
        frame->Release();
        ASSERT_NE(page, nullptr) << Narrow(GetLastDvlFailure());
        dlg.CLayerWnd::Invalidate(TRUE);
        skin_test::PumpMessages();
        SavePicture(dlg, c.name);
        dlg.DestroyWindow();
    }
    EXPECT_EQ(GetLastDvlFailure(), L"");
}

// The document's name becomes part of the test's name, where only letters, digits and underscores
// are allowed; another character becomes an underscore, so A-B would read A_B. Two documents must
// not become equal this way, since test names have to be unique.
INSTANTIATE_TEST_SUITE_P(Shipped, SkinDocument, testing::ValuesIn(ShippedDocuments()),
                         [](const testing::TestParamInfo<DocumentCase>& info) {
                             std::string s;
                             for (char ch : Narrow(info.param.name)) {
                                 s += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return s;
                         });

// The other direction of the table check: the test above starts from the files and wouldn't notice
// one that is absent, so this one starts from the table. The style index has no entry there and is
// asked for separately.
TEST(SkinFolder, ShipsEveryDocumentTheProgramOpens) {
    for (const auto& [name, names] : RequiredNames()) {
        EXPECT_TRUE(FileExists(SkinFolder() + name + L".dvl")) << Narrow(name);
    }
    EXPECT_TRUE(FileExists(SkinFolder() + L"DesignDictResource.dvl"));
}

// Covers the setters of the dictionaries, inside and outside styles, which the document scan
// doesn't read. Malformed setters found while loading are reported too. At least 5 dictionaries
// must load, or an almost empty index would pass.
TEST(SkinFolder, DictionaryDefaultsNameImagesThatExist) {
    std::vector<std::wstring> problems;
    const std::vector<StyleDictionary> dictionaries = LoadStyleDictionaries(problems);
    EXPECT_GE(dictionaries.size(), 5u);
    for (const StyleDictionary& d : dictionaries) {
        for (const auto& [property, value] : d.setters) {
            if (IsImageAttribute(L"", property) && !FileExists(SkinFolder() + value)) {
                problems.push_back(d.root + L": " + property + L" names the missing " + value);
            }
        }
    }
    for (const std::wstring& p : problems) {
        ADD_FAILURE() << Narrow(p);
    }
}

// ---------------------------------------------------------------------------------------------
// Language dictionaries.

TEST(LanguageDictionaries, EnglishHoldsEveryKeyOfTheDocumentsAndHandlers) {
    // Keys come from two sources: the text attributes of the documents, and the lists below for
    // keys that code asks for. A set, since documents may share a key and each needs checking only
    // once.
    std::set<std::wstring> keys;
    std::vector<std::wstring> problems;
    // Needed only as an argument of the scan; problems in dictionaries and documents are left to
    // the tests above.
    const std::vector<StyleDictionary> dictionaries = LoadStyleDictionaries(problems);
    for (const DocumentCase& c : ShippedDocuments()) {
        const DocumentScan scan = ScanDocument(c.path, dictionaries);
        keys.insert(scan.languageKeys.begin(), scan.languageKeys.end());
    }
    ASSERT_GT(keys.size(), 50u); // the scan found the documents' keys
    // Keys the program's own code asks for.
    for (const std::wstring& k : Split(
             L"ml_Main_Title ml_Main_Info ml_Main_DeviceJackEmpty ml_Main_DeviceNotExist ml_Main_TrayMenu_SystemTray "
             L"ml_Message_Caption ml_DialogMsgBox_Error ml_DialogMsgBox_Warning ml_DialogMsgBox_Confirm "
             L"ml_SpeakerEQ_ProfileName_Prompt ml_PanelProfile_HasTheSameSettingInProfileList "
             L"ml_PanelProfile_ProfileName_Prompt ml_PanelProfile_ProfileName_Invalid "
             L"ml_PanelProfile_HasTheSameUserDefineName ml_PanelProfile_ProfileName_DeleteConfirm")) {
        keys.insert(k);
    }
    // Three prefixes by seven endings add 21 keys, the first being
    // ml_SpeakerEQ_ProfileName_LoadError.
    for (const wchar_t* w : {L"SpeakerEQ", L"HeadPhoneEQ", L"SPDIFOutEQ"}) {
        for (const wchar_t* k : {L"_ProfileName_LoadError", L"_ProfileName_DeleteError", L"_ProfileName_SaveError",
                                 L"_ProfileName_ContentSameAsPreset", L"_ProfileName_NameSameAsPreset",
                                 L"_ProfileName_Invalid", L"_HasTheSameUserDefineName"}) {
            keys.insert(std::wstring(L"ml_") + w + k);
        }
    }
    // HeadPhone and Headphone are both listed because keys are compared with case:
    // ml_HeadPhoneVol_VoldB_Range_Error and ml_HeadphoneVol_VoldB_Range_Error are two entries, and
    // both must exist.
    for (const wchar_t* page : {L"Speaker", L"HeadPhone", L"Headphone", L"MicIn", L"LineIn", L"SPDIFOut", L"SPDIFIn",
                                L"SPDIFInRCA", L"HDMI", L"StereoMix", L"Headset", L"DesktopSpeaker", L"FrontHeadPhone",
                                L"FrontMic"}) {
        keys.insert(std::wstring(L"ml_") + page + L"Vol_VoldB_Range_Error");
    }
    const std::map<std::wstring, std::wstring> english = LoadLanguage(L"en-US");
    for (const std::wstring& k : keys) {
        EXPECT_EQ(english.count(k), 1u) << "en-US lacks " << Narrow(k);
    }
    // These must be absent from the dictionary. Message_Text and Message_Title are also control
    // names in the message box document.
    for (const wchar_t* reserved : {L"Message_Text", L"Message_Title", L"Message_Type"}) {
        EXPECT_EQ(english.count(reserved), 0u) << Narrow(reserved);
    }
    // The speaker's range message must keep the placeholder for its first value; F2 means two
    // decimals, so 3.5 reads 3.50. A missing key makes at() throw, which fails the test as well.
    EXPECT_NE(english.at(L"ml_SpeakerVol_VoldB_Range_Error").find(L"{0:F2}"), std::wstring::npos);
}

// Reads each common.xaml alone with a new reader, so a text missing there can't be supplied by
// another culture. The file must hold the four fixed keys and one key for each of the 18 cultures,
// its own included, such as da-DK: 22 keys in each of 18 files.
TEST(LanguageDictionaries, EveryCultureNamesItselfAllCulturesAndTheMainTitles) {
    for (const wchar_t* code : kCodes) {
        DictionaryReader reader;
        IProfileParser* parser = CreateProfileParser(&reader);
        const std::wstring path = InstallFolder() + L"lang\\" + code + L"\\common.xaml";
        EXPECT_TRUE(parser->Load(path.c_str())) << Narrow(code) << ": " << Narrow(reader.error);
        parser->Release();
        for (const wchar_t* key : {L"LanguageName", L"LanguageDescription", L"ml_Main_Title", L"ml_Main_Info"}) {
            EXPECT_EQ(reader.texts.count(key), 1u) << Narrow(code) << " lacks " << Narrow(key);
        }
        for (const wchar_t* other : kCodes) {
            EXPECT_EQ(reader.texts.count(other), 1u) << Narrow(code) << " lacks the name of " << Narrow(other);
        }
    }
}

// The texts of one culture alone: its own files, common.xaml first, nothing of the others.
std::map<std::wstring, std::wstring> LoadCultureAlone(const std::wstring& code, std::wstring& error) {
    // Unlike LoadLanguage this reads no other culture, which is what makes a missing translation
    // visible. common.xaml is left out of the loop because a second reading could put its texts
    // back over those of the folder's other files. The caller's error is overwritten with the last
    // message of these loads.
    DictionaryReader reader;
    IProfileParser* parser = CreateProfileParser(&reader);
    const std::wstring folder = InstallFolder() + L"lang\\" + code + L"\\";
    parser->Load((folder + L"common.xaml").c_str());
    for (const std::wstring& name : FilesIn(folder, L"*.xaml")) {
        if (name != L"common.xaml") {
            parser->Load((folder + name).c_str());
        }
    }
    parser->Release();
    error = reader.error;
    return reader.texts;
}

// The "{n...}" placeholders of a text, in order.
std::vector<std::wstring> Placeholders(const std::wstring& text) {
    // Takes the text from each opening brace to the next closing one, so {0:F2} is kept with its
    // format. An opening brace that is never closed ends the search.
    std::vector<std::wstring> out;
    for (size_t open = text.find(L'{'); open != std::wstring::npos; open = text.find(L'{', open + 1)) {
        const size_t close = text.find(L'}', open);
        if (close == std::wstring::npos) {
            break;
        }
        out.push_back(text.substr(open, close - open + 1));
    }
    // Sorted because a translation may change the word order: "{1} of {0}" and "{0}: {1}" give the
    // same list. Counts still matter, so using {0} twice differs from using it once.
    std::sort(out.begin(), out.end());
    return out;
}

// English texts that stay English in every language: product, effect and technology names,
// connector abbreviations and the music styles of the equaliser presets.
const std::set<std::wstring> kSameEverywhere = {
    L"Telvo Audio Center", L"DTS Neo:PC", L"DTS Surround Sensation", L"DTS Interactive", L"Glintar",
    L"HDMI", L"ENC", L"GX", L"RCA", L"OK", L"HP",
    L"Dance", L"Rap", L"Metal", L"Jazz", L"Rock", L"Soft rock", L"Live"};

// Words that a language writes as English does: loan words and international terms.
const std::map<std::wstring, std::set<std::wstring>>& SameInLanguage() {
    // Allowances go by culture and English text, not by key: Stereo under de-DE covers each key
    // whose English text is Stereo. A culture without a row, such as ja-JP or ru-RU, gets nothing
    // beyond the common set above.
    static const std::map<std::wstring, std::set<std::wstring>> table = {
        {L"da-DK", {L"Karaoke", L"Surround", L"Subwoofer", L"Stereo", L"Test", L"Equalizer", L"Headset",
                    L"Version", L"Smart Vol", L"Side", L"Arena", L"Auditorium", L"Hangar", L"Monster"}},
        {L"de-DE", {L"Karaoke", L"Surround", L"Subwoofer", L"Stereo", L"Test", L"Equalizer", L"Headset",
                    L"Version", L"Smart Vol", L"Details", L"Information", L"Website", L"Transparent",
                    L"Bass", L"Arena", L"Hangar", L"Monster"}},
        {L"es-ES", {L"Karaoke", L"Subwoofer", L"No", L"Error", L"Manual", L"Hangar"}},
        {L"fr-FR", {L"Surround", L"Test", L"Volume", L"Version", L"Transparent", L"Module", L"Date",
                    L"Microphone", L"Opaque", L"Centre", L"Auditorium", L"Hangar",
                    L"Mode", L"Dimension"}},
        {L"id-ID", {L"Karaoke", L"Surround", L"Subwoofer", L"Stereo", L"Equalizer", L"Headset", L"Volume",
                    L"Skin", L"Legal", L"Line in", L"Stereo mix", L"Bass", L"Game", L"Treble", L"Level 1", L"Level 2", L"Level 3",
                    L"Level 4", L"Level 5", L"Level 6", L"Level 7", L"Level 8", L"Manual", L"Arena", L"Auditorium",
                    L"Monster", L"Mode", L"IN", L"OUT", L"Reset"}},
        {L"it-IT", {L"Karaoke", L"Surround", L"Subwoofer", L"Stereo", L"Volume", L"No", L"IN", L"OUT",
                    L"Arena", L"Auditorium", L"Hangar"}},
        {L"nl-NL", {L"Karaoke", L"Surround", L"Subwoofer", L"Stereo", L"Test", L"Equalizer", L"Headset",
                    L"Volume", L"IN", L"Details", L"Website", L"Module", L"Skin", L"Game", L"Arena",
                    L"Hangar", L"Monster", L"Man"}},
        {L"pt-PT", {L"Karaoke", L"Surround", L"Subwoofer", L"Volume", L"Manual", L"Arena", L"Hangar"}},
        {L"sv-SE", {L"Karaoke", L"Surround", L"Subwoofer", L"Stereo", L"Test", L"Equalizer", L"Headset",
                    L"Version", L"IN", L"Information", L"Arena", L"Hangar", L"Monster", L"Man"}},
        {L"tr-TR", {L"Karaoke", L"Surround", L"Subwoofer", L"Stereo", L"Test", L"5.1 surround",
                    L"7.1 surround", L"Arena", L"Hangar"}},
    };
    return table;
}

// Compares each culture's own files with the English ones, key by key: the key must exist, its
// placeholders must agree, and the text must differ unless an exception applies. Keys that only
// the other culture has aren't looked at.
TEST(LanguageDictionaries, EveryCultureTranslatesEveryEnglishKeyWithItsPlaceholders) {
    std::wstring error;
    const std::map<std::wstring, std::wstring> english = LoadCultureAlone(L"en-US", error);
    // With few or no English keys the loops below would pass without checking anything, so more
    // than 300 are required first.
    ASSERT_GT(english.size(), 300u) << Narrow(error);
    for (const wchar_t* code : kCodes) {
        if (std::wstring(code) == L"en-US") {
            continue;
        }
        const std::map<std::wstring, std::wstring> texts = LoadCultureAlone(code, error);
        EXPECT_TRUE(error.empty()) << Narrow(code) << ": " << Narrow(error);
        // May be end, for a culture without a row; the condition below tests for that before it
        // reads the set.
        const auto allowed = SameInLanguage().find(code);
        for (const auto& [key, value] : english) {
            const auto found = texts.find(key);
            if (found == texts.end()) {
                ADD_FAILURE() << Narrow(code) << " lacks " << Narrow(key);
                continue;
            }
            EXPECT_EQ(Placeholders(found->second), Placeholders(value)) << Narrow(code) << " " << Narrow(key);
            // The culture names are the same in every dictionary by design.
            const bool cultureName = key == L"LanguageName" || key == L"LanguageDescription" ||
                                     std::find_if(std::begin(kCodes), std::end(kCodes), [&](const wchar_t* c) {
                                         return key == c;
                                     }) != std::end(kCodes);
            if (!cultureName && found->second == value && kSameEverywhere.count(value) == 0 &&
                (allowed == SameInLanguage().end() || allowed->second.count(value) == 0)) {
                ADD_FAILURE() << Narrow(code) << " leaves " << Narrow(key) << " in English: " << Narrow(value);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Images, sounds, icons, cursors and data files.

TEST(SkinImages, EveryRenderedImageDecodesWithAnAlphaChannelAndTransparentParts) {
    // The list decides what is checked, not the folder: a picture that the list doesn't name is
    // left out, and a listed one that is missing fails.
    std::ifstream list(Narrow(WindowsPath(TAC_ASSET_SOURCES) + L"\\images.txt"));
    ASSERT_TRUE(list.good());
    int images = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The file name is the line up to its first blank, so "a.png 20 20" gives a.png. Without a
        // blank find returns npos and substr takes the whole line.
        const std::string name = line.substr(0, line.find(' '));
        const std::wstring png(name.begin(), name.end());
        const std::wstring path = SkinFolder() + L"images\\" + png;
        Gdiplus::Bitmap bitmap(path.c_str());
        ASSERT_EQ(bitmap.GetLastStatus(), Gdiplus::Ok) << Narrow(png);
        EXPECT_TRUE(Gdiplus::IsAlphaPixelFormat(bitmap.GetPixelFormat())) << Narrow(png);
        // An alpha format alone isn't enough, since a file can have the channel and still be
        // opaque throughout. The loops look for one pixel with alpha below 255 and stop at the
        // first, which saves time because GetPixel is slow.
        bool transparent = false;
        for (UINT y = 0; y < bitmap.GetHeight() && !transparent; ++y) {
            for (UINT x = 0; x < bitmap.GetWidth() && !transparent; ++x) {
                Gdiplus::Color colour;
                bitmap.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &colour);
                transparent = colour.GetA() < 255;
            }
        }
        EXPECT_TRUE(transparent) << Narrow(png) << " lost the transparency of its drawing";
        ++images;
    }
    // A list that had lost its lines would otherwise pass with nothing checked.
    EXPECT_GT(images, 100);
}

TEST(Sounds, EveryTestSoundIsADistinctWaveTheStandInAccepts) {
    // Holds the sound data read so far. Inserting data that is already there reports false, so a
    // copy under another name fails; the format isn't part of the comparison.
    std::set<std::vector<uint8_t>> seen;
    for (const wchar_t* name :
         {L"L-Front.wav", L"R-Front.wav", L"L-BackSurround.wav", L"R-BackSurround.wav", L"Center.wav", L"Subwoofer.wav",
          L"L-Surround.wav", L"R-Surround.wav", L"Sonqel\\normal.wav", L"Sonqel\\cartoon.wav", L"Sonqel\\female.wav",
          L"Sonqel\\male.wav", L"Sonqel\\monster.wav", L"Vol\\Tone_2.wav", L"Vol\\Mode1.wav", L"Vol\\Mode2.wav",
          L"Vol\\Mode3.wav", L"Vol\\Mode4.wav"}) {
        pemblor::WaveFile wave;
        std::wstring error;
        ASSERT_TRUE(pemblor::ReadWaveFile(InstallFolder() + L"sound\\" + name, wave, error))
            << Narrow(name) << ": " << Narrow(error);
        WAVEFORMATEX format;
        std::memcpy(&format, wave.format.data(), sizeof format);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM) << Narrow(name);
        // The lower limit is a quarter of a second, so an empty or nearly empty wave fails.
        EXPECT_GE(wave.LengthMs(), 250u) << Narrow(name);
        EXPECT_TRUE(seen.insert(wave.data).second) << Narrow(name) << " repeats another file";
    }
}

// The cursor image that the program's resources hold for a cursor id: hot spot, then a DIB.
std::vector<BYTE> CursorResource(HINSTANCE module, int id) {
    // Cursors are stored in two levels: the group lists the images, and the one chosen for 32 x 32
    // monochrome is a resource of its own. If either is missing the vector is empty, which fails
    // the caller's size check. The locked memory belongs to the loaded module, so nothing is freed
    // here.
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(12)); // RT_GROUP_CURSOR
    if (group == nullptr) {
        return {};
    }
    auto* dir = static_cast<BYTE*>(::LockResource(::LoadResource(module, group)));
    const int image = ::LookupIconIdFromDirectoryEx(dir, FALSE, 32, 32, LR_MONOCHROME);
    HRSRC one = ::FindResourceW(module, MAKEINTRESOURCEW(image), MAKEINTRESOURCEW(1)); // RT_CURSOR
    if (one == nullptr) {
        return {};
    }
    auto* bytes = static_cast<BYTE*>(::LockResource(::LoadResource(module, one)));
    return std::vector<BYTE>(bytes, bytes + ::SizeofResource(module, one));
}

TEST(ProgramResources, TheIconAndTheCursorsCarryTheirHotSpotsAndLooks) {
    // Null means the running executable, so the test program itself must be linked with these
    // resources.
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    EXPECT_NE(::LoadIconW(module, MAKEINTRESOURCEW(128)), nullptr);
    // Loaded from a file and not shared, so unlike the icon above it has to be destroyed. With
    // sizes of 0 the image keeps the size it has in the file.
    HANDLE tray = ::LoadImageW(nullptr, (SkinFolder() + L"Main\\SystemTray.ico").c_str(), IMAGE_ICON, 0, 0,
                               LR_LOADFROMFILE);
    EXPECT_NE(tray, nullptr);
    if (tray != nullptr) {
        ::DestroyIcon(static_cast<HICON>(tray));
    }
    // The expected hot spot in pixels from the top left, and whether the cursor draws nothing: 129
    // has its spot at 8, 23 and is visible, 301 at 16, 9 and is not.
    const struct {
        int id;
        DWORD x, y;
        bool invisible;
    } cursors[] = {{129, 8, 23, false}, {301, 16, 9, true}};
    for (const auto& c : cursors) {
        HCURSOR cursor = ::LoadCursorW(module, MAKEINTRESOURCEW(c.id));
        ASSERT_NE(cursor, nullptr) << c.id;
        // GetIconInfo makes new bitmaps that the caller must delete. A monochrome cursor has no
        // colour bitmap, so that handle may be null.
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(cursor, &info)) << c.id;
        EXPECT_EQ(info.xHotspot, c.x) << c.id;
        EXPECT_EQ(info.yHotspot, c.y) << c.id;
        ::DeleteObject(info.hbmMask);
        if (info.hbmColor != nullptr) {
            ::DeleteObject(info.hbmColor);
        }
        // The stored image: a 32 x 32 monochrome DIB (colour and mask halves) after the hot spot.
        const std::vector<BYTE> raw = CursorResource(module, c.id);
        // 4 bytes of hot spot, a 40-byte header and two 4-byte colours make 52. A row of 32 pixels
        // at one bit takes 4 bytes, so each half has 128 and the whole resource must have 308.
        const size_t header = 4 + sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD), half = 32 * 4;
        ASSERT_EQ(raw.size(), header + 2 * half) << c.id;
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, raw.data() + 4, sizeof bih);
        EXPECT_EQ(bih.biWidth, 32);
        // Twice the visible height, because the header counts the colour and mask rows together.
        EXPECT_EQ(bih.biHeight, 64);
        EXPECT_EQ(bih.biBitCount, 1) << c.id;
        // Invisible: every colour bit clear and every mask bit set.
        bool invisible = true;
        for (size_t i = header; i < raw.size(); ++i) {
            // Bytes 52 to 179 are the colour half and 180 to 307 the mask half. A set mask bit
            // with a clear colour bit leaves the screen pixel as it was.
            invisible = invisible && raw[i] == (i < header + half ? 0x00 : 0xFF);
        }
        EXPECT_EQ(invisible, c.invisible) << c.id;
    }
}

TEST(DataFiles, InformationInfoListsModulesInTheFormTheDialogReads) {
    std::ifstream file(Narrow(InstallFolder() + L"Information.info"), std::ios::binary);
    ASSERT_TRUE(file.good());
    int modules = 0;
    for (std::string line; std::getline(file, line);) {
        // Applies to each line, also to those without a module. The newline is already taken off,
        // but in binary mode a carriage return still counts.
        EXPECT_LE(line.size(), 255u);
        const size_t name = line.find("<Module Name=\"");
        if (name == std::string::npos) {
            continue;
        }
        // 14 is the length of the text just found, so this search starts at the first character of
        // the value. A part that isn't found gives npos, and a search starting there gives npos
        // again, so one missing attribute fails the line. Each search starts from the one before,
        // which makes the order Name, Version, ModifiedDate part of the form.
        const size_t nameEnd = line.find('"', name + 14);
        const size_t version = line.find("Version=\"", nameEnd);
        const size_t date = line.find("ModifiedDate=\"", version);
        EXPECT_TRUE(nameEnd != std::string::npos && version != std::string::npos && date != std::string::npos &&
                    line.find('"', date + 14) != std::string::npos)
            << line;
        ++modules;
    }
    // Lines without a module were skipped above, so a file of other text alone fails here.
    EXPECT_GE(modules, 3);
}

} // namespace
