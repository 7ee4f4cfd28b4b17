/*
 * Gives the device layer one defaults routine per effect family, each paired with a text key and a
 * rule for which endpoints it applies to. No device is read or written here: only function
 * pointers are passed on, and a routine runs when the pass calls it with an endpoint type. No page
 * object has to exist for that, because the routines are static.
 */
#include "EffectDefaultsRoutines.h"

#include "EQHandler.h"
#include "QuibSurroundHeadPhoneHandler.h"
#include "QuibSurroundSpeakersHandler.h"
#include "KaraokeHandler.h"
#include "QuibLevelHandlers.h"
#include "MicSwitchHandlers.h"
#include "MicInBoostHandler.h"
#include "MicInKaraokeHandler.h"
#include "VirtualHandler.h"
#include "DTSSSHandler.h"
#include "DTSNeoPCHandler.h"
#include "SettingHandler.h"
#include "EMHandler.h"
#include "DorvexHandler.h"

#include "device/DriverInstance.h"

void RegisterEffectDefaultsRoutines() {
    RegisterEffectDefaultsRoutine(L"Setting", EffectDefaultsRow::AnyEndpoint, &CSettingHandler::InitDefaults);
    // One row serves every equaliser page: the endpoint subclasses inherit this static routine and
    // add only a handler name, so a row per subclass would register the same function again.
    RegisterEffectDefaultsRoutine(L"EQ", EffectDefaultsRow::AnyEndpoint, &CEQHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibSurroundHeadPhone", EffectDefaultsRow::AnyEndpoint,
                                  &CQuibSurroundHeadPhoneHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibSurroundSpeakers", EffectDefaultsRow::AnyEndpoint,
                                  &CQuibSurroundSpeakersHandler::InitDefaults);
    // The key Karaoke is registered twice. This row is limited to render endpoints, and the
    // microphone page's routine has its own call further down, so a change to the key or the
    // endpoint rule here has to be checked against that one.
    RegisterEffectDefaultsRoutine(L"Karaoke", EffectDefaultsRow::RenderOnly, &CKaraokeHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibSmartVolume", EffectDefaultsRow::AnyEndpoint, &CQuibSmartVolHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibDynamicBass", EffectDefaultsRow::AnyEndpoint, &CQuibDynamicBassHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibGlintar", EffectDefaultsRow::AnyEndpoint, &CQuibGlintarHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibVoiceClarity", EffectDefaultsRow::AnyEndpoint, &CQuibVoiceClarityHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"Virtual", EffectDefaultsRow::AnyEndpoint, &CVirtualHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"EM", EffectDefaultsRow::AnyEndpoint, &CEMHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"Dorvex", EffectDefaultsRow::AnyEndpoint, &CDorvexHandler::InitDefaults);
    // The microphone page's routines from here to Boost carry no endpoint restriction in their
    // rows, unlike Karaoke, so the row itself does not keep them to capture endpoints.
    RegisterEffectDefaultsRoutine(L"BeamForming", EffectDefaultsRow::AnyEndpoint, &CMicInBeamFormingHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"AEC", EffectDefaultsRow::AnyEndpoint, &CMicInAECHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"ENC", EffectDefaultsRow::AnyEndpoint, &CMicInENCHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"NoiseReduction", EffectDefaultsRow::AnyEndpoint,
                                  &CMicInNoiseReductionHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"Boost", EffectDefaultsRow::AnyEndpoint, &CMicInBoostHandler::InitDefaults);
    RegisterEffectDefaultsMicRoutine(L"Karaoke", &CMicInKaraokeHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"DTSSS", EffectDefaultsRow::AnyEndpoint, &CDTSSSHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"DTSNeoPC", EffectDefaultsRow::AnyEndpoint, &CSpeakerDTSNeoPCHandler::InitDefaults);
}
