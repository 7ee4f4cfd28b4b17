// The private interface through which the adapter's hooks hand the requests on the ASIO device
// interface to the USB device object. Every operation's first argument is the file object.
#pragma once

#include "UsbAudioDevice.h"

struct IAsioPrivate : IUnknown {
    virtual NTSTATUS OpenAsioClient(PFILE_OBJECT fileObject) = 0;
    virtual NTSTATUS Reserved(PFILE_OBJECT fileObject) = 0;
    virtual NTSTATUS CloseAsioClient(PFILE_OBJECT fileObject) = 0;

protected:
    ~IAsioPrivate() = default;
};
typedef IAsioPrivate* PASIOPRIVATE;
