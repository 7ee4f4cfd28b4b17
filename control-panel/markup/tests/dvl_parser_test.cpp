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

IDvlObject* AsDvl(Element* e) {
    return reinterpret_cast<IDvlObject*>(e);
}
Element* AsElement(IDvlObject* o) {
    return reinterpret_cast<Element*>(o);
}

class RecordingListener : public IDvlParserListener {
public:
    std::set<std::wstring> known{L"Window", L"Canvas", L"Button", L"RadioButton", L"TextBlock", L"Panel"};
    std::vector<std::unique_ptr<Element>> elements;
    std::vector<std::wstring> log;
    std::function<void(Element*)> onCreate;

    IDvlObject* CreateElement(const std::wstring& name, IDvlObject* parent) override {
        if (!known.count(name)) {
            log.push_back(L"unknown " + name);
            return nullptr;
        }
        elements.push_back(std::make_unique<Element>(Element{name, AsElement(parent)}));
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
    IXmlObject* CreateXmlObject(const std::wstring&) override { return new CXmlObject; }
};

class DvlParserTest : public testing::Test {
protected:
    void SetUp() override {
        folder = temp.Path();
        parser = CreateDvlParser(&listener);
        ASSERT_NE(parser, nullptr);
        parser->SetBaseFolder(folder);
    }
    void TearDown() override { parser->Release(); }
    std::wstring Write(const std::wstring& name, const char* utf8) { return temp.Write(name, utf8); }
    // Loads an index naming the given dictionary files (relative to the base folder).
    void LoadDictionaries(const std::vector<std::pair<std::wstring, const char*>>& dicts) {
        std::string index = "<ResourceDictionary.MergedDictionaries>";
        for (const auto& [name, text] : dicts) {
            Write(name, text);
            index += "<ResourceDictionary Source=\"" + std::string(name.begin(), name.end()) + "\"/>";
        }
        index += "</ResourceDictionary.MergedDictionaries>";
        ASSERT_NE(parser->LoadResourceDictionary(Write(L"index.dvl", index.c_str()).c_str()), 0);
    }
    std::vector<std::wstring> Build(const char* document, const RECT* placement = nullptr) {
        listener.log.clear();
        Element host{L"Host", nullptr};
        parser->CreateFromFile(Write(L"doc.dvl", document).c_str(), AsDvl(&host), placement);
        return listener.log;
    }

    TempFolder temp;
    std::wstring folder;
    RecordingListener listener;
    IDvlParser* parser = nullptr;
};

using Log = std::vector<std::wstring>;

TEST_F(DvlParserTest, DictionariesApplyBySubstringOfTheirRootName) {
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

TEST_F(DvlParserTest, PlacementSetsTheRootAndOffsetsItsLeftAndTop) {
    const RECT place{10, 20, 110, 70};
    EXPECT_EQ(Build(R"(<Canvas Left="5" Top=" -4" Width="30" Name="c"/>)", &place),
              (Log{L"create Canvas", L"Canvas.Left=10", L"Canvas.Top=20", L"Canvas.Width=100", L"Canvas.Height=50",
                   L"Canvas.Left=15", L"Canvas.Top=16", L"Canvas.Width=30", L"Canvas.Name=c", L"end Canvas",
                   L"done Canvas"}));
    // Without a placement Left and Top are ordinary attributes and the root gets no end of attributes.
    EXPECT_EQ(Build(R"(<Canvas Left="abc"/>)"), (Log{L"Host.Left=abc", L"done Host"}));
    EXPECT_EQ(Build(R"(<Canvas Left="abc"/>)", &place).at(5), L"Canvas.Left=10");
}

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
        EXPECT_EQ(Build(document.c_str(), &c.place).at(5), c.expected) << c.left;
    }
}

TEST_F(DvlParserTest, UnknownElementsAreSkippedWithTheirSubtree) {
    EXPECT_EQ(Build(R"(<Window><Gadget X="1"><Button/></Gadget><Button/></Window>)"),
              (Log{L"unknown Gadget", L"create Button", L"end Button", L"done Host"}));
    const RECT place{0, 0, 1, 1};
    Element host{L"Host", nullptr};
    listener.log.clear();
    EXPECT_EQ(parser->CreateFromFile(Write(L"bad.dvl", "<Gadget><Button/></Gadget>").c_str(), AsDvl(&host), &place),
              nullptr);
    EXPECT_EQ(listener.log, Log{L"unknown Gadget"});
}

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

TEST_F(DvlParserTest, IndexTakesDrivePathsRelativePathsAndSkipsChildrenWithoutAttributes) {
    Write(L"rel.dvl", R"(<Button><Setter Property="From" Value="relative"/></Button>)");
    const std::wstring absolute = Write(L"abs.dvl", R"(<Button><Setter Property="From" Value="absolute"/></Button>)");
    ASSERT_EQ(absolute[1], L':');
    const std::string abs8(absolute.begin(), absolute.end());
    const std::string index = "<ResourceDictionary.MergedDictionaries><D Source=\"" + abs8 +
                              "\"/><D/><D Anything=\"rel.dvl\"/><D Source=\"nothere.dvl\"/><D Source=\"\"/>"
                              "</ResourceDictionary.MergedDictionaries>";
    EXPECT_NE(parser->LoadResourceDictionary(Write(L"index.dvl", index.c_str()).c_str()), 0);
    EXPECT_EQ(Build("<Window><Button/></Window>"),
              (Log{L"create Button", L"Button.From=absolute", L"Button.From=relative", L"end Button",
                   L"done Host"}));
    // An index with another root name loads nothing but still counts as read.
    EXPECT_NE(parser->LoadResourceDictionary(Write(L"other.dvl", "<Other><D Source=\"rel.dvl\"/></Other>").c_str()),
              0);
}

TEST_F(DvlParserTest, AnElementMayLoadAnotherDocumentWhileOneIsBuilt) {
    const std::wstring inner = Write(L"inner.dvl", R"(<Panel Name="inner"><Button/></Panel>)");
    const RECT place{0, 0, 10, 10};
    bool nested = false;
    listener.onCreate = [&](Element* e) {
        if (e->name == L"Canvas" && !nested) {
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

} // namespace
