// Helpers of the shell's tests: dictionary fixtures and a private install folder in which the
// real program runs.
#pragma once

#include "temp_folder.h"
#include "test_paths.h"

#include <string>
#include <utility>
#include <vector>

// A dictionary file: one "sys:String" entry per key and text.
inline std::string Dictionary(const std::vector<std::pair<std::string, std::string>>& entries,
                              const std::string& extra = {}) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
                       "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" "
                       "xmlns:sys=\"clr-namespace:System;assembly=mscorlib\">\n";
    for (const auto& [key, value] : entries) {
        text += "  <sys:String x:Key=\"" + key + "\">" + value + "</sys:String>\n";
    }
    return text + extra + "</ResourceDictionary>\n";
}

inline void MakeFolders(const std::wstring& root, const std::wstring& relative) {
    for (size_t at = relative.find(L'\\'); at != std::wstring::npos; at = relative.find(L'\\', at + 1)) {
        CreateDirectoryW((root + relative.substr(0, at)).c_str(), nullptr);
    }
}

// Writes bytes to root + relative path, creating the folders on the way.
inline void WriteTree(const TempFolder& root, const std::wstring& relative, const std::string& bytes) {
    MakeFolders(root.Path(), relative);
    root.Write(relative, bytes);
}

inline bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
