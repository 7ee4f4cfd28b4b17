// PNG files decoded without the system's codecs give the pixels GDI+ gives for the same file;
// broken PNG files are refused, and other images and refused PNG files still load through GDI+.
#include "gdiplus_session.h"
#include "png_chunks.h"
#include "skin/SkinPng.h"
#include "test_paths.h"

#include "../../markup/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Gdiplus;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

std::wstring KindsFolder() { return WindowsPath(SKIN_PNG_KINDS) + L"\\"; }

std::string Narrow(const std::wstring& text) { return WideToAnsiString(text); }

// What GDI+ decodes from the file, holding it no longer; null when it refuses the file.
std::unique_ptr<Bitmap> GdiplusDecode(const std::wstring& path) {
    std::unique_ptr<Bitmap> loaded(Bitmap::FromFile(path.c_str()));
    if (!loaded || loaded->GetLastStatus() != Ok) {
        return nullptr;
    }
    return std::unique_ptr<Bitmap>(loaded->Clone(0, 0, static_cast<INT>(loaded->GetWidth()),
                                                 static_cast<INT>(loaded->GetHeight()), loaded->GetPixelFormat()));
}

// The pixels as 32-bit ARGB words, row after row; empty when they cannot be read.
std::vector<uint32_t> Pixels(Bitmap* bitmap) {
    const UINT w = bitmap->GetWidth();
    const UINT h = bitmap->GetHeight();
    std::vector<uint32_t> pixels(size_t{w} * h);
    Rect all(0, 0, static_cast<INT>(w), static_cast<INT>(h));
    BitmapData locked{};
    if (bitmap->LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &locked) != Ok) {
        return {};
    }
    for (UINT y = 0; y < h; ++y) {
        std::memcpy(pixels.data() + size_t{y} * w, static_cast<const BYTE*>(locked.Scan0) + ptrdiff_t{y} * locked.Stride,
                    size_t{w} * 4);
    }
    bitmap->UnlockBits(&locked);
    return pixels;
}

// Empty when both have the same size and every pixel alike in all four channels; else the
// first pixel that differs and how many do.
std::string PixelDifference(Bitmap* expected, Bitmap* actual) {
    std::ostringstream out;
    if (expected->GetWidth() != actual->GetWidth() || expected->GetHeight() != actual->GetHeight()) {
        out << "size " << actual->GetWidth() << "x" << actual->GetHeight() << ", expected " << expected->GetWidth()
            << "x" << expected->GetHeight();
        return out.str();
    }
    const std::vector<uint32_t> e = Pixels(expected);
    const std::vector<uint32_t> a = Pixels(actual);
    if (e.empty() || a.empty()) {
        return "pixels not readable";
    }
    const auto first = std::mismatch(e.begin(), e.end(), a.begin());
    if (first.first == e.end()) {
        return {};
    }
    size_t differing = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        differing += e[i] != a[i];
    }
    const size_t at = static_cast<size_t>(first.first - e.begin());
    out << differing << " pixels differ; first at (" << at % expected->GetWidth() << ", " << at / expected->GetWidth()
        << "): 0x" << std::hex << std::uppercase << std::setfill('0') << std::setw(8) << *first.second
        << ", expected 0x" << std::setw(8) << *first.first;
    return out.str();
}

// The PNG files under the folder (ending in a backslash), its subfolders' too.
std::vector<std::wstring> PngFilesUnder(const std::wstring& folder) {
    std::vector<std::wstring> files;
    VisitTree(folder, [&](const std::wstring& relative, const WIN32_FIND_DATAW& data) {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && relative.size() > 4 &&
            _wcsicmp(relative.c_str() + relative.size() - 4, L".png") == 0) {
            files.push_back(folder + relative);
        }
    });
    return files;
}

// The file takes the decoder here and gives what GDI+ gives, through LoadSkinImage too.
void ExpectDecodedAsGdiplusDoes(const std::wstring& path) {
    std::unique_ptr<Bitmap> reference = GdiplusDecode(path);
    ASSERT_NE(reference, nullptr) << "GDI+ refuses the file";
    const PngPixels decoded = DecodePngFile(path);
    ASSERT_NE(decoded.bytes, nullptr) << "left to GDI+";
    Bitmap view(static_cast<INT>(decoded.width), static_cast<INT>(decoded.height), static_cast<INT>(4 * decoded.width),
                PixelFormat32bppARGB, decoded.bytes.get());
    EXPECT_EQ(PixelDifference(reference.get(), &view), "");
    std::unique_ptr<Bitmap> loaded(LoadSkinImage(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetPixelFormat(), PixelFormat32bppARGB);
    EXPECT_EQ(PixelDifference(reference.get(), loaded.get()), "");
}

TEST(SkinPng, EveryShippedImageDecodesToThePixelsOfGdiplus) {
    ASSERT_FALSE(InstallFolder().empty()) << "TAC_STAGE_DIR is not set";
    const std::vector<std::wstring> files = PngFilesUnder(InstallFolder() + L"Skin\\");
    ASSERT_FALSE(files.empty());
    for (const std::wstring& path : files) {
        SCOPED_TRACE(Narrow(path));
        ExpectDecodedAsGdiplusDoes(path);
    }
}

TEST(SkinPng, OtherKindsDecodeToThePixelsOfGdiplus) {
    for (const wchar_t* name : {L"palette_alpha.png", L"grey8.png", L"grey4.png", L"grey_alpha.png", L"rgb8.png",
                                L"rgb_key.png", L"rgba16.png", L"interlaced.png", L"gamma1.png"}) {
        SCOPED_TRACE(Narrow(name));
        ExpectDecodedAsGdiplusDoes(KindsFolder() + name);
    }
}

// Decoded PNG files are kept as other images are: the loads share the file's pixels, a clone
// written into leaves them alone, one load deleted leaves the others whole, and a file
// rewritten since is decoded again.
TEST(SkinPng, EachLoadShowsTheFileAsItIsNow) {
    TempFolder folder;
    const std::wstring path = folder.Write(L"image.png", ReadBytes(KindsFolder() + L"interlaced.png"));
    std::unique_ptr<Bitmap> first(LoadSkinImage(path));
    ASSERT_NE(first, nullptr);
    std::unique_ptr<Bitmap> written(first->Clone(0, 0, static_cast<INT>(first->GetWidth()),
                                                 static_cast<INT>(first->GetHeight()), PixelFormat32bppARGB));
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(written->SetPixel(1, 1, Color(0xFFFF0000)), Ok);
    std::unique_ptr<Bitmap> second(LoadSkinImage(path));
    first.reset();
    std::unique_ptr<Bitmap> reference = GdiplusDecode(path);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(PixelDifference(reference.get(), second.get()), "");

    folder.Write(L"image.png", ReadBytes(KindsFolder() + L"palette_alpha.png"));
    std::unique_ptr<Bitmap> rewritten(LoadSkinImage(path));
    reference = GdiplusDecode(path);
    ASSERT_NE(rewritten, nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(PixelDifference(reference.get(), rewritten.get()), "");
}

// Broken and non-standard copies of a well-formed PNG: refused here and by GDI+, so that
// LoadSkinImage answers null as it did before.
TEST(SkinPng, BrokenAndNonStandardFilesAreRefused) {
    const std::string png = ReadBytes(KindsFolder() + L"interlaced.png");
    const std::vector<PngChunk> chunks = PngChunks(png);
    const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == "IDAT"; });
    ASSERT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == "IDAT"; }), 1);
    ASSERT_GT(idat->length, 100u);
    const size_t data = idat->at + 8;

    std::string flipped = png; // a byte of the image data changed: the chunk's CRC no longer fits
    flipped[data + idat->length / 2] ^= 0x10;
    std::string badZlib = png; // an unknown compression method, with a fitting CRC
    badZlib[data] = 0x7F;
    FixPngCrc(badZlib, *idat);
    std::string cutShort = png.substr(0, data + idat->length / 2);
    // Apple's variant: a CgBI chunk ahead of the header and the image data without its zlib
    // header. The decoder reads it; GDI+ refuses it.
    std::string iphone = png.substr(0, data) + png.substr(data + 2);
    const PngChunk bare{idat->at, idat->length - 2, "IDAT"};
    for (int i = 0; i < 4; ++i) {
        iphone[bare.at + i] = static_cast<char>(bare.length >> (24 - 8 * i));
    }
    FixPngCrc(iphone, bare);
    iphone.insert(8, std::string("\0\0\0\4CgBI\x50\0\x20\x06....", 16));
    FixPngCrc(iphone, PngChunk{8, 4, "CgBI"});

    struct Case {
        const wchar_t* name;
        std::string bytes;
    } cases[] = {
        {L"cut_short.png", cutShort},
        {L"flipped.png", flipped},
        {L"bad_zlib.png", badZlib},
        {L"iphone.png", iphone},
        {L"signature_only.png", png.substr(0, 8)},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring path = folder.Write(c.name, c.bytes);
        EXPECT_EQ(DecodePngFile(path).bytes, nullptr);
        EXPECT_EQ(GdiplusDecode(path), nullptr) << "GDI+ takes the file";
        EXPECT_EQ(std::unique_ptr<Bitmap>(LoadSkinImage(path)), nullptr);
    }
}

// Files that are no PNG, whatever their name, and a PNG past the decoder's limits are decoded
// by GDI+.
TEST(SkinPng, OtherFilesLoadThroughGdiplus) {
    TempFolder folder;
    const std::string bmp = ReadBytes(KindsFolder() + L"rose.bmp");
    ASSERT_FALSE(bmp.empty());
    for (const std::wstring& path : {KindsFolder() + L"rose.bmp", folder.Write(L"bmp_named.png", bmp),
                                     KindsFolder() + L"wide.png"}) {
        SCOPED_TRACE(Narrow(path));
        EXPECT_EQ(DecodePngFile(path).bytes, nullptr);
        std::unique_ptr<Bitmap> reference = GdiplusDecode(path);
        ASSERT_NE(reference, nullptr);
        std::unique_ptr<Bitmap> loaded(LoadSkinImage(path));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetPixelFormat(), reference->GetPixelFormat());
        EXPECT_EQ(PixelDifference(reference.get(), loaded.get()), "");
    }
}

} // namespace
