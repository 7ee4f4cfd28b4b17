// Every dictionary text the program draws in a control of fixed size fits the control's box, in
// every language, on every page and dialog of the skin: labels, buttons, check boxes and radio
// buttons as their own drawing gives them the text and the box, text box placeholders in their
// hint font, combo box labels and the items of their drop lists as the opened list lays them
// out. Each text is measured with the font and string format it is drawn with; the offenders are
// named with the language, the document and the control.
#include "page_fixture.h"

#include "../../markup/tests/temp_folder.h"

#include "HandlerFactory.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinDraw.h"
#include "skin/SkinDropList.h"
#include "skin/SkinMenu.h"
#include "skin/SkinStatic.h"
#include "skin/SkinText.h"
#include "skin/SkinTextBox.h"

#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace page_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// A push button's text keeps room to each end of its text area: a text that runs into the
// button's rounded ends reads as cut even where no glyph is clipped. The choices and switches
// drawn as chips have their text area to the ends by design.
constexpr int kPushButtonEndRoom = 6;

std::string Utf8(const std::wstring& w) {
    const std::unique_ptr<char[]> text(WideToMultiByte(w.c_str(), CP_UTF8));
    return text != nullptr ? std::string(text.get()) : std::string();
}

// Names of the entries of a folder that match pattern; folders or files.
std::vector<std::wstring> Entries(const std::wstring& pattern, bool folders) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const std::wstring name = found.cFileName;
        if (isFolder == folders && name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// A drawing surface for the controls' own drawing and for measuring, as large as any control.
class Surface {
public:
    Surface() {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        m_hDC = ::CreateCompatibleDC(nullptr);
        m_hBitmap = ::CreateDIBSection(m_hDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_hOld = ::SelectObject(m_hDC, m_hBitmap);
    }
    ~Surface() {
        ::SelectObject(m_hDC, m_hOld);
        ::DeleteObject(m_hBitmap);
        ::DeleteDC(m_hDC);
    }
    CDC* Dc() const { return CDC::FromHandle(m_hDC); }
    // The size text needs in font and format: on one line (wrapWidth 0) or broken at wrapWidth.
    SIZE Needed(const std::wstring& text, const Gdiplus::Font* font, const Gdiplus::StringFormat& format,
                int wrapWidth) const {
        Gdiplus::Graphics graphics(m_hDC);
        graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        Gdiplus::RectF bounds;
        graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), font,
                               Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(wrapWidth), 0), &format, &bounds);
        return SIZE{static_cast<LONG>(std::ceil(bounds.Width - 0.01f)), static_cast<LONG>(std::ceil(bounds.Height - 0.01f))};
    }

private:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;
    HDC m_hDC = nullptr;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hOld = nullptr;
};

// One text that does not fit, without the document it was found in.
std::string Offence(const CxSkinCtrl& ctrl, const std::wstring& text, SIZE needed, SIZE box, const char* what = "") {
    std::ostringstream s;
    s << Utf8(ctrl.GetName()) << what << " \"" << Utf8(text) << "\" needs " << needed.cx << "x" << needed.cy << " in "
      << box.cx << "x" << box.cy;
    return s.str();
}

// The sizes the document gives its named controls: a button grows to its text when it is made,
// so the box a text must fit is the document's, not the control's.
std::map<std::wstring, SIZE> DesignSizes(const std::string& document) {
    std::map<std::wstring, SIZE> sizes;
    const std::regex element(R"re(<\w+\s[^>]*>)re");
    const std::regex name(R"re(\sName="([^"]+)")re"), width(R"re(\sWidth="(\d+)")re"),
        height(R"re(\sHeight="(\d+)")re");
    for (auto it = std::sregex_iterator(document.begin(), document.end(), element); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        std::smatch n, w, h;
        if (std::regex_search(tag, n, name) && std::regex_search(tag, w, width) && std::regex_search(tag, h, height)) {
            const std::string key = n[1];
            sizes.emplace(std::wstring(key.begin(), key.end()), SIZE{std::stol(w[1]), std::stol(h[1])});
        }
    }
    return sizes;
}

class TextFitTest : public PageTest {
protected:
    // The offences of every control under layer; hidden ones too (a page shows them in other
    // states).
    void CheckTree(CLayerWnd* layer, std::vector<std::string>& offences) {
        for (int i = 0; i < layer->GetChildCount(); ++i) {
            CLayerWnd* child = layer->GetChild(i);
            if (auto* ctrl = dynamic_cast<CxSkinCtrl*>(child)) {
                CheckControl(*ctrl, offences);
            }
            CheckTree(child, offences);
        }
    }

    void CheckControl(CxSkinCtrl& ctrl, std::vector<std::string>& offences) {
        RECT client{};
        ctrl.GetClientRect(&client);
        if (auto* box = dynamic_cast<CxSkinTextBox*>(&ctrl)) {
            CheckPlaceholder(*box, offences);
            return;
        }
        if (auto* combo = dynamic_cast<CxSkinComboBox*>(&ctrl)) {
            CheckCombo(*combo, offences);
            return;
        }
        const bool drawsText = dynamic_cast<CxSkinStatic*>(&ctrl) != nullptr || dynamic_cast<CxSkinButton*>(&ctrl) != nullptr;
        if (!drawsText || ctrl.GetText().empty() || !ctrl.IsLocalisableText() || client.right <= 0 || client.bottom <= 0) {
            return;
        }
        // The control's own drawing hands its text, font, format and text area to the text
        // drawing; the picture it keeps says what they were.
        ctrl.TextPicture().reset();
        ctrl.Draw(surface.Dc(), nullptr);
        const std::shared_ptr<CTextPicture> picture = ctrl.TextPicture();
        if (picture == nullptr) {
            return;
        }
        const CTextPicture::Key& key = picture->key;
        // A label whose text is larger than it draws on a larger surface; the box is the label's,
        // less what the control grew by past the document's size.
        SIZE box{std::min<LONG>(key.width, client.right), std::min<LONG>(key.height, client.bottom)};
        const auto design = designSizes.find(ctrl.GetName());
        if (design != designSizes.end()) {
            // A button made larger than the document's size for its text covers its neighbours.
            if (client.right > design->second.cx || client.bottom > design->second.cy) {
                offences.push_back(Offence(ctrl, key.text, SIZE{client.right, client.bottom}, design->second,
                                           " grew for its text"));
                return;
            }
        }
        Gdiplus::StringFormat format(key.formatFlags);
        const bool wraps = (key.formatFlags & Gdiplus::StringFormatFlagsNoWrap) == 0;
        const SIZE needed = surface.Needed(key.text, key.font, format, wraps ? box.cx : 0);
        const bool pushButton = dynamic_cast<CxSkinButton*>(&ctrl) != nullptr &&
                                dynamic_cast<CxSkinCheckbox*>(&ctrl) == nullptr &&
                                dynamic_cast<CxSkinRadioButton*>(&ctrl) == nullptr;
        const LONG room = pushButton ? 2 * kPushButtonEndRoom : 0;
        if (needed.cx + room > box.cx || needed.cy > box.cy) {
            offences.push_back(Offence(ctrl, key.text, needed, SIZE{box.cx - room, box.cy}));
        }
    }

    void CheckPlaceholder(CxSkinTextBox& box, std::vector<std::string>& offences) {
        const std::wstring& hint = box.GetInputHintText();
        if (hint.empty() || box.GetTextFormat() == nullptr) {
            return;
        }
        const RECT r = box.GetTextRect();
        const SIZE area{r.right - r.left, r.bottom - r.top};
        const SIZE needed =
            surface.Needed(hint, box.ControlFont(box.GetFontStyle() | Gdiplus::FontStyleItalic), *box.GetTextFormat(), 0);
        if (needed.cx > area.cx || needed.cy > area.cy) {
            offences.push_back(Offence(box, hint, needed, area, " placeholder"));
        }
    }

    void CheckCombo(CxSkinComboBox& combo, std::vector<std::string>& offences) {
        Gdiplus::StringFormat row;
        SetRowTextFormat(row);
        const RECT label = combo.GetLabelRect();
        const SIZE labelArea{label.right - label.left, label.bottom - label.top};
        if (!combo.GetLabelText().empty() && combo.IsLocalisableText()) {
            const SIZE needed = surface.Needed(combo.GetLabelText(), combo.ControlFont(combo.GetFontStyle()), row, 0);
            if (needed.cx > labelArea.cx || needed.cy > labelArea.cy) {
                offences.push_back(Offence(combo, combo.GetLabelText(), needed, labelArea, " label"));
            }
        }
        CxSkinDropList* list = combo.GetDropList();
        if (list == nullptr || list->GetCount() == 0) {
            return;
        }
        // The list as it opens: its rows' width is the opened list's.
        combo.ShowDropList();
        skin_test::PumpMessages();
        const RECT items = list->GetItemsRect();
        for (int i = 0; i < list->GetCount(); ++i) {
            std::wstring text;
            list->GetItemText(i, text);
            const DropListItem* item = list->GetItem(i);
            for (const DropListRowStyle& style : item->styles) {
                if (style.font == nullptr || text.empty()) {
                    continue;
                }
                const SIZE needed = surface.Needed(text, style.font, row, 0);
                const SIZE area{items.right - items.left, list->GetRowHeight()};
                if (needed.cx > area.cx || needed.cy > area.cy) {
                    offences.push_back(Offence(combo, text, needed, area, " item"));
                    break;
                }
            }
        }
        if (list->m_hWnd != nullptr && list->IsWindowVisible()) {
            combo.ShowDropList(); // closes it
        }
        skin_test::PumpMessages();
    }

    // The menu document shown as a popup menu: every item whose text its row clips.
    std::vector<std::string> CheckMenu(const std::wstring& file) {
        std::vector<std::string> offences;
        CxSkinMenu menu;
        menu.SetReleaseLayersOnFinalDestroy(TRUE);
        EXPECT_TRUE(menu.Create(201, nullptr));
        if (controller->Load((services.skinFolder + file).c_str(), static_cast<CxSkinObject*>(&menu), nullptr) == 0) {
            offences.push_back("not built: " + Narrow(GetLastDvlFailure()));
        } else if (menu.TrackPopupMenu(60, 60)) {
            skin_test::PumpMessages();
            menu.CLayerDialog::InvalidateRect(nullptr, TRUE);
            for (int i = 0; i < menu.GetItemCount(); ++i) {
                auto* item = dynamic_cast<CxSkinMenuItem*>(menu.GetItem(i));
                if (item != nullptr && item->HasToolTip()) {
                    offences.push_back(Utf8(item->GetName()) + ": the item's text is clipped by its row");
                }
            }
        }
        if (menu.m_hWnd != nullptr) {
            menu.DestroyWindow();
        }
        skin_test::PumpMessages();
        return offences;
    }

    // The offences of one document: a page built into the page dialog with its page class and
    // its endpoint current, as the main window builds it; a dialog or a menu as the program
    // shows it.
    std::vector<std::string> CheckDocument(const std::wstring& file, const std::wstring& language) {
        const std::string text = ReadBytes(services.skinFolder + file);
        if (text.find("<ResourceDictionary") != std::string::npos) {
            return {};
        }
        if (text.find("<SkinMenu") != std::string::npos) {
            return CheckMenu(file);
        }
        designSizes = DesignSizes(text);
        std::vector<std::string> offences;
        const std::wstring name = file.substr(0, file.size() - 4);
        const bool page = name.rfind(L"apo", 0) == 0;
        const std::wstring pageName = page ? name.substr(3) : std::wstring();
        if (!page) {
            return CheckWindow(file, name, language);
        }
        device->di->SelectEndpoint(pageName);
        make = [&pageName](const std::wstring& canvas) -> IHandler* {
            return canvas == pageName ? CreateHandlerByName(canvas) : nullptr;
        };
        IDvlObject* frame = CreateDvlWindowFor(static_cast<CxSkinObject*>(&dlg));
        const RECT rect = {0, 0, kPageWidth, kPageHeight};
        IxSkinObject* built = controller->Create((services.skinFolder + file).c_str(), frame, &rect);
        frame->Release();
        make = nullptr;
        auto* layer = dynamic_cast<CLayerWnd*>(built);
        if (layer == nullptr) {
            offences.push_back("not built: " + Narrow(GetLastDvlFailure()));
            return offences;
        }
        CheckTree(layer, offences);
        SavePictureIf(dlg, name, language);
        // As the main window leaves a page.
        dlg.RemoveChild(layer);
        layer->DestroyChildren();
        delete layer;
        skin_test::PumpMessages();
        return offences;
    }

    // A dialog's document loaded into a dialog of its own, as the program's dialogs load theirs,
    // with the handler the program gives it.
    std::vector<std::string> CheckWindow(const std::wstring& file, const std::wstring& name, const std::wstring& language) {
        std::vector<std::string> offences;
        skin_test::HostDialog window;
        EXPECT_TRUE(window.Create(201, nullptr));
        make = [](const std::wstring& canvas) { return CreateHandlerByName(canvas); };
        const int loaded = controller->Load((services.skinFolder + file).c_str(), static_cast<CxSkinObject*>(&window), nullptr);
        make = nullptr;
        if (loaded == 0) {
            offences.push_back("not built: " + Narrow(GetLastDvlFailure()));
        } else {
            // A window whose handler the program attaches itself is placed by its owner.
            if (window.GetLayerSize().cx <= 1) {
                window.BuildBackground();
            }
            // As the program's dialogs do after their load: the handler fills its controls.
            if (IHandler* handler = static_cast<CxSkinObject&>(window).GetHandler()) {
                handler->Refresh();
                skin_test::PumpMessages();
            }
            CheckTree(&window, offences);
            SavePictureIf(window, name, language);
        }
        window.DestroyWindow();
        skin_test::PumpMessages();
        return offences;
    }

    void SavePictureIf(CLayerDialog& host, const std::wstring& name, const std::wstring& language) {
        if (Pictured(name, language)) {
            const std::wstring folder = InstallFolder() + L"..\\fit-pictures\\";
            ::CreateDirectoryW(folder.c_str(), nullptr);
            EXPECT_TRUE(controls_test::SaveFrame(host, folder + name + L"_" + language + L".png"));
        }
    }

    // The pictures to look at: one copy of each page (the speakers', the microphone's and the
    // headset's) and every dialog, in four languages of different scripts.
    static bool Pictured(const std::wstring& name, const std::wstring& language) {
        const bool look = language == L"de-DE" || language == L"ja-JP" || language == L"ar-AE" || language == L"ru-RU";
        const bool speaker = name.rfind(L"apoSpeaker", 0) == 0 && name.rfind(L"apoSpeakerQuarter", 0) != 0;
        return look && (speaker || name.rfind(L"apoMicIn", 0) == 0 || name.rfind(L"apoHeadset", 0) == 0 ||
                        name.rfind(L"apo", 0) != 0);
    }

    Surface surface;
    std::map<std::wstring, SIZE> designSizes;
};

// Every page and dialog of the skin in every language of the install folder.
TEST_F(TextFitTest, EveryDictionaryTextFitsItsControlInEveryLanguage) {
    const std::vector<std::wstring> languages = Entries(InstallFolder() + L"lang\\*", true);
    const std::vector<std::wstring> documents = Entries(services.skinFolder + L"*.dvl", false);
    ASSERT_EQ(languages.size(), 18u);
    ASSERT_GT(documents.size(), 100u);
    for (const std::wstring& code : languages) {
        ASSERT_TRUE(theApp.LoadLanguageResources(code));
        services.texts = *theApp.m_pLanguageText;
        // An offence and the documents it is found in (the endpoints' copies of a page).
        std::map<std::string, std::vector<std::string>> found;
        for (const std::wstring& file : documents) {
            for (const std::string& offence : CheckDocument(file, code)) {
                found[offence].push_back(Narrow(file));
            }
        }
        std::ostringstream report;
        for (const auto& [offence, files] : found) {
            report << "\n  " << files.front();
            if (files.size() > 1) {
                report << " (and " << files.size() - 1 << " more)";
            }
            report << ": " << offence;
        }
        EXPECT_TRUE(found.empty()) << Narrow(code) << ":" << report.str();
    }
}

} // namespace
