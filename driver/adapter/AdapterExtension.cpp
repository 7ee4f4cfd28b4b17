/*
 * Fills the prefix table in terminal-type order; moving a row gives the subdevices of two types
 * each other's names.
 */
#include "AdapterExtension.h"

const PCWSTR SubdeviceNamePrefixes[kSubdeviceNamePrefixCount] = {
    u"Stream",    u"SPK",     u"HP",           u"SPDIF",     u"HDMI",
    u"DisplayPort", u"Line",  u"Mic",          u"Aux",       u"CD",
    u"Video",     u"FMic",    u"Telephone",    u"HandSet",   u"HeadSet",
    u"Speakerphone", u"StereoMix", u"FHP", u"EchoSuppressingSpeakerphone", u"Rec",
};
