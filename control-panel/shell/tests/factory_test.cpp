// The handler factory: the rule engine's order and matching, and the program's table for the
// names whose classes exist.
#include "HandlerFactory.h"
#include "InfoHandler.h"
#include "MessageBoxHandlers.h"
#include "MinimalHandlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

namespace {

// Handlers are given back through Release, not deleted directly. unique_ptr does not call its
// deleter for a null pointer, so a factory result of null needs no check here.
struct HandlerDeleter {
    void operator()(IHandler* p) const { p->Release(); }
};
using HandlerPtr = std::unique_ptr<IHandler, HandlerDeleter>;

// The name is the only difference between the objects of the three makers below, so GetName tells
// which rule was applied.
class NamedHandler : public CBaseHandler {
public:
    explicit NamedHandler(const wchar_t* name) { m_strName = name; }
};
IHandler* MakeA() { return new NamedHandler(L"A"); }
IHandler* MakeB() { return new NamedHandler(L"B"); }
IHandler* MakeC() { return new NamedHandler(L"C"); }

// Gives "null" both when no rule matches and when the matching rule has no maker; the handler is
// released on return.
std::wstring MadeBy(const HandlerRule* rules, size_t n, const std::wstring& name) {
    HandlerPtr h(CreateHandlerFromRules(rules, n, name));
    return h ? h->GetName() : L"null";
}

TEST(HandlerRules, FirstMatchingRuleWinsExactNamesWholeAndCaseSensitiveWordsAnywhere) {
    // The order is what is tested. "TheWordLater" contains "Word", so the earlier rule gives B and
    // its own exact rule is never reached. "Gap" has no maker, yet it still ends the search:
    // "AlphaGap" comes out null although a later rule names it exactly.
    const HandlerRule rules[] = {
        {L"Alpha", HandlerNameMatch::Exact, &MakeA},
        {L"Word", HandlerNameMatch::Contains, &MakeB},
        {L"Gap", HandlerNameMatch::Contains, nullptr},
        {L"TheWordLater", HandlerNameMatch::Exact, &MakeC},
        {L"Last", HandlerNameMatch::Exact, &MakeC},
        {L"AlphaGap", HandlerNameMatch::Exact, &MakeA},
    };
    // "AlphaWord" is not exactly "Alpha", so it passes the first rule and is caught by "Word",
    // which gives B.
    const struct {
        const wchar_t* name;
        const wchar_t* made;
    } cases[] = {
        {L"Alpha", L"A"},        {L"alpha", L"null"},    {L"Alpha ", L"null"},  {L" Alpha", L"null"},
        {L"Word", L"B"},         {L"xWordy", L"B"},      {L"AlphaWord", L"B"},  {L"TheWordLater", L"B"},
        {L"word", L"null"},      {L"Last", L"C"},        {L"LastGap", L"null"}, {L"AlphaGap", L"null"},
        {L"", L"null"},          {L"Unknown", L"null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MadeBy(rules, std::size(rules), c.name), c.made) << std::string(c.name, c.name + wcslen(c.name));
    }
}

template <class T>
bool Makes(const wchar_t* name) {
    HandlerPtr h(CreateHandlerByName(name));
    // typeid compares the exact class, so an object of a derived class would fail where a
    // dynamic_cast would pass. The null check has to come first, since typeid throws on a
    // dereferenced null pointer.
    return h != nullptr && typeid(*h) == typeid(T);
}

TEST(HandlerFactory, TheDialogAndPageNamesWithClassesGiveTheirHandlersAndOtherNamesNull) {
    EXPECT_TRUE(Makes<CMessageBoxHandler>(L"DialogMessageBox"));
    EXPECT_TRUE(Makes<CWelcomeMsgHandler>(L"Dialog_WelcomeMsg"));
    EXPECT_TRUE(Makes<CENCPromptMsgHandler>(L"Dialog_ENCPromptMsg"));
    EXPECT_TRUE(Makes<CLegalDialogHandler>(L"DialogInfo_Legal"));
    // Were they caught by an earlier rule (a contained word), these would come out null.
    EXPECT_TRUE(Makes<CLEDLightPageHandler>(L"LEDLightPage"));
    // The device list's panel of the LED light is not the page.
    for (const wchar_t* name : {L"PanelLEDLight", L"dialogmessagebox", L"DialogMessageBox ", L"Dialog_WelcomeMsgX",
                                L"LEDLight", L"", L"MicrophoneVol"}) {
        HandlerPtr h(CreateHandlerByName(name));
        EXPECT_EQ(h, nullptr) << std::string(name, name + wcslen(name));
    }
    // Every call makes an object of its own; the message box's handler name is empty.
    HandlerPtr first(CreateHandlerByName(L"DialogMessageBox"));
    // Both objects are alive at the same time. Had the first been released already, the second
    // could get the same address and the comparison would prove nothing.
    HandlerPtr second(CreateHandlerByName(L"DialogMessageBox"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetName(), L"");
}

TEST(HandlerFactory, OneInformationClassServesTheDialogAndItsDetailWindowByMode) {
    const struct {
        const wchar_t* name;
        int mode;
        const wchar_t* handlerName;
    } cases[] = {
        {L"DialogInfo", CInfoHandler::InformationDialog, L"InfoHandler"},
        {L"DialogInfo_DetailWindow", CInfoHandler::DetailWindow, L"InfoDetailHandler"},
    };
    for (const auto& c : cases) {
        HandlerPtr h(CreateHandlerByName(c.name));
        // The cast gives null for a missing handler as well as for one of another class, so the
        // assertion below covers both before info is used.
        auto* info = dynamic_cast<CInfoHandler*>(h.get());
        ASSERT_NE(info, nullptr) << std::string(c.name, c.name + wcslen(c.name));
        EXPECT_EQ(info->GetMode(), c.mode);
        EXPECT_EQ(info->GetName(), c.handlerName);
    }
}

} // namespace
