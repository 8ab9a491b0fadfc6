#pragma once
// The 256-bin histogram that images fill from their display pixel maps.

#include <cstdint>
#include <cstring>

// 256 counters, filled directly by the code that counts.
class XpHistogram {
public:
    XpHistogram() { Clear(); }
    virtual ~XpHistogram() {}
    XpHistogram(const XpHistogram& other) { *this = other; }
    XpHistogram& operator=(const XpHistogram& other)
    {
        if (this != &other)
            std::memcpy(bins, other.bins, sizeof(bins));
        return *this;
    }

    void Clear() { std::memset(bins, 0, sizeof(bins)); }
    static constexpr unsigned GetBinCount() { return 256; }
    // The largest of bins first .. end - 1 (end is capped at 256); 0 when the
    // range is empty.
    uint32_t GetMaxCount(unsigned first, unsigned end) const
    {
        if (end > GetBinCount())
            end = GetBinCount();
        uint32_t largest = 0;
        for (unsigned i = first; i < end; ++i)
            if (bins[i] > largest)
                largest = bins[i];
        return largest;
    }

    uint32_t bins[256];
};
