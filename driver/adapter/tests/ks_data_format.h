// KS data formats as a client sends them to a pin, for the adapter's tests.
#pragma once

#include "ks.h"

#include <vector>

// wave wrapped in a KSDATAFORMAT_WAVEFORMATEXTENSIBLE, as bytes.
inline std::vector<BYTE> DataFormat(const WAVEFORMATEXTENSIBLE& wave) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
    f.DataFormat.FormatSize = sizeof(f);
    f.DataFormat.SampleSize = wave.Format.nBlockAlign;
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = wave.SubFormat;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatExt = wave;
    const auto* bytes = reinterpret_cast<const BYTE*>(&f);
    return {bytes, bytes + sizeof(f)};
}
