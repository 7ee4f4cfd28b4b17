// The topology builders of the chips with fixed pin type lists (J4N8, M5Q1, K7T4, W2F3, W2F5 and
// the M5Q2 family) and of the K9R2 chip: which unit class each descriptor becomes and with which
// initialisation, the render channel count the output terminals set, the stream classes and the
// render format they offer.
// The HALs call them from their CreateUsbUnit, NewStream and ShapeStreamFormat.
#pragma once

#include "HalUAC10.h"

class CUSBStreamBase;

enum class ChipUnitBuilder { M5Q1, M5Q1Alt, K7T4, K7T4Alt, W2F3, W2F5, M5Q2, M5Q2Alt, M5Q2Ext, K9R2, J4N8 };
enum class ChipStreamBuilder { W2F3, W2F5, M5Q2, K9R2 };

// The unit of one checked descriptor, made as the chip's builder makes it, with the caller's one
// reference. K9R2 makes its DSP-hosting unit for every feature unit and the generic class for the
// rest. renderChannels (W2F3 and the M5Q2 family; null for the others) becomes 2 or 8 after
// an output terminal that sets it, whether or not that terminal could be made. A W2F3 or W2F5
// output terminal of a type the chip lacks, and every processing, extension (UAC 1.0), effect or
// clock selector and multiplier unit (UAC 2.0): STATUS_UNSUCCESSFUL.
NTSTATUS CreateChipUsbUnit(ChipUnitBuilder builder, CHalUAC10* hal, const UCHAR* descriptor, CUACUnit** unit,
                           UCHAR controlInterface, PULONG renderChannels);

// The initialised stream of a streaming interface (the caller's one reference): the processing
// render stream for 8 render channels, the plain one for 2; W2F5 captures through its own stream.
// W2F3 renders with 5 ms per URB. K9R2 renders through its processing stream whatever the channel
// count (renderChannels is not read).
NTSTATUS NewChipStream(ChipStreamBuilder builder, CHalUAC10* hal, ULONG engineType, UCHAR interfaceNumber,
                       ULONG terminalNode, ULONG renderChannels, CUSBStreamBase** stream);

// A render format template of the chips: the render channel count in place of bNrChannels (its
// mask and block size follow); a sample size above 0 replaces the descriptor's.
void ShapeChipRenderFormat(ULONG renderChannels, ULONG sampleBits, WAVEFORMATEXTENSIBLE& format);
