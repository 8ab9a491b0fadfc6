#pragma once

// Which pages of a range of this process's memory are in RAM (mincore), for tests of memory
// given back to the system.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexo_quenor::testing {

inline size_t PageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Of the pages wholly inside [from, to): how many there are and how many are not in RAM.
struct Residency {
    size_t pages = 0;
    size_t absent = 0;
};

inline Residency PagesIn(const void* from, const void* to) {
    const size_t page = PageBytes();
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(to) / page * page;
    Residency r;
    if (end <= begin) return r;
    r.pages = (end - begin) / page;
    std::vector<unsigned char> in(r.pages);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return Residency{};
    for (unsigned char v : in) r.absent += (v & 1) == 0;
    return r;
}

}  // namespace vexo_quenor::testing
