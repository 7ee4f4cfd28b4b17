// The input is an XML file read by XmlDocument, walked through its handles and copied into an
// element tree (CXmlObject), as the skin, dictionary and profile readers use them.
#include "FuzzSupport.h"

#include "markup/XmlObject.h"
#include "markup/XmlReader.h"

#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Visits the node, its attributes and its children; answers the number of nodes seen.
uint32_t Walk(const XmlDocument& document, const XmlNodeHandle& node, uint32_t parent, int depth, IXmlObject* into) {
    // The walk starts its top-level elements at depth 1 and adds one per recursion, so this limit
    // also bounds the recursion of the walk itself.
    fuzz::Require(depth <= kMaxXmlDepth, "an element deeper than the nesting limit");
    // Index 0 is the document node, which no handle met here may name. The range check comes
    // before GetNode uses the index.
    fuzz::Require(node.GetIndex() > 0 && node.GetIndex() < document.GetNodeCount(), "a node outside the table");
    fuzz::Require(document.GetNode(node.GetIndex()).parent == parent, "a node whose parent is not its parent");
    const std::wstring name = node.GetName();
    const std::wstring text = node.GetText();
    into->Init(name.c_str(), nullptr);
    into->SetText(text.c_str());

    const int count = node.GetAttributeCount();
    fuzz::Require(count >= 0 && count <= XmlNodeHandle::kMaxAttributes, "an attribute count outside the table");
    fuzz::Require(node.HasAttributes() == (count > 0), "HasAttributes disagrees with the count");
    for (int i = 0; i < count; ++i) {
        const wchar_t* attribute = node.GetAttributeName(i);
        const wchar_t* value = node.GetAttributeValue(i);
        fuzz::Require(attribute && value, "a null attribute");
        fuzz::Require(node.HasAttribute(attribute), "an attribute that HasAttribute does not find");
        // The first attribute of a name is the one GetAttribute answers.
        int first = 0;
        // The loop needs no bound: it stops at i at the latest, where the name equals itself. With
        // attributes a, b, a and i = 2 it stops at 0, so the value expected of GetAttribute is the
        // first a's, not the third's.
        while (std::wcscmp(node.GetAttributeName(first), attribute) != 0) {
            ++first;
        }
        fuzz::Require(std::wcscmp(node.GetAttribute(attribute), node.GetAttributeValue(first)) == 0,
                      "GetAttribute answers another attribute's value");
        into->SetAttribute(attribute, value);
    }
    // The index count is one past the last attribute and -1 is before the first. Both must give an
    // empty string rather than null, since the first character is read.
    fuzz::Require(node.GetAttributeName(count)[0] == 0 && node.GetAttributeValue(-1)[0] == 0,
                  "an attribute index outside the table gives text");

    uint32_t seen = 1;
    for (XmlNodeHandle child = node.GetFirstChild(); child.IsValid(); child = child.GetNextSibling()) {
        // seen counts this node and the descendants walked so far, so on a sound table it stays
        // below the node count while a child is left. Without the check a sibling chain that loops
        // back would never end.
        fuzz::Require(seen < document.GetNodeCount(), "the children form a cycle");
        auto* object = new CXmlObject;
        into->AddChild(object);
        seen += Walk(document, child, node.GetIndex(), depth + 1, object);
    }
    fuzz::Require(node.HasChildren() == node.GetFirstChild().IsValid(), "HasChildren disagrees with the first child");
    into->EndElement();
    return seen;
}

// The tree holds what the handles gave, and answers out-of-range indexes with the exception.
void CheckTree(const IXmlObject* object) {
    for (int i = 0; i < object->GetChildCount(); ++i) {
        CheckTree(object->GetChildAt(i));
    }
    // For an element without children the two indexes are -1 and 0, so the empty case is tested
    // too.
    for (int bad : {-1, object->GetChildCount()}) {
        bool thrown = false;
        try {
            object->GetChildAt(bad);
        } catch (const std::out_of_range&) {
            thrown = true;
        }
        fuzz::Require(thrown, "a child index outside the children did not throw");
    }
    std::wstring name, value;
    for (int i = 0; i < object->GetAttributeCount(); ++i) {
        object->GetAttributeAt(i, name, value);
        std::wstring found;
        // Only the lookup has to succeed; the value found is not compared with the one at this
        // index.
        fuzz::Require(object->GetAttribute(name, found), "a tree attribute that GetAttribute does not find");
    }
}

// What two reads of one file are compared by: the size of the node table, document node included,
// and the names of the top-level elements in order.
struct Shape {
    uint32_t nodes = 0;
    std::vector<std::wstring> names;
};

Shape Read(const std::wstring& path, bool check) {
    XmlDocument document;
    Shape shape;
    // A failed read returns the empty Shape, so two failures compare as equal, while a failure and
    // a success differ in the node count.
    if (!document.ReadXmlFile(path.c_str())) {
        fuzz::Require(document.GetErrorMessage()[0] != 0, "a failed read without an error message");
        fuzz::Require(!document.GetRoot().IsValid() && document.GetNodeCount() == 0,
                      "a failed read left nodes behind");
        return shape;
    }
    shape.nodes = document.GetNodeCount();
    uint32_t seen = 1;  // the document node
    for (XmlNodeHandle top = document.GetRoot(); top.IsValid(); top = top.GetNextSibling()) {
        fuzz::Require(seen < document.GetNodeCount(), "the top-level elements form a cycle");
        auto* tree = new CXmlObject;
        // Top-level elements have the document node, index 0, as parent. Walk returns the size of
        // the whole subtree, so seen grows by more than one for an element with children.
        seen += Walk(document, top, 0, 1, tree);
        if (check) {
            CheckTree(tree);
        }
        shape.names.push_back(top.GetName());
        tree->Release();
    }
    // A root with two childless children gives 1 + 3 = 4, which must be the table's count. A
    // larger table would hold nodes no parent or sibling link leads to.
    fuzz::Require(seen == document.GetNodeCount(), "nodes of the table that no walk reaches");
    return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = fuzz::PutInput(L"input.xml", data, size);
    const Shape first = Read(path, true);
    // A second read of the same bytes gives the same document.
    const Shape second = Read(path, false);
    fuzz::Require(first.nodes == second.nodes && first.names == second.names, "two reads of one file differ");
    fuzz::EndInput();
    return 0;
}
