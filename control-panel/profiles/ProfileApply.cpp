// CPanelProfileHandler: the walk over a parsed profile, applying a stored profile to the device,
// collecting a stored profile's settings and matching them against the device.
#include "PanelProfileHandler.h"

#include "IMainHandler.h"
#include "UIMessages.h"

#include "device/DriverInstance.h"
#include "markup/XmlReader.h"
#include "profiles/ProfileFiles.h"
#include "skin/LayerWnd.h"
#include "skin/SkinDraw.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>

namespace {

// Two settings are the same when they are less than 0.03 apart at the six decimals a profile file
// stores: a device value read back as 0.53 is 0.03 from a stored 0.50 (in single precision it
// would fall just below).
bool IsSameSetting(float a, float b) {
    // Both values are widened to double before scaling, because a float holds only about seven
    // significant digits and its product with a million would already be rounded.
    const double da = a;
    const double db = b;
    // The bound keeps the scaled values below 1e15, well inside a long long; beyond that type's
    // range the result of llround is unspecified. The test is written as a negation so that NaN,
    // which fails both comparisons, takes this branch too.
    if (!(std::fabs(da) < 1e9 && std::fabs(db) < 1e9)) {
        return std::fabs(da - db) < 0.03; // false for a value that is no number
    }
    constexpr long long kTolerance = 30000; // 0.03 in millionths
    // Rounding each side first makes the limit exact: 0.53 against 0.50 gives 530000 - 500000 =
    // 30000, which is not below the tolerance and counts as different, while 0.52 gives 20000 and
    // counts as the same.
    return std::llabs(std::llround(da * 1e6) - std::llround(db * 1e6)) < kTolerance;
}

// A decimal integer: leading blanks and a sign, up to the first other character (0 without
// digits); out-of-range texts are clamped.
int32_t ParseIntegerValue(const std::wstring& text) {
    // Parsing in 64 bits keeps a value past the 32-bit range recognisable: "3000000000" comes back
    // as 2147483647. wcstoll itself stops at the 64-bit limits, so even longer digit strings end
    // in the same clamp.
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// A decimal float; false for a text that holds no finite number, which is never written.
bool ParseFloatValue(const std::wstring& text, float& value) {
    wchar_t* end = nullptr;
    value = std::wcstof(text.c_str(), &end);
    // An unmoved end pointer tells "abc" from a real "0". Texts such as "inf" or "nan" do convert,
    // so they need the finite test as well. Trailing characters are accepted ("0.5x" gives 0.5),
    // and value is overwritten even when the result is false.
    return end != text.c_str() && std::isfinite(value);
}

// A type that is not listed here counts as an output in ApplyProfileProperty, which then records
// it as a default-device type and picks the other role argument. A new input type therefore has to
// be added here.
bool IsCaptureType(uint32_t type) {
    switch (type) {
    case EndpointType::MicIn:
    case EndpointType::LineIn:
    case EndpointType::StereoMix:
    case EndpointType::DesktopMic:
    case EndpointType::SPDIFInRCA:
    case EndpointType::FrontMic:
    case EndpointType::SPDIFIn:
        return true;
    default:
        return false;
    }
}

// The driver is asked on each call and nothing is stored, so a changed default output takes effect
// at the next comparison or write.
uint32_t DefaultRenderType(IDriverInstance* pDriver) {
    return static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(pDriver->GetDefaultRenderTypeName()));
}

// The driver wants the address of a pointer to the buffer, hence the extra pValue. Callers take a
// result of 0 as success. With updateCache 1 the access layer's cache takes the value read;
// comparisons pass 0 so that they do not disturb the cached value FindChangedControl compares
// with.
int ReadInteger(IDriverInstance* pDriver, uint32_t type, const std::wstring& control, int32_t& value,
                int updateCache) {
    void* pValue = &value;
    return pDriver->GetControlByType(type, control, &pValue, ValueType::Int0, 0, nullptr, 0, 0, updateCache, 0);
}

int ReadFloat(IDriverInstance* pDriver, uint32_t type, const std::wstring& control, float& value, int updateCache) {
    void* pValue = &value;
    return pDriver->GetControlByType(type, control, &pValue, ValueType::Float, 0, nullptr, 0, 0, updateCache, 0);
}

} // namespace

void CPanelProfileHandler::BuildControlMap() {
    for (const ProfileControlRow& row : ProfileControlTable) {
        // emplace keeps the first row of a name that occurs more than once, such as
        // Enable_Channel_COPY_LFX. This agrees with FindControlRow, which also stops at the first
        // hit, so the value type and the flags of a control come from the same row.
        m_ControlMap.emplace(row.ControlName, row);
    }
}

uint32_t CPanelProfileHandler::GetControlValueType(const std::wstring& name) const {
    auto found = m_ControlMap.find(name);
    return found != m_ControlMap.end() ? found->second.ValueType : 0;
}

void CPanelProfileHandler::ClearEndpointFields() {
    m_strEndpointName.clear();
    m_strEndpointDataFlow.clear();
}

void CPanelProfileHandler::ClearPropertyFields() {
    for (std::wstring* pField : {&m_strPropName, &m_strPropValue, &m_strPropUIName, &m_strPropValueType,
                                 &m_strPropArgs, &m_strPropArgsType}) {
        pField->clear();
    }
}

void CPanelProfileHandler::SetEndpointField(const std::wstring& name, const std::wstring& value) {
    if (name == L"Name") {
        m_strEndpointName = value;
    } else if (name == L"DataFlow") {
        m_strEndpointDataFlow = value;
    }
}

void CPanelProfileHandler::SetPropertyField(const std::wstring& name, const std::wstring& value) {
    // Each attribute name is paired with the member that receives its text. Names outside this
    // list are ignored, so a further attribute in a profile does not disturb the walk.
    const std::pair<const wchar_t*, std::wstring*> fields[] = {
        {L"Name", &m_strPropName},         {L"Value", &m_strPropValue}, {L"UIName", &m_strPropUIName},
        {L"ValueType", &m_strPropValueType}, {L"Args", &m_strPropArgs},   {L"ArgsType", &m_strPropArgsType}};
    for (const auto& [field, pValue] : fields) {
        if (name == field) {
            *pValue = value;
            return;
        }
    }
}

uint32_t CPanelProfileHandler::CurrentEndpointType() const {
    for (const EndpointNameRow& row : ProfileEndpointTable) {
        // Name and data flow must both match exactly. The result 0 stands for "no known endpoint",
        // and both the applying and the collecting step skip a property on it.
        if (m_strEndpointName == row.Name && m_strEndpointDataFlow == row.DataFlow) {
            return row.Type;
        }
    }
    return 0;
}

// --- the walk --------------------------------------------------------------------------------

void CPanelProfileHandler::WalkProfileTree(IXmlObject* pNode, WalkMode mode, ProfileMatchContext* pContext) {
    // Only the nodes below pNode are examined, never pNode itself, so an Endpoint or Property
    // passed in as the root would not be recognised as one.
    if (pNode != nullptr) {
        WalkChildren(pNode, mode, pContext, 1);
    }
}

void CPanelProfileHandler::WalkChildren(IXmlObject* pNode, WalkMode mode, ProfileMatchContext* pContext, int depth) {
    // The store builds no deeper tree; a tree made otherwise stops here too.
    if (depth > kMaxXmlDepth) {
        return;
    }
    for (int i = 0; i < pNode->GetChildCount(); ++i) {
        IXmlObject* pChild = pNode->GetChildAt(i);
        if (pChild == nullptr) {
            continue;
        }
        const std::wstring name = pChild->GetName();
        const bool endpoint = name == L"Endpoint";
        const bool property = name == L"Property";
        // A new endpoint starts with empty fields, so one that lacks a DataFlow cannot inherit it
        // from the endpoint before. The fields then stay set while its children are walked, which
        // is how a nested Property knows where it belongs.
        if (endpoint) {
            ClearEndpointFields();
            ClearPropertyFields();
        }
        const int count = pChild->GetAttributeCount();
        std::wstring attribute, value;
        for (int a = 0; a < count; ++a) {
            pChild->GetAttributeAt(a, attribute, value);
            if (endpoint) {
                SetEndpointField(attribute, value);
                if (mode == WalkMode::Collect && pContext != nullptr && attribute == L"Name") {
                    for (const EndpointNameRow& row : ProfileEndpointTable) {
                        // The mask goes by the name alone and accepts a table name anywhere inside
                        // the attribute, unlike CurrentEndpointType, which wants an exact name and
                        // data flow. The first table row that fits decides, and the bits of
                        // several endpoints add up.
                        if (value.find(row.Name) != std::wstring::npos) {
                            pContext->EndpointMask |= EndpointTypeToMaskBit(row.Type);
                            break;
                        }
                    }
                }
            } else if (property) {
                SetPropertyField(attribute, value);
                // The property is handled once its last attribute is stored, so the attributes may
                // come in any order. A Property without attributes never gets here and has no
                // effect.
                if (a == count - 1) {
                    if (mode == WalkMode::Apply) {
                        ApplyProfileProperty();
                    } else {
                        CollectProfileProperty(pContext);
                    }
                }
            }
        }
        // Without this an optional attribute would leak into the next property: a channel number
        // in Args, for example, would be reused by a later volume entry that has none.
        ClearPropertyFields();
        if (pChild->GetChildCount() > 0) {
            WalkChildren(pChild, mode, pContext, depth + 1);
        }
    }
}

// --- applying --------------------------------------------------------------------------------

BOOL CPanelProfileHandler::ApplyProfile(const std::wstring& key) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (m_ProfileEntries.empty() || key == L"UserDefine" || pDriver == nullptr) {
        return FALSE;
    }
    auto found = m_ProfileEntries.find(key);
    if (found == m_ProfileEntries.end()) {
        return FALSE;
    }
    // An entry that is not shown or that the device cannot use offers nothing to apply.
    if (found->second->Shown == 0 || found->second->Usable == 0) {
        return FALSE;
    }
    // The selected profile is not written a second time; the call still reports success.
    if (key == m_strSelectedKey) {
        return TRUE;
    }
    // Without a default output there is no endpoint to apply to.
    if (pDriver->GetDefaultRenderTypeName().empty()) {
        return FALSE;
    }
    IMainHandler* pMain = MainHandler();
    if (pMain != nullptr) {
        pMain->RefreshVirtualPages();
    }
    const uint32_t type = DefaultRenderType(pDriver);
    // The switches go off before the walk, so an effect the profile does not mention ends up off.
    // FillMissingMasterSwitches records the same "0" for such a switch, which lets the device
    // match the profile afterwards. Reversing the two steps would switch off what the profile has
    // just turned on.
    SwitchOffEffects(EndpointTypeToMaskBit(type));
    WalkProfileTree(found->second->ProfileTree, WalkMode::Apply, nullptr);
    // This must follow the walk, which gathers the format values that are written here together.
    ApplyFormatControls(type);
    // The key is set before the refreshes, so whatever they run already sees the new selection.
    m_strSelectedKey = key;
    if (IHandler* pMainHandler = GetMainHandler()) {
        pMainHandler->Refresh();
    }
    if (pMain != nullptr) {
        pMain->RefreshCurrentPage();
    }
    return TRUE;
}

void CPanelProfileHandler::SwitchOffEffects(uint32_t mask) {
    IDriverInstance* pDriver = GetDriverInstance();
    for (const ProfileControlRow& row : ProfileControlTable) {
        if ((row.Kind & PCR_MASTER_SWITCH) == 0) {
            continue;
        }
        for (uint32_t bit : kProfileMaskBitOrder) {
            // Both masks must hold the bit: with mask 4, the digital output, a row limited to the
            // analog outputs (7683) is left alone, while one for all outputs (7687) is written.
            if ((mask & bit) != 0 && (row.EndpointMask & bit) != 0) {
                int32_t off = 0;
                pDriver->SetControlByType(MaskBitToEndpointType(bit), row.ControlName, &off, ValueType::Int0, 0,
                                          nullptr, 0, 0);
            }
        }
    }
}

// Returns the member that gathers one part of the stream format, or null for any other control.
// Callers use the null result as the test for "not a format control".
CPanelProfileHandler::FormatValue* CPanelProfileHandler::HeldBackFormat(const std::wstring& control) {
    if (control == L"DevChannelNumControl") {
        return &m_ChannelCount;
    }
    if (control == L"DevSampleRateControl") {
        return &m_SampleRate;
    }
    return control == L"DevBitDepthControl" ? &m_BitDepth : nullptr;
}

void CPanelProfileHandler::ApplyProfileProperty() {
    IDriverInstance* pDriver = GetDriverInstance();
    const uint32_t type = CurrentEndpointType();
    // An endpoint the table does not know is never written.
    if (type == 0 || (type != DefaultRenderType(pDriver) && m_bApplyOnLoad == 0)) {
        return;
    }
    // A property without a control or a value holds no setting.
    const std::wstring control = !m_strPropName.empty() ? m_strPropName : m_strPropUIName;
    if (control.empty() || m_strPropValue.empty()) {
        return;
    }
    if (GetControlValueType(control) == ProfileValueType::Float) {
        float stored = 0.0f;
        if (!ParseFloatValue(m_strPropValue, stored)) {
            return;
        }
        float device = 0.0f;
        void* pDevice = &device;
        if (control == L"VolumeControl" || control == L"AAVolumeControl") {
            // The channel travels in Args; an empty text parses to 0 and so addresses channel 0.
            // The read takes the address of a pointer to the channel, the write takes the
            // channel's address directly.
            int32_t channel = ParseIntegerValue(m_strPropArgs);
            void* pChannel = &channel;
            const int read = pDriver->GetControlByType(type, control, &pDevice, ValueType::Float, 0, &pChannel,
                                                       ValueType::Int0, sizeof(channel), 0, 0);
            // A failed read counts as different, so the stored value is written whenever equality
            // cannot be shown.
            if (read != 0 || !IsSameSetting(device, stored)) {
                pDriver->SetControlByType(type, control, &stored, ValueType::Float, 0, &channel, ValueType::Int0,
                                          sizeof(channel));
            }
            return;
        }
        if (ReadFloat(pDriver, type, control, device, 1) != 0 || !IsSameSetting(device, stored)) {
            pDriver->SetControlByType(type, control, &stored, ValueType::Float, 0, nullptr, 0, 0);
        }
        return;
    }
    int32_t stored = ParseIntegerValue(m_strPropValue);
    const bool render = !IsCaptureType(type);
    if (render && control == L"DefaultDeviceControl") {
        // The type is noted before the comparison below, so it is recorded even when the stored
        // default is already in force and nothing gets written.
        m_DefaultDeviceTypes.push_back(type);
    }
    int32_t device = 0;
    FormatValue* pFormat = HeldBackFormat(control);
    if (ReadInteger(pDriver, type, control, device, 1) == 0 && device == stored) {
        if (pFormat != nullptr) {
            // An unchanged format part still leaves its value behind, because ApplyFormatControls
            // may need it to fill the combined format when two others change.
            pFormat->Changed = 0;
            pFormat->Value = static_cast<uint32_t>(stored);
        }
        return;
    }
    if (control == L"DefaultDeviceControl") {
        int32_t role = 0;
        if (render) {
            // A device with a switchable output terminal takes its default through the terminal.
            int32_t terminal = 0;
            int32_t which = 0;
            void* pTerminal = &terminal;
            void* pWhich = &which;
            // A successful read (0) shows that the device has the terminal control, and the
            // default-device write is then left out altogether, along with the message to the
            // owner.
            if (pDriver->GetControl(L"OutputTerminalTypeControl", &pTerminal, ValueType::Int0, 0, &pWhich,
                                    ValueType::Int0, sizeof(which), 1, 0) == 0) {
                return;
            }
            role = 1;
        }
        pDriver->SetControlByType(type, control, &stored, ValueType::Int0, 0, &role, ValueType::Int, sizeof(role));
        if (m_pOwner != nullptr) {
            m_pOwner->PostMessage(UWM_SETTINGS_APPLIED, 0, 0);
        }
    } else if (control == L"DeviceSpecificControl") {
        int32_t zero = 0;
        pDriver->SetControlByType(type, control, &stored, ValueType::Int0, 0, &zero, ValueType::Int, sizeof(zero));
    } else if (pFormat != nullptr) {
        // The part is written here and also marked as changed, so ApplyFormatControls writes the
        // format once more after the walk.
        pFormat->Changed = 1;
        pFormat->Value = static_cast<uint32_t>(stored);
        pDriver->SetControlByType(type, control, &stored, ValueType::Int0, sizeof(stored), nullptr, 0, 0);
    } else {
        pDriver->SetControlByType(type, control, &stored, ValueType::Int0, 0, nullptr, 0, 0);
    }
}

void CPanelProfileHandler::ApplyFormatControls(uint32_t endpointType) {
    IDriverInstance* pDriver = GetDriverInstance();
    const int changed = static_cast<int>(m_ChannelCount.Changed + m_SampleRate.Changed + m_BitDepth.Changed);
    // Profiles of the digital output hold no channel count.
    if (endpointType == EndpointType::SPDIFOut) {
        // Only the value is set, not the Changed mark, so the 2 matters only in the combined write
        // and never causes a channel count write of its own.
        m_ChannelCount.Value = 2;
    }
    // A single change goes through its own control, while two or more go out as one block. With
    // the rate moved to 48000, the depth to 24 and the channel count kept at 2, the sum is 2 and
    // the block is {48000, 24, 2}; the order rate, depth, channels is fixed.
    if (changed <= 1) {
        const std::pair<const wchar_t*, FormatValue*> order[] = {{L"DevChannelNumControl", &m_ChannelCount},
                                                                 {L"DevSampleRateControl", &m_SampleRate},
                                                                 {L"DevBitDepthControl", &m_BitDepth}};
        for (const auto& [name, pFormat] : order) {
            if (pFormat->Changed != 0) {
                uint32_t value = pFormat->Value;
                pDriver->SetControlByType(endpointType, name, &value, ValueType::Int0, sizeof(value), nullptr, 0, 0);
            }
        }
    } else {
        const uint32_t format[3] = {m_SampleRate.Value, m_BitDepth.Value, m_ChannelCount.Value};
        pDriver->SetControlByType(endpointType, L"DevFormatControl", format, ValueType::Block, sizeof(format),
                                  nullptr, 0, 0);
    }
    // Cleared for the next profile, whose count of changes would otherwise include these.
    m_ChannelCount = m_SampleRate = m_BitDepth = FormatValue{};
}

void CPanelProfileHandler::OnProfileLoaded(IXmlObject* pRoot) {
    if (pRoot == nullptr) {
        return;
    }
    // The flag is dropped only after the walk, since ApplyProfileProperty reads it to let
    // endpoints other than the default through. The tree is not needed afterwards and is released
    // here.
    if (m_bApplyOnLoad != 0) {
        WalkProfileTree(pRoot, WalkMode::Apply, nullptr);
        pRoot->Release();
        m_bApplyOnLoad = 0;
        return;
    }
    if (m_strLoadingKey.empty()) {
        pRoot->Release();
        return;
    }
    // An older entry under the same key goes before the new one is built.
    DeleteContext(m_strLoadingKey);
    auto context = std::make_unique<ProfileMatchContext>();
    // From here on the context holds the tree, which is why this path has no Release: ApplyProfile
    // walks it again later.
    context->ProfileTree = pRoot;
    WalkProfileTree(pRoot, WalkMode::Collect, context.get());
    // Runs after collecting, because only then is it known which endpoints the profile covers and
    // which switches it lacks.
    FillMissingMasterSwitches(context.get());
    m_ProfileEntries[m_strLoadingKey] = std::move(context);
    m_strLoadingKey.clear();
}

void CPanelProfileHandler::OnProfileError(const std::wstring&) {}

// --- collecting and matching -----------------------------------------------------------------

BOOL CPanelProfileHandler::IsComparedControl() const {
    const std::wstring control = !m_strPropName.empty() ? m_strPropName : m_strPropUIName;
    const int row = FindControlRow(control);
    return row >= 0 && (ProfileControlTable[row].Kind & PCR_MATCHED) != 0;
}

void CPanelProfileHandler::CollectProfileProperty(ProfileMatchContext* pContext) {
    IDriverInstance* pDriver = GetDriverInstance();
    const uint32_t type = CurrentEndpointType();
    if (pContext == nullptr || type == 0 || m_strPropValue.empty() || !IsComparedControl()) {
        return;
    }
    const std::wstring typeName = pDriver->GetEndpointTypeName(type);
    PropertyRecord record;
    record.ValueType = GetControlValueType(m_strPropName);
    record.ValueText = m_strPropValue;
    record.EndpointType = type;
    record.Relevant = IsPropertyRelevant(pContext, typeName, m_strPropName) ? 1 : 0;
    // The key has the form "endpoint type name.control", the same as the status keys of
    // OnControlChanged. If a profile repeats a control for an endpoint, the later value replaces
    // the earlier one.
    pContext->Records[typeName + L"." + m_strPropName] = std::move(record);
}

BOOL CPanelProfileHandler::IsPropertyRelevant(const ProfileMatchContext* pContext, const std::wstring& typeName,
                                              const std::wstring& control) const {
    const int row = FindControlRow(control);
    if (row < 0 || ProfileControlTable[row].MasterSwitch.empty()) {
        return TRUE;
    }
    if ((ProfileControlTable[row].Kind & PCR_MATCHED) == 0) {
        return FALSE;
    }
    // A setting under a switched-off effect is not compared: with Enable_EQ_GFX stored as "0", the
    // EQ sliders are irrelevant. A switch without a record yet counts as on, so the profile must
    // list the switch ahead of its settings for this to work.
    auto master = pContext->Records.find(typeName + L"." + ProfileControlTable[row].MasterSwitch);
    return master == pContext->Records.end() || master->second.ValueText != L"0";
}

void CPanelProfileHandler::FillMissingMasterSwitches(ProfileMatchContext* pContext) {
    IDriverInstance* pDriver = GetDriverInstance();
    for (const ProfileControlRow& row : ProfileControlTable) {
        if ((row.Kind & PCR_MASTER_SWITCH) == 0) {
            continue;
        }
        for (uint32_t bit : kProfileMaskBitOrder) {
            if ((pContext->EndpointMask & bit) == 0 || (row.EndpointMask & bit) == 0) {
                continue;
            }
            const uint32_t type = MaskBitToEndpointType(bit);
            const std::wstring key = pDriver->GetEndpointTypeName(type) + L"." + row.ControlName;
            // The check keeps what the profile stores itself, and a switch that has several table
            // rows is added once. The added "0" is marked relevant, so a device with that effect
            // on does not match the profile.
            if (pContext->Records.count(key) == 0) {
                pContext->Records[key] = PropertyRecord{GetControlValueType(row.ControlName), L"0", type, 1};
            }
        }
    }
}

BOOL CPanelProfileHandler::IsRecordMismatch(uint32_t endpointType, const std::wstring& control,
                                            const PropertyRecord& record) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (record.ValueType == ProfileValueType::Float) {
        float stored = 0.0f;
        float device = 0.0f;
        const bool parsed = ParseFloatValue(record.ValueText, stored);
        // A control that cannot be read is no mismatch, so a profile may hold settings the device
        // lacks. A stored text that is no number does mismatch as soon as the device delivers a
        // value.
        return ReadFloat(pDriver, endpointType, control, device, 0) == 0 &&
               (!parsed || !IsSameSetting(device, stored));
    }
    const int32_t stored = ParseIntegerValue(record.ValueText);
    int32_t device = 0;
    if (ReadInteger(pDriver, endpointType, control, device, 0) != 0) {
        const int row = FindControlRow(control);
        // An unreadable switch differs only if the profile wants it on (1); an effect the device
        // lacks is as good as off. Other unreadable integer controls are passed over.
        return row >= 0 && (ProfileControlTable[row].Kind & PCR_MASTER_SWITCH) != 0 && stored == 1;
    }
    return device != stored;
}

BOOL CPanelProfileHandler::IsProfileMatchingDevice(const ProfileMatchContext* pContext) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pContext == nullptr || pContext->Shown == 0 || pContext->Usable == 0 || pDriver == nullptr) {
        return FALSE;
    }
    const uint32_t defaultType = DefaultRenderType(pDriver);
    for (const auto& [key, record] : pContext->Records) {
        // Records of other endpoints do not count, so a profile without relevant records for the
        // default output matches.
        if (static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(key)) != defaultType || record.Relevant == 0) {
            continue;
        }
        if (IsRecordMismatch(defaultType, key.substr(key.find(L'.') + 1), record)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CPanelProfileHandler::HasNoMatchingProfile() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return TRUE;
    }
    const std::wstring defaultName = pDriver->GetDefaultRenderTypeName();
    const uint32_t bit = EndpointTypeToMaskBit(DefaultRenderType(pDriver));
    for (const auto& [entryKey, pContext] : m_ProfileEntries) {
        // A mask of 0 means no endpoint was recognised, and such a profile is still compared. The
        // others are skipped if they do not cover the default output.
        if (pContext->Shown == 0 || pContext->Usable == 0 ||
            (pContext->EndpointMask != 0 && (pContext->EndpointMask & bit) == 0)) {
            continue;
        }
        bool matches = true;
        for (const auto& [key, record] : pContext->Records) {
            if (record.Relevant == 0 || defaultName.empty() || key.find(defaultName) == std::wstring::npos) {
                continue;
            }
            const uint32_t type = static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(key));
            if (IsRecordMismatch(type, key.substr(key.find(L'.') + 1), record)) {
                matches = false;
                break;
            }
        }
        // One match is enough. A profile in which no record was compared also arrives here as
        // matching.
        if (matches) {
            return FALSE;
        }
    }
    return TRUE;
}

std::wstring CPanelProfileHandler::FindMatchingProfileKey() {
    for (const auto& [key, pContext] : m_ProfileEntries) {
        // The first match in the map's iteration order wins when several profiles fit the device.
        if (IsProfileMatchingDevice(pContext.get())) {
            return key;
        }
    }
    return kUserDefinedSelection;
}

// --- tracking device changes -----------------------------------------------------------------

BOOL CPanelProfileHandler::OnControlChanged(const std::wstring& statusKey) {
    IDriverInstance* pDriver = GetDriverInstance();
    const size_t dot = statusKey.find(L'.');
    if (pDriver == nullptr || statusKey.empty() || dot == std::wstring::npos || dot == 0) {
        return FALSE;
    }
    const std::wstring control = statusKey.substr(dot + 1);
    const uint32_t type = static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(statusKey));
    if (type != DefaultRenderType(pDriver)) {
        return FALSE;
    }
    const bool isFloat = GetControlValueType(control) == ProfileValueType::Float;
    float deviceFloat = 0.0f;
    int32_t deviceInt = 0;
    if (isFloat) {
        // Read without updating the cache; that happens further down, once the profiles have been
        // compared.
        ReadFloat(pDriver, type, control, deviceFloat, 0);
    } else {
        ReadInteger(pDriver, type, control, deviceInt, 0);
    }
    // Whether a record holds the value the device has now.
    auto holdsValue = [&](const PropertyRecord& record) {
        if (isFloat) {
            float stored = 0.0f;
            return ParseFloatValue(record.ValueText, stored) && IsSameSetting(deviceFloat, stored);
        }
        return ParseIntegerValue(record.ValueText) == deviceInt;
    };
    if (m_strSelectedKey != kUserDefinedSelection) {
        if (const ProfileMatchContext* pSelected = GetContext(m_strSelectedKey)) {
            auto record = pSelected->Records.find(statusKey);
            // The selection stands if the selected profile says nothing relevant about this
            // control or holds the value it has now. The cache is not updated on this way out.
            if (record == pSelected->Records.end() || record->second.Relevant == 0 || holdsValue(record->second)) {
                return FALSE;
            }
        }
    }
    std::wstring found;
    for (const auto& [key, pContext] : m_ProfileEntries) {
        if (key == m_strSelectedKey) {
            continue;
        }
        auto record = pContext->Records.find(statusKey);
        // The single record is tested first because it is cheap; only a profile that holds the new
        // value is compared with the device in full.
        if (record != pContext->Records.end() && record->second.Relevant != 0 && holdsValue(record->second) &&
            IsProfileMatchingDevice(pContext.get())) {
            found = key;
            break;
        }
    }
    // The access layer's cache takes the new value.
    if (isFloat) {
        ReadFloat(pDriver, type, control, deviceFloat, 1);
    } else {
        void* pValue = &deviceInt;
        pDriver->GetControlByType(type, control, &pValue, ValueType::Int, 0, nullptr, 0, 0, 1, 0);
    }
    if (!found.empty()) {
        m_strSelectedKey = found;
        return TRUE;
    }
    // TRUE reports a changed selection, so further changes while the user-defined selection is
    // already set return FALSE.
    const bool moved = m_strSelectedKey != kUserDefinedSelection;
    m_strSelectedKey = kUserDefinedSelection;
    return moved ? TRUE : FALSE;
}

BOOL CPanelProfileHandler::FindChangedControl(std::wstring& statusKey) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return FALSE;
    }
    for (const ProfileControlRow& row : ProfileControlTable) {
        if ((row.Kind & PCR_MATCHED) == 0) {
            continue;
        }
        for (uint32_t bit : kProfileMaskBitOrder) {
            if ((row.EndpointMask & bit) == 0) {
                continue;
            }
            const uint32_t type = MaskBitToEndpointType(bit);
            const std::wstring typeName = pDriver->GetEndpointTypeName(type);
            // Support is looked up per row, by the type name followed directly by the feature
            // page. A control listed under two pages is therefore checked if either page is
            // supported.
            if (pDriver->IsFeatureSupported(typeName + row.FeaturePage) == 0) {
                continue;
            }
            bool differs = false;
            if (row.ValueType == ProfileValueType::Float) {
                float live = 0.0f, cached = 0.0f;
                void* pLive = &live;
                void* pCached = &cached;
                pDriver->GetControlByType(type, row.ControlName, &pLive, ValueType::Float, 0, nullptr, 0, 0, 0, 0);
                // The last argument 1 asks for the cached value, where the read before it fetched
                // the live one. A difference means the control changed since the cache last took
                // its value.
                pDriver->GetControlByType(type, row.ControlName, &pCached, ValueType::Float, 0, nullptr, 0, 0, 0, 1);
                differs = !IsSameSetting(live, cached);
            } else {
                const bool narrow = row.ValueType == ProfileValueType::Int16;
                int32_t live = 0, cached = 0;
                void* pLive = &live;
                void* pCached = &cached;
                const uint32_t valueType = narrow ? ValueType::Int : ValueType::Int0;
                // Two-byte controls are read into a zeroed 32-bit integer, so the bytes such a
                // read leaves alone are equal on both sides of the comparison.
                const uint32_t size = narrow ? 2 : 0;
                pDriver->GetControlByType(type, row.ControlName, &pLive, valueType, size, nullptr, 0, 0, 0, 0);
                pDriver->GetControlByType(type, row.ControlName, &pCached, valueType, size, nullptr, 0, 0, 0, 1);
                differs = live != cached;
            }
            if (differs) {
                // Only the first difference in table order is reported, in the key form
                // OnControlChanged expects. statusKey stays untouched if nothing differs.
                statusKey = typeName + L"." + row.ControlName;
                return TRUE;
            }
        }
    }
    return FALSE;
}
