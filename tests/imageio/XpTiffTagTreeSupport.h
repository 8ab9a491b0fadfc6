/*
 * Turns tag trees into text and moves them between byte vectors and the manager through in-memory
 * files, so that trees can be compared as plain strings. ReadTree parses bytes into a manager and
 * WriteTree goes the other way. Describe prints the manager's top-level directories through
 * DescribeIfd, which calls itself for sub-directories.
 */
#pragma once

// Helpers of the tag tests: a canonical text of a whole tag tree (to compare trees read back
// after writing) and reading a tree from bytes.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imageio/tags/XpTiffTagManager.h"
#include "platform/files/XpMemoryFile.h"

namespace imageio_test {

// The header line is indented by depth * 2 spaces and its tags by two more. Sub-directories get
// depth + 2, so below a root at depth 0 a tag starts at column 2 and its sub-directory at column
// 4.
inline void DescribeIfd(const XpTiffTagIFD& ifd, int depth, std::string& out) {
    char line[96];
    std::snprintf(line, sizeof line, "%*sIFD maker=%d cam=%d relative=%d\n", depth * 2, "",
                  ifd.IsMakerNote(), ifd.HasCamHeader(), ifd.IsRelative());
    out += line;
    std::vector<const XpTiffTagDataBase*> tags;
    for (size_t i = 0; i < ifd.GetCount(); ++i) tags.push_back(ifd.GetAt(i));
    // Sorting by tag number keeps the storage order of a directory out of the text.
    std::sort(tags.begin(), tags.end(), [](auto a, auto b) { return a->GetTag() < b->GetTag(); });
    for (const XpTiffTagDataBase* v : tags) {
        std::snprintf(line, sizeof line, "%*s%u type %d", depth * 2 + 2, "", v->GetTag(), v->GetType());
        out += line;
        if (v->IsSubIfdList()) {
            const auto* list = static_cast<const XpTiffTagDataIFD*>(v);
            out += " subs " + std::to_string(list->GetIFDCount()) + "\n";
            for (size_t k = 0; k < list->GetIFDCount(); ++k) DescribeIfd(*list->GetIFD(k), depth + 2, out);
            continue;
        }
        out += " count " + std::to_string(v->GetCount()) + " =";
        const auto* bytes = static_cast<const uint8_t*>(v->GetData());
        for (uint64_t b = 0; b < v->GetDataSize(); ++b) {
            std::snprintf(line, sizeof line, " %02x", bytes[b]);
            out += line;
        }
        out += "\n";
    }
}

inline std::string Describe(const XpTiffTagManager& tags) {
    std::string out;
    for (size_t i = 0; i < tags.GetIFDCount(); ++i) DescribeIfd(*tags.GetIFD(i), 0, out);
    return out;
}

// Reads a tree from bytes whose TIFF header lies at start.
inline std::unique_ptr<XpTiffTagManager> ReadTree(const std::vector<uint8_t>& bytes, int mode,
                                                  int64_t start = 0, bool* ok = nullptr) {
    XpMemoryFile file(const_cast<uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), false);
    file.Seek(start, 0);
    auto tags = std::make_unique<XpTiffTagManager>();
    // The tree is returned even when reading fails, so a caller that cares has to pass ok.
    const bool read = tags->Read(&file, mode);
    if (ok) *ok = read;
    return tags;
}

inline std::vector<uint8_t> WriteTree(XpTiffTagManager& tags) {
    XpMemoryFile out;
    const int32_t written = tags.Write(&out);
    const auto* data = static_cast<const uint8_t*>(out.GetData());
    std::vector<uint8_t> bytes(data, data + out.GetSize());
    // An empty result means failure: the byte count reported by Write must equal the size of the
    // file it produced.
    if (written != static_cast<int32_t>(bytes.size())) bytes.clear();
    return bytes;
}

}  // namespace imageio_test
