#pragma once

// A built KPX fixture held in memory and opened as a stdio stream, and small byte patches of
// its directories, for the tests of the KPX reader and the raw image object.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace vexo_quenor::kpxtest {

// The bytes of a file and a read-only stream over them.
class MemoryFile {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        if (bytes_.empty()) bytes_.push_back(0);
        file_ = fmemopen(bytes_.data(), bytes_.size(), "r");
    }
    // A stream over bytes held by the caller, which must outlive it.
    MemoryFile(uint8_t* data, size_t size) { file_ = fmemopen(data, size == 0 ? 1 : size, "r"); }
    ~MemoryFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    FILE* Get() const { return file_; }

private:
    std::vector<uint8_t> bytes_;
    FILE* file_ = nullptr;
};

inline fixture::KpxFixture Build(const fixture::KpxFixtureRecipe& recipe) {
    fixture::KpxFixture f;
    std::string error;
    EXPECT_TRUE(fixture::BuildKpxFixture(recipe, f, &error)) << error;
    return f;
}

// The offset of the 12-byte entry of tag in the little-endian IFD at ifd; 0 when absent.
inline size_t FindEntry(const std::vector<uint8_t>& b, uint32_t ifd, uint16_t tag) {
    if (ifd + 2 > b.size()) return 0;
    const uint32_t n = b[ifd] | (b[ifd + 1] << 8);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
        if (e + 12 > b.size()) return 0;
        if ((b[e] | (b[e + 1] << 8)) == tag) return e;
    }
    return 0;
}

// Renames a tag so that the reader no longer finds it.
inline void HideTag(std::vector<uint8_t>& b, uint32_t ifd, uint16_t tag) {
    const size_t e = FindEntry(b, ifd, tag);
    ASSERT_NE(e, 0u) << "tag " << tag;
    b[e] = 0x01;
    b[e + 1] = 0x00;
}

// Overwrites the in-line value field of a tag (little-endian).
inline void SetValueField(std::vector<uint8_t>& b, uint32_t ifd, uint16_t tag, uint32_t value) {
    const size_t e = FindEntry(b, ifd, tag);
    ASSERT_NE(e, 0u) << "tag " << tag;
    for (int i = 0; i < 4; ++i) b[e + 8 + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A small reference-camera file description: 64 x 48 mosaic, the two reference styles.
inline fixture::KpxFixtureRecipe SmallRecipe(uint32_t width = 64, uint32_t height = 48) {
    return fixture::ReferenceKpxRecipe(width, height);
}

struct Parsed {
    std::unique_ptr<MemoryFile> file;
    std::unique_ptr<QnKPX> image;
    error result = -1;
};

inline Parsed ParseBytes(std::vector<uint8_t> bytes) {
    Parsed p;
    p.file = std::make_unique<MemoryFile>(std::move(bytes));
    p.image = std::make_unique<QnKPX>();
    KPXParser parser(p.file->Get());
    p.result = parser.Parse(p.image.get());
    return p;
}

// Parses bytes held by the caller (no copy).
inline Parsed ParseView(uint8_t* data, size_t size) {
    Parsed p;
    p.file = std::make_unique<MemoryFile>(data, size);
    p.image = std::make_unique<QnKPX>();
    KPXParser parser(p.file->Get());
    p.result = parser.Parse(p.image.get());
    return p;
}

inline Parsed ParseRecipe(const fixture::KpxFixtureRecipe& recipe) { return ParseBytes(Build(recipe).bytes); }

}  // namespace vexo_quenor::kpxtest
