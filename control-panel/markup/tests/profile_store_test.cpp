/*
 * Checks how XML profile trees are built, saved and loaded, using real files in a temporary
 * folder, first through the parser and then through the controller. The fixture gives the parser a
 * Recorder, which is asked for an object per element and collects finished trees and errors.
 * LoggedObject writes the builder's calls and its own destruction into that Recorder, so call
 * order and lifetime can both be checked. Results are read straight after Load returns, so the
 * tests rely on callbacks arriving before that. Trees are reference counted: whoever receives a
 * finished root has to release it.
 */
#include "markup/ProfileStore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "markup/XmlReader.h"
#include "temp_folder.h"

namespace {

// Element that logs the builder's calls and its own destruction.
class LoggedObject : public CXmlObject {
public:
    LoggedObject(std::wstring& log, std::map<const void*, int>& deaths) : m_log(log), m_deaths(deaths) {}

    int Init(const wchar_t* name, IXmlObject* parent) override {
        // The root has no parent and logs just "init r;", while a child logs "init a under r;".
        m_log += std::wstring(L"init ") + name + (parent ? L" under " + parent->GetName() : L"") + L";";
        return CXmlObject::Init(name, parent);
    }
    bool SetText(const wchar_t* text) override {
        m_log += L"text " + GetName() + L";";
        return CXmlObject::SetText(text);
    }
    int SetAttribute(const wchar_t* name, const wchar_t* value) override {
        m_log += GetName() + L"." + name + L"=" + value + L";";
        return CXmlObject::SetAttribute(name, value);
    }
    int AddChild(IXmlObject* child) override {
        m_log += L"add " + child->GetName() + L" to " + GetName() + L";";
        return CXmlObject::AddChild(child);
    }
    // Returns 0 without forwarding, unlike the other overrides, which log first and then pass the
    // call on to CXmlObject.
    int EndElement() override {
        m_log += L"end " + GetName() + L";";
        return 0;
    }

protected:
    // Counts by address, and a new map entry starts at zero, so 1 means destroyed once. Objects
    // that used the same address one after the other would share an entry, so clear the map
    // between loads that are counted.
    ~LoggedObject() override { ++m_deaths[this]; }

private:
    std::wstring& m_log;
    std::map<const void*, int>& m_deaths;
};

// Owns the latest root as well as the log and death map that its objects refer to, so it must
// outlive every object it creates.
class Recorder : public IProfileParserListener {
public:
    IXmlObject* CreateObject(const std::wstring&) override {
        // The counter is raised before the comparison, so failAt counts from 1: with failAt 3, two
        // objects are made and the third request gets null. The default 0 lets all requests
        // through.
        if (++created == failAt) {
            return nullptr;
        }
        return new LoggedObject(log, deaths);
    }
    void OnParsed(IXmlObject* root) override {
        ++parsed;
        // The recorder keeps the reference it is handed, so the previous tree has to be released
        // here or it would leak. Pointers into that earlier tree must not be used after the next
        // successful load.
        if (this->root) {
            this->root->Release();
        }
        this->root = root;
    }
    void OnError(const std::wstring& message) override { errors.push_back(message); }

    // Releasing in the destructor body matters: members are destroyed afterwards, and the dying
    // objects still write to deaths.
    ~Recorder() {
        if (root) {
            root->Release();
        }
    }

    int failAt = 0;
    int created = 0;
    int parsed = 0;
    IXmlObject* root = nullptr;
    std::vector<std::wstring> errors;
    std::wstring log;
    std::map<const void*, int> deaths;
};

class ProfileStoreTest : public testing::Test {
protected:
    // The parser was given the address of m_recorder, so it is released while the members are
    // still alive.
    ~ProfileStoreTest() override { m_parser->Release(); }

    // Builds one element and hands it to its parent. The caller releases the result only when
    // parent is null; the tests release the top element alone and its children go with it.
    IXmlObject* Element(const wchar_t* name, IXmlObject* parent,
                        std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> attributes = {},
                        const wchar_t* text = L"") {
        IXmlObject* e = new CProfileObject;
        e->Init(name, parent);
        for (const auto& [n, v] : attributes) {
            e->SetAttribute(n, v);
        }
        e->SetText(text);
        if (parent) {
            parent->AddChild(e);
        }
        return e;
    }

    bool LoadFile(const std::wstring& path) {
        // Starts each load with no errors, so a test can expect exactly one afterwards. The
        // counters and the log run on across loads unless a test resets them.
        m_recorder.errors.clear();
        return m_parser->Load(path.c_str());
    }
    bool LoadBytes(const std::string& bytes) { return LoadFile(m_folder.Write(L"in.xml", bytes)); }

    TempFolder m_folder;
    Recorder m_recorder;
    // Declared after m_recorder because members are initialised in declaration order, and the
    // recorder should exist before its address is passed on.
    IProfileParser* m_parser = CreateProfileParser(&m_recorder);
};

// Pins the file format: two blanks of indent per level, text on the same line as its tags,
// attributes in the order they were set, and a line feed at the end.
TEST_F(ProfileStoreTest, WorkedExampleByteForByte) {
    IXmlObject* profile = Element(L"Profile", nullptr, {{L"Name", L"A&B"}});
    IXmlObject* endpoint = Element(L"Endpoint", profile, {{L"Type", L"Speaker"}});
    Element(L"Property", endpoint, {{L"Name", L"Volume"}, {L"Value", L"0.5"}});
    Element(L"Note", profile, {}, L"1<2");
    const std::wstring path = m_folder.Path(L"Profile.xml");
    ASSERT_TRUE(m_parser->Save(path.c_str(), profile));
    profile->Release();
    EXPECT_EQ("<Profile Name=\"A&amp;B\">\n"
              "  <Endpoint Type=\"Speaker\">\n"
              "    <Property Name=\"Volume\" Value=\"0.5\" />\n"
              "  </Endpoint>\n"
              "  <Note>1&lt;2</Note>\n"
              "</Profile>\n",
              ReadBytes(path));
    // A file used on the way to the final one must be gone once Save returns.
    EXPECT_EQ(L"Profile.xml", m_folder.List());
}

TEST_F(ProfileStoreTest, RoundTrip) {
    const wchar_t* special = L"<&>\"' \u00E9\u4E2D";
    // Text of an element that has children is not saved, so "dropped" is lost. On loading, the
    // indentation takes its place: a line feed and two blanks for Root, and a line feed and four
    // blanks for the branch one level down.
    IXmlObject* root = Element(L"Root", nullptr, {{L"a", special}, {L"b", L"plain"}, {L"c", L""}}, L"dropped");
    Element(L"Leaf", root, {{L"z", L"1"}, {L"y", L"2"}}, special);
    Element(L"Empty", root);
    IXmlObject* branch = Element(L"sys:Branch", root);
    Element(L"Deep.Leaf", branch, {}, L"  blanks  ");
    const std::wstring path = m_folder.Path(L"round.xml");
    ASSERT_TRUE(m_parser->Save(path.c_str(), root));
    root->Release();

    ASSERT_TRUE(LoadFile(path));
    IXmlObject* loaded = m_recorder.root;
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(L"Root", loaded->GetName());
    EXPECT_EQ(L"\n  ", loaded->GetText());  // blanks before the first child count as text
    ASSERT_EQ(3, loaded->GetAttributeCount());
    std::wstring name, value;
    const wchar_t* expected[][2] = {{L"a", special}, {L"b", L"plain"}, {L"c", L""}};
    for (int i = 0; i < 3; ++i) {
        loaded->GetAttributeAt(i, name, value);
        EXPECT_EQ(expected[i][0], name);
        EXPECT_EQ(expected[i][1], value);
    }
    ASSERT_EQ(3, loaded->GetChildCount());
    IXmlObject* leaf = loaded->GetChildAt(0);
    EXPECT_EQ(L"Leaf", leaf->GetName());
    EXPECT_EQ(special, leaf->GetText());
    leaf->GetAttributeAt(0, name, value);
    EXPECT_EQ(L"z", name);
    EXPECT_EQ(L"Empty", loaded->GetChildAt(1)->GetName());
    EXPECT_EQ(L"", loaded->GetChildAt(1)->GetText());
    EXPECT_EQ(0, loaded->GetChildAt(1)->GetAttributeCount());
    IXmlObject* loadedBranch = loaded->GetChildAt(2);
    EXPECT_EQ(L"sys:Branch", loadedBranch->GetName());
    EXPECT_EQ(L"\n    ", loadedBranch->GetText());
    ASSERT_EQ(1, loadedBranch->GetChildCount());
    EXPECT_EQ(L"Deep.Leaf", loadedBranch->GetChildAt(0)->GetName());
    EXPECT_EQ(L"  blanks  ", loadedBranch->GetChildAt(0)->GetText());
    // Depth counts from 0 at the root: Root is 0, sys:Branch 1 and Deep.Leaf 2.
    EXPECT_EQ(2, loadedBranch->GetChildAt(0)->GetDepth());
}

TEST_F(ProfileStoreTest, BuilderCallOrderAndTextRule) {
    // A run of nothing but tabs, carriage returns and line feeds is layout and causes no SetText
    // call, as in r and a. The two blanks in b count as text.
    ASSERT_TRUE(LoadBytes("<r k=\"1\">\t\r\n<a x=\"2\" y=\"3\">\t\n</a><b>  </b><c><d>v</d></c></r><top2/>"));
    // An element joins its parent after its attributes and leading text, but before its first
    // child is created: c is added to r, then d is initialised. The root gets neither an add nor
    // an end call, and the second top element leaves no trace.
    EXPECT_EQ(L"init r;r.k=1;"
              L"init a under r;a.x=2;a.y=3;add a to r;end a;"
              L"init b under r;text b;add b to r;end b;"
              L"init c under r;add c to r;"
              L"init d under c;text d;add d to c;end d;end c;",
              m_recorder.log);
    EXPECT_EQ(1, m_recorder.parsed);
    EXPECT_EQ(L"", m_recorder.root->GetText());
    EXPECT_EQ(L"  ", m_recorder.root->GetChildAt(1)->GetText());
}

// An empty root keeps separate start and end tags on two lines, whereas a nested empty element is
// closed within a single tag.
TEST_F(ProfileStoreTest, RootWithoutChildren) {
    const std::wstring path = m_folder.Path(L"root.xml");
    IXmlObject* root = Element(L"Root", nullptr, {{L"k", L"v"}});
    ASSERT_TRUE(m_parser->Save(path.c_str(), root));
    EXPECT_EQ("<Root k=\"v\" >\n</Root>\n", ReadBytes(path));
    ASSERT_TRUE(LoadFile(path));
    EXPECT_EQ(L"Root", m_recorder.root->GetName());
    EXPECT_EQ(0, m_recorder.root->GetChildCount());
    EXPECT_EQ(L"", m_recorder.root->GetText());  // a lone line feed is layout

    // A root with text only gets its end tag once.
    root->SetText(L"hi & bye");
    ASSERT_TRUE(m_parser->Save(path.c_str(), root));
    EXPECT_EQ("<Root k=\"v\">hi &amp; bye</Root>\n", ReadBytes(path));
    ASSERT_TRUE(LoadFile(path));
    EXPECT_EQ(L"hi & bye", m_recorder.root->GetText());
    root->Release();
}

TEST_F(ProfileStoreTest, SaveReplacesOnlyAfterACompleteWrite) {
    IXmlObject* root = Element(L"R", nullptr);
    Element(L"C", root);
    // The old content is much longer than the new, so leftover bytes from writing over it in place
    // would show in the comparison.
    const std::wstring path = m_folder.Write(L"target.xml", std::string(5000, 'o'));
    ASSERT_TRUE(m_parser->Save(path.c_str(), root));
    EXPECT_EQ("<R>\n  <C />\n</R>\n", ReadBytes(path));

    EXPECT_FALSE(m_parser->Save(path.c_str(), nullptr));
    EXPECT_FALSE(m_parser->Save(m_folder.Path(L"missing\\new.xml").c_str(), root));
    EXPECT_FALSE(m_parser->Save(m_folder.Path(L"").c_str(), root));  // a folder

    const std::wstring locked = m_folder.Write(L"locked.xml", "old");
    // A read-only target cannot be replaced, so Save has to report failure, keep the old bytes and
    // clear up after itself.
    ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(m_parser->Save(locked.c_str(), root));
    EXPECT_EQ("old", ReadBytes(locked));
    EXPECT_EQ(L"locked.xml|target.xml", m_folder.List());  // no temporary file left
    root->Release();
}

TEST_F(ProfileStoreTest, LoadFailuresAreReported) {
    const std::wstring missing = m_folder.Path(L"none.xml");
    EXPECT_FALSE(LoadFile(missing));
    ASSERT_EQ(1u, m_recorder.errors.size());
    EXPECT_EQ(L"Fail to load profile file( " + missing + L" )", m_recorder.errors[0]);

    EXPECT_FALSE(LoadBytes("<a><b></a>"));
    ASSERT_EQ(1u, m_recorder.errors.size());
    // Compares just the start of the message, up to the point where the path follows.
    EXPECT_EQ(0u, m_recorder.errors[0].find(L"Fail to load profile file( "));

    // The input is well formed as far as it goes but holds no root, which has its own message
    // without a path.
    EXPECT_FALSE(LoadBytes("<?xml version=\"1.0\"?><!-- no element -->"));
    ASSERT_EQ(1u, m_recorder.errors.size());
    EXPECT_EQ(L"Profile file root node is invalid", m_recorder.errors[0]);
    EXPECT_EQ(0, m_recorder.parsed);
}

// Objects are requested in document order r, a, b, c, d. With failAt 4, r, a and b exist when c is
// refused, so three deaths are expected, each counted once.
TEST_F(ProfileStoreTest, MissingObjectFailsTheLoadAndReleasesThePartialTree) {
    const std::string xml = "<r><a><b/><c/></a><d/></r>";  // five elements
    for (int failAt : {1, 2, 3, 4, 5}) {
        m_recorder.failAt = failAt;
        m_recorder.created = 0;
        m_recorder.deaths.clear();
        EXPECT_FALSE(LoadBytes(xml)) << failAt;
        EXPECT_EQ(1u, m_recorder.errors.size()) << failAt;
        EXPECT_EQ(0, m_recorder.parsed) << failAt;
        EXPECT_EQ(size_t(failAt - 1), m_recorder.deaths.size()) << failAt;
        for (const auto& [object, count] : m_recorder.deaths) {
            EXPECT_EQ(1, count) << failAt;
        }
    }
}

// The root has depth 0, so kMaxXmlDepth nested elements put the innermost at kMaxXmlDepth - 1. One
// more wrapper goes past the limit and fails the load with a single error.
TEST_F(ProfileStoreTest, DeepDocuments) {
    std::string open, close;
    for (int i = 0; i < kMaxXmlDepth; ++i) {
        open += "<e>";
        close += "</e>";
    }
    ASSERT_TRUE(LoadBytes(open + "x" + close));
    IXmlObject* deepest = m_recorder.root;
    while (deepest->GetChildCount() > 0) {
        deepest = deepest->GetChildAt(0);
    }
    EXPECT_EQ(kMaxXmlDepth - 1, deepest->GetDepth());
    EXPECT_EQ(L"x", deepest->GetText());
    EXPECT_FALSE(LoadBytes("<e>" + open + close + "</e>"));
    EXPECT_EQ(1u, m_recorder.errors.size());
}

class StoreListener : public IProfileControllerListener {
public:
    void OnProfileLoaded(IXmlObject* root) override {
        // The name is copied before the release, since the tree may be gone afterwards.
        names.push_back(root->GetName());
        root->Release();
    }
    void OnProfileError(const std::wstring& message) override { errors.push_back(message); }
    std::vector<std::wstring> names;
    std::vector<std::wstring> errors;
};

TEST(ProfileControllerTest, OneStoreReportsToItsCurrentListener) {
    TempFolder folder;
    IProfileController* store = GetProfileController();
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(store, GetProfileController());

    IXmlObject* object = store->CreateObject();
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(L"", object->GetName());
    object->Init(L"Saved", nullptr);
    const std::wstring path = folder.Path(L"p.xml");
    EXPECT_TRUE(store->Save(path, object));
    object->Release();

    EXPECT_TRUE(store->Load(path));  // no listener: the tree is dropped
    StoreListener first, second;
    store->SetListener(&first);
    EXPECT_TRUE(store->Load(path));
    store->SetListener(&second);
    EXPECT_FALSE(store->Load(folder.Path(L"none.xml")));
    // Two loads have succeeded, but the earlier one ran before this listener was set, so it holds
    // one name.
    EXPECT_EQ(std::vector<std::wstring>{L"Saved"}, first.names);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(1u, second.errors.size());
    EXPECT_EQ(L"Fail to load profile file( " + folder.Path(L"none.xml") + L" )", second.errors[0]);

    // One Release ends the store although it was fetched twice, so fetching leaves no extra
    // reference to give back. It has to come before the listeners go out of scope, because the
    // store was last given the address of second.
    store->Release();
    IProfileController* again = GetProfileController();
    ASSERT_NE(nullptr, again);
    EXPECT_FALSE(again->Load(folder.Path(L"none.xml")));  // a new store has no listener
    EXPECT_EQ(1u, second.errors.size());
    again->Release();
}

}  // namespace
