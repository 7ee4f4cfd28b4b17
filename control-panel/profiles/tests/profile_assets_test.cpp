// The profile files the install folder ships: the built-in profiles of "profile\default\" in the
// profile format and valid for every output of the default stand-in headset, their entries, the
// user-defined entry and the list-entry template with texts in every dictionary, and a picture of
// the entries as the profile list shows them.
#include "page_fixture.h"

#include "profiles/ProfileAddingDlgHandler.h"
#include "profiles/ProfileControlTable.h"
#include "profiles/ProfileFiles.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using page_test::Narrow;

// Checks shipped XML files by loading them from the install folder and comparing them with the
// tables and the device the panel itself uses. Files are found by enumeration, each parsed into a
// Loaded tree, and the tree walked by the tests. The profile test pushes each setting through the
// driver and reads it back, the entry test looks text keys up in the language dictionaries, and
// the last one builds real skin controls. Listing comes first, because the checks run per file
// found.
const wchar_t* const kLanguages[] = {L"en-US", L"ar-AE", L"zh-TW", L"zh-CN", L"da-DK", L"de-DE",
                                     L"es-ES", L"fr-FR", L"it-IT", L"ja-JP", L"ko-KR", L"nl-NL",
                                     L"pt-PT", L"ru-RU", L"sv-SE", L"th-TH", L"tr-TR", L"id-ID"};

// A loaded XML file kept as its tree.
class Loaded : public IProfileControllerListener {
public:
    // The listener is set only around Load, so the root has to arrive before Load returns. If
    // nothing is delivered, root stays null, and callers test for that.
    explicit Loaded(const std::wstring& path) {
        IProfileController* store = GetProfileController();
        store->SetListener(this);
        store->Load(path);
        store->SetListener(nullptr);
    }
    // Releases the reference taken over in OnProfileLoaded, which adds none of its own. Elements
    // reached through root are used only while this object lives, and a copy would release the
    // same root twice.
    ~Loaded() {
        if (root != nullptr) {
            root->Release();
        }
    }
    void OnProfileLoaded(IXmlObject* r) override { root = r; }
    // The error text is dropped; a failed load shows up as a null root.
    void OnProfileError(const std::wstring&) override {}
    // No failure is reported here: the caller gets whatever the call left in a string that starts
    // empty.
    std::wstring Attribute(IXmlObject* e, const std::wstring& name) const {
        std::wstring value;
        e->GetAttribute(name, value);
        return value;
    }
    IXmlObject* root = nullptr;
};

// Only the direct children of the root are read. A dictionary that does not load gives an empty
// set, which the size check in the entry test turns into a failure.
std::set<std::wstring> DictionaryKeys(const std::wstring& code) {
    std::set<std::wstring> keys;
    Loaded dictionary(InstallFolder() + L"lang\\" + code + L"\\common.xaml");
    if (dictionary.root != nullptr) {
        for (int i = 0; i < dictionary.root->GetChildCount(); ++i) {
            keys.insert(dictionary.Attribute(dictionary.root->GetChildAt(i), L"x:Key"));
        }
    }
    return keys;
}

std::vector<std::wstring> BuiltInEntries() {
    std::vector<std::wstring> entries;
    EnumerateProfileEntryFiles(entries, {}, InstallFolder() + L"profile\\" + kBuiltInProfileFolder + L"*.dvl", 1);
    // Sorted so that the comparison with a fixed key list does not depend on the order of
    // enumeration.
    std::sort(entries.begin(), entries.end());
    return entries;
}

class ShippedProfiles : public page_test::PageTest {};

TEST_F(ShippedProfiles, BuiltInProfilesHoldValidSettingsForEveryActiveOutput) {
    const std::vector<std::wstring> entries = BuiltInEntries();
    std::vector<std::wstring> keys;
    for (const std::wstring& e : entries) {
        keys.push_back(MakeProfileKey(e, 1));
    }
    // An extra or a missing entry file fails here, so an empty folder cannot pass by leaving the
    // loop below with nothing to do.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"*Game", L"*Movie", L"*Music", L"*Voice"}));
    IDriverInstance* di = device->di.get();
    for (const std::wstring& entry : entries) {
        const std::wstring path = GetProfilePathForEntry(entry);
        Loaded profile(path);
        ASSERT_NE(profile.root, nullptr) << Narrow(path);
        std::set<uint32_t> covered;
        for (int i = 0; i < profile.root->GetChildCount(); ++i) {
            IXmlObject* endpoint = profile.root->GetChildAt(i);
            ASSERT_EQ(endpoint->GetName(), L"Endpoint");
            // Name and data flow must both match, since the row found decides the endpoint type
            // for all later checks.
            const EndpointNameRow* row = nullptr;
            for (const EndpointNameRow& r : ProfileEndpointTable) {
                if (profile.Attribute(endpoint, L"Name") == r.Name && profile.Attribute(endpoint, L"DataFlow") == r.DataFlow) {
                    row = &r;
                    break;
                }
            }
            ASSERT_NE(row, nullptr) << Narrow(path);
            const uint32_t type = row->Type;
            covered.insert(type);
            const std::wstring typeName = CProfileAddingDlgHandler::GetEndpointTypeName(type);
            // The driver is asked by its own name for the type; typeName comes from the add
            // dialog's handler and serves as the page prefix below.
            EXPECT_EQ(di->GetEndpointStateByName(di->GetEndpointTypeName(type)), 1u) << Narrow(typeName);
            // Started afresh for each endpoint but kept across its pages, so a master switch may
            // stand on an earlier page.
            std::set<std::wstring> seen; // controls met so far on this endpoint, with their values
            for (int p = 0; p < endpoint->GetChildCount(); ++p) {
                IXmlObject* page = endpoint->GetChildAt(p);
                const std::wstring feature = profile.Attribute(page, L"Name");
                ASSERT_EQ(page->GetName(), L"ApoEffect");
                // rfind with position 0 can match only at the start, so this is a prefix test.
                ASSERT_EQ(feature.rfind(typeName, 0), 0u) << Narrow(feature);
                EXPECT_NE(di->IsFeatureSupported(feature), 0u) << Narrow(feature);
                for (int k = 0; k < page->GetChildCount(); ++k) {
                    IXmlObject* property = page->GetChildAt(k);
                    const std::wstring control = profile.Attribute(property, L"Name");
                    const std::wstring value = profile.Attribute(property, L"Value");
                    const std::string where = Narrow(path + L" " + feature + L" " + control);
                    // A row of the table on that page that applies to the endpoint, its master
                    // met before it.
                    int rowIndex = -1;
                    // Stops at the first fitting row. With the type name "Speaker", the page
                    // "SpeakerEQ" needs a row whose FeaturePage is "EQ".
                    for (int r = 0; r < kProfileControlRowCount && rowIndex < 0; ++r) {
                        const ProfileControlRow& row = ProfileControlTable[r];
                        if (row.ControlName == control && typeName + row.FeaturePage == feature &&
                            (row.EndpointMask & EndpointTypeToMaskBit(type)) != 0) {
                            rowIndex = r;
                        }
                    }
                    ASSERT_GE(rowIndex, 0) << where;
                    const ProfileControlRow& row = ProfileControlTable[rowIndex];
                    EXPECT_NE(row.Kind & PCR_MATCHED, 0u) << where;
                    // The control joins the set only after this check, so file order matters: a
                    // switch listed after its dependent control fails, and no control can count as
                    // its own master.
                    EXPECT_TRUE(row.MasterSwitch.empty() || seen.count(row.MasterSwitch) == 1) << where;
                    seen.insert(control);
                    // The device takes the value as it stands and reads it back.
                    int32_t stored = std::stoi(value);
                    // std::stoi throws on text that does not begin with a number, which ends the
                    // test as a failure. The size 4 is that of the int32_t passed.
                    EXPECT_EQ(di->SetControlByType(type, control, &stored, ValueType::Int0, 4, nullptr, 0, 0), 0)
                        << where;
                    // A marker value, so that a read which reports success without filling the
                    // buffer does not pass as a match.
                    int32_t back = -12345;
                    void* pBack = &back;
                    EXPECT_EQ(di->GetControlByType(type, control, &pBack, ValueType::Int0, 4, nullptr, 0, 0, 1, 0), 0)
                        << where;
                    EXPECT_EQ(back, stored) << where;
                }
            }
        }
        // Every output the panel lists a profile for, as far as the default headset has it active.
        EXPECT_EQ(covered, (std::set<uint32_t>{1, 4, 7, 12, 13, 14})) << Narrow(path);
    }
}

TEST_F(ShippedProfiles, EntriesAreProfileListRadioButtonsWithTextsInEveryDictionary) {
    std::vector<std::wstring> documents = BuiltInEntries();
    documents.push_back(InstallFolder() + L"profile\\" + kListEntryTemplate);
    std::vector<std::wstring> userDefined;
    // The template lies in the same folder and matches "*.dvl" too; without the exclusion it would
    // be counted as a user-defined entry.
    const std::vector<std::wstring> exclusions = {InstallFolder() + L"profile\\" + kListEntryTemplate};
    EnumerateProfileEntryFiles(userDefined, exclusions, InstallFolder() + L"profile\\*.dvl", 0);
    ASSERT_EQ(userDefined.size(), 1u); // the one "UserDefine$" entry
    documents.push_back(userDefined[0]);

    std::vector<std::set<std::wstring>> dictionaries;
    for (const wchar_t* code : kLanguages) {
        dictionaries.push_back(DictionaryKeys(code));
        // Stopping here also keeps dictionaries in step with kLanguages, whose index names the
        // language in the message below.
        ASSERT_GT(dictionaries.back().size(), 8u) << Narrow(code);
    }
    for (const std::wstring& document : documents) {
        Loaded entry(document);
        ASSERT_NE(entry.root, nullptr) << Narrow(document);
        EXPECT_EQ(entry.root->GetName(), L"RadioButton") << Narrow(document);
        EXPECT_EQ(entry.Attribute(entry.root, L"GroupName"), L"ProfileList") << Narrow(document);
        std::wstring name, value;
        for (int i = 0; i < entry.root->GetAttributeCount(); ++i) {
            entry.root->GetAttributeAt(i, name, value);
            // Only root attributes starting with "ml_" are taken as text keys; literal values such
            // as the group name "ProfileList" are skipped.
            if (value.rfind(L"ml_", 0) != 0) {
                continue;
            }
            for (size_t l = 0; l < dictionaries.size(); ++l) {
                EXPECT_EQ(dictionaries[l].count(value), 1u) << Narrow(kLanguages[l]) << " lacks " << Narrow(value);
            }
        }
    }
}

TEST_F(ShippedProfiles, EntriesShowInTheProfileStrip) {
    std::vector<std::wstring> documents = BuiltInEntries();
    documents.push_back(InstallFolder() + L"profile\\UserDefine.dvl");
    *theApp.m_pLanguageText = services.texts; // the English texts
    IDvlObject* frame = CreateDvlWindowFor(static_cast<CxSkinObject*>(&dlg));
    CxSkinCtrl* first = nullptr;
    int x = 10;
    for (const std::wstring& document : documents) {
        // Each entry is 96 wide and 60 high with a gap of 10 to the next, so the left edges run
        // 10, 116, 222 and so on.
        const RECT rect = {x, 10, x + 96, 70};
        IxSkinObject* control = controller->Create(document.c_str(), frame, &rect);
        ASSERT_NE(control, nullptr) << Narrow(document) << " " << Narrow(GetLastDvlFailure());
        if (first == nullptr) {
            // The list is sorted, so this is the first built-in entry. It stays null if the cast
            // fails, and the next entry is then tried.
            first = dynamic_cast<CxSkinCtrl*>(control);
        }
        x += 106;
    }
    frame->Release();
    // The first entry marked, as the panel marks the profile that matches.
    auto* button = dynamic_cast<IxSkinButton*>(first);
    ASSERT_NE(button, nullptr);
    button->SetCheck(TRUE, TRUE);
    SavePicture(L"ProfileEntries");
}

} // namespace
