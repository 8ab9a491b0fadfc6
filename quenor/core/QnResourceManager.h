#pragma once

#include <cstddef>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

// Where plane memory comes from. Stateless: every allocation is zero-filled
// (calloc), so a stage finds zeros wherever it has not written. Thread-safe.
class QnResourceManager {
public:
    // Zero-filled memory of `bytes` bytes, or null when none is left.
    static void* Allocate(size_t bytes);
    static void Free(void* pointer);
    // Nothing to prepare; kept so the engine's start-up has one place to do so.
    static error Initialize();
};

}  // namespace vexo_quenor
