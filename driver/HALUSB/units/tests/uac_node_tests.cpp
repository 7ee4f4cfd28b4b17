// The UAC-backed nodes against a scripted unit: what reaches the device, what the node keeps and
// what it saves under "Settings".
#include "FloatingPointBracket.h"
#include "SettingsRegistry.h"
#include "UacNodes.h"
#include "device_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr ULONG kTestTag = POOL_TAG("test");
// Levels are in units of 1/65536 dB, so this is one decibel.
constexpr LONG kDb = 65536;

// Holds one reference for a scope: taken in the constructor, dropped in the destructor, also when
// an ASSERT leaves the test early. Copying is deleted because a copied pointer would be released
// twice.
template <typename T> struct Ref {
    T* p;
    explicit Ref(T* object) : p(object) { p->AddRef(); }
    ~Ref() { p->Release(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return p; }
};

// A unit whose controls, terminal and selector are plain arrays; sets on refused channels fail.
class FakeUnit : public CUnitBase,
                 public IUacByteControlRequest,
                 public IUacControlRequest,
                 public ITerminal,
                 public IMuxControl {
public:
    FakeUnit() : CUnitBase(nullptr, 9, 6) {}
    // Declares the COM plumbing, with NonDelegatingQueryInterface left to be defined below the
    // class.
    DECLARE_STD_UNKNOWN()

    // Byte and level requests.
    NTSTATUS GetValue(ULONG, ULONG c, PUCHAR v) override {
        // A failed read leaves the caller's value untouched, so a test can tell whether a node
        // kept its own.
        if (failGets) {
            return STATUS_DEVICE_DATA_ERROR;
        }
        *v = bytes[c];
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(ULONG, ULONG c, UCHAR v) override {
        // Recorded before the refusal is checked, so `sent` lists attempts and not successes.
        // Tests use this to see that a refused channel was tried.
        sent.push_back({c, LONG(v)});
        // A refused channel keeps its old value in the array, as a device that stalls the request
        // would.
        if (refused.count(c) != 0) {
            return STATUS_UNSUCCESSFUL;
        }
        bytes[c] = v;
        return STATUS_SUCCESS;
    }
    // A unit with no channels fails the call instead of reporting zero.
    NTSTATUS GetChannelCount(ULONG, PULONG count) override {
        *count = channels;
        return channels != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    NTSTATUS GetLevel(ULONG, ULONG c, PLONG v) override {
        if (failGets) {
            return STATUS_DEVICE_DATA_ERROR;
        }
        *v = levels[c];
        return STATUS_SUCCESS;
    }
    NTSTATUS SetLevel(ULONG, ULONG c, LONG v) override {
        // Levels go into the same list as switch bytes, so the order across both kinds of set is
        // kept.
        sent.push_back({c, v});
        if (refused.count(c) != 0) {
            return STATUS_UNSUCCESSFUL;
        }
        levels[c] = v;
        return STATUS_SUCCESS;
    }
    // Hands the limits out as they stand, even swapped or with a negative resolution. Putting them
    // in order is the node's work.
    NTSTATUS GetRange(ULONG, PLONG max, PLONG min, PLONG res) override {
        *max = rangeMax;
        *min = rangeMin;
        *res = resolution;
        return STATUS_SUCCESS;
    }

    // Terminal.
    NTSTATUS GetPinType(PULONG t) override {
        *t = pinType;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetPinTypeCount(PULONG n) override {
        *n = ULONG(pinTypes.size());
        return STATUS_SUCCESS;
    }
    // Takes no buffer size, so the caller must have room for as many entries as GetPinTypeCount
    // reports.
    NTSTATUS GetPinTypes(PULONG t) override {
        for (size_t i = 0; i < pinTypes.size(); ++i) {
            t[i] = pinTypes[i];
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS SelectPinType(ULONG t) override {
        // Like `sent`, this counts attempts, including those refused on the next line.
        selects.push_back(t);
        if (refuseSelect) {
            return STATUS_UNSUCCESSFUL;
        }
        pinType = t;
        return STATUS_SUCCESS;
    }
    // The position is an index into the pin types, not a pin type. One past the end has no jacks.
    NTSTATUS GetJackCount(PULONG n, ULONG position) override {
        *n = position < jackCounts.size() ? jackCounts[position] : 0;
        return STATUS_SUCCESS;
    }
    // Writes as many whole records as fit into the buffer. The position must be one that
    // jackCounts holds, as it is used as an index.
    NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG position) override {
        auto* out = static_cast<JackRecord*>(buffer);
        for (ULONG i = 0; i < jackCounts[position] && (i + 1) * sizeof(JackRecord) <= bytes; ++i) {
            // The first field marks where the record came from: jack 1 of position 1 gets 1 * 10 +
            // 1 = 11.
            out[i] = JackRecord{position * 10 + i, 0, 0, 0, 0, 0, 0, 1, 0};
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS GetTerminalInfo(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetTerminalInfo(const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }

    // Selector.
    NTSTATUS GetSelection(PULONG n) override {
        *n = selection;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSelection(ULONG n) override {
        // A selection has no channel, so it is filed under channel 0.
        sent.push_back({0, LONG(n)});
        selection = n;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetInputCount(PULONG n) override {
        *n = inputs;
        return STATUS_SUCCESS;
    }
    NTSTATUS AddSelectorLink(PSELECTORLINK) override { return STATUS_NOT_IMPLEMENTED; }

    ULONG channels = 2;
    // Indexed by channel without a check, as are the levels, so `channels` must not go past 8.
    UCHAR bytes[8] = {};
    LONG levels[8] = {};
    LONG rangeMax = 0;
    // With the maximum of 0 and the resolution of 1 dB, the default range runs from -60 to 0 dB in
    // whole decibels.
    LONG rangeMin = -60 * kDb;
    LONG resolution = kDb;
    // Channels whose sets fail. Reads on them still work unless failGets is on.
    std::set<ULONG> refused;
    bool failGets = false;
    std::vector<std::pair<ULONG, LONG>> sent;

    ULONG pinType = 1;
    std::vector<ULONG> pinTypes{1, 2};
    // One count for each entry of pinTypes: type 1 has one jack, type 2 has two.
    std::vector<ULONG> jackCounts{1, 2};
    bool refuseSelect = false;
    std::vector<ULONG> selects;

    // Inputs are numbered from 1, so 1 to `inputs` are the valid selections.
    ULONG selection = 1;
    ULONG inputs = 3;
};

// Each interface is a separate base with its own address inside the object, so the cast must name
// the one asked for. Other ids go to CUnitBase, which answers for the interfaces it knows.
NTSTATUS FakeUnit::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    PVOID answer = nullptr;
    if (iid == IID_IUacByteControlRequest) {
        answer = static_cast<IUacByteControlRequest*>(this);
    } else if (iid == IID_IUacControlRequest) {
        answer = static_cast<IUacControlRequest*>(this);
    } else if (iid == IID_ITerminal) {
        answer = static_cast<ITerminal*>(this);
    } else if (iid == IID_IMuxControl) {
        answer = static_cast<IMuxControl*>(this);
    } else {
        return CUnitBase::NonDelegatingQueryInterface(iid, object);
    }
    *object = answer;
    // The pointer handed out carries a reference, which the caller has to release.
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// Gives each test one FakeUnit and helpers for the registry values the nodes save. Nodes are held
// by Ref in the test body, so their references are dropped before TearDown releases the unit.
class UacNodeTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        unit_ = new (NonPagedPoolNx, kTestTag) FakeUnit();
        unit_->AddRef();
    }
    void TearDown() override {
        // The unit goes before the base fixture takes down the device and its surroundings.
        unit_->Release();
        DeviceTest::TearDown();
    }
    // The unit inherits IUnknown along several paths, so a direct conversion would be ambiguous.
    // Going through PUNIT picks one.
    PUNKNOWN Unit() const { return static_cast<PUNIT>(unit_); }

    void Save(const std::u16string& name, std::vector<UCHAR> bytes) {
        ASSERT_TRUE(kmodel::RegistrySetValue(SettingsPath(), name, REG_BINARY, bytes));
    }
    // Levels are saved as four bytes, low byte first: -3 dB is 0xFFFD0000 and gives 00 00 FD FF.
    static std::vector<UCHAR> Le(LONG v) {
        return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)};
    }
    // Returns false and leaves `bytes` alone when nothing is stored under the name, which lets a
    // test prove that a refused set was not saved.
    bool Saved(const std::u16string& name, std::vector<UCHAR>* bytes) const {
        kmodel::RegistryValue value;
        if (!StoredValue(name, &value)) {
            return false;
        }
        *bytes = value.data;
        return true;
    }
    // The result has no owner yet, so the caller puts it into a Ref at once.
    template <typename Node> Node* NewNode(ULONG index) { return new (NonPagedPoolNx, kTestTag) Node(nullptr, index); }

    FakeUnit* unit_ = nullptr;
};

TEST_F(UacNodeTest, VolumeAndToneSetsClampSnapAndSave) {
    // What is sent and what is stored differ on purpose: the device gets the level snapped to its
    // step, while the node keeps and saves the clamped level. For -6.5 dB the device gets -6 dB
    // and the node keeps -6.5. Silence goes to the device unchanged from a volume node, but as the
    // range minimum from a tone node.
    struct Case {
        const char* title;
        bool tone;
        LONG given, sent, stored;
    } cases[] = {
        {"-0.4 dB snaps toward zero", false, -26214, 0, -26214},
        {"below the range", false, -61 * kDb, -60 * kDb, -60 * kDb},
        {"above the range", false, 3 * kDb, 0, 0},
        {"volume silence goes out as it is", false, kLevelSilence, kLevelSilence, kLevelSilence},
        {"-6.5 dB", false, -6 * kDb - kDb / 2, -6 * kDb, -6 * kDb - kDb / 2},
        {"tone silence sends the minimum", true, kLevelSilence, -60 * kDb, kLevelSilence},
        {"tone inside", true, -kDb * 3 / 2, -kDb, -kDb * 3 / 2},
    };
    for (const Case& c : cases) {
        unit_->sent.clear();
        // Both kinds share a base class and use index 5, so the same calls and the same registry
        // name serve each case.
        CUacLevelNodeBase* node = c.tone ? static_cast<CUacLevelNodeBase*>(NewNode<CUacBassNode>(5))
                                         : static_cast<CUacLevelNodeBase*>(NewNode<CUacVolumeNode>(5));
        Ref<CUacLevelNodeBase> ref(node);
        ASSERT_EQ(node->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
        ASSERT_EQ(node->SetLevel(1, c.given), STATUS_SUCCESS) << c.title;
        ASSERT_EQ(unit_->sent.size(), 1u) << c.title;
        EXPECT_EQ(unit_->sent[0].first, 1u) << c.title;
        EXPECT_EQ(unit_->sent[0].second, c.sent) << c.title;
        LONG level = 0;
        node->GetLevel(1, &level);
        EXPECT_EQ(level, c.stored) << c.title;
        std::vector<UCHAR> saved;
        // The name holds the node index in two digits, then the pin type padded to two places,
        // then the channel. The pin type is 0 until the node has learned one.
        ASSERT_TRUE(Saved(u"Unit05_ 0_1", &saved)) << c.title;
        EXPECT_EQ(saved, Le(c.stored)) << c.title;
    }
    Ref<CUacVolumeNode> volume(NewNode<CUacVolumeNode>(5));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    // Two channels are numbered 0 and 1, so 2 is already outside. The volume node does not take
    // the all-channels value either.
    EXPECT_EQ(volume->SetLevel(2, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(volume->SetLevel(kAllChannels, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(UacNodeTest, InvertedOrStepLessRangesAreUsedInOrder) {
    unit_->rangeMax = -60 * kDb; // the device swapped its limits and reports no resolution
    unit_->rangeMin = 0;
    unit_->resolution = 0;
    Ref<CUacVolumeNode> volume(NewNode<CUacVolumeNode>(3));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    LONG max = 1, min = 1, step = 1;
    volume->GetRange(&max, &min, &step);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(min, -60 * kDb);
    EXPECT_EQ(step, 0);
    // -26214 is about -0.4 dB. With a step of 1 dB it would go out as 0, so seeing it unchanged
    // shows that a step of 0 turns snapping off.
    ASSERT_EQ(volume->SetLevel(0, -26214), STATUS_SUCCESS);
    ASSERT_EQ(volume->SetLevel(0, 5 * kDb), STATUS_SUCCESS);
    ASSERT_EQ(unit_->sent.size(), 2u);
    EXPECT_EQ(unit_->sent[0].second, -26214); // no step: nothing to snap
    EXPECT_EQ(unit_->sent[1].second, 0);

    // A negative resolution counts as its size; a negative-only range keeps snapped values inside.
    unit_->rangeMax = -kDb / 2;
    unit_->rangeMin = -10 * kDb;
    unit_->resolution = -kDb;
    unit_->sent.clear();
    Ref<CUacVolumeNode> narrow(NewNode<CUacVolumeNode>(4));
    ASSERT_EQ(narrow->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    // -0.75 dB snapped toward zero by a 1 dB step would be 0, which is above the maximum of -0.5
    // dB. The snapped value is therefore held to the range again before it is sent.
    ASSERT_EQ(narrow->SetLevel(0, -kDb * 3 / 4), STATUS_SUCCESS);
    EXPECT_EQ(unit_->sent.at(0).second, -kDb / 2);
}

TEST_F(UacNodeTest, RefusedSetsFailAndKeepTheOldValueWhileRestoreGoesOn) {
    unit_->bytes[0] = 1;
    unit_->bytes[1] = 1;
    Ref<CUacMuteNode> mute(NewNode<CUacMuteNode>(4));
    ASSERT_EQ(mute->Attach(Unit(), 1, fdo_), STATUS_SUCCESS);
    // Set only after the attach, so the node has already read 1 from the device and holds it as
    // the old value.
    unit_->refused = {0};
    EXPECT_EQ(mute->SetValue(0, 0), STATUS_UNSUCCESSFUL);
    // 9 is no switch value, so reading 1 afterwards proves that the node answered from its cache.
    UCHAR value = 9;
    mute->GetValue(0, &value);
    EXPECT_EQ(value, 1);
    std::vector<UCHAR> saved;
    // The value is saved only after the device took it. Saved earlier, it would come back at the
    // next attach though it never applied.
    EXPECT_FALSE(Saved(u"Unit04_ 0_0", &saved));

    Ref<CUacVolumeNode> volume(NewNode<CUacVolumeNode>(5));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    EXPECT_EQ(volume->SetLevel(0, -10 * kDb), STATUS_UNSUCCESSFUL);
    LONG level = 1;
    volume->GetLevel(0, &level);
    EXPECT_EQ(level, 0);

    // At power-up the refused channel is passed over and the next one still goes out.
    unit_->sent.clear();
    // A refusal here is not an error: the call succeeds, and channel 1 is sent even though channel
    // 0 failed. A single stubborn channel must not leave the others unrestored.
    EXPECT_EQ(mute->RestoreValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit_->sent, (std::vector<std::pair<ULONG, LONG>>{{0, 1}, {1, 1}}));
    unit_->sent.clear();
    EXPECT_EQ(volume->RestoreValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit_->sent.size(), 2u);

    // A device that cannot be read fails the re-read and keeps the cache.
    unit_->failGets = true;
    EXPECT_EQ(mute->ReadBackValues(), STATUS_DEVICE_DATA_ERROR);
    mute->GetValue(1, &value);
    EXPECT_EQ(value, 1);
}

TEST_F(UacNodeTest, SavedValuesReplaceTheDeviceAndFollowThePinType) {
    unit_->levels[0] = -20 * kDb;
    unit_->levels[1] = -21 * kDb;
    // Saved for pin type 0, so it wins over the device's -21 dB on channel 1 at attach. The value
    // saved for pin type 2 has to wait until that type is learned.
    Save(u"Unit05_ 0_1", Le(-3 * kDb));
    Save(u"Unit05_ 2_0", Le(-10 * kDb));
    Ref<CUacVolumeNode> volume(NewNode<CUacVolumeNode>(5));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    EXPECT_TRUE(unit_->sent.empty()); // the attach writes nothing
    LONG level = 0;
    volume->GetLevel(0, &level);
    EXPECT_EQ(level, -20 * kDb);
    volume->GetLevel(1, &level);
    EXPECT_EQ(level, -3 * kDb);

    // Learning pin type 2 with a callback object re-applies the values saved for it and tells
    // the subscribers which node changed.
    OBJECT_ATTRIBUTES attributes;
    // No name is given, so the callback object is private to this test and cannot meet one left by
    // another.
    InitializeObjectAttributes(&attributes, nullptr, 0, nullptr, nullptr);
    PCALLBACK_OBJECT callback = nullptr;
    ASSERT_EQ(ExCreateCallback(&callback, &attributes, TRUE, TRUE), STATUS_SUCCESS);
    std::vector<ULONG> told;
    PVOID registration = ExRegisterCallback(
        callback,
        [](PVOID context, PVOID argument, PVOID) {
            // Takes the argument as four words and copies them, so that the test does not read the
            // notifier's memory after the call.
            auto* words = static_cast<const ULONG*>(argument);
            static_cast<std::vector<ULONG>*>(context)->assign(words, words + 4);
        },
        &told);
    ASSERT_NE(registration, nullptr);
    ASSERT_EQ(volume->OnPinTypeChanged(2, callback), STATUS_SUCCESS);
    // Unregistered before the object is let go and before `told`, which the callback writes to,
    // leaves scope.
    ExUnregisterCallback(registration);
    ObDereferenceObject(callback);
    // The third word is the index of the node that changed, here 5.
    EXPECT_EQ(told, (std::vector<ULONG>{1, 1, 5, 0}));
    ASSERT_EQ(unit_->sent.size(), 2u);
    EXPECT_EQ(unit_->sent[0], (std::pair<ULONG, LONG>{0, -10 * kDb}));
    EXPECT_EQ(unit_->sent[1], (std::pair<ULONG, LONG>{1, -3 * kDb})); // nothing saved for 2: kept
    std::vector<UCHAR> saved;
    // The level kept on channel 1 is also written under the new pin type's name, so pin type 2 has
    // a full set from now on.
    ASSERT_TRUE(Saved(u"Unit05_ 2_1", &saved));
    EXPECT_EQ(saved, Le(-3 * kDb));

    // A switch node saves under the same names, a pin type of two digits without the space, and
    // re-applies what is saved for the pin type it learns.
    Ref<CUacMuteNode> mute(NewNode<CUacMuteNode>(5));
    ASSERT_EQ(mute->Attach(Unit(), 1, fdo_), STATUS_SUCCESS);
    Save(u"Unit05_14_0", {1});
    unit_->sent.clear();
    // Without a callback object nobody is told, but the values are still applied. Channel 0 gets
    // the saved 1 and channel 1, with nothing saved for type 14, keeps its 0.
    mute->OnPinTypeChanged(14, nullptr);
    EXPECT_EQ(unit_->sent, (std::vector<std::pair<ULONG, LONG>>{{0, 1}, {1, 0}}));
    ASSERT_EQ(mute->SetValue(1, 1), STATUS_SUCCESS);
    // After pin type 14 is learned, later sets are saved under it as well.
    ASSERT_TRUE(Saved(u"Unit05_14_1", &saved));
    EXPECT_EQ(saved, std::vector<UCHAR>{1});
}

TEST_F(UacNodeTest, VolumeReReadTakesOnlyChannelsTheDeviceChanged) {
    Ref<CUacVolumeNode> volume(NewNode<CUacVolumeNode>(5));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    ASSERT_EQ(volume->SetLevel(0, -26214), STATUS_SUCCESS); // the device holds 0
    ASSERT_EQ(volume->SetLevel(1, -26214), STATUS_SUCCESS);
    // Channel 0 still holds 0 on the device, which is what -0.4 dB snaps to, so the node keeps its
    // finer value. Channel 1 no longer matches the snapped level, so -7 dB is taken over.
    unit_->levels[1] = -7 * kDb; // changed on the device
    ASSERT_EQ(volume->ReadBackValues(), STATUS_SUCCESS);
    LONG level = 0;
    volume->GetLevel(0, &level);
    EXPECT_EQ(level, -26214);
    volume->GetLevel(1, &level);
    EXPECT_EQ(level, -7 * kDb);
    std::vector<UCHAR> saved;
    ASSERT_TRUE(Saved(u"Unit05_ 0_1", &saved));
    // A level taken from the device is saved too, or the old one would return at the next attach.
    EXPECT_EQ(saved, Le(-7 * kDb));

    // Tones take the device value as it is.
    Ref<CUacTrebleNode> treble(NewNode<CUacTrebleNode>(6));
    ASSERT_EQ(treble->Attach(Unit(), 5, fdo_), STATUS_SUCCESS);
    unit_->levels[0] = -2 * kDb;
    ASSERT_EQ(treble->ReadBackValues(), STATUS_SUCCESS);
    treble->GetLevel(0, &level);
    EXPECT_EQ(level, -2 * kDb);
}

TEST_F(UacNodeTest, DeviceLevelSetsEveryChannelAtOnce) {
    unit_->channels = 3;
    Ref<CUacLevelNode8> level8(NewNode<CUacLevelNode8>(7));
    // This node kind accepts the all-channels value that the volume node refuses, and sends one
    // request for each channel in order.
    ASSERT_EQ(level8->Attach(Unit(), 0x82, fdo_), STATUS_SUCCESS);
    ASSERT_EQ(level8->SetLevel(kAllChannels, -5 * kDb), STATUS_SUCCESS);
    EXPECT_EQ(unit_->sent, (std::vector<std::pair<ULONG, LONG>>{{0, -5 * kDb}, {1, -5 * kDb}, {2, -5 * kDb}}));
    LONG level = 0;
    EXPECT_EQ(level8->GetLevel(kAllChannels, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -5 * kDb);

    // The loop ends at the first refusal; silence stands for the minimum.
    unit_->sent.clear();
    unit_->refused = {1};
    // Channel 1 is tried and refused, and channel 2 is never reached. This is unlike
    // RestoreValues, which goes on past a refusal.
    EXPECT_EQ(level8->SetLevel(kAllChannels, kLevelSilence), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(unit_->sent, (std::vector<std::pair<ULONG, LONG>>{{0, -60 * kDb}, {1, -60 * kDb}}));
}

// Three behaviours are compared: a switch that is only saved, a single-channel switch that starts
// from its saved value, and one that goes to the device and fails with it.
TEST_F(UacNodeTest, SwitchKindsDifferInWhatReachesTheDevice) {
    Ref<CUacSwitchNode23> store(NewNode<CUacSwitchNode23>(8));
    ASSERT_EQ(store->Attach(Unit(), 0x8C, fdo_), STATUS_SUCCESS);
    ASSERT_EQ(store->SetValue(1, 1), STATUS_SUCCESS);
    // The set succeeds without a request to the unit; the saved value is its whole effect.
    EXPECT_TRUE(unit_->sent.empty());
    std::vector<UCHAR> saved;
    ASSERT_TRUE(Saved(u"Unit08_ 0_1", &saved));

    Save(u"Unit09_ 0_0", {1});
    Ref<CUacSwitchNode22> one(NewNode<CUacSwitchNode22>(9));
    ASSERT_EQ(one->Attach(Unit(), fdo_), STATUS_SUCCESS);
    ULONG count = 0;
    one->GetChannelCount(&count);
    // The unit reports two channels, but this node has one whatever the unit says.
    EXPECT_EQ(count, 1u);
    UCHAR value = 0;
    one->GetValue(0, &value);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(unit_->sent.empty());

    Ref<CUacSwitchNode18> checked(NewNode<CUacSwitchNode18>(10));
    ASSERT_EQ(checked->Attach(Unit(), 0x82, fdo_), STATUS_SUCCESS);
    unit_->refused = {0};
    EXPECT_EQ(checked->SetValue(0, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(unit_->sent.size(), 1u);
    checked->GetValue(0, &value);
    // The device refused, so the node still answers with the old value and not with the one asked
    // for.
    EXPECT_EQ(value, 0);
}

// Saved values come from a file a user may edit (the INI import writes them): a switch byte past
// 1 is refused as a device's answer would be, and a level is brought into the node's range, at
// attach and at a pin-type change.
TEST_F(UacNodeTest, SavedSwitchBytesPastOneAreRefusedAndSavedLevelsClampedToTheRange) {
    unit_->bytes[0] = 1;
    // Only 0 and 1 are switch values. The 2 is dropped for the device's 1, and the 0xFF on the
    // next channel for the device's 0.
    Save(u"Unit04_ 0_0", {2});
    Save(u"Unit04_ 0_1", {0xFF});
    Ref<CUacMuteNode> mute(NewNode<CUacMuteNode>(4));
    ASSERT_EQ(mute->Attach(Unit(), 1, fdo_), STATUS_SUCCESS);
    UCHAR value = 9;
    mute->GetValue(0, &value);
    EXPECT_EQ(value, 1); // the device's value from attach
    mute->GetValue(1, &value);
    EXPECT_EQ(value, 0);
    // Sends the cached values out, which shows that the refused bytes cannot reach the device by
    // way of a later restore.
    ASSERT_EQ(mute->RestoreValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit_->sent, (std::vector<std::pair<ULONG, LONG>>{{0, 1}, {1, 0}}));
    // One bad and one good value for the same pin type: channel 0 ignores the 3 and keeps its 1,
    // channel 1 takes the saved 1. Each channel is judged by itself.
    Save(u"Unit04_14_0", {3});
    Save(u"Unit04_14_1", {1});
    unit_->sent.clear();
    mute->OnPinTypeChanged(14, nullptr);
    EXPECT_EQ(unit_->sent, (std::vector<std::pair<ULONG, LONG>>{{0, 1}, {1, 1}}));

    // A node that only stores has no device value: it starts off.
    Save(u"Unit09_ 0_0", {7});
    Ref<CUacSwitchNode22> one(NewNode<CUacSwitchNode22>(9));
    ASSERT_EQ(one->Attach(Unit(), fdo_), STATUS_SUCCESS);
    value = 9;
    one->GetValue(0, &value);
    EXPECT_EQ(value, 0);

    // The soft volume's gains come from levels inside the range (0 to -60 dB): never infinite,
    // also when the device refuses the restore.
    Save(u"Unit12_ 0_0", Le(0x7FFFFFFF));
    // -100 dB is below the range and becomes -60 dB, and the huge value before it becomes 0 dB.
    // Their gains are 10^(-60/20) = 0.001 and 1.
    Save(u"Unit12_ 0_1", Le(-100 * kDb));
    Ref<CUacSoftVolumeNode> volume(NewNode<CUacSoftVolumeNode>(12));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    LONG level = 0;
    volume->GetLevel(0, &level);
    EXPECT_EQ(level, 0);
    volume->GetLevel(1, &level);
    EXPECT_EQ(level, -60 * kDb);
    // With both channels refusing, the gains must still follow from the clamped levels the node
    // already holds.
    unit_->refused = {0, 1};
    volume->RestoreValues();
    ASSERT_NE(volume->Gains(), nullptr);
    EXPECT_NEAR(volume->Gains()[0], 1.0f, 1e-6);
    EXPECT_NEAR(volume->Gains()[1], 0.001f, 1e-6);
    unit_->refused.clear();
    // The same bad level, now saved for a pin type, takes the other path into the gains and has to
    // be clamped there as well.
    Save(u"Unit12_ 2_0", Le(0x7FFFFFFF));
    volume->OnPinTypeChanged(2, nullptr);
    EXPECT_NEAR(volume->Gains()[0], 1.0f, 1e-6);
}

TEST_F(UacNodeTest, MuxStartsInsideItsInputsAndForwardsSelections) {
    // Three inputs make 1 to 3 valid. A saved 7 is brought down to 3, a saved 0 up to 1, a saved 2
    // is used as it is, and with nothing saved the node starts at 1.
    struct Case {
        std::vector<UCHAR> saved;
        ULONG expected;
    } cases[] = {{Le(7), 3}, {Le(0), 1}, {Le(2), 2}, {{}, 1}};
    for (const Case& c : cases) {
        // Clears what the case before saved. The last case depends on it, as it needs a registry
        // without a selection.
        kmodel::RegistryReset();
        if (!c.saved.empty()) {
            Save(u"Unit11_", c.saved);
        }
        Ref<CUacMuxNode> mux(NewNode<CUacMuxNode>(11));
        ASSERT_EQ(mux->Attach(Unit(), fdo_), STATUS_SUCCESS);
        EXPECT_EQ(mux->GetSourceCount(), 3u);
        ULONG selection = 0;
        mux->GetSelection(&selection);
        EXPECT_EQ(selection, c.expected);
    }
    Ref<CUacMuxNode> mux(NewNode<CUacMuxNode>(11));
    ASSERT_EQ(mux->Attach(Unit(), fdo_), STATUS_SUCCESS);
    // 0 and 4 lie just outside the inputs. Both are refused before the unit is asked, so nothing
    // is recorded as sent.
    EXPECT_EQ(mux->SetSelection(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(mux->SetSelection(4), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(unit_->sent.empty());
    ASSERT_EQ(mux->SetSelection(3), STATUS_SUCCESS);
    EXPECT_EQ(unit_->selection, 3u);
    std::vector<UCHAR> saved;
    // A selection belongs to no pin type or channel, so its name ends after the node index.
    ASSERT_TRUE(Saved(u"Unit11_", &saved));
    EXPECT_EQ(saved, Le(3));
    unit_->selection = 9; // a device answer outside the inputs is not taken
    EXPECT_EQ(mux->ReadBackValues(), STATUS_DEVICE_DATA_ERROR);
    unit_->selection = 2;
    EXPECT_EQ(mux->ReadBackValues(), STATUS_SUCCESS);
    ULONG selection = 0;
    mux->GetSelection(&selection);
    EXPECT_EQ(selection, 2u);
}

TEST_F(UacNodeTest, SoftVolumeScalesOnlyWhileItsInputIsSelected) {
    unit_->levels[0] = -6 * kDb;
    Ref<CUacSoftVolumeNode> volume(NewNode<CUacSoftVolumeNode>(12));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    ASSERT_NE(volume->Gains(), nullptr);
    // -6 dB is a gain of 10^(-6/20), about 0.501187. Channel 1 is at 0 dB, a gain of 1.
    EXPECT_NEAR(volume->Gains()[0], 0.501187f, 1e-5);
    EXPECT_NEAR(volume->Gains()[1], 1.0f, 1e-6);

    PVOID p = nullptr;
    // The processing interface comes with its own reference, given back at the end of the test.
    ASSERT_EQ(volume->NonDelegatingQueryInterface(IID_ISoftwareProcessing, &p), STATUS_SUCCESS);
    auto* processing = static_cast<PSOFTWAREPROCESSING>(p);
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.nChannels = 2;
    // One buffer for each channel with two frames in it. Samples of 1 make each result equal to
    // the gain that was applied.
    float left[2] = {1, 1}, right[2] = {1, 1};
    float* buffers[2] = {left, right};
    CFloatingPointBracket bracket; // the stream engine processes inside one

    // Ties the volume to selector input 2. With input 1 selected the samples pass unchanged, and
    // once input 2 is selected the first channel is scaled.
    volume->SetSelectorInput(2);
    volume->OnSelectionChanged(1);
    processing->Process(&format, buffers, 2);
    EXPECT_EQ(left[0], 1.0f);
    volume->OnSelectionChanged(2);
    processing->Process(&format, buffers, 2);
    EXPECT_NEAR(left[1], 0.501187f, 1e-5);
    EXPECT_EQ(right[1], 1.0f);

    ASSERT_EQ(volume->SetLevel(1, kLevelSilence), STATUS_SUCCESS);
    // Silence has to give exactly 0, not merely a very small gain.
    EXPECT_EQ(volume->Gains()[1], 0.0f);
    format.Format.wFormatTag = 3; // float streams are left alone
    processing->Process(&format, buffers, 2);
    // The right channel's gain is 0 by now, so a sample still at 1 proves that the float format
    // was skipped.
    EXPECT_EQ(right[0], 1.0f);
    processing->Release();
}

// A one-channel (master) volume on a stereo stream scales the first channel; the second keeps its
// samples.
TEST_F(UacNodeTest, SoftVolumeLeavesChannelsPastItsOwnAtGainOne) {
    // Set before the attach, so the node sees a unit with a single channel and has no level of its
    // own for the second buffer.
    unit_->channels = 1;
    unit_->levels[0] = -6 * kDb;
    Ref<CUacSoftVolumeNode> volume(NewNode<CUacSoftVolumeNode>(12));
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    PVOID p = nullptr;
    ASSERT_EQ(volume->NonDelegatingQueryInterface(IID_ISoftwareProcessing, &p), STATUS_SUCCESS);
    auto* processing = static_cast<PSOFTWAREPROCESSING>(p);
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.nChannels = 2;
    float left[2] = {1, 1}, right[2] = {0.5f, -0.5f};
    float* buffers[2] = {left, right};
    CFloatingPointBracket bracket;
    // No selector input was set on this node, and it scales without waiting for a selection.
    processing->Process(&format, buffers, 2);
    EXPECT_NEAR(left[1], 0.501187f, 1e-5);
    EXPECT_EQ(right[0], 0.5f);
    EXPECT_EQ(right[1], -0.5f);
    processing->Release();
}

TEST_F(UacNodeTest, PinTypeNodeSelectsThroughTheTerminalAndTellsListeners) {
    // The saved type 2 takes the place of the terminal's type 1. The attach only notes it, and the
    // terminal is asked to select it in RestoreValues, so `selects` holds a single entry.
    Save(u"Unit13_", Le(2));
    Ref<CUacPinTypeNode> selector(NewNode<CUacPinTypeNode>(13));
    ASSERT_EQ(selector->Attach(Unit(), fdo_, nullptr), STATUS_SUCCESS);
    ULONG type = 0;
    selector->GetPinType(&type);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(selector->RestoreValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit_->selects, std::vector<ULONG>{2});

    Ref<CUacVolumeNode> volume(NewNode<CUacVolumeNode>(5));
    // The volume has six channels at attach. It keeps six for pin type 1 and reports two once pin
    // type 2 is chosen, so the channel count follows the type it is told about.
    unit_->channels = 6;
    ASSERT_EQ(volume->Attach(Unit(), 2, fdo_), STATUS_SUCCESS);
    // The listener has to be added before the selection, as it hears of a new type through that
    // call.
    ASSERT_EQ(selector->AddPinTypeListener(static_cast<IPinTypeListener*>(volume.p)), STATUS_SUCCESS);
    ASSERT_EQ(selector->SelectPinType(1), STATUS_SUCCESS);
    ULONG channels = 0;
    volume->GetChannelCount(&channels);
    EXPECT_EQ(channels, 6u);
    ASSERT_EQ(selector->SelectPinType(2), STATUS_SUCCESS);
    volume->GetChannelCount(&channels);
    EXPECT_EQ(channels, 2u);
    EXPECT_TRUE(selector->IsPinTypeChanged());
    std::vector<UCHAR> saved;
    ASSERT_TRUE(Saved(u"Unit13_", &saved));
    EXPECT_EQ(saved, Le(2));

    // A terminal that refuses leaves everything as it was.
    unit_->refuseSelect = true;
    // Cleared first, so that the flag still being off shows that the refused selection did not
    // raise it.
    selector->ClearPinTypeChanged();
    EXPECT_EQ(selector->SelectPinType(1), STATUS_UNSUCCESSFUL);
    selector->GetPinType(&type);
    EXPECT_EQ(type, 2u);
    EXPECT_FALSE(selector->IsPinTypeChanged());
    // Type 7 is not among the terminal's types. The status differs from the terminal's own
    // refusal, so the node checks its list before it asks.
    EXPECT_EQ(selector->SelectPinType(7), STATUS_INVALID_PARAMETER);
}

TEST_F(UacNodeTest, TerminalNodesCopyTheUnitsPinTypesAndJacks) {
    ULONG info[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The last argument is a position in the unit's pin types. Position 1 is type 2 with two
    // jacks, and the node shows it as its only pin type, at its own position 0.
    Ref<CUacSinkTerminalNode> sink(new (NonPagedPoolNx, kTestTag) CUacSinkTerminalNode(nullptr, 14, 1));
    ASSERT_EQ(sink->Attach(Unit(), info), STATUS_SUCCESS);
    ULONG value = 0;
    sink->GetPinTypeCount(&value);
    EXPECT_EQ(value, 1u);
    sink->GetPinType(&value);
    EXPECT_EQ(value, 2u);
    sink->GetJackCount(&value, 0);
    EXPECT_EQ(value, 2u);
    JackRecord jacks[2] = {};
    ASSERT_EQ(sink->GetJackDescriptions(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
    // The second record of the unit's position 1, 1 * 10 + 1: the node turned its own position 0
    // into the unit's.
    EXPECT_EQ(jacks[1].channelMapping, 11u);
    ULONG back[8] = {};
    sink->GetTerminalInfo(back);
    EXPECT_EQ(back[7], 8u);

    unit_->jackCounts[1] = 3; // the re-read follows a changed jack count
    ASSERT_EQ(sink->ReadBackValues(), STATUS_SUCCESS);
    sink->GetJackCount(&value, 0);
    EXPECT_EQ(value, 3u);

    // The unit has two pin types, at positions 0 and 1, so a node made for position 2 has nothing
    // to show and its attach fails.
    Ref<CUacSinkTerminalNode> beyond(new (NonPagedPoolNx, kTestTag) CUacSinkTerminalNode(nullptr, 15, 2));
    EXPECT_EQ(beyond->Attach(Unit(), info), STATUS_INSUFFICIENT_RESOURCES);

    // Six pin types are more than a source terminal node accepts, so the attach is refused as a
    // whole and the list is not shortened.
    unit_->pinTypes = {1, 2, 3, 4, 5, 6};
    Ref<CUacSourceTerminalNode> source(new (NonPagedPoolNx, kTestTag) CUacSourceTerminalNode(nullptr, 16));
    EXPECT_EQ(source->Attach(Unit(), info), STATUS_INVALID_PARAMETER);
}

} // namespace
