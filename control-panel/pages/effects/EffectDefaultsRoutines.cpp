#include "EffectDefaultsRoutines.h"

#include "EQHandler.h"
#include "VirtualHandler.h"
#include "SettingHandler.h"

#include "device/DriverInstance.h"

void RegisterEffectDefaultsRoutines() {
    RegisterEffectDefaultsRoutine(L"Setting", EffectDefaultsRow::AnyEndpoint, &CSettingHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"EQ", EffectDefaultsRow::AnyEndpoint, &CEQHandler::InitDefaults);
    RegisterEffectDefaultsRoutine(L"Virtual", EffectDefaultsRow::AnyEndpoint, &CVirtualHandler::InitDefaults);
}
