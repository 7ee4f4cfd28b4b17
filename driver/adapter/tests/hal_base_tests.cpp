/*
 * Checks CHalBase and CUnitBase with test units, selectors and an engine that write their calls to
 * g_log. TestHal turns a list of UnitSpec into objects when Init probes the hardware; the base
 * class then links selector inputs and restores the units, and the tests compare the log with the
 * expected order. The log is shared by all tests in the process, so a test clears it just before
 * the step it measures. HalBaseTest releases the HAL before it counts pool blocks, which makes a
 * leaked reference show up as a failed count.
 */
#include "HalBase.h"
#include "SoftwareProcessing.h"
#include "UnitBase.h"
#include "fake_stream_engine.h"

#include "ntddk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

constexpr ULONG kTestTag = POOL_TAG("Test");

std::vector<std::string> g_log;

void Log(const std::string& text) {
    g_log.push_back(text);
}

// Filled by position in the tests: {1, 3, {0}, true} is index 1, kind 3, one source with index 0,
// acting as a link. The last two fields may be left out, so a new field belongs at the end.
struct UnitSpec {
    ULONG index;
    ULONG kind;
    std::vector<ULONG> sources;
    bool link = false;
    // What RestoreValues returns; a failure code here makes the HAL's restore pass fail at this
    // unit.
    NTSTATUS restore = STATUS_SUCCESS;
};

// A unit that logs its calls and, when asked, follows a selector as a link.
class TestUnit : public CUnitBase, public ISelectorLink {
public:
    explicit TestUnit(const UnitSpec& spec)
        : CUnitBase(nullptr, spec.index, spec.kind), link_(spec.link), restore_(spec.restore) {
        // An empty list arrives as count 0 with a data() pointer that may be null, a pair
        // SetSourceIds accepts.
        SetSourceIds(static_cast<ULONG>(spec.sources.size()), spec.sources.data());
    }
    // Name() reads the index from the base class, which is still intact while this body runs.
    ~TestUnit() override { Log("deleted " + Name()); }
    DECLARE_STD_UNKNOWN()

    NTSTATUS RestoreValues() override {
        Log("restore " + Name());
        return restore_;
    }
    NTSTATUS Start() override {
        Log("start " + Name());
        return STATUS_SUCCESS;
    }
    NTSTATUS Stop() override {
        Log("stop " + Name());
        return STATUS_SUCCESS;
    }
    // Not logged, so the expected logs say nothing about whether this was called.
    NTSTATUS OnSelectionChanging(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnSelectionChanged(ULONG current) override {
        Log("changed " + Name() + " " + std::to_string(current));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSelectorInput(ULONG input) override {
        Log("input " + Name() + " " + std::to_string(input));
        return STATUS_SUCCESS;
    }

    std::string Name() const { return std::to_string(index); }

private:
    bool link_;
    NTSTATUS restore_;
};

// Every TestUnit implements ISelectorLink, but the interface is handed out only when link_ is set.
// That is how a unit declared without the flag appears to the HAL as an ordinary unit.
NTSTATUS TestUnit::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (link_ && object != nullptr && iid == IID_ISelectorLink) {
        *object = static_cast<ISelectorLink*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

// A selector (kind 4) whose current input is 2; it logs the links registered with it.
class TestSelector : public TestUnit, public IMuxControl {
public:
    explicit TestSelector(const UnitSpec& spec) : TestUnit(spec) {}
    // Gives back the references taken in AddSelectorLink. This runs before the TestUnit
    // destructor, so a link freed here logs its deletion ahead of the selector's own.
    ~TestSelector() override {
        for (PSELECTORLINK link : links_) {
            link->Release();
        }
    }
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetSelection(PULONG input) override {
        *input = 2;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSelection(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetInputCount(PULONG count) override {
        *count = GetSourceCount();
        return STATUS_SUCCESS;
    }
    // The link is asked for IUnit only to log its index, and that temporary reference is dropped
    // at once. The result is not checked, so a link passed here must also be a unit. A separate
    // reference is kept for links_, because the selector may outlive the caller's pointer.
    NTSTATUS AddSelectorLink(PSELECTORLINK link) override {
        PUNIT unit = nullptr;
        link->QueryInterface(IID_IUnit, reinterpret_cast<PVOID*>(&unit));
        Log("link " + Name() + " <- " + std::to_string(unit->GetIndex()));
        unit->Release();
        link->AddRef();
        links_.push_back(link);
        return STATUS_SUCCESS;
    }

private:
    std::vector<PSELECTORLINK> links_;
};

// Falls through to TestUnit and not straight to CUnitBase, so a selector declared with the link
// flag can offer both interfaces.
NTSTATUS TestSelector::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IMuxControl) {
        *object = static_cast<IMuxControl*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return TestUnit::NonDelegatingQueryInterface(iid, object);
}

class TestEngine : public FakeStreamEngine {
public:
    TestEngine() : FakeStreamEngine(0, 0) {
        onDelete = [] { Log("deleted engine"); };
    }
};

// The caller owns the one reference on the returned unit. Kind decides the class, since only
// TestSelector answers for IMuxControl.
PUNIT MakeUnit(const UnitSpec& spec) {
    TestUnit* unit = spec.kind == kUnitKindSelector ? new (NonPagedPoolNx, kTestTag) TestSelector(spec)
                                                    : new (NonPagedPoolNx, kTestTag) TestUnit(spec);
    // A new object starts with a count of zero, so this first reference has to be added by hand.
    unit->NonDelegatingAddRef();
    return unit;
}

// A HAL whose probe publishes the given units (and one stream engine) in order.
class TestHal : public CHalBase {
public:
    explicit TestHal(std::vector<UnitSpec> specs) : CHalBase(nullptr), specs_(std::move(specs)) {}
    // Units are added in the order of specs_, which fixes their list positions, and the engine
    // comes last. The first failing AddUnit ends the probe, so no engine is created in that case.
    NTSTATUS ProbHW() override {
        for (const UnitSpec& spec : specs_) {
            PUNIT unit = MakeUnit(spec);
            NTSTATUS status = AddUnit(unit);
            // On success the list holds its own reference and the unit lives on; on failure this
            // was the last one and the unit is deleted. Releasing before the status check covers
            // both paths.
            unit->Release();
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        auto* engine = new (NonPagedPoolNx, kTestTag) TestEngine();
        engine->NonDelegatingAddRef();
        NTSTATUS status = AddStreamEngine(engine);
        engine->Release();
        DeviceInfo.Words[kEngineInfoFlagsWord] = kEngineInfoAsioCapable;
        return status;
    }
    DEVICE_POWER_STATE PowerState() const { return powerState; }
    PCALLBACK_OBJECT CallbackObject() const { return callbackObject; }

private:
    std::vector<UnitSpec> specs_;
};

// The result points at no object, so it is good only for passing through and comparing, never for
// dereferencing.
PDEVICE_OBJECT FakeDevice(uintptr_t n) {
    return reinterpret_cast<PDEVICE_OBJECT>(n);
}

class HalBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        kmodel::ResetTestControls();
        g_log.clear();
    }
    void TearDown() override {
        if (hal_ != nullptr) {
            // Must come before the counts below, since the HAL still holds its units, engine and
            // lists until then.
            hal_->NonDelegatingRelease();
        }
        // A failed ASSERT can leave a test with an allocation fault still armed.
        kmodel::ClearPoolFaults();
        for (ULONG tag : {kTestTag, kHalBaseTag, kTopologyTag, kKernelListNodeTag, POOL_TAG("Temp")}) {
            EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u) << kmodel::PoolLeakReport();
        }
    }
    // hal_ is set before Init runs, so TearDown releases the HAL even when Init fails. A test that
    // calls this twice has to release the first HAL and clear hal_ in between.
    NTSTATUS Start(std::vector<UnitSpec> specs) {
        hal_ = new (NonPagedPoolNx, kTestTag) TestHal(std::move(specs));
        hal_->NonDelegatingAddRef();
        NTSTATUS status = hal_->Init(nullptr, FakeDevice(0x1000), FakeDevice(0x2000), FakeDevice(0x3000));
        return status;
    }
    TestHal* hal_ = nullptr;
};

// Does not use the HalBaseTest fixture, so it resets the controls and checks the pool itself.
TEST(UnitBase, SourceIdsAndInterfaces) {
    kmodel::ResetTestControls();
    PUNIT unit = MakeUnit({3, 2, {7, 9}});
    EXPECT_EQ(unit->GetIndex(), 3u);
    EXPECT_EQ(unit->GetKind(), 2u);
    ULONG ids[8] = {};
    // The count goes in as the capacity of the array and comes out as the number of ids copied: 8
    // becomes 2 here. With a capacity of 1 the list is cut to one id and the call still succeeds.
    ULONG count = 8;
    ASSERT_EQ(unit->GetSourceIds(&count, ids), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The third element is still 0, so nothing was written beyond the reported count.
    EXPECT_THAT(std::vector<ULONG>(ids, ids + 3), ElementsAre(7u, 9u, 0u));
    count = 1;
    ASSERT_EQ(unit->GetSourceIds(&count, ids), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(unit->GetSourceIds(nullptr, ids), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->GetSourceIds(&count, nullptr), STATUS_INVALID_PARAMETER);

    EXPECT_EQ(unit->SetSourceIds(2, nullptr), STATUS_INVALID_PARAMETER);
    // The new array has to be allocated before the old one is given up; otherwise this failure
    // would lose the two existing ids.
    kmodel::FailAllocationsWithTag(kTopologyTag);
    const ULONG three[] = {1, 2, 3};
    EXPECT_EQ(unit->SetSourceIds(3, three), STATUS_INSUFFICIENT_RESOURCES);
    kmodel::ClearPoolFaults();
    EXPECT_EQ(unit->GetSourceCount(), 2u); // unchanged
    ASSERT_EQ(unit->SetSourceIds(3, three), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetSourceCount(), 3u);
    EXPECT_EQ(kmodel::PoolLiveBlocks(kTopologyTag), 1u); // the old array is freed
    ASSERT_EQ(unit->SetSourceIds(0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetSourceCount(), 0u);
    EXPECT_EQ(kmodel::PoolLiveBlocks(kTopologyTag), 0u);

    // Starts out non-null to show that a refused query clears the output.
    PVOID other = &count;
    EXPECT_EQ(unit->QueryInterface(IID_IDeviceCommon, &other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(other, nullptr);
    PUNIT again = nullptr;
    ASSERT_EQ(unit->QueryInterface(IID_IUnit, reinterpret_cast<PVOID*>(&again)), STATUS_SUCCESS);
    EXPECT_EQ(again, unit);
    again->Release();
    for (auto hook : {&IUnit::RestoreValues, &IUnit::ReadBackValues}) {
        EXPECT_EQ((unit->*hook)(), STATUS_SUCCESS);
    }
    // The loop above logged "restore 3"; clearing leaves only the deletion to compare.
    g_log.clear();
    unit->Release();
    EXPECT_THAT(g_log, ElementsAre("deleted 3"));
    EXPECT_EQ(kmodel::PoolLiveBlocks(kTestTag), 0u);
}

TEST(SoftwareProcessing, DefaultsOfEveryOperationButProcess) {
    // Overrides only what it must to be instantiable, so the calls below reach the interface's own
    // default bodies. AddRef and Release do not count, as the object lives on the stack.
    struct Unit final : ISoftwareProcessing {
        NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
        NTSTATUS Process(PWAVEFORMATEXTENSIBLE, PVOID, ULONG) override { return STATUS_SUCCESS; }
    } unit;
    EXPECT_EQ(unit.Reserved1(1, 2, 3), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(unit.Reserved2(1, 2, 3), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(unit.SetProcessingFormat(nullptr), STATUS_SUCCESS);
    EXPECT_EQ(unit.StopProcessing(), STATUS_SUCCESS);
    EXPECT_EQ(unit.ResetProcessing(), STATUS_SUCCESS);
}

TEST_F(HalBaseTest, BaseWithoutProbeFailsInitAndKeepsNoLists) {
    auto* hal = new (NonPagedPoolNx, kTestTag) CHalBase(nullptr);
    hal->NonDelegatingAddRef();
    PUNIT unit = MakeUnit({0, 0, {}});
    // An arbitrary non-null value that is never dereferenced; it shows that the failing call
    // resets the output.
    PSTREAMENGINE engine = reinterpret_cast<PSTREAMENGINE>(uintptr_t(1));
    PUNIT found = unit;
    // Before Init there are no lists, which gives STATUS_UNSUCCESSFUL. Once they exist, a bad
    // position gives STATUS_INVALID_PARAMETER instead, as the next test shows.
    EXPECT_EQ(hal->GetUnit(0, &found), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(hal->GetStreamEngine(0, &engine), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(hal->AddUnit(unit), STATUS_UNSUCCESSFUL);
    PVOID registration = nullptr;
    EXPECT_EQ(hal->RegisterCallback([](PVOID, PVOID, PVOID) {}, nullptr, &registration), STATUS_UNSUCCESSFUL);

    EXPECT_EQ(hal->Init(nullptr, FakeDevice(0x1000), nullptr, nullptr), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(hal->GetUnitCount(), 0u);
    EXPECT_EQ(hal->GetStreamEngineCount(), 0u);
    EXPECT_EQ(hal->GetUnit(0, &found), STATUS_UNSUCCESSFUL);
    // The HAL is still alive here, so a count of 0 means the failed Init itself freed what it had
    // allocated.
    EXPECT_EQ(kmodel::PoolLiveBlocks(kHalBaseTag), 0u);
    EXPECT_EQ(hal->GetHalParameter(), 1u);
    EXPECT_EQ(hal->SetHalParameter(5), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(hal->EnsureAwake(), STATUS_SUCCESS);
    KSCOMPONENTID id;
    EXPECT_EQ(hal->GetComponentId(&id, nullptr), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(hal->Stop(), STATUS_SUCCESS);
    // The refused AddUnit kept no reference, so this deletes the unit. The HAL is a local one that
    // TearDown does not know, hence the explicit release after it.
    unit->Release();
    hal->NonDelegatingRelease();
}

TEST_F(HalBaseTest, InitPublishesUnitsEnginesAndTheCallbackObject) {
    ASSERT_EQ(Start({{0, 0, {}}, {1, 3, {0}}, {1, 2, {0}}}), STATUS_SUCCESS);
    EXPECT_EQ(hal_->GetDeviceObject(), FakeDevice(0x1000));
    EXPECT_EQ(hal_->PowerState(), PowerDeviceD0);
    EXPECT_EQ(hal_->GetUnitCount(), 3u);
    EXPECT_EQ(hal_->GetStreamEngineCount(), 1u);
    PUNIT unit = nullptr;
    // GetUnit takes a list position and not a unit index: position 2 holds the third spec, which
    // has index 1 and kind 2. The pointer is borrowed; releasing it here would take away a
    // reference the list still needs.
    ASSERT_EQ(hal_->GetUnit(2, &unit), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetKind(), 2u);
    EXPECT_EQ(hal_->GetUnit(3, &unit), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit, nullptr);
    PSTREAMENGINE engine = nullptr;
    EXPECT_EQ(hal_->GetStreamEngine(0, &engine), STATUS_SUCCESS);
    EXPECT_NE(engine, nullptr);
    EXPECT_EQ(hal_->GetStreamEngine(1, &engine), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hal_->GetStreamEngine(0, nullptr), STATUS_INVALID_PARAMETER);

    // Two units with index 1: the later one in list order is found.
    ASSERT_EQ(hal_->FindUnit(1, &unit), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetKind(), 2u);
    EXPECT_EQ(hal_->FindUnit(5, &unit), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(unit, nullptr);

    EngineInfo info{};
    ASSERT_EQ(hal_->GetDeviceInfo(7, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.Words[kEngineInfoFlagsWord], kEngineInfoAsioCapable);
    // Cleared so that the second query cannot pass on the flags left by the first.
    info = {};
    ASSERT_EQ(hal_->GetDeviceInfoEx(1, 7, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.Words[kEngineInfoFlagsWord], kEngineInfoAsioCapable);
    EXPECT_EQ(hal_->GetDeviceInfo(0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hal_->GetDeviceInfoEx(0, 0, nullptr), STATUS_INVALID_PARAMETER);

    // The callback object is the one named after the HAL's address.
    WCHAR name[64];
    RtlStringCchPrintfW(name, 64, u"\\callback\\audiohaladdr%p",
                        static_cast<PVOID>(static_cast<CHalBase*>(hal_)));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT named = nullptr;
    // With the create argument FALSE this can only open an existing object, so success proves that
    // Init made one under this name.
    ASSERT_EQ(ExCreateCallback(&named, &attributes, FALSE, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(named, hal_->CallbackObject());
    int heard = 0;
    PVOID registration = nullptr;
    ASSERT_EQ(hal_->RegisterCallback([](PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); },
                                     &heard, &registration),
              STATUS_SUCCESS);
    // Notifying through the separately opened object shows that RegisterCallback attached to the
    // same one.
    ExNotifyCallback(named, nullptr, nullptr);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(hal_->UnregisterCallback(registration), STATUS_SUCCESS);
    ExNotifyCallback(named, nullptr, nullptr);
    EXPECT_EQ(heard, 1);
    // Balances the reference that ExCreateCallback returned.
    ObDereferenceObject(named);
}

TEST_F(HalBaseTest, AddingRefusesNullAndDropsTheReferenceWhenTheNodeFails) {
    // With an empty list Init succeeds and the lists exist, so the errors below come from the
    // arguments and the failed allocation.
    ASSERT_EQ(Start({}), STATUS_SUCCESS);
    EXPECT_EQ(hal_->AddUnit(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hal_->AddStreamEngine(nullptr), STATUS_INVALID_PARAMETER);
    PUNIT unit = MakeUnit({4, 3, {}});
    kmodel::FailAllocationsWithTag(kKernelListNodeTag);
    EXPECT_EQ(hal_->AddUnit(unit), STATUS_INSUFFICIENT_RESOURCES);
    kmodel::ClearPoolFaults();
    EXPECT_EQ(hal_->GetUnitCount(), 0u);
    g_log.clear();
    // A return of 0 proves that the failed AddUnit took back any reference it had added; a leaked
    // one would leave 1.
    EXPECT_EQ(unit->Release(), 0u); // only the creation reference was left
    EXPECT_THAT(g_log, ElementsAre("deleted 4"));
}

TEST_F(HalBaseTest, StartStopAndReleaseWalkTheUnitsInOrder) {
    ASSERT_EQ(Start({{0, 0, {}}, {1, 3, {0}}}), STATUS_SUCCESS);
    g_log.clear();
    EXPECT_EQ(hal_->Start(), STATUS_SUCCESS);
    EXPECT_EQ(hal_->Stop(), STATUS_SUCCESS);
    EXPECT_THAT(g_log, ElementsAre("start 0", "start 1", "stop 0", "stop 1"));
    g_log.clear();
    hal_->NonDelegatingRelease();
    // Without this TearDown would release the deleted HAL a second time.
    hal_ = nullptr;
    EXPECT_THAT(g_log, ElementsAre("deleted 0", "deleted 1", "deleted engine"));
}

TEST_F(HalBaseTest, PowerChangesRestoreUnitsOnlyWhenReturningToD0) {
    // Unit 1 fails its restore, and Init passes that status on and empties the unit list instead
    // of staying half set up.
    ASSERT_EQ(Start({{0, 0, {}}, {1, 3, {0}, false, STATUS_DEVICE_NOT_READY}, {2, 2, {1}}}),
              STATUS_DEVICE_NOT_READY); // the restore after the topology failed
    EXPECT_EQ(hal_->GetUnitCount(), 0u);
    hal_->NonDelegatingRelease();
    hal_ = nullptr;

    ASSERT_EQ(Start({{0, 0, {}}, {1, 3, {0}}}), STATUS_SUCCESS);
    IAdapterPowerManagement* power = nullptr;
    // The query adds a reference to the HAL, which the release at the end of the test must balance
    // or the HAL would outlive TearDown.
    ASSERT_EQ(hal_->QueryInterface(IID_IAdapterPowerManagement, reinterpret_cast<PVOID*>(&power)),
              STATUS_SUCCESS);
    struct Step {
        int state;
        DEVICE_POWER_STATE after;
        bool restores;
    };
    // The steps build on each other, each starting from the state the previous one left. The first
    // D0 restores nothing because Init already left the device in D0; only the later move from D3
    // to D0 does. Values 0 and 5 lie outside D0 to D3, which are 1 to 4, so the state stays at D2.
    // Going from D2 to D1 is a change but not a return to D0, so nothing is restored.
    for (const Step& step :
         {Step{PowerDeviceD0, PowerDeviceD0, false}, Step{PowerDeviceD3, PowerDeviceD3, false},
          Step{PowerDeviceD3, PowerDeviceD3, false}, Step{PowerDeviceD0, PowerDeviceD0, true},
          Step{PowerDeviceD2, PowerDeviceD2, false}, Step{0, PowerDeviceD2, false},
          Step{5, PowerDeviceD2, false}, Step{PowerDeviceD1, PowerDeviceD1, false}}) {
        g_log.clear();
        POWER_STATE state;
        state.DeviceState = static_cast<DEVICE_POWER_STATE>(step.state);
        power->PowerChangeState(state);
        EXPECT_EQ(hal_->PowerState(), step.after) << step.state;
        const std::vector<std::string> restored{"restore 0", "restore 1"};
        EXPECT_EQ(g_log, step.restores ? restored : std::vector<std::string>()) << step.state;
    }
    POWER_STATE query;
    query.DeviceState = PowerDeviceD3;
    EXPECT_EQ(power->QueryPowerChangeState(query), STATUS_SUCCESS);
    DEVICE_CAPABILITIES capabilities{};
    EXPECT_EQ(power->QueryDeviceCapabilities(&capabilities), STATUS_SUCCESS);
    EXPECT_EQ(capabilities.SurpriseRemovalOK, 1u);
    power->Release();
}

TEST_F(HalBaseTest, RestoringStopsAtTheFirstFailure) {
    ASSERT_EQ(Start({{0, 0, {}}, {1, 3, {0}}, {2, 2, {1}}}), STATUS_SUCCESS);
    // Added after Init, because a failing unit among the specs would make Init itself fail.
    PUNIT failing = MakeUnit({9, 3, {}, false, STATUS_DEVICE_NOT_READY});
    ASSERT_EQ(hal_->AddUnit(failing), STATUS_SUCCESS);
    PUNIT last = MakeUnit({10, 3, {}});
    ASSERT_EQ(hal_->AddUnit(last), STATUS_SUCCESS);
    // The list's own reference keeps both units alive from here on.
    failing->Release();
    last->Release();
    g_log.clear();
    EXPECT_EQ(hal_->NotifyUnitsPowerChange(), STATUS_DEVICE_NOT_READY);
    // Unit 10 comes after the failing unit 9 and is never reached.
    EXPECT_THAT(g_log, ElementsAre("restore 0", "restore 1", "restore 2", "restore 9"));
}

// Input 1 of selector 5 starts at unit 3, which is no link but is walked through, then passes 2
// and 1 and ends at 0, which has no source. The links are met as 2, 1 but registered as 1, 2. Each
// is added, told its input number, 1, and then given the current selection, 2. Input 2 starts at
// unit 4, whose two sources end the walk before any link is met.
TEST_F(HalBaseTest, SelectorInputsLinkTheSingleSourceChainsFarthestUpstreamFirst) {
    ASSERT_EQ(Start({
                  {0, 0, {}},                        // terminal
                  {1, 3, {0}, true},                 // volume, a link
                  {2, 2, {1}, true},                 // mute, a link
                  {3, 3, {2}},                       // no link
                  {4, 5, {0, 1}},                    // two sources: the walk ends here
                  {5, 4, {3, 4, 9}},                 // selector; input 3 names no unit
                  {6, 4, std::vector<ULONG>(11, 2)}, // eleven inputs: not linked
              }),
              STATUS_SUCCESS);
    // Restoring comes after linking and logs one line for each of the seven units, so everything
    // before the last seven entries belongs to linking.
    std::vector<std::string> links(g_log.begin(), g_log.end() - 7);
    EXPECT_THAT(links, ElementsAre("link 5 <- 1", "input 1 1", "changed 1 2", "link 5 <- 2", "input 2 1",
                                   "changed 2 2"));
    EXPECT_THAT(std::vector<std::string>(g_log.end() - 7, g_log.end()),
                ElementsAre("restore 0", "restore 1", "restore 2", "restore 3", "restore 4", "restore 5",
                            "restore 6"));
}

// Input 1 of selector 9 walks 7, 8 and back to 7; input 2 reaches 10, which names itself. Units 7,
// 8 and 10 are all links, yet none is registered, so a chain must be walked to its end before
// anything is linked. Init still succeeds, since a refused input does not stop the device.
TEST_F(HalBaseTest, SourceCyclesAreRefusedWithoutLinking) {
    ASSERT_EQ(
        Start({
            {7, 3, {8}, true}, {8, 3, {7}, true}, {9, 4, {7, 10}}, {10, 2, {10}, true}, // its own source
        }),
        STATUS_SUCCESS);
    EXPECT_THAT(g_log, ElementsAre("restore 7", "restore 8", "restore 9", "restore 10"));
    std::vector<std::string> messages;
    // Other debug output may be present, so only messages that mention a cycle are compared.
    for (const std::string& text : kmodel::DebugOutput()) {
        if (text.find("cycle") != std::string::npos) {
            messages.push_back(text);
        }
    }
    EXPECT_THAT(messages, ElementsAre(HasSubstr("unit 7 form a cycle; selector input 1"),
                                      HasSubstr("unit 10 form a cycle; selector input 2")));
    PUNIT selector = nullptr;
    ASSERT_EQ(hal_->FindUnit(9, &selector), STATUS_SUCCESS);
    PMUXCONTROL mux = nullptr;
    ASSERT_EQ(selector->QueryInterface(IID_IMuxControl, reinterpret_cast<PVOID*>(&mux)), STATUS_SUCCESS);
    // Called directly, the link step reports the status that Init passes over: a cycle starting at
    // unit 8 is a configuration error, while index 11 names no unit and gives a plain failure.
    EXPECT_EQ(hal_->LinkSelectorInput(1, mux, 8), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(hal_->LinkSelectorInput(1, mux, 11), STATUS_UNSUCCESSFUL);
    mux->Release();
}

} // namespace
