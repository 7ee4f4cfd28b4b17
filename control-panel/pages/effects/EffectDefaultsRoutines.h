// The pages' defaults routines handed to the device layer's effect-defaults pass. Called once at
// start, before the first pass; every page family with a routine adds its line here.
#pragma once

void RegisterEffectDefaultsRoutines();
