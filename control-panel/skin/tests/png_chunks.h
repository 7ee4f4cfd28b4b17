// A PNG file as chunks, to cut and damage in tests.
#pragma once

#include "skin/SkinPng.h"

#include <cstdint>
#include <string>
#include <vector>

struct PngChunk {
    size_t at; // of its length field
    uint32_t length;
    std::string type;
};

inline uint32_t PngBigEndian32(const std::string& bytes, size_t at) {
    return (uint32_t{static_cast<BYTE>(bytes[at])} << 24) | (uint32_t{static_cast<BYTE>(bytes[at + 1])} << 16) |
           (uint32_t{static_cast<BYTE>(bytes[at + 2])} << 8) | uint32_t{static_cast<BYTE>(bytes[at + 3])};
}

inline std::vector<PngChunk> PngChunks(const std::string& png) {
    std::vector<PngChunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = PngBigEndian32(png, at);
        chunks.push_back({at, length, png.substr(at + 4, 4)});
        at += 12 + size_t{length};
    }
    return chunks;
}

// The chunk's CRC made to fit its (changed) type and data again.
inline void FixPngCrc(std::string& png, const PngChunk& chunk) {
    const uint32_t crc = PngChunkCrc(reinterpret_cast<const BYTE*>(png.data()) + chunk.at + 4, 4 + size_t{chunk.length});
    for (int i = 0; i < 4; ++i) {
        png[chunk.at + 8 + chunk.length + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
}
