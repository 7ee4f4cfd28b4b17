/*
 * Tests the reference-counted tree nodes: attributes, text, depth and destruction. Init records a
 * node's name and parent, while AddChild makes it a child that goes away with the node holding it.
 * The two links are independent, and the tests rely on that. Nodes are made with new and given up
 * through Release on the root.
 */
#include "markup/XmlObject.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

// Counts how often each object is destroyed.
class CountedObject : public CXmlObject {
public:
    explicit CountedObject(std::map<const void*, int>& deaths) : m_deaths(deaths) {}

protected:
    // Protected, so a test cannot delete a node directly and has to go through Release.
    ~CountedObject() override { ++m_deaths[this]; }

private:
    std::map<const void*, int>& m_deaths;
};

TEST(XmlObjectTest, AttributesReplaceInPlaceAndMatchExactly) {
    auto* e = new CXmlObject;
    e->Init(L"E", nullptr);
    e->SetAttribute(L"Name", L"1");
    e->SetAttribute(L"Other", L"x");
    // Setting an existing name changes the value where it stands, so "Name" keeps index 0 and
    // "name", which differs in case, becomes the third entry.
    e->SetAttribute(L"Name", L"2");
    e->SetAttribute(L"name", L"3");
    ASSERT_EQ(3, e->GetAttributeCount());
    std::wstring name, value;
    e->GetAttributeAt(0, name, value);
    EXPECT_EQ(L"Name", name);
    EXPECT_EQ(L"2", value);
    e->GetAttributeAt(2, name, value);
    EXPECT_EQ(L"name", name);
    EXPECT_EQ(L"3", value);

    // A failed lookup must leave the caller's value untouched.
    value = L"kept";
    EXPECT_FALSE(e->GetAttribute(L"NAME", value));
    EXPECT_EQ(L"kept", value);
    EXPECT_TRUE(e->GetAttribute(L"Other", value));
    EXPECT_EQ(L"x", value);

    EXPECT_THROW(e->GetAttributeAt(3, name, value), std::out_of_range);
    EXPECT_THROW(e->GetAttributeAt(-1, name, value), std::out_of_range);
    EXPECT_THROW(e->GetChildAt(0), std::out_of_range);
    e->Release();
}

TEST(XmlObjectTest, Text) {
    auto* e = new CProfileObject;
    EXPECT_EQ(L"", e->GetName());
    EXPECT_TRUE(e->SetText(L"abc"));
    // Null is refused and the old text stays, whereas an empty string is accepted and clears it.
    EXPECT_FALSE(e->SetText(nullptr));
    EXPECT_EQ(L"abc", e->GetText());
    EXPECT_TRUE(e->SetText(L""));
    EXPECT_EQ(L"", e->GetText());
    EXPECT_EQ(0, e->EndElement());
    e->Release();
}

TEST(XmlObjectTest, DepthFollowsInitParents) {
    auto* root = new CXmlObject;
    auto* child = new CXmlObject;
    auto* grandchild = new CXmlObject;
    auto* stray = new CXmlObject;
    root->Init(L"r", nullptr);
    child->Init(L"c", root);
    grandchild->Init(L"g", child);
    EXPECT_EQ(0, root->GetDepth());
    EXPECT_EQ(2, grandchild->GetDepth());  // not added anywhere yet
    root->AddChild(child);
    child->AddChild(grandchild);
    // AddChild does not change the parent given to Init.
    stray->Init(L"s", grandchild);
    root->AddChild(stray);
    EXPECT_EQ(grandchild, stray->GetParent());
    // Depth counts the parents given to Init: grandchild, child and root make 3, although stray is
    // a direct child of root.
    EXPECT_EQ(3, stray->GetDepth());
    EXPECT_EQ(2, root->GetChildCount());
    EXPECT_EQ(stray, root->GetChildAt(1));
    root->Release();
}

TEST(XmlObjectTest, ReleaseDestroysEveryNodeOnce) {
    std::map<const void*, int> deaths;
    auto* root = new CountedObject(deaths);
    root->Init(L"r", nullptr);
    int made = 1;
    for (int i = 0; i < 3; ++i) {
        auto* child = new CountedObject(deaths);
        child->Init(L"c", root);
        root->AddChild(child);
        ++made;
        for (int j = 0; j < 2; ++j) {
            auto* grandchild = new CountedObject(deaths);
            grandchild->Init(L"g", child);
            grandchild->SetAttribute(L"k", L"v");
            child->AddChild(grandchild);
            ++made;
        }
    }
    // Only the root is released; the other nine of the 10 nodes (1 + 3 + 3 * 2) must go with it.
    EXPECT_EQ(1, root->Release());
    // All nodes were alive together, so their addresses are distinct: the map's size shows that
    // none was left out, and the counts show that none died twice.
    EXPECT_EQ(size_t(made), deaths.size());
    for (const auto& [object, count] : deaths) {
        EXPECT_EQ(1, count) << object;
    }
}

}  // namespace
