/*
 * Formats debugger text and keeps it in one process-wide log that can be read back and cleared.
 * Both print entry points pass their arguments as a va_list to Print, which checks the IRQL rule,
 * formats into a stack buffer and appends the text under the log's mutex. Reading, clearing and
 * switching the echo take the same mutex.
 */
#include "dbg_print.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "kernel_internal.h"
#include "rtl_format.h"

namespace {

constexpr size_t kMaxOutput = 512;

struct DebugLog {
    std::mutex mutex;
    std::vector<std::string> texts;
    bool echo = false;
};

// Created on first use and never destroyed, so a print from a late static destructor still finds
// it.
DebugLog& Log() {
    static DebugLog& log = *new DebugLog;
    return log;
}

ULONG Print(PCSTR format, va_list args) {
    KIRQL irql = kmodel::detail::Me().irql;
    if (irql > PASSIVE_LEVEL && kmodel::HasWideConversion(format)) {
        kmodel::Violation(std::string("DbgPrint with a UTF-16 conversion at ") +
                          kmodel::detail::IrqlName(irql) + ": \"" + format + "\"");
    }
    char text[kMaxOutput];
    kmodel::FormatV(text, sizeof text, format, args);
    DebugLog& log = Log();
    // Held across the echo too, so standard error shows the texts in the order they were logged.
    std::lock_guard<std::mutex> guard(log.mutex);
    log.texts.emplace_back(text);
    if (log.echo) {
        std::fputs(text, stderr);
    }
    return STATUS_SUCCESS;
}

} // namespace

ULONG DbgPrint(PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    ULONG result = Print(Format, args);
    va_end(args);
    return result;
}

// There is no filtering: the component and level are ignored and the text is logged as by
// DbgPrint.
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
    (void)ComponentId;
    (void)Level;
    va_list args;
    va_start(args, Format);
    ULONG result = Print(Format, args);
    va_end(args);
    return result;
}

namespace kmodel {

void AssertionFailed(const char* expression, const char* file, int line) {
    Violation(std::string("assertion failed: ") + expression + " at " + file + ":" +
              std::to_string(line));
}

std::vector<std::string> DebugOutput() {
    DebugLog& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    return log.texts;
}

void ClearDebugOutput() {
    DebugLog& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    log.texts.clear();
}

void SetDebugEcho(bool echo) {
    DebugLog& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    log.echo = echo;
}

namespace detail {

// Drops the captured texts but leaves the echo setting as it is.
void ResetDebugControls() { ClearDebugOutput(); }

} // namespace detail
} // namespace kmodel
