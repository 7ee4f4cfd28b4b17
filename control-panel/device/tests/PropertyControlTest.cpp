/*
 * Checks reading and writing controls through CDriverInstance, from the wrappers that pick an
 * endpoint down to GetControlValue and SetControlValue. A call passes an endpoint record, a
 * control name, a value with its type and size, and an optional argument such as a channel. On the
 * way it may be refused for its size, answered from the cache, handled inside the driver object
 * for names starting with two underscores, or translated into a surround command before the
 * library sees it. The tests use hooks to set values and faults behind the driver's back, and the
 * library's call count to prove whether a request got through.
 */
#include "DeviceTesting.h"

#include <cstring>

using namespace device_testing;

namespace {

class PropertyControls : public ::testing::Test {
protected:
    // host is declared before d because this initialiser uses it; members are built in the order
    // of their declaration and destroyed in reverse.
    PropertyControls() : d(host) { d.Load(L"Pemblor.scenario"); }

    // Looks the record up afresh on each call, so it also fits after the list has been rebuilt.
    EndpointRecord* Speaker() { return d.Find(EndpointType::Speaker); }

    FakeHost host;
    Device d;
};

TEST_F(PropertyControls, WrappersWithoutTheirEndpoint) {
    // Replaces the default headset loaded by the fixture, leaving the wrappers no endpoint to
    // find.
    d.Load(L"NoDevice.scenario");
    CDriverInstance& di = *d.di;
    const int calls = d.Calls();
    int32_t v = 1;
    void* p = &v;
    const std::wstring n = L"MuteControl";
    // The calls run while the array is filled, before the first check. The result depends on the
    // wrapper: GetControl and GetControlByType return -1, the other wrappers 100, and the two
    // direct calls -1 for a null record. Callers cannot test for one failure value.
    struct Case {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"GetControl", di.GetControl(n, &p, 1, 4, nullptr, 0, 0, 0, 0), -1},
        {"GetControlByType", di.GetControlByType(1, n, &p, 1, 4, nullptr, 0, 0, 0, 0), -1},
        {"GetControlOnMainRender", di.GetControlOnMainRender(n, &p, 1, 4, nullptr, 0, 0, 0, 0), 100},
        {"GetControlOnDefaultRender", di.GetControlOnDefaultRender(n, &p, 1, 4, nullptr, 0, 0, 0, 0), 100},
        {"GetControlOnDefaultCapture", di.GetControlOnDefaultCapture(n, &p, 1, 4, nullptr, 0, 0, 0, 0), 100},
        {"SetControl", di.SetControl(n, &v, 1, 4, nullptr, 0, 0), 100},
        {"SetControlByType", di.SetControlByType(1, n, &v, 1, 4, nullptr, 0, 0), 100},
        {"SetControlOnMainRender", di.SetControlOnMainRender(n, &v, 1, 4, nullptr, 0, 0), 100},
        {"SetControlOnMainEndpoint 0", di.SetControlOnMainEndpoint(0, n, &v, 1, 4, nullptr, 0, 0), 100},
        {"SetControlOnMainEndpoint 2", di.SetControlOnMainEndpoint(2, n, &v, 1, 4, nullptr, 0, 0), 100},
        {"GetControlValue without a record", di.GetControlValue(nullptr, n, &p, 1, 4, nullptr, 0, 0, 0, 0), -1},
        {"SetControlValue without a record", di.SetControlValue(nullptr, n, &v, 1, 4, nullptr, 0, 0), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    EXPECT_EQ(v, 1);
    // None of the calls may reach the library when there is no endpoint to send it for.
    EXPECT_EQ(d.Calls(), calls);
}

TEST_F(PropertyControls, WrappersReachTheirEndpoint) {
    CDriverInstance& di = *d.di;
    int32_t v = 0;
    void* p = &v;
    // The assignment yields v itself, so its address can be passed in the same expression. Index 1
    // of the main endpoints is the microphone, as the reply shows.
    EXPECT_EQ(di.SetControlOnMainEndpoint(1, L"MuteControl", &(v = 1), 1, 4, nullptr, 0, 0), 0);
    EXPECT_EQ(d.Reply(L"get MicIn MuteControl"), L"1");
    EXPECT_EQ(di.SetControlByType(EndpointType::HeadPhone, L"MuteControl", &(v = 1), 1, 4, nullptr, 0, 0), 0);
    EXPECT_EQ(d.Reply(L"get HeadPhone MuteControl"), L"1");
    // The unplugged front headphones are no endpoint "by type".
    EXPECT_EQ(di.GetControlByType(EndpointType::FrontHeadPhone, L"MuteControl", &p, 1, 4, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(di.GetControlOnDefaultCapture(L"MuteControl", &p, 1, 4, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(v, 1);
    // A control the endpoint lacks: the library's nonzero answer, the value untouched.
    v = 42;
    // Only nonzero is required, because the number is the library's own and not one of the
    // driver's codes.
    const int missing = di.GetControl(L"NoSuchControl", &p, 1, 4, nullptr, 0, 0, 1, 0);
    EXPECT_NE(missing, 0);
    EXPECT_EQ(v, 42);
}

TEST_F(PropertyControls, TextToNumberConversions) {
    // Answers of a scenario control of kind "text" go through the numeric conversions.
    d.Load(WriteScenario(L"texts.scenario",
                         Endpoint("Spk", "Speaker", "render", "active",
                                  "Default = all\nVolume = 2 -96..0 0.75\nOne text 1\nAbc text abc\nHalf text 0.5\nNeg text -7x\n"
                                  "Big text 3.75e1\n")));
    EndpointRecord* r = d.Find(EndpointType::Speaker);
    ASSERT_NE(r, nullptr);
    // Parsing stops at the first character that does not fit the number. As an int, 3.75e1 stops
    // at the point and gives 3, while as a float it gives 37.5. Text without a number gives 0 and
    // still counts as a successful read.
    struct Case {
        const wchar_t* control;
        int32_t asInt;
        float asFloat;
    } cases[] = {{L"One", 1, 1.0f}, {L"Abc", 0, 0.0f}, {L"Half", 0, 0.5f}, {L"Neg", -7, -7.0f}, {L"Big", 3, 37.5f}};
    for (const auto& c : cases) {
        // 99 matches no expected value, so a read that stored nothing would be noticed.
        int32_t i = 99;
        float f = 99;
        void* pi = &i;
        void* pf = &f;
        EXPECT_EQ(d.di->GetControlValue(r, c.control, &pi, ValueType::Int, 4, nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(d.di->GetControlValue(r, c.control, &pf, ValueType::Float, 4, nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(i, c.asInt) << c.control;
        EXPECT_FLOAT_EQ(f, c.asFloat) << c.control;
    }
    // The scalar volume of the device arrives as its decimal text.
    ASSERT_EQ(d.Hook(L"set Spk VolumeScalarControl 0.5 -1"), 0) << d.lastReply;
    float volume = 0;
    int32_t master = -1;
    void* pv = &volume;
    void* pa = &master;
    // The argument holds -1, the same one the hook used to set the volume, so both address the
    // same value.
    EXPECT_EQ(d.di->GetControlValue(r, L"VolumeScalarControl", &pv, ValueType::Float, 4, &pa, ValueType::Int0, 4, 1, 0),
              0);
    EXPECT_FLOAT_EQ(volume, 0.5f);
}

TEST_F(PropertyControls, SizesAreBounded) {
    EndpointRecord* r = Speaker();
    // A numeric read with a larger size delivers four bytes only.
    uint8_t out[8];
    // The fill pattern shows how far the read wrote: bytes 0 to 3 must hold the value and the rest
    // must keep 0xAB.
    std::memset(out, 0xAB, sizeof out);
    void* p = out;
    ASSERT_EQ(d.Hook(L"set Speaker Enable_EQ_GFX 1"), 0);
    EXPECT_EQ(d.di->GetControlValue(r, L"Enable_EQ_GFX", &p, ValueType::Int, 8, nullptr, 0, 0, 0, 0), 0);
    int32_t v = 0;
    std::memcpy(&v, out, 4);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(out[4], 0xAB);
    EXPECT_EQ(out[7], 0xAB);
    // Sizes above the buffers are refused before anything is copied or sent.
    const int calls = d.Calls();
    // The vector has 4096 bytes, so it could hold everything requested below. The refusals
    // therefore come from the driver's own limits and not from the caller's memory.
    std::vector<uint8_t> big(4096, 1);
    void* pb = big.data();
    EXPECT_EQ(d.di->GetControlValue(r, L"GetDeviceID", &pb, ValueType::Text, 2048, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(d.di->SetControlValue(r, L"EQ_Slider1", big.data(), ValueType::Block, 1025, nullptr, 0, 0), -1);
    // The value is small enough here; the argument is too large. Each of the two sizes has to be
    // checked by itself.
    int32_t one = 1;
    EXPECT_EQ(d.di->SetControlValue(r, L"EQ_Slider1", &one, ValueType::Int, 4, big.data(), ValueType::Block, 4096),
              -1);
    EXPECT_EQ(d.Calls(), calls);
    EXPECT_EQ(big[0], 1);
}

TEST_F(PropertyControls, TextAnswersEndInsideTheirBuffer) {
    // A friendly name longer than 255 characters is cut at the caller's buffer.
    const std::string longName(400, 'n');
    d.Load(WriteScenario(L"long.scenario", Endpoint("Spk", "Speaker", "render", "active",
                                                    "Default = all\nFriendlyName = " + longName)));
    // Enumeration has already read the name into the host setting, with the same limit of 255
    // characters.
    EXPECT_EQ(host.audioDevice, std::wstring(255, L'n'));
    wchar_t text[256];
    // Filling with x proves that the terminator at index 255 was written by the call. The 512
    // bytes are 256 two-byte characters, so 255 remain for the name.
    std::fill(std::begin(text), std::end(text), L'x');
    void* p = text;
    EXPECT_EQ(d.di->GetControlValue(d.di->Current(), L"GetDeviceFriendlyName", &p, ValueType::Text, 512, nullptr, 0,
                                    0, 0, 0),
              0);
    EXPECT_EQ(text[255], 0);
    EXPECT_EQ(text[254], L'n');
}

TEST_F(PropertyControls, CacheServesWritesAndMisses) {
    EndpointRecord* r = Speaker();
    ASSERT_EQ(d.WriteInt(r, L"Enable_EQ_GFX", 3), 0);
    // Taken after the write, so the cached hit and the miss that follow must both leave it
    // unchanged.
    const int calls = d.Calls();
    int32_t v = 0;
    // A successful write stores its value, so this read finds 3 although the control was never
    // read before.
    EXPECT_EQ(d.ReadInt(r, L"Enable_EQ_GFX", v, 1), 0);
    EXPECT_EQ(v, 3);
    // Never stored: a miss that leaves the value alone.
    v = 77;
    EXPECT_EQ(d.ReadInt(r, L"EQ_Slider9", v, 1), 1);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(d.Calls(), calls);

    // A failed write stamps the time but keeps the cache.
    ASSERT_EQ(d.Hook(L"fail write Enable_EQ_GFX"), 0);
    // The new value 5 must not enter the cache, or a later read would report a setting the device
    // never took.
    EXPECT_NE(d.WriteInt(r, L"Enable_EQ_GFX", 5), 0);
    EXPECT_NE(d.di->GetLastSetTime(), 0u);
    EXPECT_EQ(d.ReadInt(r, L"Enable_EQ_GFX", v, 1), 0);
    EXPECT_EQ(v, 3);

    // HeadPhone and HDMI share the render entry of the default-device control.
    int32_t role = 0;
    int32_t isDefault = 0;
    void* pv = &isDefault;
    void* pa = &role;
    EndpointRecord* hdmi = d.Find(EndpointType::HDMI);
    EndpointRecord* hp = d.Find(EndpointType::HeadPhone);
    // Reads through HDMI with argument 0, which fills the shared cache entry.
    EXPECT_EQ(d.di->GetControlValue(hdmi, L"DefaultDeviceControl", &pv, 1, 4, &pa, 1, 4, 1, 0), 0);
    ASSERT_EQ(d.Hook(L"fail read DefaultDeviceControl"), 0);
    // With device reads failing, only the cache can turn 55 into 0. If each endpoint had its own
    // entry, the headphones would miss, return 1 and keep 55.
    isDefault = 55;
    EXPECT_EQ(d.di->GetControlValue(hp, L"DefaultDeviceControl", &pv, 1, 4, &pa, 1, 4, 0, 1), 0);
    EXPECT_EQ(isDefault, 0);

    // The rebuilt list starts with an empty cache.
    ASSERT_EQ(d.Hook(L"clear faults"), 0);
    d.di->EnumerateEndpoints();
    // The record is looked up again because r belongs to the list before the rebuild. The value 3
    // is gone, so the read is a miss.
    EXPECT_EQ(d.ReadInt(Speaker(), L"Enable_EQ_GFX", v, 1), 1);
}

TEST_F(PropertyControls, VolumeKeysTakeTheChannelOfTheirOwnCall) {
    EndpointRecord* r = Speaker();
    float volume = 0.25f;
    int32_t channel = 0;
    // The write stores 0.25 under the volume name together with channel 0; the reads below look
    // for that pair.
    ASSERT_EQ(d.di->SetControlValue(r, L"VolumeScalarControl", &volume, ValueType::Float, 4, &channel,
                                    ValueType::Int0, 4),
              0);
    float got = 0;
    void* pv = &got;
    void* pa = &channel;
    channel = 0;
    EXPECT_EQ(d.di->GetControlValue(r, L"VolumeScalarControl", &pv, ValueType::Float, 4, &pa, 0, 4, 0, 1), 0);
    EXPECT_FLOAT_EQ(got, 0.25f);
    // Channel -1 was never written, so it misses even though the same volume is cached for channel
    // 0.
    channel = -1;
    EXPECT_EQ(d.di->GetControlValue(r, L"VolumeScalarControl", &pv, ValueType::Float, 4, &pa, 0, 4, 0, 1), 1);
    // Without an argument the key has no channel, even though the last call's argument was 0.
    channel = 0;
    EXPECT_EQ(d.di->GetControlValue(r, L"VolumeScalarControl", &pv, ValueType::Float, 4, &pa, 0, 4, 0, 1), 0);
    EXPECT_EQ(d.di->GetControlValue(r, L"VolumeScalarControl", &pv, ValueType::Float, 4, nullptr, 0, 0, 0, 1), 1);

    // A read without an argument sends none: the library sees a zeroed argument (channel 0),
    // not the channel of the read before it.
    ASSERT_EQ(d.Hook(L"set Speaker VolumeScalarControl 0.25 0"), 0) << d.lastReply;
    ASSERT_EQ(d.Hook(L"set Speaker VolumeScalarControl 0.75 3"), 0) << d.lastReply;
    // Channel 3 is read first to leave 0.75 and a 3 behind. If the next call reused that argument
    // it would return 0.75 again instead of the 0.25 of channel 0.
    channel = 3;
    EXPECT_EQ(d.di->GetControlValue(r, L"VolumeScalarControl", &pv, ValueType::Float, 4, &pa, 0, 4, 0, 0), 0);
    EXPECT_FLOAT_EQ(got, 0.75f);
    EXPECT_EQ(d.di->GetControlValue(r, L"VolumeScalarControl", &pv, ValueType::Float, 4, nullptr, 0, 0, 0, 0), 0);
    EXPECT_FLOAT_EQ(got, 0.25f);
}

TEST_F(PropertyControls, VirtualSurroundTranslation) {
    EndpointRecord* hp = d.Find(EndpointType::HeadPhone);
    int32_t movie = 1;
    // The caller's argument is not passed on: the translation puts a command of its own in that
    // place, so the 9 has no effect.
    int32_t ignored = 9;
    ASSERT_EQ(d.di->SetControlValue(hp, L"VirtualSurroundMode", &movie, ValueType::Int, 4, &ignored, ValueType::Int,
                                    4),
              0);
    // The device's surround control got the mode command.
    int32_t mode = 0;
    void* pv = &mode;
    EXPECT_EQ(d.di->GetControlValue(hp, L"VirtualSurroundMode", &pv, ValueType::Int, 4, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(mode, 1);
    // The read gives back the stored command, not the caller's argument.
    VirtualSurroundCommand command{7, 7, 7};
    void* pa = &command;
    EXPECT_EQ(d.di->GetControlValue(hp, L"VirtualSurroundRoomSize", &pv, ValueType::Int, 4, &pa, ValueType::Block, 12,
                                    0, 0),
              0);
    EXPECT_EQ(command.Operation, 4u);
    EXPECT_EQ(command.Index, 0);
    EXPECT_EQ(mode, 1); // medium room
    // A caller's smaller argument gets only as much of the command as it holds.
    int32_t small[2] = {9, 9};
    void* ps = small;
    EXPECT_EQ(d.di->GetControlValue(hp, L"VirtualSurroundMode", &pv, ValueType::Int, 4, &ps, ValueType::Int, 4, 0, 0),
              0);
    EXPECT_EQ(small[0], 4);
    EXPECT_EQ(small[1], 9);
    // Cached under the name the caller used.
    mode = 0;
    EXPECT_EQ(d.di->GetControlValue(hp, L"VirtualSurroundMode", &pv, ValueType::Int, 4, nullptr, 0, 0, 0, 1), 0);
    EXPECT_EQ(mode, 1);
    // Asking the cache for the surround control by this name is a miss, so mixing the two names
    // loses the cached value.
    EXPECT_EQ(d.di->GetControlValue(hp, L"VirtualSurroundEffectControl", &pv, ValueType::Int, 4, nullptr, 0, 0, 0, 1),
              1);
}

TEST_F(PropertyControls, VirtualNamesStayOutOfTheLibrary) {
    EndpointRecord* r = Speaker();
    const int calls = d.Calls();
    // No write has happened yet in this fixture, so a nonzero time afterwards must come from the
    // virtual write.
    ASSERT_EQ(d.di->GetLastSetTime(), 0u);
    // Handled inside the driver object, yet it counts as a write and stamps the time.
    EXPECT_EQ(d.WriteInt(r, L"__FrontBalance", 0), 0);
    EXPECT_NE(d.di->GetLastSetTime(), 0u);
    int32_t v = 5;
    EXPECT_EQ(d.ReadInt(r, L"__FrontBalance", v), 0);
    // Reading turns 5 into the 0 written above, without a library call.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(d.Calls(), calls);
    // The speaker rows have no single balance.
    EXPECT_EQ(d.ReadInt(r, L"__Balance", v), -1);
    // Two underscores at the very start decide it. One is too few, a second one further along does
    // not help, and the bare pair already counts.
    EXPECT_FALSE(CDriverInstance::IsVirtualPropertyName(L"_"));
    EXPECT_FALSE(CDriverInstance::IsVirtualPropertyName(L"_x_"));
    EXPECT_TRUE(CDriverInstance::IsVirtualPropertyName(L"__"));
}

} // namespace
