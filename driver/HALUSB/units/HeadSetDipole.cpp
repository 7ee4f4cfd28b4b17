/*
 * Reports the stored tail switch unchanged, tracing it as a signed number.
 */
#include "HeadSetDipole.h"

#include "ntddk.h"

ULONG CHeadSetDipoleWrap::GetEnableTail() const {
    DbgPrint("CHeadSetDipoleWrap m_bEnableTail = %d\n", static_cast<int>(m_bEnableTail));
    return m_bEnableTail;
}
