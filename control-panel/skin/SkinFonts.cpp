#include "SkinFonts.h"

#include "CriticalLock.h"

#include <map>
#include <memory>
#include <tuple>

namespace {

using FontKey = std::tuple<std::wstring, float, int>;

struct SkinFontTables {
    CCriticalLock lock;
    // A null family records a name GDI+ does not know, so it is not enumerated again.
    std::map<std::wstring, std::unique_ptr<Gdiplus::FontFamily>> families;
    std::map<FontKey, std::unique_ptr<Gdiplus::Font>> fonts;
};

// Never destroyed at exit: the fonts must go before GdiplusShutdown (ReleaseSkinFonts).
SkinFontTables& Tables() {
    static auto* const s_pTables = new SkinFontTables;
    return *s_pTables;
}

// Under the tables' lock.
const Gdiplus::FontFamily* FindFamily(SkinFontTables& tables, const std::wstring& name) {
    auto it = tables.families.find(name);
    if (it == tables.families.end()) {
        auto family = std::make_unique<Gdiplus::FontFamily>(name.c_str());
        if (family->GetLastStatus() != Gdiplus::Ok) {
            family.reset();
        }
        it = tables.families.emplace(name, std::move(family)).first;
    }
    return it->second.get();
}

} // namespace

const Gdiplus::FontFamily* SkinFontFamily(const std::wstring& family) {
    SkinFontTables& tables = Tables();
    CCriticalLockGuard guard(tables.lock);
    return FindFamily(tables, family);
}

const Gdiplus::Font* SkinFont(const std::wstring& family, double size, int style) {
    SkinFontTables& tables = Tables();
    const auto em = static_cast<Gdiplus::REAL>(size);
    CCriticalLockGuard guard(tables.lock);
    FontKey key(family, em, style);
    auto it = tables.fonts.find(key);
    if (it == tables.fonts.end()) {
        const Gdiplus::FontFamily* pFamily = FindFamily(tables, family);
        if (pFamily == nullptr) {
            pFamily = Gdiplus::FontFamily::GenericSansSerif();
        }
        it = tables.fonts.emplace(std::move(key), std::make_unique<Gdiplus::Font>(pFamily, em, style, Gdiplus::UnitPoint))
                 .first;
    }
    return it->second.get();
}

void ReleaseSkinFonts() {
    SkinFontTables& tables = Tables();
    CCriticalLockGuard guard(tables.lock);
    tables.fonts.clear();
    tables.families.clear();
}
