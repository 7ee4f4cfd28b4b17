// The UAC unit base: node list and chaining, the build pattern through a HAL, class requests and
// the wire conversions.
#include "HalBase.h"
#include "UacNodes.h"
#include "UsbDeviceIo.h"
#include "device_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The pool tag for objects the tests allocate themselves. TearDown counts the live blocks under
// it, so a reference lost in a test shows up as a leak.
constexpr ULONG kTestTag = POOL_TAG("test");
// One decibel in 16.16 fixed point, the form of a level in these tests: -6 dB is -393216.
constexpr LONG kDb = 65536;

// A USB device whose control requests are answered by a function of the test.
class FakeUsb : public IUsbDeviceIo, public CUnknown, public CPoolObject {
public:
    FakeUsb() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return nullptr; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return nullptr; }
    // Becomes the low byte of a request's index: unit 7 on interface 2 gives 0x0702.
    UCHAR GetInterfaceNumber() override { return 2; }
    NTSTATUS SetDeviceStarted(UCHAR) override { return STATUS_SUCCESS; }
    NTSTATUS CallLowerDriver(PIRP) override { return STATUS_NOT_IMPLEMENTED; }
    // The request is copied before the answer function runs, so `last` shows what the unit sent,
    // not what the answer changed. The answer gets the URB by reference and can shorten its
    // transfer length. With no answer function set, a request succeeds with its length untouched.
    NTSTATUS SendUrbSync(PURB urb) override {
        last = urb->UrbControlVendorClassRequest;
        function = urb->UrbHeader.Function;
        return answer ? answer(urb->UrbControlVendorClassRequest) : STATUS_SUCCESS;
    }
    NTSTATUS GetCurrentFrame(PULONG frame) override {
        *frame = 0;
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return nullptr; }
    NTSTATUS FreeIrp(PIRP) override { return STATUS_SUCCESS; }
    BOOLEAN IsHighSpeed() override { return FALSE; }
    BOOLEAN ResetPortIfNeeded() override { return FALSE; }
    BOOLEAN CyclePort() override { return FALSE; }
    PDEVICE_OBJECT GetLowerDevice() override { return nullptr; }
    LONG IncrementIoCount() override { return 1; }
    LONG DecrementIoCount() override { return 0; }
    NTSTATUS SelectHal() override { return STATUS_SUCCESS; }

    std::function<NTSTATUS(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST&)> answer;
    // A shallow copy: its TransferBuffer still points to the sender's memory and must not be read
    // once the send has returned.
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST last{};
    USHORT function = 0;
};

NTSTATUS FakeUsb::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (iid == IID_IUsbDeviceIo) {
        *object = static_cast<IUsbDeviceIo*>(this);
        // The returned pointer carries its own reference, which the caller has to release.
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A feature-unit-like unit that creates mute, volume and bass nodes (controls 1, 2, 3), or the
// controls the test lists; a control with no channels fails its node's attach.
class TestUnit : public CUACUnit, public IUacByteControlRequest, public IUacControlRequest {
public:
    // Index 0 is only a placeholder until CreateNodes reads the real one from the descriptor.
    TestUnit() : CUACUnit(nullptr, 0) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitFromDescriptorAs(kUacFeatureUnit, descriptor, device, hal);
    }
    // Node indices continue from the HAL's unit count, 0 on a fresh HAL. Nothing in the loop
    // changes `next`, so it is AddNode that moves it on, giving the default controls the indices
    // 0, 1 and 2.
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override {
        index = m_pDescriptor[3];
        kind = kUacFeatureUnit;
        ULONG source = m_pDescriptor[4];
        SetSourceIds(1, &source);
        ULONG next = hal->GetUnitCount();
        // Stays the result when the control list is empty, because the loop then never sets it.
        NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
        for (ULONG selector : controls) {
            CUacLevelNodeBase* level = nullptr;
            if (selector == 1) {
                status = AddNode(new (NonPagedPoolNx, kUac10Tag) CUacMuteNode(nullptr, next), hal, next,
                                 [&](CUacMuteNode* n) { return n->Attach(static_cast<PUNIT>(this), 1, hal->GetDeviceObject()); });
            } else {
                // The cast gives both arms of the conditional the same base type. A selector other
                // than 1 and 2 ends up as a bass node, still attached with its own selector.
                level = selector == 2 ? static_cast<CUacLevelNodeBase*>(new (NonPagedPoolNx, kUac10Tag) CUacVolumeNode(nullptr, next))
                                      : new (NonPagedPoolNx, kUac10Tag) CUacBassNode(nullptr, next);
                status = AddNode(level, hal, next, [&](CUacLevelNodeBase* n) {
                    return n->Attach(static_cast<PUNIT>(this), selector, hal->GetDeviceObject());
                });
            }
            // Nodes added before the failure stay linked: with control 2 failing after control 1,
            // the list keeps one node.
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return status;
    }

    NTSTATUS GetValue(ULONG, ULONG, PUCHAR v) override {
        *v = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(ULONG, ULONG, UCHAR) override { return STATUS_SUCCESS; }
    // A control without channels reports both a count of 0 and an error, and that error is the
    // status the failed build is expected to return.
    NTSTATUS GetChannelCount(ULONG selector, PULONG count) override {
        *count = selector == emptyControl ? 0 : 1;
        return *count != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    NTSTATUS GetLevel(ULONG, ULONG, PLONG v) override {
        *v = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetLevel(ULONG, ULONG, LONG) override { return STATUS_SUCCESS; }
    // From -60 dB to 0 dB in steps of 1 dB.
    NTSTATUS GetRange(ULONG, PLONG max, PLONG min, PLONG res) override {
        *max = 0;
        *min = -60 * kDb;
        *res = kDb;
        return STATUS_SUCCESS;
    }

    // The request helper, open to the test.
    using CUACUnit::SendRequest;

    std::vector<ULONG> controls{1, 2, 3};
    // 0 matches none of the selectors in use, which start at 1, so by default every control has a
    // channel.
    ULONG emptyControl = 0;
};

// Each request interface is a separate base with its own address in the object, so each needs its
// own cast. Both then share the one AddRef below.
NTSTATUS TestUnit::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (iid == IID_IUacByteControlRequest) {
        *object = static_cast<IUacByteControlRequest*>(this);
    } else if (iid == IID_IUacControlRequest) {
        *object = static_cast<IUacControlRequest*>(this);
    } else {
        return CUACUnit::NonDelegatingQueryInterface(iid, object);
    }
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// A HAL whose probe builds one test unit from a feature unit descriptor (id 7, source 4).
class TestHal : public CHalBase {
public:
    TestHal() : CHalBase(nullptr) {}
    // The extra reference in `unit` lets a test look at the unit even when the build failed.
    // AddUnit runs only after the init succeeded, so the unit is counted after its nodes.
    NTSTATUS ProbHW() override {
        static const UCHAR kDescriptor[] = {9, 0x24, 6, 7, 4, 1, 0x07, 0x00, 0};
        unit = new (NonPagedPoolNx, kTestTag) TestUnit();
        unit->AddRef();
        // Both settings have to be in place before the init call, whose node creation reads them.
        unit->controls = controls;
        unit->emptyControl = emptyControl;
        NTSTATUS status = unit->InitFromDescriptor(kDescriptor, usb, this);
        if (NT_SUCCESS(status)) {
            status = AddUnit(unit);
        }
        return status;
    }
    TestUnit* unit = nullptr;
    // Borrowed, with no reference taken here: the fixture keeps the fake device alive until the
    // HAL is gone.
    PUNKNOWN usb = nullptr;
    std::vector<ULONG> controls{1, 2, 3};
    ULONG emptyControl = 0;
};

class UacUnitTest : public DeviceTest {
protected:
    // The fixture takes one reference on each object, and TearDown gives it back.
    void SetUp() override {
        DeviceTest::SetUp();
        usb_ = new (NonPagedPoolNx, kTestTag) FakeUsb();
        usb_->NonDelegatingAddRef();
        hal_ = new (NonPagedPoolNx, kTestTag) TestHal();
        hal_->NonDelegatingAddRef();
        hal_->usb = static_cast<IUsbDeviceIo*>(usb_);
    }
    // The unit goes first, then the HAL, then the device the HAL borrows. The leak check works
    // only after all three releases. The unit is null if the probe never ran or the test has
    // already dropped it.
    void TearDown() override {
        if (hal_->unit != nullptr) {
            hal_->unit->Release();
        }
        hal_->NonDelegatingRelease();
        usb_->NonDelegatingRelease();
        for (ULONG tag : {kTestTag, kUac10Tag, kUacUnitTag}) {
            EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u) << kmodel::PoolLeakReport();
        }
        DeviceTest::TearDown();
    }
    // Runs the probe through the HAL's Init. The HAL's `controls` and `emptyControl` must be set
    // before this call.
    NTSTATUS Start() { return hal_->Init(nullptr, fdo_, nullptr, nullptr); }
    // Position 0 is the node created last. A position past the end records a test failure and
    // returns null.
    PUNIT Node(ULONG position) {
        PUNIT node = nullptr;
        EXPECT_EQ(hal_->unit->GetLinkedNode(position, &node), STATUS_SUCCESS);
        return node;
    }
    // The count goes in as the room in the array and comes back as the number of sources. 0xFFFF
    // stands for no source, since 0 is a valid node index.
    static ULONG FirstSource(PUNIT node) {
        ULONG ids[4] = {};
        ULONG count = 4;
        node->GetSourceIds(&count, ids);
        return count != 0 ? ids[0] : 0xFFFF;
    }

    FakeUsb* usb_ = nullptr;
    TestHal* hal_ = nullptr;
};

TEST_F(UacUnitTest, NodesAreChainedUpstreamFromTheLastCreated) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    TestUnit* unit = hal_->unit;
    EXPECT_EQ(unit->GetIndex(), 7u);
    EXPECT_EQ(unit->GetKind(), 6u);
    EXPECT_EQ(hal_->GetUnitCount(), 4u); // three nodes, then the unit
    ULONG count = 0;
    unit->GetLinkedCount(&count);
    ASSERT_EQ(count, 3u);
    // Created mute 0, volume 1, bass 2; the list runs bass, volume, mute.
    PUNIT bass = Node(0), volume = Node(1), mute = Node(2);
    EXPECT_EQ(bass->GetKind(), ULONG(kNodeBass));
    EXPECT_EQ(bass->GetIndex(), 2u);
    // Each node's source is the index of the node before it in the list: volume takes from bass
    // (2) and mute from volume (1).
    EXPECT_EQ(FirstSource(volume), 2u);
    EXPECT_EQ(FirstSource(mute), 1u);
    // The head of the list has no neighbour to take from, so its source reads 0 until
    // SetFirstNodeSources sets it.
    EXPECT_EQ(FirstSource(bass), 0u);
    ULONG last = 0;
    // The last node is the end of the chain, here mute, which was created first with index 0.
    ASSERT_EQ(unit->GetLastNodeIndex(&last), STATUS_SUCCESS);
    EXPECT_EQ(last, 0u);
    ULONG upstream = 4;
    ASSERT_EQ(unit->SetFirstNodeSources(1, &upstream), STATUS_SUCCESS);
    EXPECT_EQ(FirstSource(bass), 4u);
    ULONG index = 0;
    EXPECT_EQ(unit->OnInterrupt(0, 0, &index), STATUS_UNSUCCESSFUL); // more than one node
    PUNIT none = nullptr;
    EXPECT_EQ(unit->GetLinkedNode(3, &none), STATUS_UNSUCCESSFUL);
}

TEST_F(UacUnitTest, OneNodeAnswersTheInterruptAndAFailedAttachBuildsNothing) {
    hal_->controls = {2};
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Starting from 9 proves that the zeros checked below were really written.
    ULONG index = 9, last = 9;
    ASSERT_EQ(hal_->unit->OnInterrupt(0, 0, &index), STATUS_SUCCESS);
    hal_->unit->GetLastNodeIndex(&last);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(last, 0u);
    // The first HAL is taken down by hand in TearDown's order, because a second build needs a
    // fresh one. TearDown then sees only the second pair.
    hal_->unit->Release();
    hal_->unit = nullptr;
    hal_->NonDelegatingRelease();

    // The volume attach fails: the mute node stays, the volume node is destroyed, the build fails.
    hal_ = new (NonPagedPoolNx, kTestTag) TestHal();
    hal_->NonDelegatingAddRef();
    hal_->usb = static_cast<IUsbDeviceIo*>(usb_);
    hal_->emptyControl = 2;
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    ULONG count = 0;
    hal_->unit->GetLinkedCount(&count);
    EXPECT_EQ(count, 1u);
}

TEST_F(UacUnitTest, AUnitWithoutNodesAnswersTheListOperationsWithFailure) {
    hal_->controls = {};
    EXPECT_EQ(Start(), STATUS_INSUFFICIENT_RESOURCES); // no node is an error of the unit's class
    TestUnit* unit = hal_->unit;
    ULONG value = 0;
    ULONG ids[1] = {3};
    EXPECT_EQ(unit->GetLastNodeIndex(&value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(unit->SetFirstNodeSources(1, ids), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(unit->OnInterrupt(0, 0, &value), STATUS_UNSUCCESSFUL);
    // Returns nothing to check; the call must simply get through an empty list.
    unit->ChainNodes();
    EXPECT_EQ(unit->LinkNode(nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(UacUnitTest, InitRefusesWrongHeadersAndNullArguments) {
    TestUnit* unit = new (NonPagedPoolNx, kTestTag) TestUnit();
    unit->AddRef();
    // A well-formed header of subtype 5. InitFromDescriptor expects a feature unit (6) and refuses
    // it, while the plain Init further down accepts it.
    const UCHAR selector[] = {7, 0x24, 5, 3, 2, 1, 2};
    // Differs from the HAL's good descriptor only in its second byte, 0x04 in place of 0x24.
    const UCHAR notClass[] = {9, 0x04, 6, 7, 4, 1, 0x07, 0x00, 0};
    // Ends before byte 3, where the unit id would be.
    const UCHAR tooShort[] = {3, 0x24, 6};
    PUNKNOWN usb = static_cast<IUsbDeviceIo*>(usb_);
    EXPECT_EQ(unit->InitFromDescriptor(selector, usb, hal_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->InitFromDescriptor(notClass, usb, hal_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->InitFromDescriptor(tooShort, usb, hal_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->InitFromDescriptor(nullptr, usb, hal_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->Init(selector, nullptr), STATUS_INVALID_PARAMETER);
    // The failed allocation must leave the unit usable: once the fault is cleared, the same Init
    // on the same object succeeds.
    kmodel::FailAllocationsWithTag(kUacUnitTag);
    EXPECT_EQ(unit->Init(selector, usb), STATUS_INSUFFICIENT_RESOURCES);
    kmodel::ClearPoolFaults();
    ASSERT_EQ(unit->Init(selector, usb), STATUS_SUCCESS);
    EXPECT_EQ(unit->DescriptorLength(), 7u);
    ULONG count = 9;
    // Init alone creates no nodes, so the 9 has to be overwritten with 0.
    EXPECT_EQ(unit->GetLinkedCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
    unit->Release();
}

TEST_F(UacUnitTest, RequestsAddressTheUnitAndShortAnswersFail) {
    TestUnit* unit = new (NonPagedPoolNx, kTestTag) TestUnit();
    unit->AddRef();
    const UCHAR descriptor[] = {9, 0x24, 6, 7, 4, 1, 0x07, 0x00, 0};
    ASSERT_EQ(unit->Init(descriptor, static_cast<IUsbDeviceIo*>(usb_)), STATUS_SUCCESS);

    // `answered` is the length the device reports and `device` its status. STATUS_TIMEOUT passes
    // NT_SUCCESS, so the request helper has to turn it into an error itself.
    struct Case {
        const char* title;
        ULONG answered;
        NTSTATUS device;
        NTSTATUS expected;
    } cases[] = {
        {"full answer", 2, STATUS_SUCCESS, STATUS_SUCCESS},
        {"short answer", 1, STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR},
        {"empty answer", 0, STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR},
        {"stall", 2, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
        {"time-out is a failure", 0, STATUS_TIMEOUT, STATUS_IO_TIMEOUT},
    };
    for (const Case& c : cases) {
        usb_->answer = [&](_URB_CONTROL_VENDOR_OR_CLASS_REQUEST& rq) {
            static_cast<PUCHAR>(rq.TransferBuffer)[0] = 0x34;
            rq.TransferBufferLength = c.answered;
            return c.device;
        };
        UCHAR data[2] = {};
        // Starts at 9 so that a failure is seen to reset the count to 0, also when the device did
        // send a byte.
        ULONG came = 9;
        EXPECT_EQ(unit->SendRequest(URB_FUNCTION_CLASS_INTERFACE, true, kUacGetCur, 0x0201, data, 2, 2, &came),
                  c.expected)
            << c.title;
        EXPECT_EQ(came, c.expected == STATUS_SUCCESS ? 2u : 0u) << c.title;
    }
    // These fields describe the request of the last case, as sent before the answer changed its
    // length.
    EXPECT_EQ(usb_->function, URB_FUNCTION_CLASS_INTERFACE);
    EXPECT_EQ(usb_->last.TransferFlags, ULONG(USBD_TRANSFER_DIRECTION_IN));
    EXPECT_EQ(usb_->last.Request, kUacGetCur);
    EXPECT_EQ(usb_->last.Value, 0x0201);
    EXPECT_EQ(usb_->last.Index, 0x0702); // unit 7 on interface 2

    // The old function refers to a loop variable that is gone, so it must be dropped before the
    // next request.
    usb_->answer = nullptr;
    UCHAR value = 1;
    EXPECT_EQ(unit->SendRequest(URB_FUNCTION_VENDOR_INTERFACE, false, kUacSetCur, 0x8C00, &value, 1, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(usb_->function, URB_FUNCTION_VENDOR_INTERFACE);
    // No IN flag is set: the data goes out to the device.
    EXPECT_EQ(usb_->last.TransferFlags, 0u);
    unit->Release();
}

TEST(UacWire, LevelsAndDeviceUnits) {
    struct Case {
        LONG level;
        USHORT volume;
    } volumes[] = {{kLevelSilence, 0x8000}, {-6 * kDb, 0xFA00}, {0, 0}, {-60 * kDb, 0xC400},
                   {200 * kDb, 0x7FFF}, {-200 * kDb, 0x8001}, {-kDb / 512, 0xFFFF}};
    // The wire volume is the level divided by 256, in 1/256 dB: -6 dB is -1536, or 0xFA00. Levels
    // too large stop at 0x7FFF and levels too small at 0x8001, as 0x8000 is kept for silence. The
    // last case, -128, is half a wire step and rounds down to -1, not to 0.
    for (const Case& c : volumes) {
        EXPECT_EQ(LevelToUacVolume(c.level), c.volume) << c.level;
    }
    EXPECT_EQ(UacVolumeToLevel(0xC400), -60 * kDb);
    EXPECT_EQ(UacVolumeToLevel(0x0100), kDb);
    // Tone controls count in quarter decibels in one signed byte: 3 dB is 12 (0x0C) and -3 dB is
    // -12 (0xF4). 100 dB would be 400 and stops at 0x7F.
    EXPECT_EQ(LevelToUacTone(3 * kDb), 0x0C);
    EXPECT_EQ(LevelToUacTone(-3 * kDb), 0xF4);
    EXPECT_EQ(LevelToUacTone(100 * kDb), 0x7F);
    EXPECT_EQ(UacToneToLevel(0xF4), -3 * kDb);
}

TEST(UacWire, ValueNames) {
    WCHAR name[kValueNameChars];
    // The unit number is padded with a zero but the channel with a space, so channel 3 reads " 3".
    FormatChannelValuePrefix(name, 5, 3);
    EXPECT_EQ(std::u16string(name), u"Unit05_ 3_");
    FormatChannelValuePrefix(name, 5, 14);
    EXPECT_EQ(std::u16string(name), u"Unit05_14_");
    FormatNodeValueName(name, 12);
    EXPECT_EQ(std::u16string(name), u"Unit12_");
    FormatUnitValueName(name, 3);
    EXPECT_EQ(std::u16string(name), u"UACUnit03");
    // The full text would take 22 characters; 18 are kept ahead of the terminator.
    FormatChannelValuePrefix(name, 123456789, 1234567);
    EXPECT_EQ(std::u16string(name).size(), 18u); // cut to the buffer
}

} // namespace
