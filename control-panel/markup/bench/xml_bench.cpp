// Throughput of ReadXmlFile and of the store's Load (the element tree built from it) next to
// RapidXML, on the project's own documents and on generated large files, in the same run.
//
//   markup_bench [--short] [--json FILE] [--assets FOLDER] [--min-time SECONDS]
//
// Every figure is the median over the runs of one round: each file of the class read from disk
// and parsed once; the three loaders take turns run by run, and the ratio is the median of the
// runs' ratios of ReadXmlFile's speed over RapidXML's. RapidXML reads the same file the same way and parses it in place with
// parse_no_data_nodes | parse_validate_closing_tags: like ReadXmlFile it decodes the entities,
// terminates every name and value in the buffer, keeps an element's text as its value without
// text nodes of its own, and checks that each end tag names its element. It parses the UTF-8
// bytes as they are, while ReadXmlFile also converts them to UTF-16.
#include "BuildInfo.h"

#include <windows.h>

#include <rapidxml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "markup/ProfileStore.h"
#include "markup/XmlReader.h"

namespace {

// With these flags RapidXML keeps element text as a value and makes no data nodes, and by default
// it makes none for comments or the XML declaration. CountElements relies on this, since it counts
// every node it meets as an element.
constexpr int kRapidFlags = rapidxml::parse_no_data_nodes | rapidxml::parse_validate_closing_tags;
// The size is compared with "greater than", so a file of exactly 4194304 bytes still counts as
// accepted.
constexpr size_t kReaderLimit = 0x400000;  // ReadXmlFile refuses larger files

// Seconds on the performance counter, of use only as the difference of two calls. The frequency is
// fixed while the system runs, so the static asks for it once.
double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// ---- generated documents -------------------------------------------------------------------

// A skin panel: nested groups of controls with many attributes, entities in values and texts,
// Latin text beyond ASCII.
void AppendPanel(std::string& xml, int panel) {
    const std::string p = std::to_string(panel);
    xml += "  <Panel Name=\"Panel" + p +
           "\" Left=\"10\" Top=\"20\" Width=\"300\" Height=\"200\" Style=\"PanelStyle\">\n"
           "    <!-- group " + p + " -->\n";
    // Three groups of four controls come to less than 3000 bytes for a panel. SkinDocument and
    // MixedDocument reserve 4000 bytes for each step, so a larger panel needs a larger reserve
    // there.
    for (int group = 0; group < 3; ++group) {
        xml += "    <Group Name=\"Group" + p + "_" + std::to_string(group) + "\" Left=\"0\" Top=\"" +
               std::to_string(group * 60) + "\" Width=\"300\" Height=\"60\">\n";
        for (int i = 0; i < 4; ++i) {
            // The number runs on across the groups, from 0 to 11, so names stay unique within the
            // panel, and the panel number keeps them unique in the document. The first control of
            // group 2 in panel 7 is "Button7_8".
            const std::string n = p + "_" + std::to_string(group * 4 + i);
            switch (i) {
            case 0:
                xml += "      <Button Name=\"Button" + n + "\" Left=\"" + std::to_string(group * 20) +
                       "\" Top=\"12\" Width=\"64\" Height=\"24\" Normal=\"btn_n.png\" Hover=\"btn_h.png\" "
                       "Pressed=\"btn_p.png\" Disabled=\"btn_d.png\" Text=\"ml_Button_" + n +
                       "\" ToolTip=\"Bass &amp; treble\" Foreground=\"#FFE0E0E0\" />\n";
                break;
            case 1:
                xml += "      <Slider Name=\"Slider" + n +
                       "\" Left=\"40\" Top=\"60\" Width=\"200\" Height=\"16\" Minimum=\"-12\" Maximum=\"12\" "
                       "Value=\"0\" Thumb=\"thumb.png\" Track=\"track.png\" Orientation=\"Horizontal\"/>\n";
                break;
            case 2:
                xml += "      <CheckBox Name=\"Check" + n + "\" Left=\"40\" Top=\"90\" Width=\"120\" Height=\"20\" Text=\"ml_Check_" +
                       n + "\" Unchecked=\"cb_0.png\" Checked=\"cb_1.png\" FontSize=\"9\" FontFamily=\"Segoe UI\" />\n";
                break;
            default:
                xml += "      <TextBlock Name=\"Label" + n +
                       "\" Left=\"40\" Top=\"120\" Width=\"200\" Height=\"20\" TextAlignment=\"Left\" "
                       "Foreground=\"#FF808080\">Level &lt; 10 dB, \xC3\xA9galiseur &quot;" + n + "&quot;</TextBlock>\n";
                break;
            }
        }
        xml += "    </Group>\n";
    }
    xml += "  </Panel>\n";
}

// Three dictionary entries: Latin, CJK and text with characters outside the BMP (four-byte
// UTF-8, surrogate pairs in UTF-16), with the five entities.
void AppendEntries(std::string& xml, int entry) {
    const std::string n = std::to_string(entry);
    // A hex escape in a C++ literal takes in every hex digit after it. The text behind each
    // escaped sequence therefore starts with a letter past f, a blank or a sign; a word going on
    // with a to f would need a split literal.
    xml += "  <sys:String x:Key=\"ml_Page_Text_" + n + "\">Lautst\xC3\xA4rke &amp; Balance f\xC3\xBCr Kanal " + n +
           "</sys:String>\n"
           "  <sys:String x:Key=\"ml_Page_Tip_" + n + "\">\xE9\x9F\xB3\xE9\x87\x8F " + n +
           " \xE5\xB9\xB3\xE8\xA1\xA1 &lt;\xE8\xAE\xBE\xE7\xBD\xAE&gt;</sys:String>\n"
           "  <sys:String x:Key=\"ml_Page_Title_" + n + "\">Speaker &apos;settings&apos; \xF0\x9F\x8E\xA7 page " + n +
           "</sys:String>\n";
}

// Adds whole panels until the next might pass the target, so the result is well-formed and a
// little shorter than asked. A target of 4000 or less gives an empty root. Unlike the other two
// generators this one writes no byte order mark.
std::string SkinDocument(size_t target) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- generated page -->\n"
                      "<Canvas Name=\"PageHandler\" Width=\"640\" Height=\"480\" Background=\"bg.png\">\n";
    for (int panel = 0; xml.size() + 4000 < target; ++panel) {
        AppendPanel(xml, panel);
    }
    return xml + "</Canvas>\n";
}

std::string DictionaryDocument(size_t target) {
    std::string xml =
        "\xEF\xBB\xBF<ResourceDictionary xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
        "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" xmlns:sys=\"clr-namespace:System;assembly=mscorlib\">\n";
    // One step adds fewer than 500 bytes, so the loop ends before an entry group could carry the
    // document past the target.
    for (int i = 0; xml.size() + 500 < target; ++i) {
        AppendEntries(xml, i);
    }
    return xml + "</ResourceDictionary>\n";
}

// Skin panels and dictionary entries side by side, under one root.
std::string MixedDocument(size_t target) {
    // The target may be the reader's own limit, and one byte more would turn the row into a
    // refused one. The 4000 bytes held back cover the larger kind of step, a panel, and the
    // closing tag.
    std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Document Name=\"Generated\">\n";
    for (int i = 0; xml.size() + 4000 < target; ++i) {
        if (i % 2 == 0) {
            AppendPanel(xml, i);
        } else {
            AppendEntries(xml, i);
        }
    }
    return xml + "</Document>\n";
}

// ---- files ---------------------------------------------------------------------------------

struct File {
    std::wstring path;
    // Taken from the folder listing or from the generated bytes. It decides on refusal and gives
    // the bytes for the speed; the loaders themselves don't use it.
    size_t size;
};

// Turns "/data/skins" into "Z:\data\skins"; a path without a leading slash only has its slashes
// turned round.
std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path[0] == L'/') {
        path = L"Z:" + path;
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

bool HasSuffix(const std::wstring& name, const wchar_t* suffix) {
    const size_t n = std::wcslen(suffix);
    // The length test comes first because a shorter name would make the subtraction wrap round.
    // Case is ignored, and a name equal to the suffix matches too, which is how the full name
    // "FactoryDefault.xml" can serve as a suffix.
    return name.size() >= n && _wcsicmp(name.c_str() + name.size() - n, suffix) == 0;
}

// Files under `folder` (recursively) whose names end in one of `suffixes`, in name order.
void Collect(const std::wstring& folder, const std::vector<const wchar_t*>& suffixes, std::vector<File>& files) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    // A folder that can't be listed adds nothing and reports nothing here; wmain notices when a
    // whole class stays empty.
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    // Subfolders are only noted during the listing and entered after FindClose, so one search
    // handle is open at a time however deep the tree goes.
    std::vector<std::wstring> folders;
    do {
        const std::wstring name = found.cFileName;
        // Following these two entries would send the recursion back into this folder or its parent
        // without end.
        if (name == L"." || name == L"..") {
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folders.push_back(folder + L"\\" + name);
        } else if (std::any_of(suffixes.begin(), suffixes.end(), [&](const wchar_t* s) { return HasSuffix(name, s); })) {
            files.push_back({folder + L"\\" + name, (size_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // Sorting fixes the order in which subfolders are entered, whatever order the file system
    // lists them in. Files lying directly in the folder come before those of its subfolders.
    std::sort(folders.begin(), folders.end());
    for (const std::wstring& sub : folders) {
        Collect(sub, suffixes, files);
    }
}

std::wstring WriteTemp(const std::string& bytes) {
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // With 0 as the number, the call picks an unused name and creates the empty file, which
    // CREATE_ALWAYS below then opens and truncates.
    GetTempFileNameW(folder, L"xmb", 0, path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // A short write counts as a failure as well. The caller learns of it through an empty path.
    const bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    // The handle shares nothing, so no loader could open the file until it is closed.
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return ok ? path : L"";
}

// ---- the three loaders ---------------------------------------------------------------------

// Elements of a loaded document, counted the same way for both parsers as a check that they
// read the same structure.
size_t CountElements(const rapidxml::xml_node<char>* node) {
    size_t count = 0;
    for (const rapidxml::xml_node<char>* child = node->first_node(); child; child = child->next_sibling()) {
        // The node passed in isn't counted itself. Called with the document, <a><b/><c/></a> gives
        // 3: one for a, plus one each for b and c below it.
        count += 1 + CountElements(child);
    }
    return count;
}

// The document lives inside the call, so a timed run includes freeing its memory, just as
// RapidLoad's time includes its own free.
bool ReaderLoad(const File& file, size_t* elements) {
    XmlDocument document;
    if (!document.ReadXmlFile(file.path.c_str())) {
        return false;
    }
    // Index 0 stands for "none" in the node table and the root is node 1, so a count of 4 means
    // three elements.
    if (elements) {
        *elements = document.GetNodeCount() - 1;
    }
    // A file without any element is a failed load, the same rule that RapidLoad applies with
    // first_node.
    return document.GetRoot().IsValid();
}

// The least a listener can do for the store's parser: every element becomes a plain CProfileObject
// whatever its name, and the finished root is released at once because nobody here reads the tree.
// An error is only remembered, for StoreLoad to look at.
class DropTree : public IProfileParserListener {
public:
    IXmlObject* CreateObject(const std::wstring&) override { return new CProfileObject; }
    void OnParsed(IXmlObject* root) override { root->Release(); }
    void OnError(const std::wstring&) override { failed = true; }
    bool failed = false;
};

bool StoreLoad(const File& file) {
    // The parser keeps calling this listener, so the listener is declared first and the parser is
    // released before the function returns, also after a failed load.
    DropTree listener;
    IProfileParser* parser = CreateProfileParser(&listener);
    // Both signals must agree: Load has to succeed and OnError must not have been called.
    const bool loaded = parser && parser->Load(file.path.c_str()) && !listener.failed;
    if (parser) {
        parser->Release();
    }
    return loaded;
}

// The file read whole with the same calls as ReadXmlFile, then parsed in place.
bool RapidLoad(const File& file, size_t* elements) {
    HANDLE h = CreateFileW(file.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    char* bytes = nullptr;
    DWORD read = 0;
    // Each step needs the one before it, and the chain stops at the first failure with bytes
    // either null or allocated, which free accepts in both cases. The upper bound keeps the size
    // within a DWORD, an empty file fails, and the extra byte holds the terminating zero that
    // RapidXML needs.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < 0x7FFFFFFF &&
              (bytes = static_cast<char*>(std::malloc(size_t(size.QuadPart) + 1))) != nullptr &&
              ReadFile(h, bytes, DWORD(size.QuadPart), &read, nullptr) && read == DWORD(size.QuadPart);
    CloseHandle(h);
    if (ok) {
        bytes[read] = 0;
        // A second pointer moves past the byte order mark, since free needs the address that
        // malloc returned.
        char* text = bytes;
        if (read > 2 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
        }
        // RapidXML reports malformed input by throwing. Catching it here turns that into a failed
        // load and lets control reach the free below. The nodes point into the buffer, so the
        // document's scope ends before the buffer is freed.
        try {
            rapidxml::xml_document<char> document;
            document.parse<kRapidFlags>(text);
            ok = document.first_node() != nullptr;
            if (elements) {
                *elements = CountElements(&document);
            }
        } catch (const rapidxml::parse_error&) {
            ok = false;
        }
    }
    std::free(bytes);
    return ok;
}

// ---- measuring -----------------------------------------------------------------------------

struct Settings {
    double minTime = 3;  // seconds over all loaders of one file class
    int minRuns = 11;
};

// Takes a copy, because run pairs the times of two loaders by index and sorting the originals
// would break the pairs. The vector must not be empty. {3, 1, 2} gives 2 and {4, 1, 3, 2} gives
// 2.5, the mean of the middle two.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

using Loader = std::function<bool(const File&)>;

// Times rounds over `files` (each file loaded once) for every loader, the loaders taking turns
// in a rotating order so that a change in the machine's load falls on all of them alike; one
// untimed round each first. Answers each loader's round times, or nothing when a load failed.
std::vector<std::vector<double>> TimeRounds(const std::vector<File>& files, const Settings& settings,
                                            const std::vector<Loader>& loaders) {
    // Answers the seconds for one pass over all files, or -1 at the first failed load; a real
    // duration is never negative.
    auto round = [&](const Loader& load) {
        const double start = Now();
        for (const File& file : files) {
            if (!load(file)) {
                return -1.0;
            }
        }
        return Now() - start;
    };
    std::vector<std::vector<double>> times(loaders.size());
    for (const Loader& load : loaders) {
        // Besides showing early that a load fails, this pass brings the files into the system's
        // cache, so the first timed loader doesn't pay for the disk alone.
        if (round(load) < 0) {
            return {};
        }
    }
    double total = 0;
    // Goes on until both the run count and the total time are reached, and checks only between
    // whole runs, so every loader ends with the same number of times. Three loaders at 0.06 s take
    // 0.18 s a run: 11 runs make 1.98 s, so it stops after 17, at 3.06 s. With a minimum time of 0
    // the run count alone decides.
    for (size_t run = 0; int(run) < settings.minRuns || total < settings.minTime; ++run) {
        for (size_t k = 0; k < loaders.size(); ++k) {
            // Run 0 goes 0, 1, 2, run 1 goes 1, 2, 0 and run 2 goes 2, 0, 1. Times are stored
            // under the loader's own index, not its turn.
            const size_t which = (run + k) % loaders.size();
            const double elapsed = round(loaders[which]);
            if (elapsed < 0) {
                return {};
            }
            times[which].push_back(elapsed);
            total += elapsed;
        }
    }
    return times;
}

// One line of the table and one object in the JSON. Speeds are in units of a million bytes a
// second, and -1 means that no figure was measured.
struct Row {
    std::string name;
    size_t files = 0;
    size_t bytes = 0;
    bool refused = false;  // larger than ReadXmlFile accepts
    double reader = -1;
    double store = -1;
    double rapid = -1;
    double ratio = -1;  // median over the runs of ReadXmlFile's speed over RapidXML's
};

// Each branch prints a blank and 14 characters, the number as 9 plus 5 for the unit, to stay under
// the headings. Refusal is tested first because a refused row also holds -1.
void PrintFigure(double value, bool refused) {
    if (refused) {
        std::printf(" %14s", "refused");
    } else if (value < 0) {
        std::printf(" %14s", "failed");
    } else {
        std::printf(" %9.1f MB/s", value);
    }
}

// Writes a comma first, so it can only follow another member of the object. Refused and failed
// both become null; refused_by_reader tells them apart.
void JsonFigure(FILE* out, const char* key, double value, bool refused) {
    if (refused || value < 0) {
        std::fprintf(out, ", \"%s\": null", key);
    } else {
        std::fprintf(out, ", \"%s\": %.2f", key, value);
    }
}

bool WriteJson(const wchar_t* path, const std::vector<Row>& rows, const Settings& settings, bool shortRound) {
    FILE* out = _wfopen(path, L"w");
    if (!out) {
        return false;
    }
    std::fprintf(out, "{\n  \"benchmark\": \"xml reader\",\n  \"unit\": \"MB/s\",\n  \"statistic\": \"median\",\n");
    std::fprintf(out, "  \"short\": %s,\n  \"min_runs\": %d,\n", shortRound ? "true" : "false", settings.minRuns);
    std::fprintf(out, "  \"build_type\": \"%s\",\n  \"compile_flags\": \"", TAC_BUILD_TYPE);
    // The flags can hold quotes and backslashes, which would end or spoil the JSON string, so each
    // gets a backslash before it: -DX="a" is written as -DX=\"a\".
    for (const char* c = TAC_BUILD_FLAGS; *c != '\0'; ++c) {
        std::fprintf(out, *c == '"' || *c == '\\' ? "\\%c" : "%c", *c);
    }
    std::fprintf(out, "\",\n");
    std::fprintf(out, "  \"rapidxml_flags\": \"parse_no_data_nodes | parse_validate_closing_tags\",\n  \"rows\": [\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The class name goes out unescaped, so the names given in wmain must stay free of quotes
        // and backslashes.
        std::fprintf(out, "    {\"class\": \"%s\", \"files\": %zu, \"bytes\": %zu, \"refused_by_reader\": %s", r.name.c_str(),
                     r.files, r.bytes, r.refused ? "true" : "false");
        JsonFigure(out, "reader", r.reader, r.refused);
        JsonFigure(out, "store", r.store, r.refused);
        JsonFigure(out, "rapidxml", r.rapid, false);
        JsonFigure(out, "ratio", r.ratio, r.refused);
        std::fprintf(out, "}%s\n", i + 1 < rows.size() ? "," : "");
    }
    std::fprintf(out, "  ]\n}\n");
    // Output is buffered, so a full disk may show only when the file is closed.
    return std::fclose(out) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Settings settings;
    bool shortRound = false;
    std::wstring json;
    std::wstring assets = WindowsPath(MARKUP_BENCH_ASSETS);
    for (int i = 1; i < argc; ++i) {
        // An option that lacks its value matches no branch and ends in the usage text with exit
        // code 2, as an unknown option does.
        const bool hasValue = i + 1 < argc;
        if (std::wcscmp(argv[i], L"--short") == 0) {
            shortRound = true;
        } else if (std::wcscmp(argv[i], L"--json") == 0 && hasValue) {
            json = WindowsPath(argv[++i]);
        } else if (std::wcscmp(argv[i], L"--assets") == 0 && hasValue) {
            assets = WindowsPath(argv[++i]);
        } else if (std::wcscmp(argv[i], L"--min-time") == 0 && hasValue) {
            settings.minTime = _wtof(argv[++i]);
        } else {
            std::fwprintf(stderr, L"usage: markup_bench [--short] [--json FILE] [--assets FOLDER] [--min-time SECONDS]\n");
            return 2;
        }
    }
    // Applied after all arguments are read, so --short overrides --min-time in whichever order
    // they come.
    if (shortRound) {
        settings.minTime = 0;
        settings.minRuns = 3;
    }

    struct Class {
        const char* name;
        std::vector<File> files;
        std::string generated;
    };
    std::vector<Class> classes(3);
    classes[0].name = "skin documents (.dvl)";
    Collect(assets + L"\\Skin", {L".dvl"}, classes[0].files);
    classes[1].name = "dictionaries (.xaml)";
    Collect(assets + L"\\lang", {L".xaml"}, classes[1].files);
    classes[2].name = "profile files (.dvl .profile .xml)";
    Collect(assets + L"\\profile", {L".dvl", L".profile"}, classes[2].files);
    // Collect appends, so this class joins the profile folder's files with every
    // FactoryDefault.xml found anywhere under the assets.
    Collect(assets, {L"FactoryDefault.xml"}, classes[2].files);
    // An empty class most likely means a wrong assets folder, so the program stops before
    // measuring anything.
    for (const Class& c : classes) {
        if (c.files.empty()) {
            std::fwprintf(stderr, L"markup_bench: no %hs under %ls (--assets)\n", c.name, assets.c_str());
            return 1;
        }
    }
    const struct {
        const char* name;
        std::string (*make)(size_t);
        size_t size;
    } generated[] = {
        {"generated skin page, 1 MB", SkinDocument, 1000 * 1000},
        {"generated dictionary, 1 MB", DictionaryDocument, 1000 * 1000},
        {"generated mixed, 4 MiB (reader limit)", MixedDocument, kReaderLimit},
        {"generated mixed, 20 MB", MixedDocument, 20 * 1000 * 1000},
    };

    std::printf("xml reader benchmark (build: %s, compile flags %s)\n", TAC_BUILD_TYPE, TAC_BUILD_FLAGS);
    std::printf("%-38s %5s %9s %14s %14s %14s %7s\n", "file class", "files", "bytes", "ReadXmlFile", "store Load",
                "RapidXML", "ratio");
    std::vector<Row> rows;
    bool failed = false;
    auto run = [&](const std::string& name, const std::vector<File>& files) {
        Row row;
        row.name = name;
        row.files = files.size();
        for (const File& file : files) {
            row.bytes += file.size;
            // A single file over the limit marks the whole row as refused, because a speed over
            // only some of its files couldn't be compared with RapidXML's.
            row.refused = row.refused || file.size > kReaderLimit;
        }
        // Both parsers must see the same elements.
        size_t readerElements = 0;
        size_t rapidElements = 0;
        for (const File& file : files) {
            size_t a = 0;
            size_t b = 0;
            // Counts are added only when both parsers loaded the file. A failed load then shows as
            // such in TimeRounds and not as a difference in counts.
            if (!row.refused && ReaderLoad(file, &a) && RapidLoad(file, &b)) {
                readerElements += a;
                rapidElements += b;
            }
        }
        // The positions matter: times[0] is RapidXML, times[1] ReadXmlFile and times[2] the store.
        // A refused row times RapidXML alone.
        std::vector<Loader> loaders{[](const File& f) { return RapidLoad(f, nullptr); }};
        if (!row.refused) {
            loaders.push_back([](const File& f) { return ReaderLoad(f, nullptr); });
            loaders.push_back(StoreLoad);
        }
        const std::vector<std::vector<double>> times = TimeRounds(files, settings, loaders);
        if (!times.empty()) {
            const double mb = double(row.bytes) / 1e6;
            row.rapid = mb / Median(times[0]);
            if (!row.refused) {
                row.reader = mb / Median(times[1]);
                row.store = mb / Median(times[2]);
                std::vector<double> ratios;
                for (size_t i = 0; i < times[0].size(); ++i) {
                    // Both read the same bytes, so the speed ratio is the times' ratio turned
                    // over: 0.010 s for RapidXML against 0.004 s for ReadXmlFile gives 2.5.
                    // Pairing within a run cancels load that slowed both.
                    ratios.push_back(times[0][i] / times[1][i]);
                }
                row.ratio = Median(ratios);
            }
        }
        std::printf("%-38s %5zu %9zu", row.name.c_str(), row.files, row.bytes);
        PrintFigure(row.reader, row.refused);
        PrintFigure(row.store, row.refused);
        PrintFigure(row.rapid, false);
        if (row.ratio > 0) {
            std::printf(" %6.2fx\n", row.ratio);
        } else {
            std::printf(" %7s\n", "-");
        }
        if (times.empty()) {
            std::printf("  a load failed\n");
            failed = true;
        } else if (readerElements != rapidElements) {
            std::printf("  element counts differ: ReadXmlFile %zu, RapidXML %zu\n", readerElements, rapidElements);
            failed = true;
        }
        std::fflush(stdout);
        rows.push_back(row);
    };
    for (const Class& c : classes) {
        run(c.name, c.files);
    }
    for (const auto& g : generated) {
        // One generated file at a time, as the program holds its documents.
        const std::string bytes = g.make(g.size);
        // Braces evaluate from left to right, but the size comes from the bytes in memory either
        // way. The file must stay until run returns, since every round opens it again by path.
        const File file{WriteTemp(bytes), bytes.size()};
        if (file.path.empty()) {
            std::printf("%-38s could not write a temporary file\n", g.name);
            failed = true;
            continue;
        }
        run(g.name, {file});
        DeleteFileW(file.path.c_str());
    }

    double lowest = 1e30;
    for (const Row& r : rows) {
        // Refused and failed rows hold -1 and must not become the lowest.
        if (r.ratio > 0) {
            lowest = std::min(lowest, r.ratio);
        }
    }
    std::printf("lowest ReadXmlFile / RapidXML ratio: %.2fx (%s, median of at least %d runs; \"refused\": above the "
                "reader's 4 MiB limit)\n",
                lowest, shortRound ? "short round" : "full round", settings.minRuns);
    // The JSON is written even after a failed load, with null for the figures that are lacking.
    if (!json.empty() && !WriteJson(json.c_str(), rows, settings, shortRound)) {
        std::fwprintf(stderr, L"markup_bench: cannot write %ls\n", json.c_str());
        return 1;
    }
    return failed ? 1 : 0;
}
