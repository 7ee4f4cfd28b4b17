// The request table of the ASIO interface: each code's size rule, the method it calls and the
// bytes it answers. A request that fails its size rule completes with success and no data.
#include "AsioPrivate.h"

namespace {

ULONG FirstWord(PVOID buffer) {
    return *static_cast<const ULONG*>(buffer);
}

} // namespace

NTSTATUS ServeAsioRequest(PASIOPRIVATE asio, PIRP irp, PIO_STACK_LOCATION stack) {
    PAGED_CODE();
    PFILE_OBJECT file = stack->FileObject;
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    // A buffered request's system buffer holds the larger of the two lengths.
    const bool inOk = buffer != nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    // The bytes the method wrote, answered only when it succeeded.
    ULONG_PTR written = 0;
    ULONG length = out;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_DVASIO_0x800:
        status = asio->GetDriverName(file, out != 0 ? buffer : nullptr, &length);
        written = length;
        break;
    case IOCTL_DVASIO_0x801:
        status = asio->GetChannels(file, out != 0 ? buffer : nullptr, out);
        written = 4 * sizeof(ULONG);
        break;
    case IOCTL_DVASIO_0x802:
        // The channel and direction asked for are the input's.
        if (in < sizeof(AsioChannelInfo) || !inOk) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        status = asio->GetChannelInfo(file, out != 0 ? buffer : nullptr, out);
        written = sizeof(AsioChannelInfo);
        break;
    case IOCTL_DVASIO_0x803:
        status = asio->GetSampleTypes(file, out != 0 ? buffer : nullptr, &length);
        written = length;
        break;
    case IOCTL_DVASIO_0x804:
        status = asio->GetLatencyTable(file, out != 0 ? buffer : nullptr, &length);
        written = length;
        break;
    case IOCTL_DVASIO_0x805:
        if (in == 4 && inOk) {
            status = asio->SetNotifyEvent(file, buffer);
        }
        break;
    case IOCTL_DVASIO_0x806:
        if (out == 0) {
            status = STATUS_BUFFER_OVERFLOW;
            written = sizeof(ULONG);
        } else if (out < sizeof(ULONG) || buffer == nullptr) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            status = asio->GetOwnedFlag(file, buffer);
            written = sizeof(ULONG);
        }
        break;
    case IOCTL_DVASIO_0x807:
        if (in >= 4 && inOk) {
            status = asio->SetSampleType(file, FirstWord(buffer));
        }
        break;
    case IOCTL_DVASIO_0x808:
        if (in >= 4 && inOk) {
            status = asio->SetLatency(file, FirstWord(buffer));
            if (NT_SUCCESS(status) && out >= 8) {
                status = asio->GetLatencies(file, buffer);
                written = 2 * sizeof(ULONG);
            }
        }
        break;
    case IOCTL_DVASIO_0x809:
        if (out >= 8 && buffer != nullptr) {
            status = asio->GetLatencies(file, buffer);
            written = 2 * sizeof(ULONG);
        }
        break;
    case IOCTL_DVASIO_0x80A:
        if (out >= 4 && buffer != nullptr) {
            status = asio->GetSampleRate(file, buffer);
            written = sizeof(ULONG);
        }
        break;
    case IOCTL_DVASIO_0x80B:
        if (in >= 4 && inOk) {
            status = asio->CanSampleRate(file, buffer);
        }
        break;
    case IOCTL_DVASIO_0x80C:
        if (in >= 4 && inOk) {
            status = asio->SetSampleRate(file, buffer);
        }
        break;
    case IOCTL_DVASIO_0x80D:
        if (out >= 16 && buffer != nullptr) {
            status = asio->GetBufferSize(file, buffer);
            written = 4 * sizeof(ULONG);
        }
        break;
    case IOCTL_DVASIO_0x80E:
        if (in > 0 && inOk) {
            status = asio->CreateBuffers(file, buffer, buffer, &length, in);
            written = length;
        }
        break;
    case IOCTL_DVASIO_0x80F:
        status = asio->DisposeBuffers(file);
        break;
    case IOCTL_DVASIO_0x810:
        if (in == 4 && inOk) {
            status = asio->StartStreaming(file, buffer);
        }
        break;
    case IOCTL_DVASIO_0x811:
        if (in == 0 || buffer == nullptr) {
            status = asio->StopStreaming(file, irp);
        }
        break;
    case IOCTL_DVASIO_0x813:
        if (in == 0 || buffer == nullptr) {
            status = asio->ReleaseNotifyEvent(file);
        }
        break;
    case IOCTL_DVASIO_0x814:
        if (in >= 4 && inOk) {
            asio->CanMode(file, buffer);
            status = asio->SetMode(file, buffer);
        }
        break;
    case IOCTL_DVASIO_0x815:
        if (in >= 4 && inOk) {
            status = asio->SetMode(file, buffer);
        }
        break;
    case IOCTL_DVASIO_0x816:
        if (out >= 4 && buffer != nullptr) {
            status = asio->GetMode(file, buffer);
            written = sizeof(ULONG);
        }
        break;
    default:
        status = STATUS_NOT_SUPPORTED;
        break;
    }
    // The I/O manager copies Information bytes back into the caller's output buffer without a
    // bound: with one, only what was written goes, and an answer longer than the buffer is
    // refused. Without one nothing is copied, and a size query answers the length it needs.
    ULONG_PTR information = 0;
    if (out != 0) {
        if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
            if (written <= out) {
                information = written;
            } else {
                status = STATUS_BUFFER_TOO_SMALL;
            }
        }
    } else if (status == STATUS_BUFFER_OVERFLOW) {
        information = written;
    }
    if (status != STATUS_PENDING) {
        irp->IoStatus.Information = information;
    }
    return status;
}
