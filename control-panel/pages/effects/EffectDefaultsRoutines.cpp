#include "EffectDefaultsRoutines.h"

#include "EQHandler.h"
#include "SettingHandler.h"

#include "device/DriverInstance.h"

void RegisterEffectDefaultsRoutines() {
    RegisterEffectDefaultsRoutine(L"Setting", EffectDefaultsRow::AnyEndpoint, &CSettingHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"EQ", EffectDefaultsRow::AnyEndpoint, &CEQHandler::InitDefaults);
}
