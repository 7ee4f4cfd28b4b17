// The four level-effect pages of the Quib effects: Glintar (treble enhancement), dynamic bass,
// smart volume (with its mode) and voice clarity. One class each serves every endpoint type's
// page; each gives its tables to the level-effect pattern and owns its defaults routine.
#pragma once

#include "LevelEffectPage.h"

#include <cstdint>

class IQuibGlintarHandler {
public:
    virtual uint32_t SetEnable(uint32_t enable) = 0;
    virtual uint32_t SetLevel(int32_t level) = 0;

protected:
    ~IQuibGlintarHandler() = default;
};

class CQuibGlintarHandler : public CLevelEffectHandler, public IQuibGlintarHandler {
public:
    CQuibGlintarHandler();
    static const LevelEffectSpec kSpec;
    static void InitDefaults(uint32_t endpointType);

    uint32_t SetEnable(uint32_t enable) override { return CLevelEffectHandler::SetEnable(enable); }
    uint32_t SetLevel(int32_t level) override { return SetLevelAt(0, level); }
};

class IQuibDynamicBassHandler {
public:
    virtual uint32_t SetEnable(uint32_t enable) = 0;
    virtual uint32_t Reserved() = 0;
    virtual uint32_t SetLevel(int32_t level) = 0;
    virtual uint32_t SetCutOffFrequency(int32_t frequency) = 0;

protected:
    ~IQuibDynamicBassHandler() = default;
};

class CQuibDynamicBassHandler : public CLevelEffectHandler, public IQuibDynamicBassHandler {
public:
    CQuibDynamicBassHandler();
    static const LevelEffectSpec kSpec;
    // The missing levels and the switch, then the mode 1 on every pass.
    static void InitDefaults(uint32_t endpointType);

    // The switch; switching on also writes the mode 1, whether or not the switch was taken.
    uint32_t SetEnable(uint32_t enable) override;
    uint32_t Reserved() override { return 0; }
    uint32_t SetLevel(int32_t level) override { return SetLevelAt(0, level); }
    uint32_t SetCutOffFrequency(int32_t frequency) override { return SetLevelAt(1, frequency); }
};

class IQuibSmartVolHandler {
public:
    virtual uint32_t SetEnable(uint32_t enable) = 0;
    // Writes the mode; 1 when written. The page shows the device's mode at its next refresh.
    virtual uint32_t SetMode(int32_t index) = 0;
    virtual uint32_t SetLevel(int32_t level) = 0;

protected:
    ~IQuibSmartVolHandler() = default;
};

class CQuibSmartVolHandler : public CLevelEffectHandler, public IQuibSmartVolHandler {
public:
    CQuibSmartVolHandler();
    static const LevelEffectSpec kSpec;
    static void InitDefaults(uint32_t endpointType);

    void OnComboSelChanged(const std::wstring& name, int nIndex) override;

    uint32_t SetEnable(uint32_t enable) override { return CLevelEffectHandler::SetEnable(enable); }
    uint32_t SetMode(int32_t index) override;
    uint32_t SetLevel(int32_t level) override { return SetLevelAt(0, level); }

    // The "Mode" item shown: 0 for the device's mode 0, 1 for any other.
    uint32_t GetModeChoice() const { return m_nModeChoice; }

protected:
    void RefreshMore() override;

private:
    uint32_t m_nModeChoice = 0;
};

class IQuibVoiceClarityHandler {
public:
    virtual uint32_t SetEnable(uint32_t enable) = 0;
    virtual uint32_t SetLevel(int32_t level) = 0;
    virtual uint32_t SetNoiseSuppressionLevel(int32_t level) = 0;

protected:
    ~IQuibVoiceClarityHandler() = default;
};

class CQuibVoiceClarityHandler : public CLevelEffectHandler, public IQuibVoiceClarityHandler {
public:
    CQuibVoiceClarityHandler();
    static const LevelEffectSpec kSpec;
    static void InitDefaults(uint32_t endpointType);

    uint32_t SetEnable(uint32_t enable) override { return CLevelEffectHandler::SetEnable(enable); }
    uint32_t SetLevel(int32_t level) override { return SetLevelAt(0, level); }
    uint32_t SetNoiseSuppressionLevel(int32_t level) override { return SetLevelAt(1, level); }
};
