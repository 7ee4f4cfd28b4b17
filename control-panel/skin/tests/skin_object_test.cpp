/*
 * Checks how skin objects find their parents and handlers, when handlers are released, and where
 * the default font comes from. Controls are placed under a dialog or panel, and FindHandler is
 * then asked from the innermost one, climbing until an object with a handler answers or the parent
 * chain stops qualifying. Fake handlers and controls write to a log owned by the test, which must
 * outlive them. The font tests read from a registry key that they write and remove themselves.
 */
#include "handler_stub.h"
#include "skin_test_ids.h"

#include "skin/SkinCtrl.h"
#include "skin/SkinDialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Deletes itself in Release, so it must come from new and must not be touched once its object has
// released it.
class FakeHandler : public StubHandler {
public:
    explicit FakeHandler(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void Attach(CLayerWnd* pOwner) override { owner = pOwner; }
    void Refresh() override { m_log.push_back(m_name + " refresh"); }
    void Release() override {
        m_log.push_back(m_name + " release");
        delete this;
    }
    CLayerWnd* owner = nullptr;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Answering TRUE lets the handler search pass through this control to its parent; a plain
// TestControl stops it.
class TestPanel : public CxSkinCtrl {
public:
    BOOL IsContainer() override { return TRUE; }
};

class TestControl : public CxSkinCtrl {
public:
    // The log is optional; without one, losing the focus goes unrecorded.
    explicit TestControl(std::vector<std::string>* log = nullptr) : m_log(log) {}
    void OnKillFocus() override {
        if (m_log != nullptr) {
            std::string name;
            for (wchar_t c : GetName()) {
                // Cuts each wide character to one byte, which is enough for the plain ASCII names
                // used here.
                name += static_cast<char>(c);
            }
            m_log->push_back(name + " killfocus");
        }
    }

private:
    std::vector<std::string>* m_log;
};

// Places a control at (x, y, 20 x 20) under the parent skin object.
template <class T>
T* Place(T* control, IxSkinObject* parent, const std::wstring& name = L"", int x = 0, int y = 0) {
    // Name, placement, ID and parent are all set before Create, which takes no arguments and has
    // to find them on the object. The result belongs to the parent.
    control->SetName(name);
    control->SetLeft(x);
    control->SetTop(y);
    control->SetWidth(20);
    control->SetHeight(20);
    control->SetID(7);
    control->SetParent(parent);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(control->Create());
    return control;
}

class SkinObjectTree : public testing::Test {
protected:
    // Destroys the placed controls while the log and the dialog are both still whole.
    void TearDown() override { dlg.DestroyChildren(); }
    std::vector<std::string> log;
    CxSkinDialog dlg;
};

TEST_F(SkinObjectTree, ControlPlacedUnderDialogsLayeredPartWithItsIdAndType) {
    TestControl* control = Place(new TestControl, &dlg, L"c", 5, 6);
    // The dialog has several bases, and the casts select the one each getter returns, as their
    // addresses may differ.
    EXPECT_EQ(control->GetParentLayer(), static_cast<CLayerWnd*>(&dlg));
    EXPECT_EQ(control->GetParentObject(), static_cast<IxSkinObject*>(&dlg));
    RECT r;
    control->GetRect(&r);
    EXPECT_EQ(r.left, 5);
    // Top 6 plus the height of 20 set by Place.
    EXPECT_EQ(r.bottom, 26);
    EXPECT_EQ(control->GetID(), 7u);
    EXPECT_EQ(control->GetTypeName(), L"control");
    EXPECT_EQ(dlg.GetTypeName(), L"Dialog");
    EXPECT_EQ(CxSkinObject::FromLayer(control), static_cast<CxSkinObject*>(control));
    EXPECT_EQ(CxSkinObject::FromLayer(&dlg), static_cast<CxSkinObject*>(&dlg));
}

TEST_F(SkinObjectTree, FindHandlerWalksNestedUnnamedPanelsToTheDialog) {
    auto* handler = new FakeHandler(log, "dialog");
    dlg.SetHandler(handler);
    TestPanel* outer = Place(new TestPanel, &dlg);
    TestPanel* inner = Place(new TestPanel, outer);
    TestControl* control = Place(new TestControl, inner);
    // Neither panel has a handler, so the search climbs inner, outer, dialog.
    EXPECT_EQ(control->FindHandler(), handler);
    EXPECT_EQ(control->FindHandlerLayer(), static_cast<CLayerWnd*>(&dlg));

    // A named panel on the way answers first.
    auto* panelHandler = new FakeHandler(log, "panel");
    // What stops the search is the handler now set on the outer panel; the dialog's own is no
    // longer reached. The last check shows that the search begins with the object itself.
    outer->SetHandler(panelHandler);
    EXPECT_EQ(control->FindHandler(), panelHandler);
    EXPECT_EQ(control->FindHandlerLayer(), static_cast<CLayerWnd*>(outer));
    EXPECT_EQ(outer->FindHandler(), panelHandler);
}

TEST_F(SkinObjectTree, FindHandlerWithoutAnyHandlerOrUnderAForeignParentIsNull) {
    TestPanel* panel = Place(new TestPanel, &dlg);
    TestControl* control = Place(new TestControl, panel);
    EXPECT_EQ(control->FindHandler(), nullptr);
    EXPECT_EQ(control->FindHandlerLayer(), nullptr);

    // Parents that are neither a container control nor a skinned dialog end the walk.
    dlg.SetHandler(new FakeHandler(log, "dialog"));
    // The dialog has a handler by now, so a null answer can come only from the parent that is no
    // container.
    TestControl* plainParent = Place(new TestControl, &dlg);
    TestControl* underPlain = Place(new TestControl, plainParent);
    EXPECT_EQ(underPlain->FindHandler(), nullptr);

    CLayerWnd layer;
    const RECT r = {0, 0, 50, 50};
    ASSERT_TRUE(layer.Create(&r, &dlg, 0));
    // Declared after its parent layer, so it is destroyed before it.
    TestControl underLayer;
    const RECT rc = {0, 0, 10, 10};
    ASSERT_TRUE(underLayer.Create(&rc, &layer, 1));
    EXPECT_EQ(underLayer.FindHandler(), nullptr);
    EXPECT_EQ(CxSkinObject::FromLayer(&layer), nullptr);
}

TEST(SkinObject, DestructorReleasesTheAttachedHandler) {
    std::vector<std::string> log;
    {
        TestControl control;
        control.SetHandler(new FakeHandler(log, "h"));
    }
    EXPECT_THAT(log, testing::ElementsAre("h release"));
}

TEST(SkinObject, DialogReleasesAndDetachesItsHandlerOnDestroy) {
    std::vector<std::string> log;
    CxSkinDialog dlg;
    ASSERT_TRUE(dlg.CDialog::Create(IDD_SKIN_TEST_POPUP, nullptr));
    dlg.SetHandler(new FakeHandler(log, "h"));
    dlg.DestroyWindow();
    EXPECT_THAT(log, testing::ElementsAre("h release"));
    // The handler deleted itself in Release, so a pointer kept here would dangle and could be
    // released a second time by the destructor.
    EXPECT_EQ(dlg.GetHandler(), nullptr);
}

TEST(SkinObject, DestroyingAControlClearsFocusAndCaptureWhoeverHeldThem) {
    std::vector<std::string> log;
    CxSkinDialog dlg;
    ASSERT_TRUE(dlg.CDialog::Create(IDD_SKIN_TEST_POPUP, nullptr));
    TestControl* a = Place(new TestControl(&log), &dlg, L"a");
    TestControl* b = Place(new TestControl(&log), &dlg, L"b", 30, 0);
    dlg.SetFocusLayer(a);
    dlg.SetCaptureLayer(a);
    // The deleted control held neither focus nor capture, yet "a" loses both and is told once that
    // its focus is gone.
    delete b;
    EXPECT_EQ(dlg.GetFocusLayer(), nullptr);
    EXPECT_EQ(dlg.GetCaptureLayer(), nullptr);
    EXPECT_THAT(log, testing::ElementsAre("a killfocus"));
    dlg.DestroyWindow();
}

// A test key under the user's hive standing in for the machine's font substitutes.
class DefaultFont : public testing::Test {
protected:
    static constexpr const wchar_t* kKey = L"Software\\TelvoSkinTests\\FontSubstitutes";
    // Removed beforehand too, in case an interrupted run left a value behind.
    void SetUp() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
    void TearDown() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
    void Write(const std::wstring& value, bool terminated) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the final zero only on request: "Ab" is stored as 4
        // bytes without it and 6 with it.
        const DWORD cb = static_cast<DWORD>((value.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
        ::RegSetValueExW(key, L"MS Shell Dlg 2", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), cb);
        ::RegCloseKey(key);
    }
};

TEST_F(DefaultFont, TahomaWithoutKeyOrValueOrWhenTheValueDoesNotFit) {
    EXPECT_EQ(ReadDefaultFontFamily(HKEY_CURRENT_USER, kKey), L"Tahoma");
    // Creates the key; deleting the value next leaves a key with no value, the second of the three
    // cases.
    Write(L"", true);
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    ::RegDeleteValueW(key, L"MS Shell Dlg 2");
    ::RegCloseKey(key);
    EXPECT_EQ(ReadDefaultFontFamily(HKEY_CURRENT_USER, kKey), L"Tahoma");
    // 60 characters and a zero are too long for the reader, which falls back instead of returning
    // a cut name.
    Write(std::wstring(60, L'x'), true);
    EXPECT_EQ(ReadDefaultFontFamily(HKEY_CURRENT_USER, kKey), L"Tahoma");
}

TEST_F(DefaultFont, ValueReadAndTerminatedInsideTheBufferEvenWhenStoredWithoutZero) {
    Write(L"Segoe UI", true);
    EXPECT_EQ(ReadDefaultFontFamily(HKEY_CURRENT_USER, kKey), L"Segoe UI");
    // 49 characters stored without a zero still come back whole, leaving the reader to add the
    // terminator as the fiftieth.
    const std::wstring full(49, L'f');
    Write(full, false);
    EXPECT_EQ(ReadDefaultFontFamily(HKEY_CURRENT_USER, kKey), full);
    // A short value without its zero must end after "Ab", with nothing from the rest of the buffer
    // behind it.
    Write(L"Ab", false);
    EXPECT_EQ(ReadDefaultFontFamily(HKEY_CURRENT_USER, kKey), L"Ab");
}

TEST(DefaultFontFamily, EveryControlStartsWithTheProcessDefault) {
    TestControl control;
    EXPECT_FALSE(GetDefaultFontFamily().empty());
    EXPECT_EQ(control.GetFontFamily(), GetDefaultFontFamily());
}

} // namespace
