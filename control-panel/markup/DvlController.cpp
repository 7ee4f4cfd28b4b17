/*
 * Builds trees of skin controls from markup documents and undoes a build that fails. The
 * controller hands the file to the parser, which calls back into it for elements and attributes;
 * what is made on the way is recorded in the innermost entry of a stack of builds. Since Create
 * can be entered again while a document is being built, the stack also reveals loops and excessive
 * depth. A build that BeginBuild has started is closed by either EndBuild or AbandonBuild, which
 * pop it.
 */
#include "DvlController.h"

#include "AppServices.h"
#include "AppSetting.h"
#include "DvlContainers.h"
#include "DvlElementFactory.h"
#include "DvlMenu.h"
#include "DvlObject.h"
#include "DvlParser.h"
#include "TextFormat.h"
#include "XmlObject.h"

#include "skin/LayerWnd.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinDraw.h"
#include "skin/SkinObject.h"

#include <algorithm>
#include <cwctype>
#include <unordered_set>
#include <vector>

namespace {

// Overwritten by each report and not cleared by a later success, so it tells of the last failure,
// not of the last call.
std::wstring g_lastDvlFailure;

// The full path, lower case, as the key of a document in the chain being built.
std::wstring DocumentKey(const wchar_t* path) {
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD n = ::GetFullPathNameW(path, static_cast<DWORD>(std::size(full)), full, nullptr);
    // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small, so
    // both cases fall back to the path as given.
    std::wstring key = (n > 0 && n < std::size(full)) ? std::wstring(full, n) : std::wstring(path);
    // Different spellings must give one key, or a loop would go unnoticed: Skin/A.dvl and
    // skin\a.dvl become equal.
    std::replace(key.begin(), key.end(), L'/', L'\\');
    for (wchar_t& c : key) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return key;
}

class CDvlController : public IDvlController, public IDvlParserListener {
public:
    explicit CDvlController(DvlElementCreator pCreator) : m_pCreator(pCreator ? pCreator : &CreateDvlElement) {}
    ~CDvlController() override {
        if (m_pParser != nullptr) {
            m_pParser->Release();
        }
    }

    void Init();

    IxSkinObject* Create(const wchar_t* path, IDvlObject* pParent, const RECT* placement) override;
    int Load(const wchar_t* path, IxSkinObject* pObject, const RECT* placement) override;
    void Release() override { delete this; }

    IDvlObject* CreateElement(const std::wstring& name, IDvlObject* pParent) override;
    int SetAttribute(IDvlObject* pElement, const wchar_t* name, const wchar_t* value) override {
        return pElement != nullptr ? pElement->SetAttribute(name, value) : 0;
    }
    int EndElement(IDvlObject* pElement) override { return pElement != nullptr ? pElement->EndElement() : 0; }
    void EndChildren(IDvlObject* pElement) override {
        if (pElement != nullptr) {
            pElement->EndChildren();
        }
    }
    IXmlObject* CreateXmlObject(const std::wstring&) override { return new CXmlObject; }

private:
    // One document being built: what it made, so that a failed build can be undone.
    struct Build {
        std::wstring key;
        std::vector<IDvlObject*> elements;
        // Kept apart from the elements because releasing an element leaves its control alive.
        std::vector<CLayerWnd*> controls;
    };

    // Refuses a document already in the chain or nested too deep; otherwise starts its build.
    bool BeginBuild(const wchar_t* path);
    // A finished build hands its controls to the enclosing one, whose failure removes them too.
    void EndBuild();
    // Releases the build's top elements (their subtrees follow), then destroys its controls.
    void AbandonBuild(const wchar_t* path, CxSkinControlsException* pException);

    IDvlParser* m_pParser = nullptr;
    DvlElementCreator m_pCreator;
    // Used as a stack: the last entry is the innermost document being built.
    std::vector<Build> m_builds;
};

void CDvlController::Init() {
    m_pParser = CreateDvlParser(this);
    if (m_pParser == nullptr) {
        return;
    }
    IAppServices* pApp = GetAppServices();
    m_pParser->SetBaseFolder(pApp != nullptr ? pApp->GetSkinFolder() : std::wstring());
    const std::wstring dictionary = MakeSkinPath(L"DesignDictResource.dvl");
    if (m_pParser->LoadResourceDictionary(dictionary.c_str()) == 0) {
        ReportDvlFailure(FormatString(L"Skin: base resource dictionary \"%s\" not loaded; no document can be shown",
                                      dictionary.c_str()));
        // Dropping the parser makes the failure lasting: Create and Load test this pointer first
        // and return null or 0.
        m_pParser->Release();
        m_pParser = nullptr;
    }
}

bool CDvlController::BeginBuild(const wchar_t* path) {
    const std::wstring key = DocumentKey(path);
    // Checked before pushing, so at most kMaxDvlNesting builds are open at once.
    if (static_cast<int>(m_builds.size()) >= kMaxDvlNesting) {
        ReportDvlFailure(FormatString(L"Skin document \"%s\" refused: documents nested deeper than %d", path,
                                      kMaxDvlNesting));
        return false;
    }
    // Only open builds are compared: A embedding B embedding A is refused, while A embedding B
    // twice in a row is accepted, as the first B has been popped by then.
    for (const Build& build : m_builds) {
        if (build.key == key) {
            ReportDvlFailure(FormatString(L"Skin document \"%s\" refused: it embeds itself", path));
            return false;
        }
    }
    m_builds.push_back(Build{key, {}, {}});
    return true;
}

void CDvlController::EndBuild() {
    Build done = std::move(m_builds.back());
    m_builds.pop_back();
    if (!m_builds.empty()) {
        std::vector<CLayerWnd*>& outer = m_builds.back().controls;
        // Elements are not passed on: Create releases an embedded root, or the elements hang under
        // the caller's own and go with it. The controls outlive them and still need an owner if
        // the outer build fails.
        outer.insert(outer.end(), done.controls.begin(), done.controls.end());
    }
}

void CDvlController::AbandonBuild(const wchar_t* path, CxSkinControlsException* pException) {
    // The text is copied first, since Delete frees the exception it comes from.
    const std::wstring reason = pException != nullptr ? pException->GetMessage() : std::wstring();
    if (pException != nullptr) {
        pException->Delete();
    }
    Build failed = std::move(m_builds.back());
    m_builds.pop_back();

    const std::unordered_set<IDvlObject*> made(failed.elements.begin(), failed.elements.end());
    std::vector<IDvlObject*> tops;
    for (IDvlObject* pElement : failed.elements) {
        // An element whose parent was also made in this build goes with that parent, so releasing
        // it here would release it twice. With canvas C under the wrapper and button B under C,
        // only C is a top: the wrapper is not in the list, but C is.
        if (made.count(pElement->GetParent()) == 0) {
            tops.push_back(pElement);
        }
    }
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        (*it)->Release();
    }
    // Parents come before their children: deleting one takes its subtree, whose members are
    // then no longer live.
    for (CLayerWnd* pLayer : failed.controls) {
        if (CLayerWnd::IsLiveLayer(pLayer)) {
            pLayer->DestroyChildren();
            delete pLayer;
        }
    }
    ReportDvlFailure(FormatString(L"Skin document \"%s\" not built: %s", path, reason.c_str()));
}

IDvlObject* CDvlController::CreateElement(const std::wstring& name, IDvlObject* pParent) {
    // Content written inside an Embed element is not built: it has no place of its own.
    if (pParent != nullptr && pParent->GetTypeName() == L"Embed") {
        return nullptr;
    }
    IDvlObject* pElement = m_pCreator(name, pParent);
    if (pElement != nullptr && !m_builds.empty()) {
        Build& build = m_builds.back();
        build.elements.push_back(pElement);
        // A control that is not a layer is not recorded, so AbandonBuild does not destroy it.
        if (auto* pLayer = dynamic_cast<CLayerWnd*>(pElement->GetControl())) {
            build.controls.push_back(pLayer);
        }
    }
    return pElement;
}

IxSkinObject* CDvlController::Create(const wchar_t* path, IDvlObject* pParent, const RECT* placement) {
    if (m_pParser == nullptr || pParent == nullptr || path == nullptr) {
        return nullptr;
    }
    CSkinImageCheckScope imageChecks;
    if (!BeginBuild(path)) {
        return nullptr;
    }
    IDvlObject* pRoot = nullptr;
    try {
        pRoot = m_pParser->CreateFromFile(path, pParent, placement);
    } catch (CxSkinControlsException* pException) {
        AbandonBuild(path, pException);
        return nullptr;
    }
    // Runs even for a null root, since the build was pushed and must be popped.
    EndBuild();
    if (pRoot == nullptr) {
        return nullptr;
    }
    // Read before the root is released; the control survives its element and is what the caller
    // gets.
    IxSkinObject* pControl = pRoot->GetControl();
    // Without a placement the document went into the caller's own element, which stays theirs.
    if (pRoot != pParent) {
        pRoot->Release();
    }
    return pControl;
}

int CDvlController::Load(const wchar_t* path, IxSkinObject* pObject, const RECT* placement) {
    if (m_pParser == nullptr || pObject == nullptr || path == nullptr) {
        return 0;
    }
    // The target's own type picks the wrapper, which then stands as parent for the document's
    // contents.
    const std::wstring type = pObject->GetTypeName();
    IDvlObject* pWrapper = nullptr;
    if (type == L"Dialog") {
        pWrapper = CreateDvlWindowFor(pObject);
    } else if (type == L"SkinMenu") {
        pWrapper = CreateDvlMenuFor(pObject);
    } else {
        pWrapper = CreateDvlCanvasFor(pObject);
    }
    if (pWrapper == nullptr) {
        return 0;
    }
    CSkinImageCheckScope imageChecks;
    if (!BeginBuild(path)) {
        // The wrapper serves this call alone, so each exit from here on releases it; the object it
        // wraps stays with the caller.
        pWrapper->Release();
        return 0;
    }
    IDvlObject* pResult = nullptr;
    try {
        pResult = m_pParser->CreateFromFile(path, pWrapper, placement);
    } catch (CxSkinControlsException* pException) {
        AbandonBuild(path, pException);
        // The wrapper was not made through CreateElement, so AbandonBuild does not release it. It
        // goes after the elements that have it as parent.
        pWrapper->Release();
        return 0;
    }
    EndBuild();
    // Success means that the parser filled the wrapper itself. A different root, or null, counts
    // as failure, and such a root is released before the wrapper.
    if (pResult == pWrapper) {
        pWrapper->Release();
        return 1;
    }
    if (pResult != nullptr) {
        pResult->Release();
    }
    pWrapper->Release();
    return 0;
}

} // namespace

// A controller is returned even when Init fails; its Create and Load then give null and 0. It is
// freed through Release.
IDvlController* CreateDvlController(DvlElementCreator pCreator) {
    auto* pController = new CDvlController(pCreator);
    pController->Init();
    return pController;
}

void ReportDvlFailure(const std::wstring& message) {
    g_lastDvlFailure = message;
    ::OutputDebugStringW((message + L"\n").c_str());
}

const std::wstring& GetLastDvlFailure() { return g_lastDvlFailure; }
