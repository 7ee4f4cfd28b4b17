// The input is a user profile file ("<name>.profile" of an endpoint's profile folder) as the
// profile panel reads it: through the XML store into an element tree, keyed by its path. The tree
// is saved as the store saves it and read again; a save that cannot be written leaves the old file
// as it was. Texts of the file also go through the one check that makes a profile name a path.
#include "FuzzSupport.h"

#include "markup/ProfileStore.h"
#include "markup/XmlObject.h"
#include "profiles/ProfileFiles.h"

#include <string>

namespace {

class Listener final : public IProfileParserListener {
public:
    IXmlObject* CreateObject(const std::wstring&) override { return new CProfileObject; }
    void OnParsed(IXmlObject* root) override {
        fuzz::Require(root && !tree, "a parse handed over no tree, or a second one");
        tree = root;
    }
    void OnError(const std::wstring& message) override { error = message; }

    IXmlObject* tree = nullptr;
    std::wstring error;
};

// Equal names, attributes in order and children; texts of elements without children (the store
// writes an element's text only when it has none).
bool SameTree(const IXmlObject* a, const IXmlObject* b) {
    if (a->GetName() != b->GetName() || a->GetChildCount() != b->GetChildCount() ||
        a->GetAttributeCount() != b->GetAttributeCount()) {
        return false;
    }
    if (a->GetChildCount() == 0 && a->GetText() != b->GetText()) {
        return false;
    }
    std::wstring an, av, bn, bv;
    for (int i = 0; i < a->GetAttributeCount(); ++i) {
        a->GetAttributeAt(i, an, av);
        b->GetAttributeAt(i, bn, bv);
        if (an != bn || av != bv) {
            return false;
        }
    }
    for (int i = 0; i < a->GetChildCount(); ++i) {
        if (!SameTree(a->GetChildAt(i), b->GetChildAt(i))) {
            return false;
        }
    }
    return true;
}

// A name the check lets through stays a plain file name inside the folder.
void CheckName(const std::wstring& folder, const std::wstring& name) {
    if (CheckProfileName(folder, name) != ProfileNameCheck::Valid) {
        return;
    }
    fuzz::Require(name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos && name != L"." && name != L"..",
                  "a valid profile name that leaves its folder");
    const std::wstring path = folder + name + L".profile";
    fuzz::Require(path.size() < MAX_PATH, "a valid profile name whose path reaches MAX_PATH");
    fuzz::Require(GetFolderPath(path) == folder && GetFileStem(path) == name,
                  "a valid profile name whose path splits otherwise");
}

void CheckNames(const std::wstring& folder, const IXmlObject* element, int budget) {
    std::wstring name, value;
    for (int i = 0; i < element->GetAttributeCount() && budget > 0; ++i, --budget) {
        element->GetAttributeAt(i, name, value);
        CheckName(folder, value);
    }
    for (int i = 0; i < element->GetChildCount() && budget > 0; ++i, --budget) {
        CheckNames(folder, element->GetChildAt(i), budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring folder = UserProfileFolder(fuzz::kFolder, L"Speakers");
    const std::wstring path = folder + L"Game.profile";
    fuzz::ResetFiles();
    fuzz::PutFile(path, data, size);
    fuzz::Require(MakeProfileKey(path, FALSE) == L"Speakers_Game" && MakeProfileKey(path, TRUE) == L"*Game" &&
                      GetProfilePathForEntry(folder + L"Game.dvl") == path,
                  "the profile's key or path");

    Listener listener;
    IProfileParser* parser = CreateProfileParser(&listener);
    fuzz::Require(parser != nullptr, "no parser");
    const bool loaded = parser->Load(path.c_str());
    fuzz::Require(loaded == (listener.tree != nullptr), "a load result that disagrees with the tree handed over");
    fuzz::Require(loaded || !listener.error.empty(), "a failed load without an error");
    if (loaded) {
        CheckNames(folder, listener.tree, 64);

        // Saved and read again, the tree is the same.
        const std::wstring saved = folder + L"Saved.profile";
        if (parser->Save(saved.c_str(), listener.tree)) {
            Listener again;
            IProfileParser* reader = CreateProfileParser(&again);
            fuzz::Require(reader->Load(saved.c_str()), "a saved profile that does not load");
            fuzz::Require(SameTree(listener.tree, again.tree), "the saved profile reads back otherwise");
            again.tree->Release();
            reader->Release();
        }

        // A save that cannot be written leaves the old file and no temporary file.
        const std::vector<uint8_t> before = *fuzz::FileBytes(path);
        const size_t files = fuzz::FileCount();
        fuzz::FailWrites(true);
        fuzz::Require(!parser->Save(path.c_str(), listener.tree), "a failed save reported as done");
        fuzz::FailWrites(false);
        fuzz::Require(*fuzz::FileBytes(path) == before, "a failed save changed the old file");
        fuzz::Require(fuzz::FileCount() == files, "a failed save left a file behind");
        listener.tree->Release();
    }
    parser->Release();
    fuzz::EndInput();
    return 0;
}
