#include "markup/XmlReader.h"

#include <windows.h>

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <limits>

#if defined(__SANITIZE_ADDRESS__)
#define XML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XML_ASAN 1
#endif
#endif
#ifdef XML_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr DWORD kMaxFileSize = 0x400000;  // 4 MiB; one byte more is refused
constexpr uint32_t kFirstCapacity = 500;

inline bool IsSpace(wchar_t c) { return static_cast<unsigned>(c) - 1u < 32u; }

struct AsciiNameTable {
    bool chars[128];
    constexpr AsciiNameTable() : chars() {
        for (int c = 0; c < 128; ++c) {
            chars[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == ':' || c == '.';
        }
    }
};
constexpr AsciiNameTable kAsciiName;

inline bool IsNameChar(wchar_t c) {
    if (c < 128) {
        return kAsciiName.chars[c];
    }
    return iswalnum(c) != 0;
}

// Wide characters readable behind the terminator, so that block scans never leave the buffer.
constexpr size_t kScanSlack = 8;

// Block scans take 16 bytes at a time: eight characters, or four where wchar_t has 4 bytes (the
// native fuzzing build). The text has kScanSlack characters behind its terminator, and every scan
// here stops at the terminator, so a block read at or before it stays in the buffer.
constexpr bool kShortChars = sizeof(wchar_t) == 2;
constexpr int kBlockChars = 16 / sizeof(wchar_t);

inline __m128i Load(const wchar_t* c) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)); }
inline __m128i Lanes(int v) { return kShortChars ? _mm_set1_epi16(static_cast<short>(v)) : _mm_set1_epi32(v); }
inline __m128i Equal(__m128i x, __m128i y) { return kShortChars ? _mm_cmpeq_epi16(x, y) : _mm_cmpeq_epi32(x, y); }
// The first character whose lane is set in `lanes`, or null.
inline wchar_t* FirstSet(wchar_t* c, __m128i lanes) {
    const int mask = _mm_movemask_epi8(lanes);
    return mask ? c + static_cast<unsigned>(__builtin_ctz(mask)) / sizeof(wchar_t) : nullptr;
}

// First `a`, `b` or NUL at or behind `c`.
inline wchar_t* FindFirst(wchar_t* c, wchar_t a, wchar_t b) {
    const __m128i as = Lanes(a);
    const __m128i bs = Lanes(b);
    const __m128i zero = _mm_setzero_si128();
    for (;; c += kBlockChars) {
        const __m128i block = Load(c);
        if (wchar_t* hit = FirstSet(c, _mm_or_si128(_mm_or_si128(Equal(block, as), Equal(block, bs)), Equal(block, zero)))) {
            return hit;
        }
    }
}

// First `stop`, "&" or NUL at or behind `c`.
inline wchar_t* FindStop(wchar_t* c, wchar_t stop) { return FindFirst(c, stop, L'&'); }

// First character at or behind `c` that is not a blank. Blanks and names are passed one character
// at a time: a block scan would put its result on the path of every later read, where the branch
// of a short run is predicted.
inline wchar_t* SkipSpace(wchar_t* c) {
    while (IsSpace(*c)) {
        ++c;
    }
    return c;
}

// Length of the common start of `a` and `b`, at most `length`; `a` has `length` characters
// before any NUL, so every block read starts at or before a terminator.
inline size_t SameStart(const wchar_t* a, wchar_t* b, size_t length) {
    size_t same = 0;
    while (same < length) {
        if (wchar_t* differ = FirstSet(b + same, _mm_xor_si128(Equal(Load(a + same), Load(b + same)), Lanes(-1)))) {
            return std::min(length, size_t(differ - b));
        }
        same += kBlockChars;
    }
    return length;
}

void CopyBounded(wchar_t* dest, size_t size, const wchar_t* source) {
    size_t n = 0;
    if (source) {
        while (n + 1 < size && source[n]) {
            dest[n] = source[n];
            ++n;
        }
    }
    dest[n] = 0;
}

// One released block of a kind, kept for the next document: the heap hands the free tail of its
// committed memory back to the system, and each page of a new large block faults on its first
// write, which costs more than reading and parsing it.
class SpareBlock {
public:
    static constexpr size_t kMaxKept = size_t(1) << 20;

    // A block of at least `bytes` bytes, the kept one when it is large enough; `bytes` becomes the
    // block's size.
    void* Take(size_t& bytes) {
        void* block = m_block.exchange(nullptr, std::memory_order_acquire);
        if (block) {
            const size_t kept = *static_cast<const size_t*>(block);
            if (kept >= bytes) {
                bytes = kept;
                return block;
            }
            std::free(block);
        }
        return std::malloc(bytes);
    }

    // Keeps the block (of `bytes` bytes) in place of the one kept before.
    void Give(void* block, size_t bytes) {
        if (!block) {
            return;
        }
        Unpoison(block, bytes);
        if (bytes > kMaxKept) {
            std::free(block);
            return;
        }
        *static_cast<size_t*>(block) = bytes;
        std::free(m_block.exchange(block, std::memory_order_acq_rel));
    }

    // To the address sanitizer, the bytes of a block behind those in use are as if outside it.
    static void Poison([[maybe_unused]] void* block, [[maybe_unused]] size_t used, [[maybe_unused]] size_t bytes) {
#ifdef XML_ASAN
        __asan_poison_memory_region(static_cast<char*>(block) + used, bytes - used);
#endif
    }
    static void Unpoison([[maybe_unused]] void* block, [[maybe_unused]] size_t bytes) {
#ifdef XML_ASAN
        __asan_unpoison_memory_region(block, bytes);
#endif
    }

private:
    std::atomic<void*> m_block{nullptr};
};

SpareBlock g_spareText;
SpareBlock g_spareNodes;

struct FileHandle {
    HANDLE h;
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Stores eight 16-bit units as characters at `dst`.
inline void StoreUnits(__m128i units, wchar_t* dst) {
    if constexpr (sizeof(wchar_t) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), units);
    } else {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(units, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(units, zero));
    }
}

// Stores the 16 bytes of `block` as characters at `dst`.
inline void StoreBytes(__m128i block, wchar_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    StoreUnits(_mm_unpacklo_epi8(block, zero), dst);
    StoreUnits(_mm_unpackhi_epi8(block, zero), dst + 8);
}

// For each set of eight 16-bit lanes, the byte shuffle that moves the chosen lanes to the front, in
// order, and how many they are.
struct LaneGather {
    struct Entry {
        alignas(16) unsigned char shuffle[16] = {};
        int count = 0;
    };
    Entry entries[256];
    constexpr LaneGather() : entries() {
        for (int lanes = 0; lanes < 256; ++lanes) {
            Entry& e = entries[lanes];
            for (int lane = 0; lane < 8; ++lane) {
                if (lanes >> lane & 1) {
                    e.shuffle[2 * e.count] = static_cast<unsigned char>(2 * lane);
                    e.shuffle[2 * e.count + 1] = static_cast<unsigned char>(2 * lane + 1);
                    ++e.count;
                }
            }
            for (int out = e.count; out < 8; ++out) {
                e.shuffle[2 * out] = e.shuffle[2 * out + 1] = 0x80;
            }
        }
    }
};
constexpr LaneGather kLaneGather;

// Decodes 16 bytes at a time while `i + 16 <= n`: an ASCII block whole, any other up to its first
// character that is not of one to three well-formed bytes, or up to the last character that ends
// in its first 15 bytes. Stops at a character it cannot take (four bytes, ill-formed) or where
// fewer than 16 bytes are left. Each byte position j gets the unit of the character that would
// end there (the payload bits of byte j, and of j - 1 and j - 2 where j and j - 1 are
// continuation bytes); the units of the positions where a character does end are gathered to
// the front.
__attribute__((target("ssse3"))) void DecodeBlocks(const unsigned char* s, size_t n, wchar_t* dst, size_t& at,
                                                   size_t& written) {
    size_t i = at;
    size_t k = written;
    const __m128i zero = _mm_setzero_si128();
    auto lanes = [](int v) { return _mm_set1_epi16(static_cast<short>(v)); };
    auto bytes = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
    // Lanes holding `low` up to `low + count - 1`, unsigned 16-bit.
    auto inRange = [&](__m128i x, int low, int count) {
        return _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(x, lanes(low)), lanes(0x8000)), lanes(0x8000 + count));
    };
    // The payload bits of a byte by its high nibble: ASCII, continuation, leads of two, three, four.
    const __m128i payloadBits = _mm_setr_epi8(0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F, 0x3F, 0x3F,
                                              0x1F, 0x1F, 0x0F, 0x07);
    while (i + 16 <= n) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int high = _mm_movemask_epi8(block);
        if (high == 0) {
            StoreBytes(block, dst + k);
            i += 16;
            k += 16;
            continue;
        }
        const __m128i contBytes = _mm_cmpeq_epi8(_mm_and_si128(block, bytes(0xC0)), bytes(0x80));
        const __m128i payload =
            _mm_and_si128(block, _mm_shuffle_epi8(payloadBits, _mm_and_si128(_mm_srli_epi16(block, 4), bytes(0x0F))));
        const __m128i payload1 = _mm_slli_si128(payload, 1);
        const __m128i payload2 = _mm_slli_si128(payload, 2);
        const __m128i contBoth = _mm_and_si128(contBytes, _mm_slli_si128(contBytes, 1));
        auto units = [&](auto widen) {
            return _mm_or_si128(
                _mm_or_si128(widen(payload, zero), _mm_and_si128(_mm_slli_epi16(widen(payload1, zero), 6), widen(contBytes, contBytes))),
                _mm_and_si128(_mm_slli_epi16(widen(payload2, zero), 12), widen(contBoth, contBoth)));
        };
        const __m128i low = units([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); });
        const __m128i high8 = units([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });

        // Bit j: byte j is a continuation byte, a lead of two (C2..DF) or of three (E0..EF).
        const unsigned cont = _mm_movemask_epi8(contBytes);
        const __m128i fromC2 = _mm_sub_epi8(block, bytes(0xC2));
        const unsigned lead2 = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(fromC2, bytes(0x1D)), fromC2));
        const unsigned lead3 = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(block, bytes(0xF0)), bytes(0xE0)));
        // A character ends at j when byte j + 1 starts one; byte 16 is not known here.
        const unsigned ends = ~(cont >> 1) & 0x7FFF;
        unsigned good = (~cont & ~static_cast<unsigned>(high)) | (cont & ~(cont << 1) & (lead2 << 1));
        if (lead3 != 0) {
            // Three bytes make neither an overlong form nor a surrogate: 0800..D7FF, E000..FFFF.
            auto bad = [&](__m128i u) { return _mm_or_si128(inRange(u, 0, 0x800), inRange(u, 0xD800, 0x800)); };
            const unsigned threeOk = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(bad(low), bad(high8))));
            good |= cont & (cont << 1) & ~(cont << 2) & (lead3 << 2) & threeOk;
        }
        const unsigned bad = ends & ~good;
        const unsigned keep = ends & (bad ? (bad & -bad) - 1 : ~0u);
        if (keep == 0) {
            break;
        }
        const LaneGather::Entry& lo = kLaneGather.entries[keep & 0xFF];
        const LaneGather::Entry& hi = kLaneGather.entries[keep >> 8];
        StoreUnits(_mm_shuffle_epi8(low, _mm_load_si128(reinterpret_cast<const __m128i*>(lo.shuffle))), dst + k);
        k += lo.count;
        StoreUnits(_mm_shuffle_epi8(high8, _mm_load_si128(reinterpret_cast<const __m128i*>(hi.shuffle))), dst + k);
        k += hi.count;
        i += 32 - __builtin_clz(keep);
    }
    at = i;
    written = k;
}

const bool kHasSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

// UTF-8 to UTF-16 exactly as MultiByteToWideChar(CP_UTF8, 0) converts it: well-formed sequences are
// decoded here, each ill-formed stretch (up to the next ASCII byte, where every decoder is in step
// again) is handed to the system. `src` may lie in the same buffer behind `dst` when it starts at
// least `n` bytes after `dst`: no unit is written over a byte not yet read (block stores write at
// most 16 units at `k` while `i + 16 <= n`, and `k <= i`).
bool DecodeUtf8InPlace(const char* src, size_t n, wchar_t* dst, size_t& length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    size_t i = 0;
    size_t k = 0;
    while (i < n) {
        if (kHasSsse3) {
            DecodeBlocks(s, n, dst, i, k);
        } else {
            // ASCII, 16 bytes at a time; the units stored for the bytes from the first other one
            // on are written again below.
            while (i + 16 <= n) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                StoreBytes(block, dst + k);
                const int high = _mm_movemask_epi8(block);
                if (high != 0) {
                    i += __builtin_ctz(high);
                    k += __builtin_ctz(high);
                    break;
                }
                i += 16;
                k += 16;
            }
        }
        // Text beyond ASCII: two- and three-byte sequences one at a time up to the next ASCII byte;
        // anything else goes to the careful path below.
        while (i + 3 < n) {
            const unsigned b0 = s[i];
            const unsigned b1 = s[i + 1];
            if (b0 < 0x80) {
                break;
            }
            if (b0 - 0xC2 < 0x1E && IsContinuation(static_cast<unsigned char>(b1))) {
                dst[k++] = static_cast<wchar_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
                i += 2;
                continue;
            }
            const unsigned b2 = s[i + 2];
            // E0 takes A0..BF behind it, ED 80..9F (no surrogates), the others 80..BF.
            const unsigned lowest = b0 == 0xE0 ? 0xA0 : 0x80;
            const unsigned highest = b0 == 0xED ? 0x9F : 0xBF;
            if ((b0 & 0xF0) == 0xE0 && b1 - lowest <= highest - lowest && IsContinuation(static_cast<unsigned char>(b2))) {
                dst[k++] = static_cast<wchar_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
                i += 3;
                continue;
            }
            break;
        }
        if (i >= n) {
            break;
        }
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            dst[k++] = b0;
            ++i;
            continue;
        }
        if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n && IsContinuation(s[i + 1])) {
            dst[k++] = static_cast<wchar_t>(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < n && IsContinuation(s[i + 1]) && IsContinuation(s[i + 2]) &&
            !(b0 == 0xE0 && s[i + 1] < 0xA0) && !(b0 == 0xED && s[i + 1] >= 0xA0)) {
            dst[k++] = static_cast<wchar_t>(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
            continue;
        }
        if (b0 >= 0xF0 && b0 <= 0xF4 && i + 3 < n && IsContinuation(s[i + 1]) && IsContinuation(s[i + 2]) &&
            IsContinuation(s[i + 3]) && !(b0 == 0xF0 && s[i + 1] < 0x90) && !(b0 == 0xF4 && s[i + 1] >= 0x90)) {
            const uint32_t code = ((b0 & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                                  (s[i + 3] & 0x3Fu);
            dst[k++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            dst[k++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            i += 4;
            continue;
        }
        size_t end = i + 1;
        while (end < n && s[end] >= 0x80) {
            ++end;
        }
        const int count = static_cast<int>(end - i);
        wchar_t* converted = static_cast<wchar_t*>(std::malloc(size_t(count) * sizeof(wchar_t)));
        if (!converted) {
            return false;
        }
        const int units = MultiByteToWideChar(CP_UTF8, 0, src + i, count, converted, count);
        std::copy_n(converted, units > 0 ? units : 0, dst + k);
        std::free(converted);
        k += units > 0 ? units : 0;
        i = end;
    }
    length = k;
    return true;
}

}  // namespace

// Parses the document's wide buffer in place into its node table.
class XmlParser {
public:
    explicit XmlParser(XmlDocument& document) : m_doc(document), m_pText(document.m_pText) {}

    bool ReserveDocumentNode() {
        uint32_t index = 0;
        if (!NewNode(index)) {
            return false;
        }
        m_doc.m_pNodes[index] = XmlNodeRecord{};
        return true;
    }

    bool Parse() {
        wchar_t* c = m_pText;
        return ParseLevel(c, 0, 1);
    }

private:
    XmlNodeRecord& Node(uint32_t index) { return m_doc.m_pNodes[index]; }
    uint32_t Offset(const wchar_t* p) const { return static_cast<uint32_t>(p - m_pText); }

    bool Fail(const wchar_t* message, const wchar_t* context) {
        CopyBounded(m_doc.m_szErrorMessage, std::size(m_doc.m_szErrorMessage), message);
        CopyBounded(m_doc.m_szErrorContext, std::size(m_doc.m_szErrorContext), context);
        return false;
    }

    bool NewNode(uint32_t& index) {
        if (m_doc.m_nNodeCapacity == 0) {
            size_t bytes = kFirstCapacity * sizeof(XmlNodeRecord);
            m_doc.m_pNodes = static_cast<XmlNodeRecord*>(g_spareNodes.Take(bytes));
            if (!m_doc.m_pNodes) {
                return Fail(L"Out of memory", nullptr);
            }
            m_doc.m_nNodeCapacity = static_cast<uint32_t>(bytes / sizeof(XmlNodeRecord));
        }
        if (m_doc.m_nNodeCount == m_doc.m_nNodeCapacity) {
            const uint64_t capacity = uint64_t(m_doc.m_nNodeCapacity) + m_doc.m_nNodeCapacity / 2 + kFirstCapacity;
            if (capacity > std::numeric_limits<uint32_t>::max() / sizeof(XmlNodeRecord)) {
                return Fail(L"Out of memory", nullptr);
            }
            void* grown = std::realloc(m_doc.m_pNodes, size_t(capacity) * sizeof(XmlNodeRecord));
            if (!grown) {
                return Fail(L"Out of memory", nullptr);
            }
            m_doc.m_pNodes = static_cast<XmlNodeRecord*>(grown);
            m_doc.m_nNodeCapacity = static_cast<uint32_t>(capacity);
        }
        index = m_doc.m_nNodeCount++;
        return true;
    }

    // Decodes the five entities in place up to `stop` or the end; answers the end of the output.
    static wchar_t* DecodeText(wchar_t*& cursor, wchar_t stop) {
        wchar_t* c = FindStop(cursor, stop);
        cursor = c;
        return *c == L'&' ? DecodeEntities(cursor, stop) : c;
    }

    // DecodeText from the first "&", which `cursor` is on.
    static __attribute__((noinline)) wchar_t* DecodeEntities(wchar_t*& cursor, wchar_t stop) {
        wchar_t* c = cursor;
        wchar_t* out = c;
        while (*c == L'&') {
            if (c[1] == L'a' && c[2] == L'm' && c[3] == L'p' && c[4] == L';') {
                *out++ = L'&';
                c += 5;
            } else if (c[1] == L'l' && c[2] == L't' && c[3] == L';') {
                *out++ = L'<';
                c += 4;
            } else if (c[1] == L'g' && c[2] == L't' && c[3] == L';') {
                *out++ = L'>';
                c += 4;
            } else if (c[1] == L'q' && c[2] == L'u' && c[3] == L'o' && c[4] == L't' && c[5] == L';') {
                *out++ = L'"';
                c += 6;
            } else if (c[1] == L'a' && c[2] == L'p' && c[3] == L'o' && c[4] == L's' && c[5] == L';') {
                *out++ = L'\'';
                c += 6;
            } else {
                *out++ = *c++;
            }
            wchar_t* next = FindStop(c, stop);
            if (out != c) {
                std::memmove(out, c, size_t(next - c) * sizeof(wchar_t));
            }
            out += next - c;
            c = next;
        }
        for (wchar_t* p = out; p < c; ++p) {
            *p = L' ';
        }
        cursor = c;
        return out;
    }

    bool ParseAttributes(wchar_t*& cursor) {
        wchar_t* c = cursor;
        if (*c == L'>') {
            return true;
        }
        if (*c != L'/') {
            *c++ = 0;
        }
        c = SkipSpace(c);
        for (;;) {
            if (*c == 0 || *c == L'>' || *c == L'/') {
                break;
            }
            wchar_t* nameEnd = c;
            while (IsNameChar(*nameEnd)) {
                ++nameEnd;
            }
            c = SkipSpace(nameEnd);
            if (*c != L'=') {
                return Fail(L"Error while parsing attributes", c);
            }
            *c = L' ';
            *nameEnd = 0;
            c = SkipSpace(c + 1);
            if (*c != L'"') {
                return Fail(L"Expected attribute value", *c ? c + 1 : c);
            }
            ++c;
            wchar_t* out = DecodeText(c, L'"');
            if (*c == 0) {
                return Fail(L"Error while parsing attribute string", nullptr);
            }
            *out = 0;
            *c = 0;
            c = SkipSpace(c + 1);
            if (*c == 0) {
                break;
            }
        }
        cursor = c;
        return true;
    }

    // One content level inside the node `parent` (0 = the document); elements made here are at `depth`.
    bool ParseLevel(wchar_t*& cursor, uint32_t parent, int depth) {
        wchar_t* c = cursor;
        uint32_t previous = 0;
        for (;;) {
            c = SkipSpace(c);
            if (*c == 0) {
                cursor = c;
                return parent < 2 ? true : Fail(L"Expected start tag", c);
            }
            if (*c != L'<') {
                return Fail(L"Expected start tag", c);
            }
            if (c[1] == L'/') {
                cursor = c;
                return true;
            }
            *c++ = 0;
            c = SkipSpace(c);
            if (*c == L'!' || *c == L'?') {
                const wchar_t mark = *c == L'!' ? L'-' : L'?';
                for (c = FindFirst(c, mark, mark); *c && c[1] != L'>'; c = FindFirst(c + 1, mark, mark)) {
                }
                if (*c) {
                    c += 2;
                }
                continue;
            }

            if (depth > kMaxXmlDepth) {
                return Fail(L"Element nesting too deep", c);
            }
            uint32_t node = 0;
            if (!NewNode(node)) {
                return false;
            }
            Node(node) = XmlNodeRecord{Offset(c), 0, 0, parent, 0};
            if (previous != 0) {
                Node(previous).nextSibling = node;
            } else if (parent != 0) {
                Node(parent).firstChild = node;
            }

            wchar_t* const name = c;
            while (IsNameChar(*c)) {
                ++c;
            }
            if (*c == 0) {
                return Fail(L"Error parsing element name", nullptr);
            }
            // A name ends at a blank, "/" or ">": no name, or one running into another character,
            // is refused (the character would be taken for a blank and lost).
            if (c == name || !(IsSpace(*c) || *c == L'/' || *c == L'>')) {
                return Fail(L"Error parsing element name", c);
            }
            wchar_t* const nameEnd = c;
            if (!ParseAttributes(c)) {
                return false;
            }
            c = SkipSpace(c);

            if (c[0] == L'/' && c[1] == L'>') {
                Node(node).text = Offset(c);
                *c = 0;
                c += 2;
            } else {
                if (*c != L'>') {
                    return Fail(L"Expected start-tag closing", c);
                }
                ++c;
                Node(node).text = Offset(c);
                wchar_t* textEnd = DecodeText(c, L'<');
                bool closing = true;
                if (*c == 0) {
                    if (parent >= 2) {
                        return Fail(L"Expected end-tag start", nullptr);
                    }
                    closing = false;
                } else if (c[1] != L'/') {
                    if (!ParseLevel(c, node, depth + 1)) {
                        return false;
                    }
                    closing = c[0] == L'<' && c[1] == L'/';
                }
                *textEnd = 0;
                if (closing) {
                    *c = 0;
                    c = SkipSpace(c + 2);
                    // The name is not terminated yet: compare over its remembered length.
                    const size_t length = static_cast<size_t>(nameEnd - name);
                    if (SameStart(name, c, length) != length) {
                        return Fail(L"Unmatched closing tag", c);
                    }
                    c = SkipSpace(c + length);
                    if (*c != L'>') {
                        return Fail(L"Unmatched closing tag", *c ? c + 1 : c);
                    }
                    ++c;
                }
            }
            *nameEnd = 0;
            previous = node;
        }
    }

    XmlDocument& m_doc;
    wchar_t* const m_pText;
};

XmlDocument::XmlDocument()
    : m_pText(nullptr), m_nTextUnits(0), m_pNodes(nullptr), m_nNodeCount(0), m_nNodeCapacity(0), m_szErrorMessage(),
      m_szErrorContext() {}

XmlDocument::~XmlDocument() { Clear(); }

void XmlDocument::Clear() {
    g_spareText.Give(m_pText, m_nTextUnits * sizeof(wchar_t));
    g_spareNodes.Give(m_pNodes, size_t(m_nNodeCapacity) * sizeof(XmlNodeRecord));
    m_pText = nullptr;
    m_nTextUnits = 0;
    m_pNodes = nullptr;
    m_nNodeCount = 0;
    m_nNodeCapacity = 0;
}

bool XmlDocument::ReadXmlFile(const wchar_t* path) {
    Clear();
    auto fail = [this](const wchar_t* message) {
        Clear();
        CopyBounded(m_szErrorMessage, std::size(m_szErrorMessage), message);
        m_szErrorContext[0] = 0;
        return false;
    };

    // One buffer: the file's bytes are read into its upper end and converted downwards in place.
    DWORD size = 0;
    const char* bytes = nullptr;
    {
        FileHandle file{path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                             : INVALID_HANDLE_VALUE};
        if (file.h == INVALID_HANDLE_VALUE) {
            return fail(L"Error opening file");
        }
        LARGE_INTEGER fileSize;
        if (!GetFileSizeEx(file.h, &fileSize)) {
            return fail(L"Could not read file");
        }
        if (fileSize.QuadPart == 0) {
            return fail(L"File is empty");
        }
        if (fileSize.QuadPart > kMaxFileSize) {
            return fail(L"File too large");
        }
        size = static_cast<DWORD>(fileSize.QuadPart);
        const size_t units = size_t(size) + 1 + kScanSlack;
        size_t blockSize = units * sizeof(wchar_t);
        m_pText = static_cast<wchar_t*>(g_spareText.Take(blockSize));
        m_nTextUnits = blockSize / sizeof(wchar_t);
        if (!m_pText) {
            return fail(L"Could not read file");
        }
        SpareBlock::Poison(m_pText, units * sizeof(wchar_t), blockSize);
        char* target = reinterpret_cast<char*>(m_pText) + units * sizeof(wchar_t) - size;
        DWORD read = 0;
        if (!ReadFile(file.h, target, size, &read, nullptr) || read < size) {
            return fail(L"Could not read file");
        }
        bytes = target;
    }

    if (size > 2 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
        static_cast<unsigned char>(bytes[2]) == 0xBF) {
        bytes += 3;
        size -= 3;
    }
    size_t length = 0;
    if (!DecodeUtf8InPlace(bytes, size, m_pText, length)) {
        return fail(L"Out of memory");
    }
    std::fill_n(m_pText + length, 1 + kScanSlack, L'\0');

    XmlParser parser(*this);
    m_szErrorMessage[0] = 0;
    m_szErrorContext[0] = 0;
    if (!parser.ReserveDocumentNode() || !parser.Parse()) {
        Clear();
        return false;
    }
    return true;
}

XmlNodeHandle XmlDocument::GetRoot() const {
    return m_nNodeCount > 1 ? XmlNodeHandle(this, 1) : XmlNodeHandle();
}

XmlNodeHandle::XmlNodeHandle() : m_nIndex(0), m_nAttributeCount(0), m_aAttributes(), m_pDocument(nullptr) {}

XmlNodeHandle::XmlNodeHandle(const XmlDocument* document, uint32_t index)
    : m_nIndex(index), m_nAttributeCount(0), m_pDocument(document) {}

const wchar_t* XmlNodeHandle::GetName() const {
    return m_pDocument ? m_pDocument->GetBuffer() + m_pDocument->GetNode(m_nIndex).name : nullptr;
}

const wchar_t* XmlNodeHandle::GetText() const {
    return m_pDocument ? m_pDocument->GetBuffer() + m_pDocument->GetNode(m_nIndex).text : nullptr;
}

XmlNodeHandle XmlNodeHandle::GetFirstChild() const {
    uint32_t child = m_pDocument ? m_pDocument->GetNode(m_nIndex).firstChild : 0;
    return child ? XmlNodeHandle(m_pDocument, child) : XmlNodeHandle();
}

XmlNodeHandle XmlNodeHandle::GetNextSibling() const {
    uint32_t next = m_pDocument ? m_pDocument->GetNode(m_nIndex).nextSibling : 0;
    return next ? XmlNodeHandle(m_pDocument, next) : XmlNodeHandle();
}

bool XmlNodeHandle::HasChildren() const { return m_pDocument && m_pDocument->GetNode(m_nIndex).firstChild != 0; }

bool XmlNodeHandle::HasNextSibling() const {
    return m_pDocument && m_pDocument->GetNode(m_nIndex).nextSibling != 0;
}

// Rescans the start tag between the name and the text: each name is followed by its NUL, blanks
// (the "=" was blanked) and the opening quote of its value.
void XmlNodeHandle::BuildAttributeTable() const {
    const wchar_t* text = m_pDocument->GetBuffer();
    const XmlNodeRecord& node = m_pDocument->GetNode(m_nIndex);
    const wchar_t* p = text + node.name;
    p += std::wcslen(p) + 1;
    const wchar_t* const end = text + node.text;
    int count = 0;
    while (p < end && count < kMaxAttributes) {
        while (p < end && IsSpace(*p)) {
            ++p;
        }
        const wchar_t* name = p;
        while (p < end && *p) {
            ++p;
        }
        if (p >= end) {
            break;
        }
        ++p;
        while (p < end && IsSpace(*p)) {
            ++p;
        }
        if (p < end && *p == L'"') {
            const wchar_t* value = p + 1;
            m_aAttributes[count][0] = static_cast<uint32_t>(name - text);
            m_aAttributes[count][1] = static_cast<uint32_t>(value - text);
            ++count;
            p = value;
            while (p < end && *p) {
                ++p;
            }
            ++p;
        }
    }
    m_nAttributeCount = count;
}

int XmlNodeHandle::GetAttributeCount() const {
    if (!m_pDocument) {
        return 0;
    }
    if (m_nAttributeCount == 0) {
        BuildAttributeTable();
    }
    return m_nAttributeCount;
}

bool XmlNodeHandle::HasAttributes() const { return GetAttributeCount() > 0; }

const wchar_t* XmlNodeHandle::GetAttributeName(int index) const {
    if (!m_pDocument) {
        return nullptr;
    }
    if (index < 0 || index >= GetAttributeCount()) {
        return L"";
    }
    return m_pDocument->GetBuffer() + m_aAttributes[index][0];
}

const wchar_t* XmlNodeHandle::GetAttributeValue(int index) const {
    if (!m_pDocument) {
        return nullptr;
    }
    if (index < 0 || index >= GetAttributeCount()) {
        return L"";
    }
    return m_pDocument->GetBuffer() + m_aAttributes[index][1];
}

int XmlNodeHandle::FindAttribute(const wchar_t* name) const {
    if (!name) {
        return -1;
    }
    const int count = GetAttributeCount();
    const wchar_t* text = m_pDocument->GetBuffer();
    for (int i = 0; i < count; ++i) {
        if (std::wcscmp(text + m_aAttributes[i][0], name) == 0) {
            return i;
        }
    }
    return -1;
}

const wchar_t* XmlNodeHandle::GetAttribute(const wchar_t* name) const {
    if (!m_pDocument) {
        return nullptr;
    }
    int index = FindAttribute(name);
    return index < 0 ? L"" : m_pDocument->GetBuffer() + m_aAttributes[index][1];
}

bool XmlNodeHandle::HasAttribute(const wchar_t* name) const { return m_pDocument && FindAttribute(name) >= 0; }
