/*
 * Builds elements from small markup documents with a real parser whose listener only writes down
 * what it is told, then compares that log with the expected sequence of creations, attributes and
 * ends. The tests write their dictionaries and documents to a temporary folder, load dictionaries
 * through an index and build below a throwaway host element; the order of the log lines matters as
 * much as their content. The later tests set the files' write times by hand to show when a
 * document already read is used again. Documents read ahead are shared by the whole process, so
 * the fixture drops them after each test.
 */
#include "markup/DvlParser.h"
#include "markup/XmlObject.h"
#include "temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Element objects of the recording listener; the parser sees them only as IDvlObject pointers.
struct Element {
    std::wstring name;
    Element* parent;
};

// An Element is not an IDvlObject, so the result may be stored and handed back, but a virtual call
// through it would be undefined behaviour.
IDvlObject* AsDvl(Element* e) {
    return reinterpret_cast<IDvlObject*>(e);
}
// Good only for null and for pointers that came from AsDvl: casting back to the original type
// gives the original address.
Element* AsElement(IDvlObject* o) {
    return reinterpret_cast<Element*>(o);
}

class RecordingListener : public IDvlParserListener {
public:
    // Names outside this set are refused with a null element, which is how the tests get an
    // unknown element such as Gadget. Window is known, yet no expected log shows it created:
    // without a placement the host takes the root's part.
    std::set<std::wstring> known{L"Window", L"Canvas", L"Button", L"RadioButton", L"TextBlock", L"Panel"};
    // Each element has its own heap block. The parser holds element addresses while a nested build
    // adds more, and elements stored by value would move when the vector grows.
    std::vector<std::unique_ptr<Element>> elements;
    std::vector<std::wstring> log;
    // Runs inside CreateElement, before the parser has the new element back, so a test can start
    // another build in the middle of one.
    std::function<void(Element*)> onCreate;

    IDvlObject* CreateElement(const std::wstring& name, IDvlObject* parent) override {
        if (!known.count(name)) {
            log.push_back(L"unknown " + name);
            return nullptr;
        }
        elements.push_back(std::make_unique<Element>(Element{name, AsElement(parent)}));
        // Logged before onCreate runs, so the lines of a nested build come after the creation of
        // the element that started it.
        log.push_back(L"create " + name);
        Element* e = elements.back().get();
        if (onCreate) {
            onCreate(e);
        }
        return AsDvl(e);
    }
    int SetAttribute(IDvlObject* element, const wchar_t* name, const wchar_t* value) override {
        log.push_back(AsElement(element)->name + L"." + name + L"=" + value);
        return 1;
    }
    int EndElement(IDvlObject* element) override {
        log.push_back(L"end " + AsElement(element)->name);
        return 1;
    }
    void EndChildren(IDvlObject* element) override { log.push_back(L"done " + AsElement(element)->name); }
    // Hands out the real XML class and logs nothing, so reading a document leaves no trace in the
    // log and UnreadableDocumentsCreateNothing can expect it to be empty.
    IXmlObject* CreateXmlObject(const std::wstring&) override { return new CXmlObject; }
};

class DvlParserTest : public testing::Test {
protected:
    void SetUp() override {
        folder = temp.Path();
        // The parser gets the address of a fixture member. TearDown releases it before the members
        // are destroyed, so the listener outlives the parser.
        parser = CreateDvlParser(&listener);
        ASSERT_NE(parser, nullptr);
        parser->SetBaseFolder(folder);
    }
    void TearDown() override {
        parser->Release();
        // Documents listed ahead are held outside the parser; dropping them keeps what one test
        // listed from serving a parser of the next.
        ReleaseDocumentsReadAhead();
    }
    std::wstring Write(const std::wstring& name, const char* utf8) { return temp.Write(name, utf8); }
    // Loads an index naming the given dictionary files (relative to the base folder).
    void LoadDictionaries(const std::vector<std::pair<std::wstring, const char*>>& dicts) {
        std::string index = "<ResourceDictionary.MergedDictionaries>";
        for (const auto& [name, text] : dicts) {
            Write(name, text);
            // The name is narrowed character by character, so it has to be ASCII. The index is
            // loaded after the loop, when all the files it names exist.
            index += "<ResourceDictionary Source=\"" + std::string(name.begin(), name.end()) + "\"/>";
        }
        index += "</ResourceDictionary.MergedDictionaries>";
        // A failed ASSERT leaves only this helper, not the test that called it, and it needs the
        // function to return void.
        ASSERT_NE(parser->LoadResourceDictionary(Write(L"index.dvl", index.c_str()).c_str()), 0);
    }
    // Clears the log first, so the answer holds one build whatever ran before. The host lives on
    // the stack and is gone when this returns, so look at the log afterwards and not at the
    // parents of the elements.
    std::vector<std::wstring> Build(const char* document, const RECT* placement = nullptr) {
        listener.log.clear();
        Element host{L"Host", nullptr};
        // A file of its own each time: the parser keeps a document while its file's write time and
        // size stay, and two writes within one tick of the file system's clock may share a time.
        parser->CreateFromFile(Write(L"doc" + std::to_wstring(++documents) + L".dvl", document).c_str(), AsDvl(&host),
                               placement);
        return listener.log;
    }
    // Writes nothing, so a test can build the same file several times and see whether the parser
    // reads it again. Build cannot show that, as it takes a new file name for each call.
    std::vector<std::wstring> BuildFile(const std::wstring& path) {
        listener.log.clear();
        Element host{L"Host", nullptr};
        parser->CreateFromFile(path.c_str(), AsDvl(&host), nullptr);
        return listener.log;
    }
    int documents = 0;

    TempFolder temp;
    std::wstring folder;
    RecordingListener listener;
    IDvlParser* parser = nullptr;
};

using Log = std::vector<std::wstring>;

// A dictionary serves an element when its root name contains the element's name, and before that
// comes a pass for roots containing Control. ControlButton contains both words, so Both=1 reaches
// the Button twice, while TextBlock gets the Control pass only. The host gets that pass too,
// standing in for the root.
TEST_F(DvlParserTest, DictionariesApplyBySubstringOfTheirRootName) {
    // Two setters in radio.dvl leave no trace in the expected log: one gives Value before
    // Property, the other has no Value at all.
    LoadDictionaries({
        {L"control.dvl", R"(<ControlDefaults><Setter Property="Font" Value="Tahoma"/></ControlDefaults>)"},
        {L"radio.dvl", R"(<RadioButton><Setter Property="Cursor" Value="Hand"/>
                            <Setter Value="x" Property="Bad"/><Setter Property="Only"/></RadioButton>)"},
        {L"both.dvl", R"(<ControlButton><Setter Property="Both" Value="1"/></ControlButton>)"},
    });
    EXPECT_EQ(Build(R"(<Window><Button Name="b"/><TextBlock/></Window>)"),
              (Log{L"Host.Font=Tahoma", L"Host.Both=1",                         // root: Control pass
                   L"create Button", L"Button.Font=Tahoma", L"Button.Both=1",   // Control pass
                   L"Button.Cursor=Hand", L"Button.Both=1", L"Button.Name=b",   // Button pass, own
                   L"end Button",
                   L"create TextBlock", L"TextBlock.Font=Tahoma", L"TextBlock.Both=1", L"end TextBlock",
                   L"done Host"}));
}

// The style's setters are applied where the Style attribute stands, between A and Width. Its
// Width=200 is dropped because the element has a Width of its own, which leaves Color=red. The
// first Style with the Key wins, so neither Second nor Never shows up, and a Key that is not
// found, such as None, adds nothing.
TEST_F(DvlParserTest, NamedStyleYieldsToOwnAttributesAndAppliesInPlace) {
    LoadDictionaries({
        {L"button.dvl", R"(<Button>
            <Style Key="Big"><Setter Property="Width" Value="200"/><Setter Property="Color" Value="red"/></Style>
            <Style Key="Big"><Setter Property="Second" Value="no"/></Style>
          </Button>)"},
        {L"control.dvl", R"(<Control><Style Key="Big"><Setter Property="Never" Value="1"/></Style></Control>)"},
    });
    EXPECT_EQ(Build(R"(<Window><Button A="1" Style="Big" Width="50"/><Button Style="None"/></Window>)"),
              (Log{L"create Button", L"Button.A=1", L"Button.Color=red", L"Button.Width=50", L"end Button",
                   L"create Button", L"end Button", L"done Host"}));
}

// The rectangle becomes four attributes set before the element's own: 110 - 10 gives Width 100 and
// 70 - 20 gives Height 50. The document's Left and Top are added to the placed corner, 10 + 5 = 15
// and 20 - 4 = 16, with the leading space accepted. Width=30 is passed on as written.
TEST_F(DvlParserTest, PlacementSetsTheRootAndOffsetsItsLeftAndTop) {
    const RECT place{10, 20, 110, 70};
    EXPECT_EQ(Build(R"(<Canvas Left="5" Top=" -4" Width="30" Name="c"/>)", &place),
              (Log{L"create Canvas", L"Canvas.Left=10", L"Canvas.Top=20", L"Canvas.Width=100", L"Canvas.Height=50",
                   L"Canvas.Left=15", L"Canvas.Top=16", L"Canvas.Width=30", L"Canvas.Name=c", L"end Canvas",
                   L"done Canvas"}));
    // Without a placement Left and Top are ordinary attributes and the root gets no end of attributes.
    EXPECT_EQ(Build(R"(<Canvas Left="abc"/>)"), (Log{L"Host.Left=abc", L"done Host"}));
    // A Left that is not a number counts as 0, so the sum stays 10. Index 5 is the document's own
    // Left: the creation and the four placement attributes come before it.
    EXPECT_EQ(Build(R"(<Canvas Left="abc"/>)", &place).at(5), L"Canvas.Left=10");
}

// The sum has to be formed in a wide type and cut to int afterwards: INT_MIN + 4294967295 is
// exactly 2147483647, whereas cutting the attribute first would give -1. At the long long limits
// even the wide sum needs care, since LLONG_MAX + 12 overflows. The last row, -10 + 2147483647 =
// 2147483637, is in range and passes unchanged.
TEST_F(DvlParserTest, PlacedOffsetsSaturateAtTheIntRange) {
    struct Case {
        RECT place;
        const char* left;
        const wchar_t* expected;
    };
    const Case cases[] = {
        // Past the long long range: the reader answers LLONG_MAX or LLONG_MIN.
        {{12, 0, 20, 10}, "18888888888888888888888", L"Canvas.Left=2147483647"},
        {{-12, 0, 20, 10}, "-18888888888888888888888", L"Canvas.Left=-2147483648"},
        {{INT_MIN, 0, 0, 10}, "9223372036854775807", L"Canvas.Left=2147483647"},
        {{INT_MAX, 0, INT_MAX, 10}, "-9223372036854775808", L"Canvas.Left=-2147483648"},
        // Within long long but past int.
        {{10, 0, 20, 10}, "2147483640", L"Canvas.Left=2147483647"},
        {{-10, 0, 20, 10}, "-2147483640", L"Canvas.Left=-2147483648"},
        {{INT_MIN, 0, 0, 10}, "4294967295", L"Canvas.Left=2147483647"},
        {{-10, 0, 20, 10}, "2147483647", L"Canvas.Left=2147483637"},
    };
    for (const Case& c : cases) {
        const std::string document = std::string("<Canvas Left=\"") + c.left + "\"/>";
        // at() throws when the log has fewer than six lines, so a build that stopped early fails
        // the test instead of reading past the end.
        EXPECT_EQ(Build(document.c_str(), &c.place).at(5), c.expected) << c.left;
    }
}

// A null from CreateElement makes the parser pass over the whole element: neither X nor the inner
// Button reaches the listener, and the sibling after it is still built.
TEST_F(DvlParserTest, UnknownElementsAreSkippedWithTheirSubtree) {
    EXPECT_EQ(Build(R"(<Window><Gadget X="1"><Button/></Gadget><Button/></Window>)"),
              (Log{L"unknown Gadget", L"create Button", L"end Button", L"done Host"}));
    // With a placement the root itself has to be created, so an unknown root means that nothing is
    // built and the answer is null. The host does not even get its done line.
    const RECT place{0, 0, 1, 1};
    Element host{L"Host", nullptr};
    listener.log.clear();
    EXPECT_EQ(parser->CreateFromFile(Write(L"bad.dvl", "<Gadget><Button/></Gadget>").c_str(), AsDvl(&host), &place),
              nullptr);
    EXPECT_EQ(listener.log, Log{L"unknown Gadget"});
}

// Missing, malformed and empty files answer null before the listener hears of any element. The log
// is not cleared here; it starts empty because each test has a new fixture.
TEST_F(DvlParserTest, UnreadableDocumentsCreateNothing) {
    Element host{L"Host", nullptr};
    EXPECT_EQ(parser->CreateFromFile((folder + L"missing.dvl").c_str(), AsDvl(&host), nullptr), nullptr);
    EXPECT_EQ(parser->CreateFromFile(Write(L"broken.dvl", "<Window><Button></Window>").c_str(), AsDvl(&host),
                                     nullptr),
              nullptr);
    EXPECT_EQ(parser->CreateFromFile(Write(L"empty.dvl", "").c_str(), AsDvl(&host), nullptr), nullptr);
    EXPECT_TRUE(listener.log.empty());
    EXPECT_EQ(parser->LoadResourceDictionary((folder + L"missing.dvl").c_str()), 0);
}

// Neither the child's name nor the attribute's name matters in an index: the D with Anything loads
// rel.dvl just as Source would. A child without attributes, an empty value and a file that is not
// there are passed over, and the index still counts as read.
TEST_F(DvlParserTest, IndexTakesDrivePathsRelativePathsAndSkipsChildrenWithoutAttributes) {
    Write(L"rel.dvl", R"(<Button><Setter Property="From" Value="relative"/></Button>)");
    const std::wstring absolute = Write(L"abs.dvl", R"(<Button><Setter Property="From" Value="absolute"/></Button>)");
    // Without a drive letter the path would be taken as one more relative name and the test would
    // not cover drive paths.
    ASSERT_EQ(absolute[1], L':');
    const std::string abs8(absolute.begin(), absolute.end());
    const std::string index = "<ResourceDictionary.MergedDictionaries><D Source=\"" + abs8 +
                              "\"/><D/><D Anything=\"rel.dvl\"/><D Source=\"nothere.dvl\"/><D Source=\"\"/>"
                              "</ResourceDictionary.MergedDictionaries>";
    EXPECT_NE(parser->LoadResourceDictionary(Write(L"index.dvl", index.c_str()).c_str()), 0);
    // Setters of the same name from two dictionaries are both applied, in the order of the index,
    // so the later one has the last word.
    EXPECT_EQ(Build("<Window><Button/></Window>"),
              (Log{L"create Button", L"Button.From=absolute", L"Button.From=relative", L"end Button",
                   L"done Host"}));
    // An index with another root name loads nothing but still counts as read.
    EXPECT_NE(parser->LoadResourceDictionary(Write(L"other.dvl", "<Other><D Source=\"rel.dvl\"/></Other>").c_str()),
              0);
}

// The parser has to keep its place in the outer document while the same parser object runs the
// inner one. The inner build appears complete, done Panel included, between the creation of the
// Canvas and its Name, and the outer build then goes on with TextBlock.
TEST_F(DvlParserTest, AnElementMayLoadAnotherDocumentWhileOneIsBuilt) {
    const std::wstring inner = Write(L"inner.dvl", R"(<Panel Name="inner"><Button/></Panel>)");
    const RECT place{0, 0, 10, 10};
    bool nested = false;
    listener.onCreate = [&](Element* e) {
        if (e->name == L"Canvas" && !nested) {
            // Set before the inner build starts, so a Canvas created during it could not start
            // another.
            nested = true;
            EXPECT_NE(parser->CreateFromFile(inner.c_str(), AsDvl(e), &place), nullptr);
        }
    };
    EXPECT_EQ(Build(R"(<Window><Canvas Name="outer"/><TextBlock/></Window>)"),
              (Log{L"create Canvas", L"create Panel", L"Panel.Left=0", L"Panel.Top=0", L"Panel.Width=10",
                   L"Panel.Height=10", L"Panel.Name=inner", L"end Panel", L"create Button", L"end Button",
                   L"done Panel", L"Canvas.Name=outer", L"end Canvas", L"create TextBlock", L"end TextBlock",
                   L"done Host"}));
}

// A document is read once and kept while its file's write time and size stay; a new write time
// or size reads it again, and a file gone or unreadable builds nothing.
TEST_F(DvlParserTest, AKeptDocumentServesWhileItsFileIsUnchanged) {
    const std::wstring path = Write(L"page.dvl", R"(<Window><Button Name="a"/></Window>)");
    // Writing a file changes its time, so each rewrite below is followed by a fixed one. That
    // varies one thing at a time: first the content alone, then the time, then the size.
    ASSERT_TRUE(SetWriteTime(path, 1));
    const Log first{L"create Button", L"Button.Name=a", L"end Button", L"done Host"};
    EXPECT_EQ(BuildFile(path), first);
    // Other content of the same size and time: the kept document still serves.
    Write(L"page.dvl", R"(<Window><Button Name="b"/></Window>)");
    ASSERT_TRUE(SetWriteTime(path, 1));
    EXPECT_EQ(BuildFile(path), first) << "the kept document is not the one used";
    ASSERT_TRUE(SetWriteTime(path, 2));
    EXPECT_EQ(BuildFile(path), (Log{L"create Button", L"Button.Name=b", L"end Button", L"done Host"}))
        << "a new write time";
    Write(L"page.dvl", R"(<Window><Button Name="cc"/></Window>)");
    ASSERT_TRUE(SetWriteTime(path, 2));
    EXPECT_EQ(BuildFile(path), (Log{L"create Button", L"Button.Name=cc", L"end Button", L"done Host"}))
        << "a new size";
    Write(L"page.dvl", R"(<Window><Button></Window>)");
    ASSERT_TRUE(SetWriteTime(path, 3));
    EXPECT_TRUE(BuildFile(path).empty()) << "a broken document fails as when read first";
    // A document read earlier does not stand in for a file that is gone.
    ASSERT_TRUE(::DeleteFileW(path.c_str()));
    EXPECT_TRUE(BuildFile(path).empty());
}

// The images a build loads first, found before it: the documents' own, their styles' and their
// types' defaults, each once.
TEST_F(DvlParserTest, TheImagesOfDocumentsAreListedAsTheirBuildNamesThem) {
    // The images are not written to disk: the listing works from the names in the documents alone.
    Write(L"button.dvl", R"(<ButtonDictionary><Setter Property="Image.Focus" Value="images\focus.png"/>
        <Style Key="Big"><Setter Property="Image.Normal" Value="images\big.png"/></Style>
        <Style Key="Unused"><Setter Property="Image.Normal" Value="images\unused.png"/></Style></ButtonDictionary>)");
    Write(L"slider.dvl", R"(<SliderDictionary><Setter Property="Thumb" Value="images\thumb.PNG"/></SliderDictionary>)");
    const std::wstring index = Write(L"index.dvl", "<ResourceDictionary.MergedDictionaries>"
                                                   "<ResourceDictionary Source=\"button.dvl\"/>"
                                                   "<ResourceDictionary Source=\"slider.dvl\"/>"
                                                   "</ResourceDictionary.MergedDictionaries>");
    const std::wstring main = Write(L"main.dvl", R"(<Window Background="images\bg.png" Title="x.png.txt">
        <Button Style="Big" Image.Down="C:\skin\down.bmp"/><Button Image.Normal="images\bg.png"/></Window>)");
    const std::wstring page = Write(L"page.dvl", R"(<Canvas><TextBlock Text="no image"/></Canvas>)");
    // The order is that of the build: the Window's own background, then for the first Button its
    // type's default, its style and its own attribute. The second Button's bg.png is a repeat, the
    // style Unused has no user, there is no Slider, and x.png.txt does not end as an image name.
    // Relative names get the folder in front, a drive path stays as it is, and the missing
    // document is passed over.
    EXPECT_EQ(ListDocumentImages(folder, index, {main, page, folder + L"missing.dvl"}),
              (std::vector<std::wstring>{folder + L"images\\bg.png", folder + L"images\\focus.png",
                                         folder + L"images\\big.png", L"C:\\skin\\down.bmp"}));
}

// The documents the listing read ahead serve the parser's next read of each, as the file was when
// listed: a file changed on disk since is read again (and a broken one fails as when read first);
// what the listing could not read is read by the parser as ever.
TEST_F(DvlParserTest, DocumentsListedAheadServeTheNextReadWhileTheirFilesAreUnchanged) {
    // The words ahead and fresh have the same length, as do the names a, b and c, so for those
    // files the size gives no hint of a change and the write time alone decides.
    const std::wstring button = Write(L"button.dvl", R"(<ButtonDictionary><Setter Property="From" Value="ahead"/></ButtonDictionary>)");
    const std::wstring index = Write(L"index.dvl", "<ResourceDictionary.MergedDictionaries>"
                                                   "<ResourceDictionary Source=\"button.dvl\"/>"
                                                   "</ResourceDictionary.MergedDictionaries>");
    const std::wstring same = Write(L"same.dvl", R"(<Window><Button Name="a"/></Window>)");
    const std::wstring changed = Write(L"changed.dvl", R"(<Window><Button Name="a"/></Window>)");
    const std::wstring broken = Write(L"broken.dvl", R"(<Window><Button Name="a"/></Window>)");
    const std::wstring late = Write(L"late.dvl", R"(<Window><Button></Window>)");
    for (const std::wstring& path : {button, index, same, changed, broken, late}) {
        ASSERT_TRUE(SetWriteTime(path, 1));
    }
    // late.dvl is malformed at this point, so the listing has no document to hand on for it.
    // broken.dvl is still well formed and is spoilt only afterwards.
    ListDocumentImages(folder, index, {same, changed, broken, late});

    // Same size and time as when listed: the document listed serves, not the file's new content.
    Write(L"button.dvl", R"(<ButtonDictionary><Setter Property="From" Value="fresh"/></ButtonDictionary>)");
    Write(L"same.dvl", R"(<Window><Button Name="b"/></Window>)");
    Write(L"changed.dvl", R"(<Window><Button Name="c"/></Window>)");
    Write(L"broken.dvl", R"(<Window><Button Name="a"></Window>)");
    Write(L"late.dvl", R"(<Window><Button/></Window>)");
    for (const std::wstring& path : {button, same}) {
        ASSERT_TRUE(SetWriteTime(path, 1));
    }
    for (const std::wstring& path : {changed, broken, late}) {
        ASSERT_TRUE(SetWriteTime(path, 2));
    }
    // The dictionary comes from the listing as well: From is ahead in the builds below although
    // button.dvl now says fresh.
    ASSERT_NE(parser->LoadResourceDictionary(index.c_str()), 0);
    EXPECT_EQ(BuildFile(same), (Log{L"create Button", L"Button.From=ahead", L"Button.Name=a", L"end Button", L"done Host"}))
        << "the documents listed are not the ones used";
    EXPECT_EQ(BuildFile(changed), (Log{L"create Button", L"Button.From=ahead", L"Button.Name=c", L"end Button", L"done Host"}))
        << "a file changed since it was listed";
    EXPECT_TRUE(BuildFile(broken).empty()) << "a file broken since it was listed";
    EXPECT_EQ(BuildFile(late), (Log{L"create Button", L"Button.From=ahead", L"end Button", L"done Host"}))
        << "a file the listing could not read";

    // Taken once: the next parser reads the files.
    IDvlParser* other = CreateDvlParser(&listener);
    ASSERT_NE(other, nullptr);
    other->SetBaseFolder(folder);
    ASSERT_NE(other->LoadResourceDictionary(index.c_str()), 0);
    listener.log.clear();
    Element host{L"Host", nullptr};
    other->CreateFromFile(same.c_str(), AsDvl(&host), nullptr);
    // The documents the first parser keeps are its own, so this one sees fresh and b, the contents
    // now on disk, for files whose size and time are still the listed ones.
    EXPECT_EQ(listener.log, (Log{L"create Button", L"Button.From=fresh", L"Button.Name=b", L"end Button", L"done Host"}));
    other->Release();
}

} // namespace
