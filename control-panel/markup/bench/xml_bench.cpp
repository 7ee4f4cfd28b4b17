// Throughput of ReadXmlFile and of the store's Load on generated skin-like and dictionary-like
// documents, next to RapidXML parsing the same bytes in the same run.
#include <windows.h>

#include <rapidxml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "markup/ProfileStore.h"
#include "markup/XmlReader.h"

namespace {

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

// A skin page: nested panels of controls with many attributes, as the skin documents have.
std::string SkinDocument(size_t target) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- generated page -->\n"
                      "<Canvas Name=\"PageHandler\" Width=\"640\" Height=\"480\" Background=\"bg.png\">\n";
    for (int panel = 0; xml.size() < target - 200; ++panel) {
        xml += "  <Panel Name=\"Panel" + std::to_string(panel) +
               "\" Left=\"10\" Top=\"20\" Width=\"300\" Height=\"200\" Style=\"PanelStyle\">\n";
        for (int i = 0; i < 12 && xml.size() < target - 200; ++i) {
            const std::string n = std::to_string(panel * 12 + i);
            switch (i % 4) {
            case 0:
                xml += "    <Button Name=\"Button" + n + "\" Left=\"" + std::to_string(i * 20) +
                       "\" Top=\"12\" Width=\"64\" Height=\"24\" Normal=\"btn_n.png\" Hover=\"btn_h.png\" "
                       "Pressed=\"btn_p.png\" Disabled=\"btn_d.png\" Text=\"ml_Button_" + n +
                       "\" ToolTip=\"Bass &amp; treble\" Foreground=\"#FFE0E0E0\" />\n";
                break;
            case 1:
                xml += "    <Slider Name=\"Slider" + n +
                       "\" Left=\"40\" Top=\"60\" Width=\"200\" Height=\"16\" Minimum=\"0\" Maximum=\"100\" "
                       "Value=\"50\" Thumb=\"thumb.png\" Track=\"track.png\" Orientation=\"Horizontal\"/>\n";
                break;
            case 2:
                xml += "    <CheckBox Name=\"Check" + n +
                       "\" Left=\"40\" Top=\"90\" Width=\"120\" Height=\"20\" Text=\"ml_Check_" + n +
                       "\" Unchecked=\"cb_0.png\" Checked=\"cb_1.png\" FontSize=\"9\" FontFamily=\"Segoe UI\" />\n";
                break;
            default:
                xml += "    <TextBlock Name=\"Label" + n +
                       "\" Left=\"40\" Top=\"120\" Width=\"200\" Height=\"20\" Text=\"Level &lt; 10 dB\" "
                       "TextAlignment=\"Left\" Foreground=\"#FF808080\"/>\n";
                break;
            }
        }
        xml += "  </Panel>\n";
    }
    return xml + "</Canvas>\n";
}

// A language dictionary: one keyed string per entry, with some non-ASCII text.
std::string DictionaryDocument(size_t target) {
    std::string xml =
        "\xEF\xBB\xBF<ResourceDictionary xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
        "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" xmlns:sys=\"clr-namespace:System;assembly=mscorlib\">\n";
    for (int i = 0; xml.size() < target - 100; ++i) {
        const std::string n = std::to_string(i);
        if (i % 3 == 0) {
            xml += "  <sys:String x:Key=\"ml_Page_Text_" + n +
                   "\">Lautst\xC3\xA4rke &amp; Balance f\xC3\xBCr Kanal " + n + "</sys:String>\n";
        } else if (i % 3 == 1) {
            xml += "  <sys:String x:Key=\"ml_Page_Tip_" + n + "\">\xE9\x9F\xB3\xE9\x87\x8F " + n +
                   " \xE5\xB9\xB3\xE8\xA1\xA1</sys:String>\n";
        } else {
            xml += "  <sys:String x:Key=\"ml_Page_Title_" + n + "\">Speaker settings, page " + n +
                   "</sys:String>\n";
        }
    }
    return xml + "</ResourceDictionary>\n";
}

class DropTree : public IProfileParserListener {
public:
    IXmlObject* CreateObject(const std::wstring&) override { return new CProfileObject; }
    void OnParsed(IXmlObject* root) override { root->Release(); }
    void OnError(const std::wstring&) override { failed = true; }
    bool failed = false;
};

// Best throughput in MB/s over repeated runs lasting at least `minTime` seconds.
double Measure(size_t bytes, double minTime, const std::function<bool()>& run, const std::function<void()>& prepare) {
    double best = 1e30;
    double total = 0;
    int runs = 0;
    while (total < minTime || runs < 5) {
        prepare();
        double start = Now();
        if (!run()) {
            return -1;
        }
        double elapsed = Now() - start;
        best = std::min(best, elapsed);
        total += elapsed;
        ++runs;
    }
    return double(bytes) / best / 1e6;
}

std::wstring WriteTemp(const std::string& bytes) {
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"xmb", 0, path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    double minTime = 0.5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--min-time") == 0) {
            minTime = _wtof(argv[i + 1]);
        }
    }

    struct Input {
        const char* kind;
        std::string bytes;
    };
    std::vector<Input> inputs;
    for (size_t size : {50u * 1000, 500u * 1000, 4000u * 1000}) {
        inputs.push_back({"skin", SkinDocument(size)});
        inputs.push_back({"dictionary", DictionaryDocument(size)});
    }

    std::printf("%-11s %9s %14s %14s %14s %9s\n", "document", "bytes", "ReadXmlFile", "store Load", "RapidXML",
                "ratio");
    double worst = 1e30;
    auto rapid = std::make_unique<rapidxml::xml_document<char>>();
    for (const Input& input : inputs) {
        const std::wstring path = WriteTemp(input.bytes);
        XmlDocument document;
        const double reader = Measure(
            input.bytes.size(), minTime, [&] { return document.ReadXmlFile(path.c_str()); }, [] {});

        DropTree listener;
        IProfileParser* parser = CreateProfileParser(&listener);
        const double store = Measure(
            input.bytes.size(), minTime, [&] { return parser->Load(path.c_str()) && !listener.failed; }, [] {});
        parser->Release();

        std::vector<char> copy(input.bytes.size() + 1);
        const double rapidxml = Measure(
            input.bytes.size(), minTime,
            [&] {
                try {
                    rapid->parse<0>(copy.data());
                } catch (const rapidxml::parse_error&) {
                    return false;
                }
                return rapid->first_node() != nullptr;
            },
            [&] {
                rapid->clear();
                std::memcpy(copy.data(), input.bytes.c_str(), copy.size());
            });
        DeleteFileW(path.c_str());

        const double ratio = reader / rapidxml;
        worst = std::min(worst, ratio);
        std::printf("%-11s %9zu %9.1f MB/s %9.1f MB/s %9.1f MB/s %8.2fx\n", input.kind, input.bytes.size(), reader,
                    store, rapidxml, ratio);
        if (reader < 0 || store < 0 || rapidxml < 0) {
            std::printf("a load failed\n");
            return 1;
        }
    }
    std::printf("lowest ReadXmlFile / RapidXML ratio: %.2fx\n", worst);
    return 0;
}
