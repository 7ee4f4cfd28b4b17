#include "EffectDefaultsRoutines.h"

#include "EQHandler.h"
#include "QuibSurroundHeadPhoneHandler.h"
#include "QuibSurroundSpeakersHandler.h"
#include "SettingHandler.h"

#include "device/DriverInstance.h"

void RegisterEffectDefaultsRoutines() {
    RegisterEffectDefaultsRoutine(L"Setting", EffectDefaultsRow::AnyEndpoint, &CSettingHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"EQ", EffectDefaultsRow::AnyEndpoint, &CEQHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibSurroundHeadPhone", EffectDefaultsRow::AnyEndpoint,
                                  &CQuibSurroundHeadPhoneHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"QuibSurroundSpeakers", EffectDefaultsRow::AnyEndpoint,
                                  &CQuibSurroundSpeakersHandler::InitDefaults);
}
