#pragma once

// The camera data table "vexotava.tava": per-camera-model corrections that the KPX reader adds
// to the nine colour-matrix values it reads from a file's private tags. The table is optional;
// without it, or without a record for a model, nothing is added.
//
// File layout (little-endian): "VEXOTAVA", u16 version (0 or 1), u16 second header value,
// 8 reserved bytes, u32 record count (at most 32,768), then the records of 24 bytes each:
// u16 model id, 2 reserved bytes, nine 16-bit values, 2 reserved bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

struct QnCameraDataRecord {
    uint16_t modelId = 0xFFFF;  // 0xFFFF (-1) in a record not yet filled
    int16_t values[9] = {};
};

class QnCameraDataTable {
public:
    static constexpr uint32_t kMaxRecords = 0x8000;
    static constexpr size_t kHeaderSize = 24;
    static constexpr size_t kRecordSize = 24;

    QnCameraDataTable() = default;

    // Reads the file at path. False when it cannot be opened, when its header is refused or
    // when a record cannot be read whole; the records read before a short read stay usable.
    bool Load(const char* path);

    // The first record whose model id equals the low 16 bits of modelId, or null.
    const QnCameraDataRecord* Find(int32_t modelId) const;
    uint32_t GetCount() const { return static_cast<uint32_t>(records_.size()); }
    const QnCameraDataRecord* GetRecord(uint32_t index) const;
    // A new array of n records: the first min(old count, n) kept, the others unfilled.
    // False (and the table unchanged) when memory runs out.
    bool Resize(uint32_t n);
    // False for an index at or beyond the count.
    bool SetRecord(uint32_t index, const QnCameraDataRecord& record);

    int16_t GetVersion() const { return version_; }
    int16_t GetSecondHeaderValue() const { return headerValue_; }

private:
    int16_t version_ = -1;
    int16_t headerValue_ = -1;
    std::vector<QnCameraDataRecord> records_;
};

// Loads the file at path into table (a fresh one, as the engine installs it): kQnOk when the
// whole table was read, else kQnErrBadArgument. The engine's QnLoadCameraDataTable calls this
// after installing the table, so a failed load leaves the partly filled table in place.
error QnLoadCameraDataTableFile(QnCameraDataTable& table, const char* path);

}  // namespace vexo_quenor
