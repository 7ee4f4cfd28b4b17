/*
 * Keeps audio endpoint property values in memory and mirrors them to an XML profile. The values
 * live in one set of lists reached through Lists(); kEffectRows maps endpoint types and effects to
 * those lists, and RebuildModel copies them into m_vecEndpoints, which is what SaveDocument
 * writes. A load runs the other way: the document updates the lists, then the model is rebuilt.
 * PropertyControl reads or writes one value by endpoint type and name, and saves at once after a
 * write.
 */
#include "DeviceInfoSetting.h"

#include "markup/TextFormat.h"

#include <cstring>

// SPDIF occurs twice, so in the document DataFlow tells type 4 (Out) from type 104 (In). Types 5
// and 6 have no effect rows and are saved as endpoints without effects.
const EndpointNameRow EndpointNameTable[16] = {
    {14, L"DesktopSpeakers", L"Out"}, {12, L"SpeakersQuarter", L"Out"}, {1, L"Speakers", L"Out"},
    {4, L"SPDIF", L"Out"},            {2, L"Mic", L"In"},               {10, L"DesktopMic", L"In"},
    {15, L"FrontMic", L"In"},         {3, L"Line", L"In"},              {104, L"SPDIF", L"In"},
    {16, L"FrontHeadphone", L"Out"},  {7, L"Headphone", L"Out"},        {13, L"Headset", L"Out"},
    {8, L"StereoMix", L"In"},         {5, L"Aux", L"Out"},              {6, L"CDPlayer", L"Out"},
    {9, L"HDMI", L"Out"},
};

namespace {

PropertyDescriptor Boolean(const wchar_t* uiName, const wchar_t* value) {
    return PropertyDescriptor{L"", value, uiName, L"System.Boolean", L"", L""};
}

using PropertyList = std::vector<PropertyDescriptor>;

PropertyList Balance() { return {Boolean(L"__Balance", L"1")}; }
PropertyList BalancePair() { return {Boolean(L"__Balance", L"1"), Boolean(L"__AABalance", L"1")}; }
PropertyList FourBalances() {
    return {Boolean(L"__FrontBalance", L"1"), Boolean(L"__CWBalance", L"1"), Boolean(L"__RearBalance", L"1"),
            Boolean(L"__SideBalance", L"1")};
}
PropertyList Rotation() {
    return {Boolean(L"__WiseArround", L"0"), Boolean(L"__CounterClockwise", L"0"), Boolean(L"__Clockwise", L"0"),
            Boolean(L"__Manual", L"0")};
}

// The storage pieces; rows that name the same piece share its values.
enum Storage {
    kSpeakerBalances, kSpeakerRotation, kSPDIFOutBalance, kSPDIFOutRotation, kMicInBalance, kLineInBalance,
    kSPDIFInBalance, kHeadphoneBalance, kHeadphoneRotation, kStereoMixBalance, kHDMIBalance, kDesktopMicBalance,
    kSPDIFInRCABalance, kHeadsetBalance, kDesktopSpeakerBalances, kDesktopSpeakerRotation, kFrontHeadphoneBalance,
    kFrontMicBalance, kStorageCount
};

PropertyList DefaultList(int storage) {
    switch (storage) {
    case kSpeakerBalances:
    case kDesktopSpeakerBalances:
        return FourBalances();
    case kSpeakerRotation:
    case kSPDIFOutRotation:
    case kHeadphoneRotation:
    case kDesktopSpeakerRotation:
        return Rotation();
    case kMicInBalance:
    case kLineInBalance:
    case kDesktopMicBalance:
    case kFrontMicBalance:
        return BalancePair();
    // A new Storage value also lands here, with the single __Balance entry, unless it is given a
    // case.
    default:
        return Balance();
    }
}

std::vector<PropertyList>& Lists() {
    // Built on first use and shared by every CDeviceInfoSetting, so a second object starts from
    // the current values, not from the defaults. ResetToDefaults replaces the inner lists, which
    // invalidates pointers obtained from FindProperty.
    static std::vector<PropertyList> lists = [] {
        std::vector<PropertyList> l;
        for (int i = 0; i < kStorageCount; ++i) {
            l.push_back(DefaultList(i));
        }
        return l;
    }();
    return lists;
}

struct EffectRow {
    uint32_t Type;
    const wchar_t* Effect;
    int Storage;
};

// Effect names must stay unique, because OnProfileLoaded finds its row by effect name alone. Types
// 1 and 12 share both speaker pieces, and types 7 and 16 share the headphone rotation, so a write
// to one shows in the other.
const EffectRow kEffectRows[21] = {
    {1, L"SpeakerVolume", kSpeakerBalances},
    {1, L"VirtualSpeaker", kSpeakerRotation},
    {4, L"SPDIFOutVolume", kSPDIFOutBalance},
    {4, L"SPDIFOutVirtual", kSPDIFOutRotation},
    {2, L"MicInVolume", kMicInBalance},
    {3, L"LineInVolume", kLineInBalance},
    {104, L"SPDIFInVolume", kSPDIFInBalance},
    {7, L"HeadphoneVolume", kHeadphoneBalance},
    {7, L"HeadphoneVirtual", kHeadphoneRotation},
    {8, L"StereoMixVolume", kStereoMixBalance},
    {9, L"HDMIVolume", kHDMIBalance},
    {10, L"DesktopMicVolume", kDesktopMicBalance},
    {11, L"SPDIFInRCAVolume", kSPDIFInRCABalance},
    {12, L"SpeakerQuarterVolume", kSpeakerBalances},
    {12, L"VirtualSpeakerQuarter", kSpeakerRotation},
    {13, L"HeadsetVolume", kHeadsetBalance},
    {14, L"DesktopSpeakerVolume", kDesktopSpeakerBalances},
    {14, L"VirtualDesktopSpeaker", kDesktopSpeakerRotation},
    {16, L"FrontHeadphoneVolume", kFrontHeadphoneBalance},
    {16, L"FrontHeadphoneVirtual", kHeadphoneRotation},
    {15, L"FrontMicVolume", kFrontMicBalance},
};

// Lists of one or two entries are looked up by position, in the order Balance and BalancePair
// build them; lists of four are searched by UIName. Any other length finds nothing, so adding a
// property to a list needs a change here too. The result points into the list itself, so writing
// through it changes the stored value.
PropertyDescriptor* FindProperty(const std::wstring& name, PropertyList& list) {
    if (list.size() == 1 || list.size() == 2) {
        if (name == L"__Balance") {
            return &list[0];
        }
        if (name == L"__AABalance" && list.size() == 2) {
            return &list[1];
        }
        return nullptr;
    }
    if (list.size() == 4) {
        for (auto& entry : list) {
            if (entry.UIName == name) {
                return &entry;
            }
        }
    }
    return nullptr;
}

IXmlObject* NewElement(IProfileController* store, const wchar_t* name, IXmlObject* parent) {
    IXmlObject* element = store->CreateObject();
    if (element) {
        element->Init(name, parent);
    }
    return element;
}

} // namespace

CDeviceInfoSetting::CDeviceInfoSetting() {
    RebuildModel();
}

void CDeviceInfoSetting::ResetToDefaults() {
    // Only the shared lists change here; m_vecEndpoints holds copies and keeps the earlier values
    // until RebuildModel runs.
    for (int i = 0; i < kStorageCount; ++i) {
        Lists()[i] = DefaultList(i);
    }
}

std::wstring CDeviceInfoSetting::DocumentPath() const {
    // The parts are joined without a separator, so m_strDataFolder has to end in one.
    return FormatString(L"%s%s", m_strDataFolder.c_str(), L"Profile.xml");
}

void CDeviceInfoSetting::RebuildModel() {
    m_strName = L"Backup";
    m_vecEndpoints.clear();
    for (const auto& row : EndpointNameTable) {
        EndpointEntry endpoint{row.Name, row.DataFlow, {}};
        for (const auto& effect : kEffectRows) {
            if (effect.Type == row.Type) {
                // For type 1 this adds SpeakerVolume with its four balances, then VirtualSpeaker
                // with its four rotation flags.
                endpoint.Effects.push_back(EffectRecord{effect.Effect, Lists()[effect.Storage]});
            }
        }
        m_vecEndpoints.push_back(std::move(endpoint));
    }
}

BOOL CDeviceInfoSetting::LoadDocument() {
    CCriticalLockGuard guard(m_Lock);
    IProfileController* store = GetProfileController();
    if (!store) {
        return FALSE;
    }
    // The listener is set only for the length of the load, under m_Lock, and cleared whether or
    // not the load succeeds.
    store->SetListener(this);
    const BOOL loaded = store->Load(DocumentPath()) ? TRUE : FALSE;
    store->SetListener(nullptr);
    return loaded;
}

void CDeviceInfoSetting::OnProfileLoaded(IXmlObject* root) {
    if (!root) {
        return;
    }
    // Endpoint names are not checked, since the effect name is enough to find the list. Where two
    // effects share a list, the later one in the document wins: SpeakersQuarter is saved ahead of
    // Speakers, so if their values differ, those of Speakers stay.
    for (int c = 0; c < root->GetChildCount(); ++c) {
        IXmlObject* endpoint = root->GetChildAt(c);
        for (int e = 0; e < endpoint->GetChildCount(); ++e) {
            IXmlObject* effect = endpoint->GetChildAt(e);
            std::wstring effectName;
            if (!effect->GetAttribute(L"Name", effectName)) {
                continue;
            }
            const EffectRow* row = nullptr;
            for (const auto& candidate : kEffectRows) {
                if (effectName == candidate.Effect) {
                    row = &candidate;
                    break;
                }
            }
            if (!row) {
                continue;
            }
            PropertyList& list = Lists()[row->Storage];
            for (int p = 0; p < effect->GetChildCount(); ++p) {
                IXmlObject* property = effect->GetChildAt(p);
                std::wstring uiName, value;
                if (!property->GetAttribute(L"UIName", uiName)) {
                    continue;
                }
                for (auto& entry : list) {
                    // A property that the document lacks, or gives without a Value, keeps what is
                    // in memory. Unknown names are passed over, so a load never adds entries.
                    if (entry.UIName == uiName && property->GetAttribute(L"Value", value)) {
                        entry.Value = value;
                        break;
                    }
                }
            }
        }
    }
    root->Release();
    RebuildModel();
}

void CDeviceInfoSetting::OnProfileError(const std::wstring&) {}

BOOL CDeviceInfoSetting::SaveDocument() {
    CCriticalLockGuard guard(m_Lock);
    IProfileController* store = GetProfileController();
    if (!store) {
        return FALSE;
    }
    store->SetListener(this);
    IXmlObject* root = NewElement(store, L"Profile", nullptr);
    if (!root) {
        store->SetListener(nullptr);
        return FALSE;
    }
    root->SetAttribute(L"Name", m_strName.c_str());
    // Once false it stays false. A failed creation ends just the loop it happens in, but Save is
    // then skipped, so a partial tree is never saved.
    bool built = true;
    for (const auto& endpoint : m_vecEndpoints) {
        IXmlObject* endpointElement = NewElement(store, L"Endpoint", root);
        if (!endpointElement) {
            built = false;
            break;
        }
        endpointElement->SetAttribute(L"Name", endpoint.Name.c_str());
        endpointElement->SetAttribute(L"DataFlow", endpoint.DataFlow.c_str());
        root->AddChild(endpointElement);
        for (const auto& effect : endpoint.Effects) {
            IXmlObject* effectElement = NewElement(store, L"ApoEffect", endpointElement);
            if (!effectElement) {
                built = false;
                break;
            }
            effectElement->SetAttribute(L"Name", effect.Name.c_str());
            endpointElement->AddChild(effectElement);
            for (const auto& property : effect.Properties) {
                IXmlObject* propertyElement = NewElement(store, L"Property", effectElement);
                if (!propertyElement) {
                    built = false;
                    break;
                }
                propertyElement->SetAttribute(L"Name", property.Name.c_str());
                propertyElement->SetAttribute(L"Value", property.Value.c_str());
                propertyElement->SetAttribute(L"UIName", property.UIName.c_str());
                propertyElement->SetAttribute(L"ValueType", property.ValueType.c_str());
                propertyElement->SetAttribute(L"Args", property.Args.c_str());
                propertyElement->SetAttribute(L"ArgsType", property.ArgsType.c_str());
                effectElement->AddChild(propertyElement);
            }
        }
    }
    const BOOL saved = built && store->Save(DocumentPath(), root) ? TRUE : FALSE;
    root->Release();
    store->SetListener(nullptr);
    return saved;
}

int CDeviceInfoSetting::PropertyControl(uint32_t endpointType, const std::wstring& name, void** value,
                                        uint32_t valueType, uint32_t valueSize, void**, uint32_t, uint32_t,
                                        bool write) {
    if (!value || !*value) {
        return -1;
    }
    // The get and the set path reach the store under different locks of the device layer.
    CCriticalLockGuard guard(m_Lock);
    PropertyDescriptor* entry = nullptr;
    // A type can have several lists, so the search goes on until one holds the name: for type 1,
    // __Manual is not among the balances and is found in the rotation list.
    for (const auto& row : kEffectRows) {
        if (row.Type == endpointType) {
            entry = FindProperty(name, Lists()[row.Storage]);
            if (entry) {
                break;
            }
        }
    }
    if (!entry) {
        return -1;
    }
    if (write) {
        const auto* bytes = static_cast<const uint8_t*>(*value);
        std::wstring text;
        // Types 0 to 2 carry up to four raw bytes, and raw starts at zero to pad shorter values.
        // Type 2 takes the bits as a float, so 1.0f becomes "1.000000"; the others are read as
        // signed, so 0xFFFFFFFF becomes "-1".
        if (valueType <= 2) {
            uint32_t raw = 0;
            std::memcpy(&raw, bytes, valueSize < 4 ? valueSize : 4);
            if (valueType == 2) {
                float f = 0;
                std::memcpy(&f, &raw, sizeof f);
                text = FormatString(L"%f", static_cast<double>(f));
            } else {
                text = FormatString(L"%d", static_cast<int32_t>(raw));
            }
        } else {
            const auto* chars = static_cast<const wchar_t*>(*value);
            // valueSize counts bytes. The text ends at its first null, at the buffer's end or
            // after 255 characters, so it need not be terminated.
            size_t limit = valueSize / sizeof(wchar_t);
            if (limit > 255) {
                limit = 255;
            }
            size_t n = 0;
            while (n < limit && chars[n]) {
                ++n;
            }
            text.assign(chars, n);
        }
        // A value that cannot be saved is not taken: the old one stays in memory too.
        std::wstring previous = std::move(entry->Value);
        entry->Value = text;
        // SaveDocument writes the model, not the lists, so the rebuild has to come first. It only
        // copies the lists, which keeps entry valid for the rollback. The save takes m_Lock again
        // on this thread, so the lock must be re-entrant.
        RebuildModel();
        if (!SaveDocument()) {
            entry->Value = std::move(previous);
            RebuildModel();
            return -1;
        }
        return 0;
    }
    // Reads return text whatever valueType says. With two-byte characters, a valueSize of 6 gives
    // room for 3, so "1.000000" comes back as "1." plus the terminator, still with result 0.
    const size_t room = valueSize / sizeof(wchar_t);
    // Leaves before room - 1 could wrap around to a huge length; the buffer is not touched.
    if (room == 0) {
        return 0;
    }
    size_t n = entry->Value.size();
    if (n > room - 1) {
        n = room - 1;
    }
    std::memcpy(*value, entry->Value.data(), n * sizeof(wchar_t));
    static_cast<wchar_t*>(*value)[n] = 0;
    return 0;
}
