// The input is a skin document built by the skin markup parser (CreateDvlParser) with the
// project's own resource dictionaries, as the document of a page and as a placed list entry. An
// input that is a dictionary index or a dictionary is also loaded in place of the project's and
// applied to a small document. Every attribute text the parser hands to an element goes through
// the markup's value readers, as the elements' setters read them.
#include "FuzzSupport.h"

#include "markup/DvlParser.h"
#include "markup/DvlValues.h"
#include "markup/XmlObject.h"
#include "skin/SkinValues.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::wstring kSkinFolder = L"C:\\Skin\\";

// An element of the document as the parser builds it: its parent, its attributes, whether the
// parser ended it.
struct Element {
    Element* parent = nullptr;
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    bool ended = false;
    bool finished = false;
};

IDvlObject* AsObject(Element* element) { return reinterpret_cast<IDvlObject*>(element); }
Element* AsElement(IDvlObject* object) { return reinterpret_cast<Element*>(object); }

// Each reader takes every text: the elements pick theirs by attribute name.
void ReadValue(const std::wstring& text) {
    const wchar_t* value = text.c_str();
    (void)IsEmptyValue(value);
    (void)ReadDvlInteger(value);
    const double number = ReadDvlNumber(value);
    fuzz::Require(std::isfinite(number), "a markup number that is not finite");
    const int height = ReadDvlFontHeight(value);
    fuzz::Require(height >= 1 && height <= 100, "a font height outside 1..100 at 96 DPI");
    (void)ClampDouble(number, 0.0, 1.0);
    (void)ParseColorValue(text);
    (void)ParsePoint(text);
    (void)ParseRect(text);
    for (const wchar_t* delimiters : {L",", L" ,", L"|"}) {
        for (const std::wstring& token : SplitByDelimiters(text, delimiters)) {
            fuzz::Require(token.find_first_of(delimiters) == std::wstring::npos || text.empty(),
                          "a token holding a delimiter");
        }
    }
}

class Listener final : public IDvlParserListener {
public:
    ~Listener() { Clear(); }

    void Clear() {
        for (Element* element : m_elements) {
            delete element;
        }
        m_elements.clear();
        m_root = nullptr;
    }

    IDvlObject* CreateElement(const std::wstring& name, IDvlObject* parent) override {
        fuzz::Require(!parent || Owns(AsElement(parent)), "an element under a parent the listener never made");
        // Names the element table does not know (here: not starting with a capital) give no element.
        if (name.empty() || name[0] < L'A' || name[0] > L'Z') {
            return nullptr;
        }
        auto* element = new Element{AsElement(parent), name, {}, false, false};
        m_elements.push_back(element);
        return AsObject(element);
    }
    int SetAttribute(IDvlObject* object, const wchar_t* name, const wchar_t* value) override {
        Element* element = AsElement(object);
        fuzz::Require(Owns(element) && name && value, "an attribute for an unknown element or without text");
        fuzz::Require(!element->ended || element == m_root, "an attribute after the element was ended");
        element->attributes.emplace_back(name, value);
        ReadValue(value);
        return 1;
    }
    int EndElement(IDvlObject* object) override {
        Element* element = AsElement(object);
        fuzz::Require(Owns(element) && !element->ended, "an element ended twice");
        element->ended = true;
        return 0;
    }
    void EndChildren(IDvlObject* object) override {
        Element* element = AsElement(object);
        fuzz::Require(Owns(element) && !element->finished, "a document finished twice");
        element->finished = true;
    }
    IXmlObject* CreateXmlObject(const std::wstring&) override { return new CXmlObject; }

    Element* NewRoot() {
        m_root = new Element;
        m_root->ended = true;
        m_elements.push_back(m_root);
        return m_root;
    }
    const std::vector<Element*>& Elements() const { return m_elements; }

private:
    bool Owns(Element* element) const {
        for (Element* e : m_elements) {
            if (e == element) {
                return true;
            }
        }
        return false;
    }

    std::vector<Element*> m_elements;
    Element* m_root = nullptr;
};

// The project's skin documents, read from the source tree once: the base index and the
// dictionaries it names.
struct SkinFiles {
    std::vector<std::pair<std::wstring, std::string>> files;
    SkinFiles() {
        const std::filesystem::path root = TAC_SKIN_DIR;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::filesystem::path relative = std::filesystem::relative(entry.path(), root);
            if (!entry.is_regular_file() || entry.path().extension() != ".dvl" ||
                (relative != "DesignDictResource.dvl" && relative.parent_path() != "Styles")) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::wstring name = relative.wstring();
            for (wchar_t& c : name) {
                c = c == L'/' ? L'\\' : c;
            }
            files.emplace_back(kSkinFolder + name, std::move(bytes));
        }
    }
    void Put() const {
        for (const auto& [path, bytes] : files) {
            fuzz::PutFile(path, bytes);
        }
    }
};

// A parser with the project's dictionaries loaded, made once: documents do not change them.
IDvlParser* SharedParser(Listener& listener, const SkinFiles& skin) {
    static IDvlParser* parser = [&] {
        fuzz::ResetFiles();
        skin.Put();
        IDvlParser* p = CreateDvlParser(&listener);
        fuzz::Require(p && p->LoadResourceDictionary((kSkinFolder + L"DesignDictResource.dvl").c_str()) == 1,
                      "the project's dictionaries were not loaded");
        p->SetBaseFolder(kSkinFolder);
        return p;
    }();
    return parser;
}

void CheckDocument(const Listener& listener, const Element* root, IDvlObject* built) {
    fuzz::Require(!built || AsElement(built) == root || AsElement(built)->parent == root,
                  "the built root is neither the element nor placed under it");
    for (const Element* element : listener.Elements()) {
        fuzz::Require(element->ended || element == root, "an element the parser never ended");
    }
}

// Builds the document at path once as the contents of `root` and once placed under it, as a
// list entry is placed.
void BuildBoth(Listener& listener, IDvlParser* parser, const std::wstring& path) {
    const RECT placement{12, 34, 412, 334};
    for (const RECT* place : {static_cast<const RECT*>(nullptr), &placement}) {
        listener.Clear();
        Element* root = listener.NewRoot();
        IDvlObject* built = parser->CreateFromFile(path.c_str(), AsObject(root), place);
        CheckDocument(listener, root, built);
    }
    listener.Clear();
}

bool Holds(const uint8_t* data, size_t size, const std::string& text) {
    return std::search(data, data + size, text.begin(), text.end()) != data + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const SkinFiles skin;
    // The listener outlives every input: the shared parser keeps it.
    static Listener* shared = new Listener;
    IDvlParser* parser = SharedParser(*shared, skin);
    fuzz::ResetFiles();
    const std::wstring input = kSkinFolder + L"Input.dvl";
    fuzz::PutFile(input, data, size);
    BuildBoth(*shared, parser, input);

    // A dictionary index or a dictionary is also loaded in place of the project's own, then
    // applied to a small document.
    const bool index = Holds(data, size, "ResourceDictionary.MergedDictionaries");
    if (index || Holds(data, size, "Dictionary>")) {
        Listener listener;
        IDvlParser* own = CreateDvlParser(&listener);
        fuzz::Require(own != nullptr, "no parser");
        skin.Put();
        own->SetBaseFolder(kSkinFolder);
        fuzz::PutFile(kSkinFolder + (index ? L"DesignDictResource.dvl" : L"Styles\\ButtonDictionary.dvl"), data, size);
        const int read = own->LoadResourceDictionary((kSkinFolder + L"DesignDictResource.dvl").c_str());
        fuzz::Require(index || read == 1, "the base index was not read");
        fuzz::PutFile(kSkinFolder + L"Fuzz.dvl",
                      std::string("<Canvas><Button Style=\"PushButton\" Left=\"3\"/><Slider/></Canvas>"));
        BuildBoth(listener, own, kSkinFolder + L"Fuzz.dvl");
        own->Release();
    }
    fuzz::EndInput();
    return 0;
}
