// The stream engine base: names, format choice, units on its path and the pin type it reports.
#include "ControlNodes.h"
#include "StreamEngineBase.h"

#include "ntddk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tests' own allocations carry this tag, so TearDown can count the blocks still live under it
// and report a reference that was never given back.
constexpr ULONG kTestTag = POOL_TAG("Test");

// The node classes themselves stand on the engine's path: terminals with one pin type (and their
// jack records), a pin-type selector, or a plain unit of any other kind.
PUNIT NewNode(ULONG index, ULONG kind, ULONG pinType, const std::vector<JackRecord>& jacks = {}) {
    // What data() returns for an empty vector is unspecified, so an explicit null pointer goes
    // with the count of 0.
    const JackRecord* records = jacks.empty() ? nullptr : jacks.data();
    const auto jackCount = static_cast<ULONG>(jacks.size());
    CUnitBase* node = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (kind == kNodeKindSourceTerminal) {
        auto* terminal = new (NonPagedPoolNx, kTestTag) CSourceTerminalNode(nullptr, index);
        status = terminal->Init(1, &pinType, jackCount, records);
        node = terminal;
    } else if (kind == kNodeKindSinkTerminal) {
        auto* terminal = new (NonPagedPoolNx, kTestTag) CSinkTerminalNode(nullptr, index);
        status = terminal->Init(0, 1, &pinType, jackCount, records);
        node = terminal;
    } else if (kind == kNodeKindPinTypeSelector) {
        auto* selector = new (NonPagedPoolNx, kTestTag) CPinTypeNode(nullptr, index);
        status = selector->Init(0, 1, &pinType);
        node = selector;
    } else {
        node = new (NonPagedPoolNx, kTestTag) CUnitBase(nullptr, index, kind);
    }
    // A failed Init is only recorded. The node is still returned, so the caller can release it
    // like any other.
    EXPECT_EQ(status, STATUS_SUCCESS);
    // This first reference belongs to the caller. The fixture gives it back in TearDown.
    node->NonDelegatingAddRef();
    return node;
}

// Builds a 16-bit PCM format whose sizes follow from the channel count: 6 channels at 48000 give a
// block of 12 bytes and 576000 bytes per second. The channel mask stays 0, so two formats built
// from the same arguments are equal byte for byte.
WAVEFORMATEXTENSIBLE Format(WORD channels, ULONG rate) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = static_cast<WORD>(2 * channels);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// The using declarations take over the base constructors and make IsEndpointConnected callable
// from a test.
class TestEngine : public CStreamEngineBase {
public:
    using CStreamEngineBase::CStreamEngineBase;
    using CStreamEngineBase::IsEndpointConnected;
};

class StreamEngineTest : public ::testing::Test {
protected:
    // Some tests also call this by hand between cases. It leaves nodes_ filled, so they clear the
    // vector themselves, and it uses engine_ unchecked, so an engine must exist whenever it runs.
    void TearDown() override {
        // The engine goes first, while the test's own references still keep the attached nodes
        // alive.
        engine_->NonDelegatingRelease();
        for (PUNIT node : nodes_) {
            node->Release();
        }
        EXPECT_EQ(kmodel::PoolLiveBlocks(kTestTag), 0u);
        EXPECT_EQ(kmodel::PoolLiveBlocks(kStreamEngineTag), 0u) << kmodel::PoolLeakReport();
    }
    // Overwrites engine_ without releasing the former engine, so TearDown has to run before a
    // second call.
    void Make(ULONG type) {
        engine_ = new (NonPagedPoolNx, kTestTag) TestEngine(0);
        engine_->NonDelegatingAddRef();
        ASSERT_EQ(engine_->Init(type, 0), STATUS_SUCCESS);
    }
    PUNIT Attach(ULONG index, ULONG kind, ULONG pinType, const std::vector<JackRecord>& jacks = {}) {
        PUNIT node = NewNode(index, kind, pinType, jacks);
        // The node is recorded before it is attached, so it is released even if attaching fails.
        nodes_.push_back(node);
        EXPECT_EQ(engine_->AttachUnit(node), STATUS_SUCCESS);
        return node;
    }

    TestEngine* engine_ = nullptr;
    std::vector<PUNIT> nodes_;
};

} // namespace

TEST_F(StreamEngineTest, ANameOfFiftyCharactersFitsAndALongerOneLeavesTheOld) {
    Make(0);
    const std::u16string fifty(50, u'a');
    ASSERT_EQ(engine_->SetName(fifty.c_str()), STATUS_SUCCESS);
    EXPECT_EQ(engine_->SetName(std::u16string(51, u'b').c_str()), STATUS_INVALID_PARAMETER);
    WCHAR out[kStreamEngineNameBytes] = {};
    ASSERT_EQ(engine_->GetName(out), STATUS_SUCCESS);
    // The string is built up to the first terminator, so equality shows that the stored name is
    // terminated and that the refused 51 characters changed nothing.
    EXPECT_EQ(std::u16string(out), fifty);
    EXPECT_EQ(engine_->GetName(nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(StreamEngineTest, RenderFormatsFollowTheOutputsPinType) {
    struct Case {
        ULONG pinType;
        std::vector<WORD> channels; // formats added
        ULONG offered;
    };
    // AddFormat accepts every format here. The pin type decides later which of them count: type 2
    // offers the six-channel one, 3 and 17 do not, 14 offers only stereo, and 1 offers both.
    for (const Case& c : {Case{2, {6}, 1}, Case{3, {6}, 0}, Case{14, {6, 2}, 1}, Case{1, {6, 2}, 2}, Case{17, {6}, 0}}) {
        SCOPED_TRACE("pin type " + std::to_string(c.pinType));
        Make(0);
        Attach(3, kNodeKindSinkTerminal, c.pinType);
        for (WORD ch : c.channels) {
            const WAVEFORMATEXTENSIBLE f = Format(ch, 48000);
            ASSERT_EQ(engine_->AddFormat(&f), STATUS_SUCCESS);
        }
        EXPECT_EQ(engine_->GetFormatCount(), c.offered);
        WAVEFORMATEXTENSIBLE got{};
        if (c.offered == 1) {
            ASSERT_EQ(engine_->GetFormat(0, &got), STATUS_SUCCESS);
            // For pin type 14 the stereo format was added second yet is found at index 0, so the
            // index runs over the offered formats and not over the added ones.
            EXPECT_EQ(got.Format.nChannels, c.pinType == 2 ? 6 : 2);
        }
        EXPECT_EQ(engine_->GetFormat(c.offered, &got), STATUS_INVALID_PARAMETER);
        TearDown();
        nodes_.clear();
        SetUp();
    }
    // The framework calls TearDown once more after the loop, and that call needs an engine to
    // release.
    Make(0);
}

TEST_F(StreamEngineTest, PinTypeOfTheEngineAndUnitsAttachedOnce) {
    struct Case {
        ULONG type;
        std::vector<std::pair<ULONG, ULONG>> nodes; // kind, pin type
        ULONG expected;
    };
    // Engine type 1 is judged by its nodes of kind 0, and type 0 by its nodes of kind 1. A pin
    // type of 0 does not count: {0, 0} beside {0, 3} still gives 3 instead of the value for
    // several inputs.
    const std::vector<Case> cases = {
        {1, {{0, 3}, {0, 7}}, kPinTypeSeveralInputs},
        {1, {{0, 3}}, 3},
        {1, {{0, 0}, {0, 3}, {1, 0}}, 3},
        {1, {}, 0},
        {0, {{1, 1}, {1, 2}}, 2},                  // the last output
        {0, {{1, 1}, {kNodeKindPinTypeSelector, 14}, {1, 2}}, 14}, // the selector decides
    };
    for (const Case& c : cases) {
        Make(c.type);
        ULONG index = 1;
        for (auto [kind, pinType] : c.nodes) {
            Attach(index++, kind, pinType);
        }
        EXPECT_EQ(engine_->GetTerminalPinType(), c.expected);
        TearDown();
        nodes_.clear();
        SetUp();
    }
    Make(0);
    PUNIT node = Attach(5, kNodeKindSinkTerminal, 2);
    // Attaching a unit again succeeds but adds no entry. An extra reference taken here would show
    // up as a live block in TearDown.
    EXPECT_EQ(engine_->AttachUnit(node), STATUS_SUCCESS);
    EXPECT_EQ(engine_->GetUnitCount(), 1u);
    EXPECT_EQ(engine_->AttachUnit(nullptr), STATUS_INVALID_PARAMETER);
    PUNIT unit = nullptr;
    EXPECT_EQ(engine_->GetUnit(1, &unit), STATUS_INVALID_PARAMETER);
}

TEST_F(StreamEngineTest, AnEndpointIsConnectedByItsTerminalsJackRecords) {
    JackRecord in{};
    in.connected = 1;
    const JackRecord out{};
    struct Terminal {
        ULONG kind;
        ULONG pinType;
        std::vector<JackRecord> jacks;
    };
    struct Case {
        const char* name;
        ULONG type;
        std::vector<Terminal> terminals;
        bool connected;
    };
    // One connected jack is enough. A terminal without jack records counts as connected, while an
    // engine without a terminal does not. The row with pin type 0 has a connected jack that must
    // be ignored, so the other terminal decides.
    const std::vector<Case> cases = {
        {"no terminal", 0, {}, false},
        {"no jack records", 0, {{kNodeKindSinkTerminal, 2, {}}}, true},
        {"every jack out", 0, {{kNodeKindSinkTerminal, 2, {out, out}}}, false},
        {"one jack in", 0, {{kNodeKindSinkTerminal, 2, {out, in}}}, true},
        {"pin type 0 skipped", 0, {{kNodeKindSinkTerminal, 0, {in}}, {kNodeKindSinkTerminal, 2, {out}}}, false},
        {"capture looks at its inputs", 1, {{kNodeKindSourceTerminal, 7, {in}}}, true},
        {"capture ignores outputs", 1, {{kNodeKindSinkTerminal, 2, {in}}, {kNodeKindSourceTerminal, 7, {out}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.type);
        ULONG index = 1;
        for (const Terminal& t : c.terminals) {
            Attach(index++, t.kind, t.pinType, t.jacks);
        }
        EXPECT_EQ(engine_->IsEndpointConnected(), c.connected);
        TearDown();
        nodes_.clear();
        SetUp();
    }
    Make(0);
}

TEST_F(StreamEngineTest, APlainFormatIsMatchedAndRewrittenAnExtensibleOneComparedWhole) {
    Make(0);
    const WAVEFORMATEXTENSIBLE entry = Format(2, 48000);
    ASSERT_EQ(engine_->AddFormat(&entry), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE plain{};
    // Both derived sizes are left at 0. CheckFormat has to fill them in: 2 channels of 2 bytes
    // make 4, and 4 times 48000 makes 192000.
    plain.Format = {WAVE_FORMAT_PCM, 2, 48000, 0, 0, 16, 0};
    ASSERT_EQ(engine_->CheckFormat(&plain), STATUS_SUCCESS);
    EXPECT_EQ(plain.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(plain.Format.nBlockAlign, 4);
    EXPECT_EQ(plain.Format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(plain.Format.cbSize, 0);
    WAVEFORMATEXTENSIBLE other = entry;
    // Only the channel mask differs from the entry, which is enough for an extensible format to
    // fail.
    other.dwChannelMask = 0x4;
    EXPECT_EQ(engine_->CheckFormat(&other), STATUS_NO_MATCH);
    WAVEFORMATEXTENSIBLE same = entry;
    EXPECT_EQ(engine_->CheckFormat(&same), STATUS_SUCCESS);
    // The numbers equal those of the entry, so only the float tag can cause the mismatch with its
    // PCM subtype.
    plain.Format = {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 0, 0, 16, 0};
    EXPECT_EQ(engine_->CheckFormat(&plain), STATUS_NO_MATCH);
}
