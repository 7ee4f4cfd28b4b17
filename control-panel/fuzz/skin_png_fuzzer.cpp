// The input is a PNG file of the skin folder, read as the skin's image loader reads it: the
// chunk and CRC walk, then the decoder. The file is held in a buffer of exactly its size, so a
// read past its end is a sanitizer report. A decoded image has its whole pixel buffer; a file
// the walk accepts is refused again once one bit of its signature or chunks before IEND's end
// is changed (a CRC-32 finds every single-bit change), or once it is cut before that end.
//
// The mutator mostly gives each whole chunk its CRC again after changing the bytes, so that the
// decoder sees odd headers, palettes and image data, not only files the walk refuses.
#include "FuzzSupport.h"

#include "skin/SkinPng.h"

#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

uint32_t Length(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Every whole chunk after the signature gets the CRC of its type and data.
void FixCrcs(uint8_t* data, size_t size) {
    for (size_t at = 8; at + 12 <= size && Length(data + at) <= size - at - 12;) {
        const size_t length = Length(data + at);
        const uint32_t crc = PngChunkCrc(data + at + 4, 4 + length);
        for (int i = 0; i < 4; ++i) {
            data[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        at += 12 + length;
    }
}

// The offset just past the IEND chunk, as the walk would find it; 0 when there is none.
size_t EndOfImage(const uint8_t* data, size_t size) {
    size_t at = 8;
    while (at + 12 <= size) {
        const size_t length = Length(data + at);
        if (length > size - at - 12) {
            return 0;
        }
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) {
            return at + 12 + length;
        }
        at += 12 + length;
    }
    return 0;
}

PngPixels Decode(const std::vector<uint8_t>& bytes) {
    return DecodePngFile(fuzz::PutInput(L"image.png", bytes.data(), bytes.size()));
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (std::minstd_rand(seed)() % 8 != 0) {
        FixCrcs(data, size);
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PngPixels pixels = DecodePngFile(fuzz::PutInput(L"image.png", data, size));
    fuzz::Require(fuzz::OpenHandleCount() == 0, "the PNG file is left open");
    if (pixels.bytes) {
        fuzz::Require(pixels.width >= 1 && pixels.width <= 8192 && pixels.height >= 1 && pixels.height <= 8192,
                      "a decoded size outside the decoder's limits");
        // Every byte of the pixel buffer is the image's: the sanitizer sees a shorter buffer.
        const BYTE* p = pixels.bytes.get();
        volatile BYTE sum = 0;
        for (size_t i = 0; i < size_t{pixels.width} * pixels.height * 4; i += 4096) {
            sum = static_cast<BYTE>(sum + p[i]);
        }
        sum = static_cast<BYTE>(sum + p[size_t{pixels.width} * pixels.height * 4 - 1]);

        const size_t end = EndOfImage(data, size);
        fuzz::Require(end != 0, "a file without a whole IEND chunk is decoded");
        std::vector<uint8_t> bytes(data, data + size);
        // One bit chosen by the file's own bytes, so that the run stays repeatable.
        const size_t bit = (size_t{data[size / 2]} * 131 + size) % (end * 8);
        bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        fuzz::Require(!Decode(bytes).bytes, "a file with a changed bit before its end is decoded");
        bytes.assign(data, data + end - 1 - data[size / 3] % (end - 8));
        fuzz::Require(!Decode(bytes).bytes, "a file cut before its end is decoded");
    }
    fuzz::EndInput();
    return 0;
}
