// The USBD library calls that walk configuration descriptors.
#include <cstring>

#include "usb.h"

namespace {

constexpr ULONG kUsbdTag = 0x64627355; // "Usbd"

// The buffer behind cfg must really hold wTotalLength bytes, because the walk reads anywhere below
// this one-past-the-end address.
PUCHAR DescriptorEnd(PUSB_CONFIGURATION_DESCRIPTOR cfg) {
    return reinterpret_cast<PUCHAR>(cfg) + cfg->wTotalLength;
}

// The next descriptor after p, or null at the end or on a malformed length.
PUCHAR NextDescriptor(PUCHAR p, PUCHAR end) {
    // The order matters: p[0] is read only once two bytes are known to fit. A length below 2 would
    // not cover its own length and type bytes, and 0 would keep the walk on the same spot forever.
    // A descriptor that ends exactly at end yields end itself, which stops the caller's p + 2 <=
    // end loop.
    if (p + 2 > end || p[0] < 2 || p + p[0] > end) {
        return nullptr;
    }
    return p + p[0];
}

bool Matches(LONG wanted, UCHAR value) {
    return wanted == -1 || wanted == value;
}

} // namespace

// Returns the first interface descriptor that meets all five criteria, where -1 accepts any value.
// The result points into the caller's buffer. StartPosition is itself examined, so a caller
// looking for further matches must start past the previous result.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol) {
    if (ConfigurationDescriptor == nullptr) {
        return nullptr;
    }
    PUCHAR end = DescriptorEnd(ConfigurationDescriptor);
    PUCHAR p = StartPosition != nullptr ? static_cast<PUCHAR>(StartPosition)
                                        : reinterpret_cast<PUCHAR>(ConfigurationDescriptor);
    for (; p != nullptr && p + 2 <= end; p = NextDescriptor(p, end)) {
        // Descriptors of other types or too short for the structure are skipped, not treated as
        // the end; continue still advances through NextDescriptor.
        if (p[1] != USB_INTERFACE_DESCRIPTOR_TYPE || p[0] < sizeof(USB_INTERFACE_DESCRIPTOR) ||
            p + sizeof(USB_INTERFACE_DESCRIPTOR) > end) {
            continue;
        }
        auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(p);
        if (Matches(InterfaceNumber, d->bInterfaceNumber) && Matches(AlternateSetting, d->bAlternateSetting) &&
            Matches(InterfaceClass, d->bInterfaceClass) && Matches(InterfaceSubClass, d->bInterfaceSubClass) &&
            Matches(InterfaceProtocol, d->bInterfaceProtocol)) {
            return d;
        }
    }
    return nullptr;
}

// Works in two passes over a list ended by a null InterfaceDescriptor: one sums the size, the
// other fills the blocks. The caller owns the returned pool block.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    if (ConfigurationDescriptor == nullptr || InterfaceList == nullptr ||
        InterfaceList[0].InterfaceDescriptor == nullptr) {
        return nullptr;
    }
    // Counting starts at the offset of Interface, so the interface block embedded in the structure
    // is not counted twice.
    size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    for (auto* entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints == 0
                                            ? 1
                                            : entry->InterfaceDescriptor->bNumEndpoints);
    }
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
    if (urb == nullptr) {
        return nullptr;
    }
    std::memset(urb, 0, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto* block = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    for (auto* entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        PUSB_INTERFACE_DESCRIPTOR d = entry->InterfaceDescriptor;
        ULONG pipes = d->bNumEndpoints;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
        // This must be the same formula as in the sizing pass, since block advances by Length. An
        // interface without endpoints still takes room for the one pipe the structure declares,
        // while NumberOfPipes stays 0.
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes == 0 ? 1 : pipes));
        info->InterfaceNumber = d->bInterfaceNumber;
        info->AlternateSetting = d->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (ULONG i = 0; i < pipes; ++i) {
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        // The caller reads the results through this pointer into the URB, so it is valid only
        // while the URB is.
        entry->Interface = info;
        block += info->Length;
    }
    return urb;
}
