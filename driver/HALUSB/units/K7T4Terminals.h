// The K7T4 chips' UAC 2.0 output terminals: speaker, headphone and communication-speaker jacks
// whose one pin code the builder gives. The K7T4 chip shows its headphones as speakers (pin type
// 1); the K7T4Alt chip as headphones.
#pragma once

#include "Uac20Units.h"

class CK7T4OutputTerminalBase : public CUAC20JackOutputTerminal {
public:
    using CUAC20JackOutputTerminal::CUAC20JackOutputTerminal;

    // Appends the code to the pin code list, then the output terminal's InitFromDescriptor.
    NTSTATUS InitWithTerminalCode(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal, ULONG code);
};

class CK7T4OutputTerminalB : public CK7T4OutputTerminalBase {
public:
    using CK7T4OutputTerminalBase::CK7T4OutputTerminalBase;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};

class CK7T4AltOutputTerminalB : public CK7T4OutputTerminalBase {
public:
    using CK7T4OutputTerminalBase::CK7T4OutputTerminalBase;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};
