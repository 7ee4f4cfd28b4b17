// The input is the text of "\SystemRoot\TLV417HS.INI", imported into the registry of a device
// whose first hardware id is "USB\VID_1234&PID_5678&REV_0100".
#include "DriverIni.h"
#include "fuzz_support.h"

#include "audio_engine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

// Builds a fresh bus, driver and device stack for each input, runs one import on it, then tears it
// down and checks for leaks. Any setup, import or removal status but STATUS_SUCCESS aborts, so
// even malformed text must import with success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ResetPlatform();
    {
        // The inner block closes the stream, flushing the text before the import; truncation drops
        // the tail of a longer earlier input.
        std::ofstream file(fuzz::SystemRoot() + "/TLV417HS.INI", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    PDRIVER_OBJECT bus = kmodel::CreateDriverObject(u"\\Driver\\usbhub");
    PDRIVER_OBJECT driver = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
    PDEVICE_OBJECT pdo = kmodel::CreatePhysicalDevice(bus, kmodel::SampleUsbIdentity());
    if (PcInitializeAdapterDriver(driver, nullptr, fuzz::AddAdapterDevice) != STATUS_SUCCESS ||
        driver->DriverExtension->AddDevice(driver, pdo) != STATUS_SUCCESS) {
        std::abort();
    }
    PDEVICE_OBJECT fdo = pdo->AttachedDevice;
    if (ImportDriverIni(fdo) != STATUS_SUCCESS) {
        std::fprintf(stderr, "fuzz: the import failed although the reader was made\n");
        std::abort();
    }
    if (pcmodel::RemoveDevice(fdo) != STATUS_SUCCESS) {
        std::abort();
    }
    pcmodel::Reset();
    // The PDO goes only after the adapter device attached above it, and the driver objects last.
    IoDeleteDevice(pdo);
    kmodel::DeleteDriverObject(driver);
    kmodel::DeleteDriverObject(bus);
    fuzz::CheckPlatformClean();
    return 0;
}
