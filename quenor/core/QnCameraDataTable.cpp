/*
 * Reads a binary table of fixed-size records into a vector, which lookups then scan from the
 * front. Loading checks the whole header before changing any member, so a refused header leaves
 * the earlier contents intact; after that the vector is sized once and filled in file order.
 * Record pointers handed out point into that vector, so a later resize or load can invalidate
 * them.
 */
#include "quenor/core/QnCameraDataTable.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace vexo_quenor {

namespace {

constexpr char kMagic[8] = {'V', 'E', 'X', 'O', 'T', 'A', 'V', 'A'};
constexpr uint16_t kMaxVersion = 1;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};

// Built from single bytes, so the host's byte order does not matter: 34 12 gives 0x1234.
uint16_t Le16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t Le32(const uint8_t* b) {
    // Widened before shifting, since a top byte of 0x80 or more would not fit a signed int.
    return b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

bool ReadExactly(FILE* f, void* buffer, size_t size) {
    return fread(buffer, 1, size, f) == size;
}

}  // namespace

bool QnCameraDataTable::Load(const char* path) {
    if (!path) return false;
    std::unique_ptr<FILE, FileCloser> file(fopen(path, "rb"));
    if (!file) return false;
    FILE* f = file.get();

    // Header, field by field, in this order; any failure refuses the file.
    uint8_t magic[8];
    if (!ReadExactly(f, magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return false;
    uint8_t b[8];
    if (!ReadExactly(f, b, 2)) return false;
    const uint16_t version = Le16(b);
    if (version > kMaxVersion) return false;
    if (!ReadExactly(f, b, 2)) return false;
    const uint16_t headerValue = Le16(b);
    if (!ReadExactly(f, b, 8)) return false;  // reserved
    if (!ReadExactly(f, b, 4)) return false;
    const uint32_t count = Le32(b);
    // Checked before Resize, so a corrupt count cannot force a huge allocation; 32,768 itself
    // passes.
    if (count > kMaxRecords) return false;

    version_ = static_cast<int16_t>(version);
    headerValue_ = static_cast<int16_t>(headerValue);
    if (!Resize(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t r[kRecordSize];
        if (!ReadExactly(f, r, kRecordSize)) return false;
        QnCameraDataRecord record;
        record.modelId = Le16(r);
        // Values start at byte 4; k = 8 reads bytes 20 and 21. The cast restores the sign: 0xFFFF
        // becomes -1.
        for (int k = 0; k < 9; ++k) record.values[k] = static_cast<int16_t>(Le16(r + 4 + 2 * k));
        SetRecord(i, record);
    }
    return true;
}

const QnCameraDataRecord* QnCameraDataTable::Find(int32_t modelId) const {
    // Higher bits are dropped, so 0x10005 finds model 5.
    const uint16_t id = static_cast<uint16_t>(modelId);
    for (const QnCameraDataRecord& r : records_) {
        if (r.modelId == id) return &r;
    }
    return nullptr;
}

const QnCameraDataRecord* QnCameraDataTable::GetRecord(uint32_t index) const {
    return index < records_.size() ? &records_[index] : nullptr;
}

bool QnCameraDataTable::Resize(uint32_t n) {
    try {
        records_.resize(n);  // new records are unfilled (model id 0xFFFF)
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool QnCameraDataTable::SetRecord(uint32_t index, const QnCameraDataRecord& record) {
    if (index >= records_.size()) return false;
    records_[index] = record;
    return true;
}

error QnLoadCameraDataTableFile(QnCameraDataTable& table, const char* path) {
    return table.Load(path) ? kQnOk : kQnErrBadArgument;
}

}  // namespace vexo_quenor
