/*
 * Checks a lock that one thread may take several times and an MFC exception that carries a text.
 * The lock is probed from a second thread, because the owning thread could take it again at any
 * time and would learn nothing. Thrown exceptions are heap pointers in the MFC manner, so the
 * handlers that catch them end with Delete.
 */
#include "skin/CriticalLock.h"
#include "skin/SkinControlsException.h"

#include "afx_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// TRUE when another thread can take the lock (so this thread holds it no more).
bool FreeForOtherThreads(CCriticalLock& lock) {
    HANDLE thread = ::CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* l = static_cast<CCriticalLock*>(p);
            l->Lock();
            l->Unlock();
            return 0;
        },
        &lock, 0, nullptr);
    // While the lock is held the thread waits inside Lock, so ten seconds without its end count as
    // not free.
    const bool done = ::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(thread);
    return done;
}

TEST(CriticalLock, IsReentrantAndFreedAfterAsManyUnlocks) {
    CCriticalLock lock;
    lock.Lock();
    lock.Lock();
    lock.Unlock();
    lock.Unlock();
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(CriticalLock, GuardReleasesWhenTheLockedCodeThrows) {
    CCriticalLock lock;
    try {
        CCriticalLockGuard outer(lock);
        CCriticalLockGuard inner(lock);
        // Unwinding destroys "inner" and then "outer", so both Lock calls are matched before the
        // handler runs.
        throw std::runtime_error("setter failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(SkinControlsException, GetErrorMessageNeedsRoomForTheTerminator) {
    CxSkinControlsException e(L"abc");
    // The const reference selects the const overload. Three characters and the terminator need
    // room for 4, so 3 fails and leaves the buffer alone.
    const CException& c = e;
    wchar_t buffer[8] = L"xxxxxxx";
    UINT help = 7;
    EXPECT_FALSE(c.GetErrorMessage(buffer, 3, &help)) << "maximum equal to the length";
    EXPECT_EQ(buffer[0], L'x');
    EXPECT_FALSE(c.GetErrorMessage(nullptr, 8));
    EXPECT_TRUE(c.GetErrorMessage(buffer, 4, &help));
    EXPECT_STREQ(buffer, L"abc");
    EXPECT_EQ(help, 7u) << "sets no help context";
    // The non-const overload stays CException's.
    buffer[0] = L'x';
    EXPECT_FALSE(e.GetErrorMessage(buffer, 8, &help));
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(help, 0u);
}

TEST(SkinControlsException, CaughtThroughItsBasesWithCExceptionsRuntimeClass) {
    try {
        throw new CxSkinControlsException(L"CxSkinCtrl::SetImage: cannot load (a.png)!");
    } catch (CxSkinControlsException* e) {
        EXPECT_EQ(e->GetMessage(), L"CxSkinCtrl::SetImage: cannot load (a.png)!");
        e->Delete();
    }
    try {
        throw new CxSkinControlsException(L"x");
    } catch (CException* e) {
        e->Delete();
    }
    try {
        throw new CxSkinControlsException(L"x");
    } catch (CObject* o) {
        // The exception has no runtime class of its own, so IsKindOf cannot tell it from a plain
        // CException; only the C++ type in a catch can.
        EXPECT_EQ(o->GetRuntimeClass(), RUNTIME_CLASS(CException));
        EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CException)));
        static_cast<CException*>(o)->Delete();
    }
}

TEST(SkinControlsException, ReportErrorShowsTheMessageOrTheFallback) {
    struct Case {
        LPCWSTR text;
        std::wstring shown;
    } cases[] = {
        {L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=0)!",
         L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=0)!"},
        {nullptr, L""}, // an empty message is still a message
    };
    for (const Case& c : cases) {
        CxSkinControlsException e(c.text);
        EXPECT_EQ(e.GetMessage(), c.text ? c.text : L"");
        // Has to exist before ReportError to catch the box. A new one in each round starts with an
        // empty list.
        afx_test::MessageBoxCatcher catcher;
        e.ReportError();
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].text, c.shown);
    }
}

} // namespace
