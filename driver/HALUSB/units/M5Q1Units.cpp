#include "M5Q1Units.h"

namespace {

// What the sink nodes of the outputs carry as their terminal information.
constexpr ULONG kOutputFeatureWord = 0x003E02A4;

} // namespace

NTSTATUS CM5Q1OutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    ULONG next = 0;
    return CreateListNodes(hal, kM5Q1UnitTag, kOutputFeatureWord, next);
}
