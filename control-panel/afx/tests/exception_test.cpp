/*
 * Checks how exceptions carry their text, are freed after a throw by pointer, and reach the user.
 * A small exception class with a fixed text feeds most of the tests, and a shared counter of its
 * live objects shows whether a thrown one was deleted. The text is followed from a direct query to
 * a caught message box and on to a throw inside window creation.
 */
#include "afx_test_support.h"
#include "afx_test_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Raised by the constructor and lowered by the destructor, so 0 after a catch means that the
// thrown object was freed.
int g_liveExceptions = 0;

class CTextException : public CException {
public:
    explicit CTextException(const wchar_t* text) : text_(text) { ++g_liveExceptions; }
    ~CTextException() override { --g_liveExceptions; }
    using CException::GetErrorMessage;
    BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT) const override {
        // The terminator needs a place too: the 13 characters of "missing image" fit only if
        // nMaxError is 14 or more.
        if (lpszError == nullptr || nMaxError <= text_.size()) {
            return FALSE;
        }
        lstrcpyW(lpszError, text_.c_str());
        return TRUE;
    }

private:
    std::wstring text_;
};

TEST(Exception, TheBaseHasNoTextAndEmptiesTheBuffer) {
    CException e(FALSE);
    wchar_t buffer[8] = L"xxxxxxx";
    UINT help = 7;
    EXPECT_FALSE(e.GetErrorMessage(buffer, 8, &help));
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(help, 0u);
    const CException& constRef = e;
    buffer[0] = L'x';
    help = 7;
    EXPECT_FALSE(constRef.GetErrorMessage(buffer, 8, &help));
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(help, 0u);
    buffer[0] = L'x';
    EXPECT_FALSE(e.GetErrorMessage(buffer, 0));
    EXPECT_EQ(buffer[0], L'x') << "no room: untouched";
}

TEST(Exception, ThrownByPointerAndCaughtThroughItsBases) {
    try {
        throw new CTextException(L"missing image");
    } catch (CObject* o) {
        EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CException)));
        EXPECT_EQ(o->GetRuntimeClass(), RUNTIME_CLASS(CException)) << "no run-time class of its own";
        // The object came from new, so the code that catches the pointer has to release it.
        static_cast<CException*>(o)->Delete();
    }
    EXPECT_EQ(g_liveExceptions, 0);
}

TEST(Exception, ReportErrorShowsItsTextInAPlainMessageBox) {
    CTextException withText(L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=201)!");
    CException noText(FALSE);
    // The message id matters only when the exception has no text; with neither, a stock sentence
    // appears.
    struct Case {
        CException* e;
        UINT messageId;
        std::wstring text;
    } cases[] = {
        {&withText, 0, L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=201)!"},
        {&withText, IDS_TEST_PROMPT, L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=201)!"},
        {&noText, IDS_TEST_PROMPT, L"Prompt from the string table"},
        {&noText, 0, L"No error message is available."},
    };
    for (const Case& c : cases) {
        afx_test::MessageBoxCatcher catcher;
        EXPECT_EQ(c.e->ReportError(MB_OK, c.messageId), IDOK);
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].text, c.text);
    }
}

class CThrowingWnd : public CWnd {
protected:
    // Throws in the middle of window creation; CreatePopup must still return false and not let the
    // exception through.
    afx_msg int OnCreate(LPCREATESTRUCT) { throw new CTextException(L"creation refused"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CThrowingWnd, CWnd)
    ON_WM_CREATE()
END_MESSAGE_MAP()

TEST(Exception, OneThrownOutOfAHandlerIsReportedDeletedAndFailsTheCreation) {
    afx_test::MessageBoxCatcher catcher;
    CThrowingWnd wnd;
    EXPECT_FALSE(afx_test::CreatePopup(wnd));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, L"creation refused");
    EXPECT_EQ(g_liveExceptions, 0);
}

} // namespace
