// The stream engine base: names, format choice, units on its path and the pin type it reports.
#include "EngineNodeQueries.h"
#include "StreamEngineBase.h"

#include "ntddk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr ULONG kTestTag = POOL_TAG("Test");

class PinNode : public CUnitBase {
public:
    PinNode(ULONG index, ULONG kind, ULONG pinType) : CUnitBase(nullptr, index, kind), pinType(pinType) {}
    ULONG pinType;
};

EngineNodeQueries Queries() {
    EngineNodeQueries q{};
    q.terminalPinType = [](PUNIT unit, PULONG pinType) {
        *pinType = static_cast<PinNode*>(unit)->pinType;
        return unit->GetKind() <= 1;
    };
    q.selectorPinType = [](PUNIT unit, PULONG pinType) {
        *pinType = static_cast<PinNode*>(unit)->pinType;
        return unit->GetKind() == kNodeKindPinTypeSelector;
    };
    return q;
}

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

class StreamEngineTest : public ::testing::Test {
protected:
    void SetUp() override { SetEngineNodeQueries(Queries()); }
    void TearDown() override {
        engine_->NonDelegatingRelease();
        for (PinNode* node : nodes_) {
            node->NonDelegatingRelease();
        }
        SetEngineNodeQueries({});
        EXPECT_EQ(kmodel::PoolLiveBlocks(kTestTag), 0u);
        EXPECT_EQ(kmodel::PoolLiveBlocks(kStreamEngineTag), 0u) << kmodel::PoolLeakReport();
    }
    void Make(ULONG type) {
        engine_ = new (NonPagedPoolNx, kTestTag) CStreamEngineBase(0);
        engine_->NonDelegatingAddRef();
        ASSERT_EQ(engine_->Init(type, 0), STATUS_SUCCESS);
    }
    PinNode* Attach(ULONG index, ULONG kind, ULONG pinType) {
        auto* node = new (NonPagedPoolNx, kTestTag) PinNode(index, kind, pinType);
        node->NonDelegatingAddRef();
        nodes_.push_back(node);
        EXPECT_EQ(engine_->AttachUnit(node), STATUS_SUCCESS);
        return node;
    }

    CStreamEngineBase* engine_ = nullptr;
    std::vector<PinNode*> nodes_;
};

} // namespace

TEST_F(StreamEngineTest, ANameOfFiftyCharactersFitsAndALongerOneLeavesTheOld) {
    Make(0);
    const std::u16string fifty(50, u'a');
    ASSERT_EQ(engine_->SetName(fifty.c_str()), STATUS_SUCCESS);
    EXPECT_EQ(engine_->SetName(std::u16string(51, u'b').c_str()), STATUS_INVALID_PARAMETER);
    WCHAR out[kStreamEngineNameBytes] = {};
    ASSERT_EQ(engine_->GetName(out), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(out), fifty);
    EXPECT_EQ(engine_->GetName(nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(StreamEngineTest, RenderFormatsFollowTheOutputsPinType) {
    struct Case {
        ULONG pinType;
        std::vector<WORD> channels; // formats added
        ULONG offered;
    };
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
            EXPECT_EQ(got.Format.nChannels, c.pinType == 2 ? 6 : 2);
        }
        EXPECT_EQ(engine_->GetFormat(c.offered, &got), STATUS_INVALID_PARAMETER);
        TearDown();
        nodes_.clear();
        SetUp();
    }
    Make(0);
}

TEST_F(StreamEngineTest, PinTypeOfTheEngineAndUnitsAttachedOnce) {
    struct Case {
        ULONG type;
        std::vector<std::pair<ULONG, ULONG>> nodes; // kind, pin type
        ULONG expected;
    };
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
    PinNode* node = Attach(5, kNodeKindSinkTerminal, 2);
    EXPECT_EQ(engine_->AttachUnit(node), STATUS_SUCCESS);
    EXPECT_EQ(engine_->GetUnitCount(), 1u);
    EXPECT_EQ(engine_->AttachUnit(nullptr), STATUS_INVALID_PARAMETER);
    PUNIT unit = nullptr;
    EXPECT_EQ(engine_->GetUnit(1, &unit), STATUS_INVALID_PARAMETER);
}

TEST_F(StreamEngineTest, APlainFormatIsMatchedAndRewrittenAnExtensibleOneComparedWhole) {
    Make(0);
    const WAVEFORMATEXTENSIBLE entry = Format(2, 48000);
    ASSERT_EQ(engine_->AddFormat(&entry), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE plain{};
    plain.Format = {WAVE_FORMAT_PCM, 2, 48000, 0, 0, 16, 0};
    ASSERT_EQ(engine_->CheckFormat(&plain), STATUS_SUCCESS);
    EXPECT_EQ(plain.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(plain.Format.nBlockAlign, 4);
    EXPECT_EQ(plain.Format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(plain.Format.cbSize, 0);
    WAVEFORMATEXTENSIBLE other = entry;
    other.dwChannelMask = 0x4;
    EXPECT_EQ(engine_->CheckFormat(&other), STATUS_NO_MATCH);
    WAVEFORMATEXTENSIBLE same = entry;
    EXPECT_EQ(engine_->CheckFormat(&same), STATUS_SUCCESS);
    plain.Format = {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 0, 0, 16, 0};
    EXPECT_EQ(engine_->CheckFormat(&plain), STATUS_NO_MATCH);
}
