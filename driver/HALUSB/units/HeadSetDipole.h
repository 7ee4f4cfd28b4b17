// The parameter object of the headset dipole effect: two parameter sets (selector and family flag)
// of which the mode picks one, the tail switch and the channel count of the last format. It holds
// and reports parameters only; no audio passes through it. Its owner serialises all calls.
#pragma once

#include "PoolAlloc.h"
#include "WaveFormat.h"
#include "nt_types.h"

class CHeadSetDipoleWrap : public CPoolObject {
public:
    CHeadSetDipoleWrap() = default;
    virtual ~CHeadSetDipoleWrap() = default;

    void SetFormat(const WAVEFORMATEX* format) {
        if (format != nullptr) {
            m_ulChannels = format->nChannels;
        }
    }
    void SetMode(ULONG mode) { m_ulMode = mode; }
    void SetEnableTail(ULONG enable) { m_bEnableTail = enable; }
    void SetSelector0(ULONG selector) { m_ulSelector0 = selector; }
    void SetSelector1(ULONG selector) { m_ulSelector1 = selector; }
    void SetFamily0(ULONG family) { m_ulFamily0 = family; }
    void SetFamily1(ULONG family) { m_ulFamily1 = family; }

    ULONG GetMode() const { return m_ulMode; }
    ULONG GetSelector0() const { return m_ulSelector0; }
    ULONG GetSelector1() const { return m_ulSelector1; }
    ULONG GetFamily0() const { return m_ulFamily0; }
    ULONG GetFamily1() const { return m_ulFamily1; }
    // Writes one debug line with the value.
    ULONG GetEnableTail() const;
    ULONG ChannelCount() const { return m_ulChannels; }

    // The selector of the active parameter set.
    ULONG CurrentSelector() const { return m_ulMode == 1 ? m_ulSelector1 : m_ulSelector0; }
    void SetCurrentSelector(ULONG selector) {
        if (m_ulMode == 1) {
            m_ulSelector1 = selector;
        } else {
            m_ulSelector0 = selector;
        }
    }
    // Both family flags at once.
    void SetFamilies(ULONG family) {
        m_ulFamily0 = family;
        m_ulFamily1 = family;
    }

private:
    ULONG m_ulMode = 0;
    ULONG m_bEnableTail = 1;
    ULONG m_ulSelector1 = 1;
    ULONG m_ulSelector0 = 1;
    ULONG m_ulFamily1 = 0;
    ULONG m_ulFamily0 = 0;
    ULONG m_ulChannels = 8;
};
