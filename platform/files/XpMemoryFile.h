// A byte stream held in memory behind the abstract file interface.
//
// The buffer is either owned (from the C allocator, freed and resized by the
// stream) or borrowed from the caller (never freed nor resized by the
// stream). Capacity grows in whole 64 KiB steps. The stream keeps its own
// creation, modification and access times.
#pragma once

#include <cstdint>

#include "platform/files/XpAbstractFile.h"

class XpMemoryFile : public XpAbstractFile, public XpFileTime {
public:
    enum : int32_t { kNoBuffer = 0, kOwned = 1, kBorrowed = 2 };

    XpMemoryFile();
    // A stream over existing bytes: size and capacity are `size`. With
    // takeOwnership the block must come from malloc and is freed by the stream.
    XpMemoryFile(void* data, int64_t size, bool takeOwnership);
    ~XpMemoryFile() override;

    XpStringT<char> GetName() const override;
    int64_t GetSize() const override { return m_size; }
    int32_t GetTimes(XpDateTime* created, XpDateTime* modified,
                     XpDateTime* accessed) const override;
    bool IsReadOnly() const override { return false; }
    bool IsHidden() const override { return false; }

    // Restarts the times; opening for writing (flags with 2) empties the stream.
    int32_t Open(int32_t flags, bool noLock) override;
    int32_t Close() override;
    int32_t Read(void* buffer, uint64_t count, uint64_t* done) override;
    int32_t Write(const void* buffer, uint64_t count, uint64_t* done) override;
    int32_t Flush() override { return kXpFileOK; }
    // Positions beyond the size are allowed; before the start they are refused.
    int32_t Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() const override { return m_position; }
    int32_t SetSize(int64_t size) override;

    virtual void* GetData() const { return m_data; }
    // Takes the buffer (owned or borrowed); the position is kept. The
    // stream's own block given back keeps it owned with the new size (at most
    // its capacity); a pointer into the middle of it is refused (0x8102).
    virtual int32_t Attach(void* data, int64_t size, bool takeOwnership);
    // Frees an owned buffer (result null) or hands a borrowed one back; then Reset.
    virtual void* Detach();
    // Forgets the buffer without freeing it and restarts the times.
    virtual void Reset();
    // The smallest multiple of 65536 strictly above need.
    virtual int64_t RoundCapacity(int64_t need) const;

    int64_t GetCapacity() const { return m_capacity; }
    int32_t GetOwnership() const { return m_ownership; }

private:
    // Gives the stream an owned block of newCapacity bytes holding the first
    // `keep` bytes of the present content. False (nothing changed) when memory
    // runs out.
    bool Reallocate(int64_t newCapacity, int64_t keep);

    int64_t m_size = 0;
    int64_t m_capacity = 0;
    int64_t m_position = 0;
    uint8_t* m_data = nullptr;
    int32_t m_ownership = kNoBuffer;
};
