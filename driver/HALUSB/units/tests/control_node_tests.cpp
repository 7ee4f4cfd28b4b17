/*
 * Exercises the control nodes on their own, without a HAL or a device. A test creates a node,
 * initialises it and calls its interface methods, checking the status codes as well as what a
 * refused call leaves behind. Nodes that tell others about a change are given Recorder objects,
 * whose entries in one shared log show who was called, in which order and where a walk stopped.
 */
#include "ControlNodes.h"

#include "ntddk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Nodes start without a reference, so this takes the first one and its release at the end of the
// scope lets the node go.
template <typename T> struct Ref {
    T* p;
    explicit Ref(T* object) : p(object) { p->AddRef(); }
    ~Ref() { p->Release(); }
    T* operator->() const { return p; }
};

// Returns the object with no reference taken; the caller wraps it in a Ref or hands it to a node.
template <typename T, typename... Args> T* New(Args... args) {
    return new (NonPagedPoolNx, POOL_TAG("test")) T(args...);
}

// One log for all recorders, so the order between them shows. It outlives a test, hence the clear
// before a checked step.
std::vector<std::string> g_log;

// A selector link or pin type listener that logs its calls and can fail them.
class Recorder : public CUnitBase, public ISelectorLink, public IPinTypeListener {
public:
    Recorder(std::string n, NTSTATUS answer) : CUnitBase(nullptr, 0, 2), name(std::move(n)), answer(answer) {}
    DECLARE_STD_UNKNOWN()
    NTSTATUS OnSelectionChanging(ULONG n, ULONG prev) override {
        // The entry is written before the answer is returned, so a call that is made to fail still
        // shows. The new selection comes first, then the previous one.
        g_log.push_back(name + " changing " + std::to_string(n) + " " + std::to_string(prev));
        return answer;
    }
    NTSTATUS OnSelectionChanged(ULONG n) override {
        g_log.push_back(name + " changed " + std::to_string(n));
        return answer;
    }
    // Not logged, so a call to it would not appear in the expected sequences.
    NTSTATUS SetSelectorInput(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnPinTypeChanged(ULONG type, PCALLBACK_OBJECT) override {
        g_log.push_back(name + " pin " + std::to_string(type));
        return answer;
    }
    std::string name;
    // Can be changed between two calls, which lets one recorder first fail a walk and then let it
    // pass.
    NTSTATUS answer;
};

// DECLARE_STD_UNKNOWN declares this method and leaves its body to the class. No interface is added
// here: the tests pass recorders by pointer and do not query for the link or listener.
NTSTATUS Recorder::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

TEST(ControlNodes, ChannelRangeAndFreshValues) {
    Ref<CLevelNode> level(New<CLevelNode>(nullptr, 3, kNodeVolume));
    // Source 7, two channels, then maximum 0, minimum -60 dB and resolution 1 dB.
    ASSERT_EQ(STATUS_SUCCESS, level->Init(7, 2, 0, -60 * 65536, 65536));
    LONG v = 123;
    EXPECT_EQ(STATUS_SUCCESS, level->GetLevel(1, &v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, level->GetLevel(2, &v));
    // The largest index would wrap to 0 if the check added one before comparing.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, level->GetLevel(0xFFFFFFFF, &v));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, level->SetLevel(2, 5));
    ASSERT_EQ(STATUS_SUCCESS, level->SetLevel(1, 99 << 16)); // the base does not clamp
    level->GetLevel(1, &v);
    EXPECT_EQ(99 << 16, v);
    ULONG ids[2] = {};
    // Goes in as the room in ids and comes back as the number of sources, here 1.
    ULONG n = 2;
    level->GetSourceIds(&n, ids);
    EXPECT_EQ(1u, n);
    EXPECT_EQ(7u, ids[0]);

    Ref<CSwitchNode> mute(New<CSwitchNode>(nullptr, 4, kNodeMute));
    ASSERT_EQ(STATUS_SUCCESS, mute->Init(3, 2));
    UCHAR b = 9;
    EXPECT_EQ(STATUS_SUCCESS, mute->GetValue(1, &b));
    EXPECT_EQ(0, b);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, mute->GetValue(2, &b));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, mute->GetValue(0, nullptr));
}

TEST(ControlNodes, ReportedChannelsFollowPinType) {
    struct Case {
        // Types 2 and 14 report at most two channels: 6 and 8 become 2, while 1 stays 1. Types 0,
        // 1, 4 and 6 report the full count. The last row gives 2 with or without a limit.
        ULONG pinType, channels, reported;
    } cases[] = {{0, 6, 6}, {1, 6, 6}, {4, 6, 6}, {6, 8, 8}, {2, 6, 2}, {14, 8, 2}, {2, 1, 1}, {7, 2, 2}};
    for (const Case& c : cases) {
        Ref<CLevelNode> level(New<CLevelNode>(nullptr, 0, kNodeVolume));
        ASSERT_EQ(STATUS_SUCCESS, level->Init(0, c.channels, 0, 0, 0));
        Ref<CSwitchNode> mute(New<CSwitchNode>(nullptr, 0, kNodeMute));
        ASSERT_EQ(STATUS_SUCCESS, mute->Init(0, c.channels));
        // Called directly, as a pin type selector would do it, with no callback object to notify.
        level->OnPinTypeChanged(c.pinType, nullptr);
        mute->OnPinTypeChanged(c.pinType, nullptr);
        ULONG n = 0;
        level->GetChannelCount(&n);
        EXPECT_EQ(c.reported, n) << "pin type " << c.pinType << " channels " << c.channels;
        mute->GetChannelCount(&n);
        EXPECT_EQ(c.reported, n) << "pin type " << c.pinType << " channels " << c.channels;
    }
}

TEST(ControlNodes, SelectorNotifiesLinksAroundTheChange) {
    Ref<CMuxNode> mux(New<CMuxNode>(nullptr, 5));
    ULONG ids[2] = {10, 11};
    ASSERT_EQ(STATUS_SUCCESS, mux->SetSourceIds(2, ids));
    Recorder* a = New<Recorder>("a", STATUS_UNSUCCESSFUL);
    Recorder* b = New<Recorder>("b", STATUS_SUCCESS);
    ASSERT_EQ(STATUS_SUCCESS, mux->AddSelectorLink(a));
    ASSERT_EQ(STATUS_SUCCESS, mux->AddSelectorLink(b));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, mux->AddSelectorLink(nullptr));

    g_log.clear();
    // With two sources, 3 is out of range; it is refused before a link hears of it, and the
    // selection stays at 1.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, mux->SetSelection(3));
    EXPECT_TRUE(g_log.empty());
    ULONG sel = 0;
    mux->GetSelection(&sel);
    EXPECT_EQ(1u, sel);

    // The first link fails each walk, which ends it; the change still succeeds.
    EXPECT_EQ(STATUS_SUCCESS, mux->SetSelection(2));
    // The failure of a hides the change from b in both walks, yet the second walk still starts
    // after the first one failed.
    EXPECT_EQ((std::vector<std::string>{"a changing 2 1", "a changed 2"}), g_log);
    mux->GetSelection(&sel);
    EXPECT_EQ(2u, sel);

    a->answer = STATUS_SUCCESS;
    g_log.clear();
    // Selection 0 is accepted besides 1 and 2. With both links succeeding, the whole "changing"
    // walk ends before the first "changed" call.
    EXPECT_EQ(STATUS_SUCCESS, mux->SetSelection(0));
    EXPECT_EQ((std::vector<std::string>{"a changing 0 2", "b changing 0 2", "a changed 0", "b changed 0"}), g_log);
    ULONG inputs = 0;
    mux->GetInputCount(&inputs);
    EXPECT_EQ(2u, inputs);
}

TEST(ControlNodes, PinTypeSelectorNotifiesOnlyOnChange) {
    Ref<CPinTypeNode> sel(New<CPinTypeNode>(nullptr, 6));
    ULONG types[2] = {1, 2};
    // The array holds two entries, so a count of six has to be refused before the entries are
    // read.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, sel->Init(0, 6, types));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, sel->Init(0, 0, types));
    ASSERT_EQ(STATUS_SUCCESS, sel->Init(0, 2, types));
    Ref<CLevelNode> level(New<CLevelNode>(nullptr, 7, kNodeVolume));
    ASSERT_EQ(STATUS_SUCCESS, level->Init(0, 6, 0, 0, 0));
    Recorder* r = New<Recorder>("r", STATUS_SUCCESS);
    ASSERT_EQ(STATUS_SUCCESS, sel->AddPinTypeListener(static_cast<IPinTypeListener*>(level.p)));
    ASSERT_EQ(STATUS_SUCCESS, sel->AddPinTypeListener(r));

    g_log.clear();
    // Type 1 is the first in the list and already current after Init, so selecting it succeeds but
    // tells nobody and leaves the flag down.
    EXPECT_EQ(STATUS_SUCCESS, sel->SelectPinType(1));
    EXPECT_FALSE(sel->IsPinTypeChanged());
    EXPECT_TRUE(g_log.empty());
    // Type 7 was not among the types given to Init.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, sel->SelectPinType(7));

    EXPECT_EQ(STATUS_SUCCESS, sel->SelectPinType(2));
    EXPECT_TRUE(sel->IsPinTypeChanged());
    EXPECT_EQ((std::vector<std::string>{"r pin 2"}), g_log);
    // The level node was told too: its six channels are now reported as two.
    ULONG n = 0;
    level->GetChannelCount(&n);
    EXPECT_EQ(2u, n);
    // The flag marks a change until it is cleared; clearing it does not touch the selected type.
    sel->ClearPinTypeChanged();
    EXPECT_FALSE(sel->IsPinTypeChanged());
}

TEST(ControlNodes, TerminalPinTypesAndJacks) {
    Ref<CSinkTerminalNode> term(New<CSinkTerminalNode>(nullptr, 8));
    ULONG types[6] = {2, 14, 1, 3, 6, 7};
    JackRecord jacks[2] = {{3, 1, 1, 1, 1, 1, 0, 1, 0}, {4, 2, 2, 2, 2, 2, 1, 0, 0}};
    // Here the array does hold six types, so it is the count itself that is refused.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, term->Init(1, 6, types, 2, jacks));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, term->Init(1, 2, nullptr, 2, jacks));
    ULONG n = 0;
    // 36 bytes is room for one record, so the refusal comes from the missing jacks: the failed
    // Init calls stored none.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, term->GetJackDescriptions(36, jacks, 0)); // no jacks yet
    ASSERT_EQ(STATUS_SUCCESS, term->Init(1, 2, types, 2, jacks));
    ULONG type = 0;
    term->GetPinType(&type);
    EXPECT_EQ(2u, type);
    // Type 1 is third in the array, but Init was given a count of two, so just 2 and 14 can be
    // selected.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, term->SelectPinType(1));
    EXPECT_EQ(STATUS_SUCCESS, term->SelectPinType(14));
    term->GetPinType(&type);
    EXPECT_EQ(14u, type);
    term->GetJackCount(&n, 0);
    EXPECT_EQ(2u, n);

    JackRecord out[2] = {};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, term->GetJackDescriptions(0, out, 0));
    // A record is nine ULONGs, 36 bytes, so 40 bytes hold the first record and the channelMapping
    // of the second, whose color stays 0.
    ASSERT_EQ(STATUS_SUCCESS, term->GetJackDescriptions(40, out, 0)); // a short buffer gets a part
    EXPECT_EQ(3u, out[0].channelMapping);
    EXPECT_EQ(4u, out[1].channelMapping);
    EXPECT_EQ(0u, out[1].color);
    // The stated size is twice that of the buffer; the copy must end after the two stored records
    // or it would run past out.
    ASSERT_EQ(STATUS_SUCCESS, term->GetJackDescriptions(sizeof(out) * 2, out, 0));
    EXPECT_EQ(2u, out[1].color);

    ULONG info[8] = {1, 2, 3, 4, 5, 6, 7, 8}, back[8] = {};
    term->SetTerminalInfo(info);
    term->GetTerminalInfo(back);
    EXPECT_EQ(8u, back[7]);
}

TEST(ControlNodes, SumNodeStandsAsStereoMixTerminal) {
    Ref<CSumNode> sum(New<CSumNode>(nullptr, 9));
    ULONG ids[3] = {1, 2, 3};
    ASSERT_EQ(STATUS_SUCCESS, sum->SetSourceIds(3, ids));
    PVOID t = nullptr;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, sum->NonDelegatingQueryInterface(IID_ITerminal, &t));
    // Terminal mode changes what the node shows, not what it stores: the kind becomes a source
    // terminal and the sources are hidden, but the three ids are back once the mode is 0 again.
    sum->SetTerminalMode(1);
    EXPECT_EQ(ULONG(kNodeSourceTerminal), sum->GetKind());
    EXPECT_EQ(0u, sum->GetSourceCount());
    ASSERT_EQ(STATUS_SUCCESS, sum->NonDelegatingQueryInterface(IID_ITerminal, &t));
    PTERMINAL term = static_cast<PTERMINAL>(t);
    ULONG type = 0;
    term->GetPinType(&type);
    EXPECT_EQ(16u, type);
    JackRecord jack{};
    ASSERT_EQ(STATUS_SUCCESS, term->GetJackDescriptions(sizeof(jack), &jack, 0));
    EXPECT_EQ(3u, jack.channelMapping);
    EXPECT_EQ(7u, jack.connectionType);
    EXPECT_EQ(1u, jack.connected);
    // Gives back the reference that the successful query added.
    term->Release();
    sum->SetTerminalMode(0);
    EXPECT_EQ(ULONG(kNodeSum), sum->GetKind());
    EXPECT_EQ(3u, sum->GetSourceCount());
}

TEST(ControlNodes, ClockRates) {
    Ref<CClockNode> clock(New<CClockNode>(nullptr, 10));
    ULONG many[31] = {};
    // The array really has 31 entries, so the count alone is what Init refuses; the status is the
    // same as for a null array.
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, clock->Init(31, many));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, clock->Init(2, nullptr));
    ULONG rates[4] = {44100, 48000, 88200, 96000};
    ASSERT_EQ(STATUS_SUCCESS, clock->Init(4, rates));
    ULONG out[4] = {};
    ULONG n = 2;
    // Room for two of the four rates is refused outright, and n is left at 2 instead of being set
    // to the number needed.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, clock->GetSupportedRates(&n, out));
    EXPECT_EQ(2u, n);
    // More room than needed is fine: four rates are written, which is what out holds, and n comes
    // back as 4.
    n = 8;
    ASSERT_EQ(STATUS_SUCCESS, clock->GetSupportedRates(&n, out));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(96000u, out[3]);
    UCHAR valid = 0;
    clock->GetClockValid(&valid);
    EXPECT_EQ(1, valid);
}

TEST(ControlNodes, SoftMuteSilencesOnlyWhenSet) {
    Ref<CSoftMuteNode> mute(New<CSoftMuteNode>(nullptr, 11));
    // The node takes one channel, whose value mutes the whole stream, both channels of the format
    // below included.
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, mute->Init(0, 2));
    ASSERT_EQ(STATUS_SUCCESS, mute->Init(0, 1));
    PVOID p = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, mute->NonDelegatingQueryInterface(IID_ISoftwareProcessing, &p));
    PSOFTWAREPROCESSING proc = static_cast<PSOFTWAREPROCESSING>(p);

    WAVEFORMATEXTENSIBLE pcm{};
    pcm.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    pcm.Format.nChannels = 2;
    pcm.Format.nBlockAlign = 4;
    // With this subformat the data is an array of per-channel float buffers, not interleaved
    // bytes.
    pcm.SubFormat.Data1 = WAVE_FORMAT_PCM;
    float l[3] = {1, 2, 3}, r[3] = {4, 5, 6};
    float* channels[2] = {l, r};
    proc->Process(&pcm, channels, 3);
    EXPECT_EQ(3.0f, l[2]);
    mute->SetValue(0, 1);
    // Two of the three frames are processed, so index 2 keeps its value.
    proc->Process(&pcm, channels, 2);
    EXPECT_EQ(0.0f, l[1]);
    EXPECT_EQ(0.0f, r[0]);
    EXPECT_EQ(6.0f, r[2]);

    WAVEFORMATEXTENSIBLE other = pcm;
    other.SubFormat.Data1 = 3; // float: interleaved bytes are cleared
    unsigned char bytes[12];
    std::memset(bytes, 0xAA, sizeof(bytes));
    // Two frames of nBlockAlign 4 are 8 bytes: bytes 0 to 7 are cleared and byte 8 keeps its fill.
    proc->Process(&other, bytes, 2);
    EXPECT_EQ(0, bytes[7]);
    EXPECT_EQ(0xAA, bytes[8]);
    proc->Release();
}

TEST(ControlNodes, EffectBlockBaseRefusesParams) {
    Ref<CSwitchableEffectNode> fx(New<CSwitchableEffectNode>(nullptr, 12));
    // The base reports failure here, yet the enable state reads back as 1, so a caller cannot take
    // the failed status to mean that the effect is off.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, fx->SetEnable(1));
    UCHAR e = 0;
    EXPECT_EQ(STATUS_SUCCESS, fx->GetEnable(&e));
    EXPECT_EQ(1, e);
    // A null pointer gives STATUS_UNSUCCESSFUL here, unlike the STATUS_INVALID_PARAMETER of the
    // switch node's GetValue.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, fx->GetEnable(nullptr));
    LONG v = 0;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, fx->GetParams(0, 1, &v));
}

} // namespace
