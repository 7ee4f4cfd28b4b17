/*
 * Tests the XML reader through real files: the fixture writes bytes to a temporary file, has
 * XmlDocument read it, and the tests walk the resulting nodes through handles or compare the error
 * message and context. One document object is loaded again and again within a test, so these tests
 * also show that a load leaves nothing of the one before. The cases cover the parser's limits, its
 * lenient treatment of markup, its errors, the reuse of buffers and the UTF-8 conversion.
 */
#include "markup/XmlReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

class XmlReaderTest : public testing::Test {
protected:
    // Overwrites the same file on each call, so nodes and handles from an earlier Load in the test
    // must not be used after it.
    bool Load(const std::string& bytes) { return m_doc.ReadXmlFile(m_folder.Write(L"doc.xml", bytes).c_str()); }

    // Returned as std::wstring so that EXPECT_EQ compares the characters and not two pointers.
    std::wstring Message() const { return m_doc.GetErrorMessage(); }
    std::wstring Context() const { return m_doc.GetErrorContext(); }

    TempFolder m_folder;
    XmlDocument m_doc;
};

// Nested(2) gives "<e><e></e></e>".
std::string Nested(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) {
        xml += "<e>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</e>";
    }
    return xml;
}

TEST_F(XmlReaderTest, FileSizeLimits) {
    const size_t limit = 4 * 1024 * 1024;
    // The tags take 3 + 4 = 7 bytes, so the file is exactly 4,194,304 bytes long, the largest size
    // accepted.
    std::string xml = "<a>" + std::string(limit - 7, 'x') + "</a>";
    ASSERT_EQ(limit, xml.size());
    ASSERT_TRUE(Load(xml)) << Message();
    EXPECT_STREQ(L"a", m_doc.GetRoot().GetName());
    EXPECT_EQ(limit - 7, std::wcslen(m_doc.GetRoot().GetText()));

    EXPECT_FALSE(Load(xml + " "));
    EXPECT_EQ(L"File too large", Message());
    // The tree of the successful load before must be gone after a failed one.
    EXPECT_FALSE(m_doc.GetRoot().IsValid());

    EXPECT_FALSE(Load(""));
    EXPECT_EQ(L"File is empty", Message());
    EXPECT_EQ(L"", Context());

    EXPECT_FALSE(m_doc.ReadXmlFile(m_folder.Path(L"missing.xml").c_str()));
    EXPECT_EQ(L"Error opening file", Message());
    EXPECT_FALSE(m_doc.ReadXmlFile(nullptr));
    EXPECT_EQ(L"Error opening file", Message());
}

TEST_F(XmlReaderTest, ByteOrderMarkIsDropped) {
    // The declaration names utf-16, yet the bytes are read as UTF-8. The literal is split before
    // "e" because a hex escape would otherwise take that letter as another digit.
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<r k=\"Gr\xC3\xB6\xC3\x9F" "e\">\xE4\xB8\xAD</r>";
    for (const std::string& bytes : {body, "\xEF\xBB\xBF" + body}) {
        ASSERT_TRUE(Load(bytes)) << Message();
        XmlNodeHandle root = m_doc.GetRoot();
        EXPECT_STREQ(L"r", root.GetName());
        EXPECT_STREQ(L"Gr\u00F6\u00DFe", root.GetAttribute(L"k"));
        EXPECT_STREQ(L"\u4E2D", root.GetText());
        // One element and node 0, which stands for no element.
        EXPECT_EQ(2u, m_doc.GetNodeCount());
    }
    // A BOM alone is a document without elements.
    ASSERT_TRUE(Load("\xEF\xBB\xBF"));
    EXPECT_FALSE(m_doc.GetRoot().IsValid());
}

TEST_F(XmlReaderTest, TreeLinksAndSkippedMarkup) {
    ASSERT_TRUE(Load("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- head -->\n"
                     "<a>\n  <b/>\n  <!-- between -->\n  <c x=\"1\" />\n</a>\n<?pi x?><!-- tail -->"))
        << Message();
    // Node 0 and the elements a, b and c, numbered in document order from 1. Comments and
    // processing instructions get no node.
    ASSERT_EQ(4u, m_doc.GetNodeCount());
    const XmlNodeRecord& a = m_doc.GetNode(1);
    EXPECT_EQ(2u, a.firstChild);
    // A link of 0 means there is no such node.
    EXPECT_EQ(0u, a.nextSibling);
    EXPECT_EQ(0u, a.parent);
    EXPECT_EQ(3u, m_doc.GetNode(2).nextSibling);
    EXPECT_EQ(1u, m_doc.GetNode(3).parent);
    EXPECT_EQ(0u, m_doc.GetNode(3).firstChild);

    XmlNodeHandle root = m_doc.GetRoot();
    EXPECT_STREQ(L"a", root.GetName());
    EXPECT_STREQ(L"\n  ", root.GetText());  // the text stands before the first child only
    XmlNodeHandle b = root.GetFirstChild();
    EXPECT_STREQ(L"b", b.GetName());
    // An element without text answers an empty string; null is kept for invalid handles.
    EXPECT_STREQ(L"", b.GetText());
    EXPECT_FALSE(b.HasChildren());
    EXPECT_FALSE(b.HasAttributes());
    XmlNodeHandle c = b.GetNextSibling();
    EXPECT_STREQ(L"c", c.GetName());
    EXPECT_STREQ(L"1", c.GetAttribute(L"x"));
    EXPECT_FALSE(c.HasNextSibling());
    EXPECT_FALSE(c.GetNextSibling().IsValid());
}

// "<!" runs to the first "->" and "<?" to the first "?>", wherever the marks stand: runs of marks
// of every length before the end, and a DOCTYPE or CDATA section that runs on to a later "->".
TEST_F(XmlReaderTest, SkippedMarkupEndsAtTheFirstArrow) {
    struct Case {
        std::string xml;
        const wchar_t* root;  // null: no element
    };
    // In the first case the ">" of the DOCTYPE does not end it, so <a/> is swallowed up to the
    // "->" after "c". The second has no "->" at all, so everything to the end is skipped and no
    // element remains.
    std::vector<Case> cases{
        {"<!DOCTYPE r><a/><!-- c -><r/>", L"r"},
        {"<![CDATA[<a/>]]><a/>", nullptr},
        {"<!-- a - b -- c -><r/>", L"r"},
        {"<?pi a ? b ?? c?><r/>", L"r"},
    };
    for (size_t n = 0; n < 20; ++n) {
        cases.push_back({"<!--" + std::string(n, '-') + "x->" + std::string(n, ' ') + "<r/>", L"r"});
        cases.push_back({"<?" + std::string(n, '?') + "x?><r/>", L"r"});
        // With n = 0 this is "<!><r/>", which holds no "->" and so has no root. From n = 1 on, the
        // last dash and the ">" end the markup.
        cases.push_back({"<!" + std::string(n, '-') + "><r/>", n ? L"r" : nullptr});
        // With n = 0 this is "<?>", where the question mark of the opening also serves as the one
        // in "?>".
        cases.push_back({"<?" + std::string(n, '?') + "><r/>", L"r"});
    }
    for (const Case& c : cases) {
        // Markup that never ends is no error: the load succeeds even where no root is expected.
        ASSERT_TRUE(Load(c.xml)) << c.xml << ": " << Message();
        if (c.root) {
            EXPECT_STREQ(c.root, m_doc.GetRoot().GetName()) << c.xml;
        } else {
            EXPECT_FALSE(m_doc.GetRoot().IsValid()) << c.xml;
        }
    }
}

TEST_F(XmlReaderTest, TopLevelRules) {
    // Several top-level elements are siblings of node 1; a top-level end tag ends the parse.
    ASSERT_TRUE(Load("<a/><b>t</b></x> trailing & garbage <"));
    XmlNodeHandle root = m_doc.GetRoot();
    EXPECT_STREQ(L"a", root.GetName());
    EXPECT_STREQ(L"b", root.GetNextSibling().GetName());
    EXPECT_STREQ(L"t", root.GetNextSibling().GetText());

    // Open elements at the end: fine up to the root's children, not one level deeper.
    ASSERT_TRUE(Load("<a><b k=\"v\">text")) << Message();
    EXPECT_STREQ(L"a", m_doc.GetRoot().GetName());
    EXPECT_STREQ(L"b", m_doc.GetRoot().GetFirstChild().GetName());
    EXPECT_STREQ(L"text", m_doc.GetRoot().GetFirstChild().GetText());
    EXPECT_STREQ(L"v", m_doc.GetRoot().GetFirstChild().GetAttribute(L"k"));
    EXPECT_FALSE(Load("<a><b><c>text"));
    EXPECT_EQ(L"Expected end-tag start", Message());

    // Documents without elements load successfully, so a caller has to check the root as well as
    // the result.
    for (const char* onlyMarkup : {"<!-- nothing -->", "<?xml version=\"1.0\"?>", "  \r\n\t "}) {
        EXPECT_TRUE(Load(onlyMarkup)) << onlyMarkup;
        EXPECT_FALSE(m_doc.GetRoot().IsValid());
    }
}

TEST_F(XmlReaderTest, EmptyElementTagForms) {
    for (const char* xml : {"<r><e/><f/></r>", "<r><e /><f/></r>", "<r><e k=\"1\"/><f/></r>"}) {
        ASSERT_TRUE(Load(xml)) << xml << ": " << Message();
        XmlNodeHandle e = m_doc.GetRoot().GetFirstChild();
        EXPECT_STREQ(L"e", e.GetName()) << xml;
        EXPECT_FALSE(e.HasChildren()) << xml;
        // Finding f as the sibling proves that e was closed by its own tag and did not take f as a
        // child.
        EXPECT_STREQ(L"f", e.GetNextSibling().GetName()) << xml;
    }
}

TEST_F(XmlReaderTest, EndTagComparesTheOpenName) {
    // The open name is not terminated while its end tag is checked.
    ASSERT_TRUE(Load("<item>x</item>"));
    EXPECT_STREQ(L"item", m_doc.GetRoot().GetName());
    // A dot belongs to the name, and blanks may stand between the name and ">" in an end tag.
    ASSERT_TRUE(Load("<a><a.b>1</a.b ></a>"));
    EXPECT_STREQ(L"a.b", m_doc.GetRoot().GetFirstChild().GetName());
    // The end tag is only a prefix of the open name, which must not count as a match.
    EXPECT_FALSE(Load("<ab>x</a>"));
    EXPECT_EQ(L"Unmatched closing tag", Message());

    // Names around the lengths the comparison takes at once, differing at each place.
    const std::string name = "abcdefghijklmnopq";
    // These lengths lie just below, at and just above 8 and 16.
    for (size_t length : {7u, 8u, 9u, 15u, 16u, 17u}) {
        const std::string open = name.substr(0, length);
        ASSERT_TRUE(Load("<r><" + open + ">x</" + open + "><e/></r>")) << open << ": " << Message();
        EXPECT_STREQ(std::wstring(open.begin(), open.end()).c_str(), m_doc.GetRoot().GetFirstChild().GetName());
        for (size_t at = 0; at < length; ++at) {
            std::string other = open;
            // "Z" does not occur in the name, so exactly one place differs, and each place gets
            // its turn.
            other[at] = 'Z';
            EXPECT_FALSE(Load("<" + open + ">x</" + other + ">")) << other;
            // On a mismatch the context starts at the end tag's name, just behind "</".
            EXPECT_EQ(std::wstring(other.begin(), other.end()) + L">", Context()) << other;
        }
        const std::string shorter = open.substr(0, length - 1);
        EXPECT_FALSE(Load("<" + open + ">x</" + shorter + ">")) << shorter;
        EXPECT_EQ(std::wstring(shorter.begin(), shorter.end()) + L">", Context()) << shorter;
        EXPECT_FALSE(Load("<" + open + ">x</" + open + "z>")) << open;
        // Here the whole open name matched and "z" stood where ">" was expected. That character is
        // already consumed, so the context starts behind it.
        EXPECT_EQ(L">", Context()) << open;
        // The document ends within the end tag.
        EXPECT_FALSE(Load("<" + open + ">x</" + shorter)) << shorter;
        EXPECT_EQ(L"Unmatched closing tag", Message()) << shorter;
        EXPECT_EQ(std::wstring(shorter.begin(), shorter.end()), Context()) << shorter;
    }
}

// The context is the rest of the document from the place where the parser stopped; it is empty
// when the input ran out.
struct ErrorCase {
    const char* xml;
    const wchar_t* message;
    const wchar_t* context;
};

TEST_F(XmlReaderTest, ErrorMessagesAndContext) {
    // Where the context begins depends on what was consumed. In "<a x='1'/>" the single quote has
    // been taken when the error is found, so the context is "1'/>", whereas "<a]b" fails before
    // "]" is taken and the context still shows it. In the cases with a long run of digits, that
    // text lies before the stop and must not appear.
    const ErrorCase cases[] = {
        {"<a>x<b/>y</a>", L"Expected start tag", L"y</a>"},
        {"just text", L"Expected start tag", L"just text"},
        {"<a><b><c/>", L"Expected start tag", L""},
        {"<abc", L"Error parsing element name", L""},
        {"<a]b=\"1\"/>", L"Error parsing element name", L"]b=\"1\"/>"},
        {"<r><=\"1\"/></r>", L"Error parsing element name", L"=\"1\"/></r>"},
        {"<>", L"Error parsing element name", L">"},
        {"<a/ >", L"Expected start-tag closing", L"/ >"},
        {"<a x=\"1\"", L"Expected start-tag closing", L""},
        {"<a><b><c>text", L"Expected end-tag start", L""},
        {"<a></b>", L"Unmatched closing tag", L"b>"},
        {"<a></a x>", L"Unmatched closing tag", L">"},
        {"<a></a", L"Unmatched closing tag", L""},
        {"<a x/>", L"Error while parsing attributes", L"/>"},
        {"<a x-y=\"1\"/>", L"Error while parsing attributes", L"-y=\"1\"/>"},
        {"<a x='1'/>", L"Expected attribute value", L"1'/>"},
        {"<a x=", L"Expected attribute value", L""},
        {"<a x=\"1/>", L"Error while parsing attribute string", L""},
        {"<r>x<q>123456789012345678901234567890123456789012345678901234567890</r>",
         L"Unmatched closing tag", L"r>"},
        {"<r>x</r><e> <f a=\"b\">0123456789012345678901234567890123456789012345678901234567890",
         L"Expected end-tag start", L""},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_FALSE(Load(c.xml)) << c.xml;
        EXPECT_EQ(c.message, Message()) << c.xml;
        EXPECT_EQ(c.context, Context()) << c.xml;
        EXPECT_FALSE(m_doc.GetRoot().IsValid()) << c.xml;
        // After a failure even node 0 is gone, unlike a document that loads without elements.
        EXPECT_EQ(0u, m_doc.GetNodeCount()) << c.xml;
    }
    // The context holds at most 49 characters.
    EXPECT_FALSE(Load("<a/>" + std::string(100, 'z')));
    EXPECT_EQ(std::wstring(49, L'z'), Context());
}

TEST_F(XmlReaderTest, EntityDecoding) {
    // The text and the value mix entities that are decoded with forms that stay as written:
    // numeric references, unknown names and, at the end of the value, "&amp" without its
    // semicolon.
    ASSERT_TRUE(Load("<r v=\"&amp;&lt;&#65;&gt;&quot;&apos;&bogus;&amp\" w=\"2\">"
                     "a&amp;b&lt;&#x41;&gt;&quot;&apos;<c/></r>"))
        << Message();
    XmlNodeHandle root = m_doc.GetRoot();
    EXPECT_STREQ(L"&<&#65;>\"'&bogus;&amp", root.GetAttribute(L"v"));
    // The attribute behind a shortened value is still found.
    EXPECT_EQ(2, root.GetAttributeCount());
    EXPECT_STREQ(L"w", root.GetAttributeName(1));
    EXPECT_STREQ(L"2", root.GetAttributeValue(1));
    EXPECT_STREQ(L"a&b<&#x41;>\"'", root.GetText());
    EXPECT_STREQ(L"c", root.GetFirstChild().GetName());
}

TEST_F(XmlReaderTest, AttributeTable) {
    std::string xml = "<r";
    // Six more attributes than the 64 an element keeps. The surplus is dropped without an error,
    // and the first 64 stay reachable.
    for (int i = 0; i < 70; ++i) {
        xml += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    }
    xml += "/>";
    ASSERT_TRUE(Load(xml)) << Message();
    XmlNodeHandle root = m_doc.GetRoot();
    EXPECT_EQ(64, root.GetAttributeCount());
    EXPECT_STREQ(L"v0", root.GetAttribute(L"a0"));
    EXPECT_STREQ(L"v63", root.GetAttribute(L"a63"));
    for (int i = 64; i < 70; ++i) {
        EXPECT_FALSE(root.HasAttribute(std::to_wstring(i).insert(0, L"a").c_str())) << i;
    }
    EXPECT_STREQ(L"a63", root.GetAttributeName(63));
    // An index out of range, above or below, answers an empty string on a valid element.
    EXPECT_STREQ(L"", root.GetAttributeName(64));
    EXPECT_STREQ(L"", root.GetAttributeValue(-1));

    // Names match exactly; the first of two equal names wins; blanks around "=" are allowed.
    ASSERT_TRUE(Load("<r Name=\"1\" name = \"2\" Name=\"3\" empty=\"\"/>"));
    // Fetched again because the load above replaced the document the old handle came from.
    root = m_doc.GetRoot();
    // Both attributes called "Name" are counted, although a lookup by name finds only the first.
    EXPECT_EQ(4, root.GetAttributeCount());
    EXPECT_STREQ(L"1", root.GetAttribute(L"Name"));
    EXPECT_STREQ(L"2", root.GetAttribute(L"name"));
    // A missing attribute reads the same as an empty one; only HasAttribute tells them apart.
    EXPECT_STREQ(L"", root.GetAttribute(L"NAME"));
    EXPECT_FALSE(root.HasAttribute(L"NAME"));
    EXPECT_TRUE(root.HasAttribute(L"empty"));
    EXPECT_STREQ(L"", root.GetAttribute(L"empty"));
}

TEST_F(XmlReaderTest, InvalidHandleAnswersNothing) {
    // A default handle answers null where a valid element would give an empty string, so callers
    // can tell the two apart.
    XmlNodeHandle none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(nullptr, none.GetName());
    EXPECT_EQ(nullptr, none.GetText());
    EXPECT_EQ(nullptr, none.GetAttribute(L"x"));
    EXPECT_EQ(nullptr, none.GetAttributeName(0));
    EXPECT_EQ(0, none.GetAttributeCount());
    EXPECT_FALSE(none.HasAttribute(L"x"));
    EXPECT_FALSE(none.HasChildren());
    EXPECT_FALSE(none.GetFirstChild().IsValid());
    EXPECT_FALSE(none.GetNextSibling().IsValid());
}

TEST_F(XmlReaderTest, NestingDepthIsCapped) {
    ASSERT_TRUE(Load(Nested(kMaxXmlDepth))) << Message();
    // One node for each level, and node 0.
    EXPECT_EQ(uint32_t(kMaxXmlDepth + 1), m_doc.GetNodeCount());
    EXPECT_FALSE(Load(Nested(kMaxXmlDepth + 1)));
    EXPECT_EQ(L"Element nesting too deep", Message());
    // The parser stops inside the innermost start tag, after its "<" and before the name. Only six
    // characters are compared because more end tags follow.
    EXPECT_EQ(L"e></e>", Context().substr(0, 6));
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_FALSE(Load([] {
        // 200,000 tags of 3 bytes make 600,000 bytes, well under the file size limit, so it is the
        // depth check that has to refuse them.
        std::string deep;
        for (int i = 0; i < 200000; ++i) {
            deep += "<x>";
        }
        return deep;
    }()));
    EXPECT_EQ(L"Element nesting too deep", Message());
}

TEST_F(XmlReaderTest, NodeTableGrowsPastItsFirstCapacities) {
    std::string xml = "<r>";
    for (int i = 0; i < 5000; ++i) {
        xml += "<i n=\"" + std::to_string(i) + "\"/>";
    }
    xml += "</r>";
    ASSERT_TRUE(Load(xml)) << Message();
    // The 5000 items, the root and node 0.
    ASSERT_EQ(5002u, m_doc.GetNodeCount());
    int count = 0;
    for (XmlNodeHandle i = m_doc.GetRoot().GetFirstChild(); i.IsValid(); i = i.GetNextSibling()) {
        // Each item carries its own position, so a wrong link or order shows at once; the count
        // after the loop catches a chain that ends early.
        ASSERT_EQ(std::to_wstring(count), i.GetAttribute(L"n"));
        ++count;
    }
    EXPECT_EQ(5000, count);
}

// Released buffers serve later documents: a small document read into those of a larger one
// answers only its own text and nodes, and documents loaded side by side never share buffers.
TEST_F(XmlReaderTest, DocumentsNeverShareBuffers) {
    std::string big = "<big>";
    for (int i = 0; i < 2000; ++i) {
        big += "<i n=\"" + std::to_string(i) + "\">text " + std::to_string(i) + "</i>";
    }
    big += "</big>";
    const std::wstring bigPath = m_folder.Write(L"big.xml", big);
    // The element is left open so that its text runs to the very end of the data. Text left behind
    // there by a larger document would show up in it.
    const std::wstring smallPath = m_folder.Write(L"small.xml", "<s k=\"v\">x");
    {
        // The scope ends before the small document is read, which gives the large buffers back for
        // reuse.
        XmlDocument released;
        ASSERT_TRUE(released.ReadXmlFile(bigPath.c_str())) << released.GetErrorMessage();
    }
    XmlDocument small;
    XmlDocument other;
    ASSERT_TRUE(small.ReadXmlFile(smallPath.c_str())) << small.GetErrorMessage();
    // Loaded while small is alive and before small is checked, so a shared buffer would spoil the
    // small document's answers.
    ASSERT_TRUE(other.ReadXmlFile(bigPath.c_str())) << other.GetErrorMessage();

    EXPECT_EQ(2u, small.GetNodeCount());
    EXPECT_STREQ(L"s", small.GetRoot().GetName());
    EXPECT_STREQ(L"x", small.GetRoot().GetText());
    EXPECT_STREQ(L"v", small.GetRoot().GetAttribute(L"k"));
    EXPECT_FALSE(small.GetRoot().HasChildren());

    // The 2000 items, the root and node 0.
    ASSERT_EQ(2002u, other.GetNodeCount());
    int count = 0;
    for (XmlNodeHandle i = other.GetRoot().GetFirstChild(); i.IsValid(); i = i.GetNextSibling(), ++count) {
        ASSERT_EQ(std::to_wstring(count), i.GetAttribute(L"n"));
        ASSERT_EQ(L"text " + std::to_wstring(count), i.GetText());
    }
    EXPECT_EQ(2000, count);
}

TEST_F(XmlReaderTest, EveryTruncationIsHandled) {
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><Profile Name=\"A&amp;B\" n=\"\xC3\xA9\">\n"
        "  <Endpoint Type=\"Speaker\">text<Property Name=\"x\" Value=\"1&lt;2\" /></Endpoint>\n"
        "  <Note>1&lt;2</Note ><e/></Profile>";
    // The errors a cut may lead to. Messages about the file's size, the depth or opening the file
    // are not among them, so one of those fails the test.
    const std::vector<std::wstring> known = {
        L"Expected start tag",          L"Error parsing element name",     L"Expected start-tag closing",
        L"Expected end-tag start",      L"Unmatched closing tag",          L"Error while parsing attributes",
        L"Expected attribute value",    L"Error while parsing attribute string", L"File is empty"};
    // Cuts the document after each byte, also inside the byte order mark, an entity and a two-byte
    // character. Some prefixes are valid, such as the mark alone at length 3, so only failed loads
    // have their message checked.
    for (size_t length = 0; length < xml.size(); ++length) {
        if (Load(xml.substr(0, length))) {
            continue;
        }
        EXPECT_NE(known.end(), std::find(known.begin(), known.end(), Message()))
            << length << ": " << testing::PrintToString(Message());
    }
    ASSERT_TRUE(Load(xml)) << Message();
    EXPECT_STREQ(L"A&B", m_doc.GetRoot().GetAttribute(L"Name"));
}

}  // namespace

namespace {

// The reference result for the test below. With no flags set, MultiByteToWideChar replaces
// ill-formed bytes by U+FFFD and does not fail. One wide character per byte is enough room, since
// even a four-byte sequence yields only two.
std::wstring SystemUtf8(const std::string& bytes) {
    std::wstring wide(bytes.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), wide.data(), int(wide.size()));
    wide.resize(n > 0 ? n : 0);
    return wide;
}

TEST_F(XmlReaderTest, Utf8ConvertsAsTheSystemDoes) {
    const std::string samples[] = {
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF",      // two, three and four bytes
        "\xFF\xC3 x\xED\xA0\x80\xE0\x80\xAF\xC0\xAF\xF4\x90\x80\x80\xF8\x88\x80\x80\x80",  // ill-formed
        "\xE2\x82\xC3\xA9\x80\x80\xF0\x9F\x98",                  // cut sequences next to good ones
        // Text of two- and three-byte characters, longer than the blocks it is decoded in
        "\xD0\x93\xD1\x80\xD0\xBE\xD0\xBC\xD0\xBA\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C \xD0\xB8 "
        "\xE2\x80\x94\xE9\x9F\xB3\xE9\x87\x8F\xE3\x81\xA8\xE8\xA8\xAD\xE5\xAE\x9A "
        "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2 \xC3\xB1" "and\xC3\xBA \xCE\xA9\xEF\xBF\xBD",
        // and the same with overlong forms, a surrogate, stray and cut bytes and four-byte
        // characters between its characters
        "\xD0\x93\xC0\x80\xD1\x80\xE0\x80\x80\xD0\xBE\xED\xA0\x80\xD0\xBC\xE9\x9F\xB3\xC3\xE9\x87\x8F\x80"
        "\xE3\x81\xA8\xF0\x9F\x98\x80\xE8\xA8\xAD\xC1\xBF\xE5\xAE\x9A\xE0\xB8\xA0\xE0\x9F\xBF\xE0\xB8\xB2"
        "\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x8E\xA7\xD0\xB8",
    };
    for (const std::string& sample : samples) {
        // The leading letters move the sample by one byte each time, so its sequences fall across
        // block borders at different places. The second copy follows at yet another offset.
        for (size_t lead = 0; lead < 20; ++lead) {
            const std::string text = std::string(lead, 'a') + sample + std::string(lead, 'b') + sample;
            ASSERT_TRUE(Load("<r>" + text + "</r>")) << lead << ": " << Message();
            EXPECT_EQ(SystemUtf8(text), m_doc.GetRoot().GetText()) << lead;
        }
    }
    // A document ending in an ill-formed byte.
    ASSERT_FALSE(Load("<r/>\xC3"));
    // The lone lead byte becomes one replacement character, which then fails as text after the
    // root and so appears in the context.
    EXPECT_EQ(L"\uFFFD", Context());
}

}  // namespace
