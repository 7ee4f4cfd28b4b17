/*
 * Checks how CDriverInstance turns the library's endpoints into its own list, and how it picks the
 * roles, the defaults and the current endpoint from that list. A typical test makes a FakeHost,
 * wraps it in a Device, loads a staged or freshly written scenario and then inspects the records
 * and role getters. Library hooks change counts, states or results between enumerations, so a test
 * can compare the list before and after. The host must be set up before the load, because
 * enumeration reads from it and writes the friendly name back to it. The last two tests work
 * without the Device wrapper, one for a library that cannot be loaded and one for the shared
 * instance.
 */
#include "DeviceTesting.h"

using namespace device_testing;

namespace {

// The two directions are not mirror images. Type 17 is named Unknown, yet the text LEDLight gives
// 17, and the text Unknown gives -1 rather than a type.
TEST(EndpointTypes, NamesAndLookups) {
    struct Case {
        uint32_t type;
        const wchar_t* name;
    } cases[] = {{1, L"Speaker"},     {2, L"MicIn"},       {4, L"SPDIFOut"},         {5, L"Unknown"},
                 {11, L"SPDIFInRCA"}, {16, L"FrontHeadPhone"}, {17, L"Unknown"}, {104, L"SPDIFIn"},
                 {0, L"Unknown"},     {6, L"Unknown"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CDriverInstance::TypeName(c.type), c.name) << c.type;
    }
    // byName needs the whole text to match, byPrefix only its start, and both respect case. The
    // longest name wins: SpeakerQuarterVol gives 12 and not 1 for Speaker, and SPDIFInRCAVol gives
    // 11 and not 104 for SPDIFIn. PanelLEDLight gives -1 because a name inside the text does not
    // count.
    struct Lookup {
        const wchar_t* text;
        int byName;
        int byPrefix;
    } lookups[] = {
        {L"Speaker", 1, 1},          {L"SpeakerQuarterVol", -1, 12}, {L"SPDIFInRCAVol", -1, 11},
        {L"SPDIFInVol", -1, 104},    {L"LEDLight", 17, -1},          {L"AuxIn", -1, -1},
        {L"Unknown", -1, -1},        {L"speaker", -1, -1},           {L"FrontHeadPhoneEQ", -1, 16},
        {L"DesktopSpeakerVol", -1, 14}, {L"PanelLEDLight", -1, -1},  {L"HeadPhone", 7, 7},
    };
    for (const auto& l : lookups) {
        EXPECT_EQ(CDriverInstance::TypeByName(l.text), l.byName) << l.text;
        EXPECT_EQ(CDriverInstance::TypeByPrefix(l.text), l.byPrefix) << l.text;
    }
}

TEST(EndpointList, DefaultHeadsetRolesAndRenaming) {
    FakeHost host;
    Device d(host);
    d.Load(L"Pemblor.scenario");
    CDriverInstance& di = *d.di;
    ASSERT_GT(di.GetEndpointCount(), 10u);
    // Render endpoints first, in the library's order.
    bool seenCapture = false;
    for (auto* r : di.Endpoints()) {
        // The flag stays set after the first capture record, so a render record anywhere behind it
        // fails the next check.
        seenCapture |= r->Handle.DataFlow == 1;
        EXPECT_FALSE(seenCapture && r->Handle.DataFlow == 0);
    }
    ASSERT_NE(di.MainRender(), nullptr);
    EXPECT_EQ(di.MainRender()->Handle.Type, EndpointType::Speaker);
    EXPECT_EQ(di.Speaker()->Handle.Type, EndpointType::Speaker);
    EXPECT_EQ(di.MicIn()->Handle.Type, EndpointType::MicIn);
    EXPECT_EQ(di.LineIn()->Handle.Type, EndpointType::LineIn);
    // The AuxIn role has a record although its type has no name of its own, so code must not use
    // TypeName to decide whether the role is filled.
    ASSERT_NE(di.AuxIn(), nullptr);
    EXPECT_EQ(di.TypeName(di.AuxIn()->Handle.Type), L"Unknown");
    EXPECT_EQ(di.DefaultRender()->Handle.Type, EndpointType::Speaker);
    EXPECT_EQ(di.DefaultCapture()->Handle.Type, EndpointType::MicIn);
    // The capture S/PDIF endpoint is listed as SPDIFIn; no capture endpoint keeps type 4.
    EndpointRecord* spdifIn = d.Find(EndpointType::SPDIFIn);
    ASSERT_NE(spdifIn, nullptr);
    EXPECT_EQ(spdifIn->Handle.DataFlow, 1u);
    for (auto* r : di.Endpoints()) {
        EXPECT_FALSE(r->Handle.DataFlow == 1 && r->Handle.Type == EndpointType::SPDIFOut);
    }
    // The current endpoint is the first active default; its friendly name reaches the setting.
    ASSERT_NE(di.Current(), nullptr);
    EXPECT_EQ(di.Current()->Handle.Type, EndpointType::Speaker);
    EXPECT_NE(host.audioDevice.find(L"Telvo"), std::wstring::npos) << host.audioDevice;
    // Masking and comparing with 0xC0 requires both bits; a plain nonzero test would pass with
    // one.
    EXPECT_EQ(di.Current()->FeatureWord1 & 0xC0, 0xC0u);
    EXPECT_EQ(di.Current()->bSurround71, 1u);
    EXPECT_EQ(di.Current()->bHWEQ, 1u);
    EXPECT_EQ(di.Current()->bAGC, 1u);
    EXPECT_EQ(di.MicIn()->bBoost, 1u);
    EXPECT_EQ(di.m_bHPAmplifier, 1u);
    EXPECT_NE(di.Current()->DeviceId.find(L"usb\\"), std::wstring::npos);
}

// Each row is a complete small device, so a wrong role can be traced to one rule. The count is
// checked along with the roles because a rejected endpoint must vanish from the list, while one
// that is merely unfit for a role stays in it.
TEST(EndpointList, EnumerationEdgeCases) {
    const std::string features7 = "SupportFeature = 4,0,0,0,128,0,1\n";
    struct Case {
        const char* what;
        std::string endpoints;
        uint32_t count;
        int mainRender; // expected type, 0 for none
        int speaker;
        int defaultCapture;
    } cases[] = {
        {"a capture S/PDIF endpoint never becomes the main render endpoint",
         Endpoint("In", "SPDIFOut", "capture", "active", "Default = all") +
             Endpoint("Mic", "MicIn", "capture", "active"),
         2, 0, 0, 104},
        {"a capture endpoint of the RCA S/PDIF type is listed as SPDIFIn",
         Endpoint("Rca", "SPDIFInRCA", "capture", "active", "Default = all") +
             Endpoint("Mic", "MicIn", "capture", "active"),
         2, 0, 0, 104},
        {"an unplugged speaker takes no role but can be a default",
         Endpoint("Spk", "Speaker", "render", "unplugged", "Default = all") +
             Endpoint("Hp", "HeadPhone", "render", "active"),
         2, 7, 0, 0},
        {"six feature numbers reject the endpoint",
         Endpoint("Spk", "Speaker", "render", "active", "SupportFeature = 1,2,3,4,5,6") +
             Endpoint("Hp", "HeadPhone", "render", "active", features7),
         1, 7, 0, 0},
        {"a doubled comma is not a piece",
         Endpoint("Spk", "Speaker", "render", "active", "SupportFeature = 4,0,0,,0,128,0,1"), 1, 1, 1, 0},
        {"HDMI is no main render endpoint", Endpoint("H", "HDMI", "render", "active"), 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        Device d(host);
        // The same file is rewritten for each row, and the new host and Device keep one row's
        // state out of the next.
        d.Load(WriteScenario(L"edge.scenario", c.endpoints));
        CDriverInstance& di = *d.di;
        EXPECT_EQ(di.GetEndpointCount(), c.count);
        // A missing role becomes 0, so one number in the table covers both the null pointer and
        // the type.
        EXPECT_EQ(di.MainRender() ? int(di.MainRender()->Handle.Type) : 0, c.mainRender);
        EXPECT_EQ(di.Speaker() ? int(di.Speaker()->Handle.Type) : 0, c.speaker);
        EXPECT_EQ(di.DefaultCapture() ? int(di.DefaultCapture()->Handle.Type) : 0, c.defaultCapture);
        if (di.DefaultRender()) {
            EXPECT_EQ(di.DefaultRender()->Handle.DataFlow, 0u);
        }
    }
}

// The words come from the first, fifth and seventh nonempty pieces. The text splits into 4, 9, 9,
// 9, 128, 9, 3, which gives 4, 128 and 3. If the empty piece counted, the fifth would be 9, so the
// nines expose a shifted index.
TEST(EndpointList, SevenPiecesGiveTheFeatureWords) {
    FakeHost host;
    Device d(host);
    d.Load(WriteScenario(L"words.scenario", Endpoint("Spk", "Speaker", "render", "active",
                                                     "SupportFeature = 4,9,9,,9,128,9,3\nDefault = all")));
    ASSERT_EQ(d.di->GetEndpointCount(), 1u);
    const EndpointRecord* r = d.di->Endpoints()[0];
    EXPECT_EQ(r->FeatureWord0, 4u);
    EXPECT_EQ(r->FeatureWord1, 128u);
    EXPECT_EQ(r->FeatureWord2, 3u);
}

TEST(EndpointList, NoEndpointsAndAFailingRebuild) {
    FakeHost host;
    Device d(host);
    d.Load(L"Pemblor.scenario");
    CDriverInstance& di = *d.di;
    const uint32_t count = di.GetEndpointCount();
    // The pointers themselves are kept, so the later comparisons require the same record objects
    // to survive, not just equal ones.
    EndpointRecord* current = di.Current();
    EndpointRecord* mainRender = di.MainRender();
    const int nameWrites = host.audioDeviceWrites;

    // A failing CreateDeviceList keeps the list, the roles and the current endpoint.
    ASSERT_EQ(d.Hook(L"fail CreateDeviceList 1"), 0);
    di.EnumerateEndpoints();
    EXPECT_EQ(di.GetEndpointCount(), count);
    EXPECT_EQ(di.Current(), current);
    EXPECT_EQ(di.MainRender(), mainRender);

    // No endpoints: an empty list, no current endpoint, no friendly-name read.
    d.Load(L"NoDevice.scenario");
    EXPECT_EQ(di.GetEndpointCount(), 0u);
    EXPECT_EQ(di.Current(), nullptr);
    EXPECT_EQ(di.MainRender(), nullptr);
    // The total rises by one over both enumerations: the failed rebuild and the empty list
    // together write the setting once.
    EXPECT_EQ(host.audioDeviceWrites, nameWrites + 1);
    EXPECT_FALSE(di.IsDeviceAvailable());
}

// A library that counts more endpoints than it lists, up to any 32-bit count: the walk reads no
// more than a headset can have, passes over the indexes the library refuses, and the list, the
// roles and the probe are those of the endpoints it has.
TEST(EndpointList, ACountPastTheLibrarysListIsNotWalkedWhole) {
    FakeHost host;
    Device d(host);
    d.Load(L"Pemblor.scenario");
    CDriverInstance& di = *d.di;
    // Both numbers are taken while the library still counts correctly, and serve as the expected
    // result under each false count.
    const uint32_t count = di.GetEndpointCount();
    const uint32_t active = di.ProbeDevice();
    ASSERT_GT(count, 0u);
    // The large counts come last: a walk of them all would take hours.
    for (const wchar_t* hook : {L"count render 65", L"count capture 100000", L"count render 4294967295"}) {
        SCOPED_TRACE(hook);
        ASSERT_EQ(d.Hook(hook), 0);
        const ULONGLONG start = GetTickCount64();
        // The reading is cumulative, so only the difference belongs to this round.
        const int before = std::stoi(d.Reply(L"query calls GetDeviceById"));
        di.EnumerateEndpoints();
        EXPECT_EQ(di.ProbeDevice(), active);
        // Enumeration and probe together may ask for at most 256 endpoints. ASSERT leaves the test
        // at once, so a walk that grows with the count is stopped at a small one before 4294967295
        // is tried.
        ASSERT_LE(std::stoi(d.Reply(L"query calls GetDeviceById")) - before, 4 * 64);
        EXPECT_LT(GetTickCount64() - start, 10000u);
        EXPECT_EQ(di.GetEndpointCount(), count);
        ASSERT_NE(di.MainRender(), nullptr);
        EXPECT_EQ(di.MainRender()->Handle.Type, EndpointType::Speaker);
        ASSERT_NE(di.MicIn(), nullptr);
    }
}

TEST(EndpointList, LastPageChoosesTheCurrentEndpoint) {
    FakeHost host;
    // The page name starts with an endpoint name, and that endpoint becomes current instead of the
    // speaker. It is set before the load because the choice is made while enumerating.
    host.lastApoName = L"HeadPhoneEQ";
    Device d(host);
    d.Load(L"Pemblor.scenario");
    ASSERT_NE(d.di->Current(), nullptr);
    EXPECT_EQ(d.di->Current()->Handle.Type, EndpointType::HeadPhone);
}

TEST(EndpointList, JackEmptyFollowsEveryProbe) {
    FakeHost host;
    Device d(host);
    // Hook is used instead of Load, so nothing is enumerated: the probe has to work without an
    // endpoint list.
    ASSERT_EQ(d.Hook(L"load JackEmpty.scenario"), 0);
    EXPECT_EQ(d.di->ProbeDevice(), 0u);
    EXPECT_TRUE(d.di->IsDeviceJackEmpty());
    EXPECT_FALSE(d.di->IsDeviceAvailable());
    // The headphones are plugged in: the next probe clears it.
    ASSERT_EQ(d.Hook(L"state HeadPhone active"), 0);
    // The probe returns the number of active endpoints, here one after the headphones change
    // state.
    EXPECT_EQ(d.di->ProbeDevice(), 1u);
    EXPECT_FALSE(d.di->IsDeviceJackEmpty());
    EXPECT_TRUE(d.di->IsDeviceAvailable());
}

TEST(EndpointList, MissingLibraryAnswersFailure) {
    FakeHost host;
    host.installFolder = L"C:\\no-such-folder\\";
    // Made directly, since the hooks of Device need a loaded library module.
    CDriverInstance di(host);
    di.EnumerateEndpoints();
    EXPECT_FALSE(di.IsDeviceAvailable());
    EXPECT_EQ(di.ProbeDevice(), 0u);
    EXPECT_EQ(di.GetEndpointCount(), 0u);
    // A null record also gives -1, so a real record is needed to show that the missing library is
    // what makes these calls fail.
    EndpointRecord record;
    record.Handle = {1, 1, 0, 1};
    int32_t v = 0;
    void* p = &v;
    EXPECT_EQ(di.GetControlValue(&record, L"MuteControl", &p, 1, 4, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(di.SetControlValue(&record, L"MuteControl", &v, 1, 4, nullptr, 0, 0), -1);
    // A write that never reached a library leaves the time at 0, unlike a write the library itself
    // refuses.
    EXPECT_EQ(di.GetLastSetTime(), 0u);
    EXPECT_EQ(di.RegisterDeviceCallback(nullptr), 0);
}

TEST(EndpointList, ProcessWideInstance) {
    FakeHost host;
    SetDeviceHost(&host);
    IDriverInstance* first = CreateDriverInstance();
    ASSERT_NE(first, nullptr);
    // While an instance is held, another create call returns the same object instead of a second
    // one.
    EXPECT_EQ(CreateDriverInstance(), first);
    first->Release();
    // Creating must work again after a release. Whether the pointer equals the first is
    // deliberately left open by the check.
    IDriverInstance* second = CreateDriverInstance();
    ASSERT_NE(second, nullptr);
    second->Release();
    // The host is a local variable, so the global pointer to it is cleared before it goes out of
    // scope.
    SetDeviceHost(nullptr);
}

} // namespace
