#pragma once

// Fork and join for the few whole-picture steps that run before any tile can start (the
// development parameter's build): while they run, every executor but one has nothing to do,
// so they borrow short-lived threads instead of holding the whole transaction up on one.

#include <cstdint>
#include <functional>

namespace vexo_quenor {

// How many parts such a step is worth cutting into: the executors the engine would start on
// this machine (the processors the process may use, less two).
int32_t QnParallelParts();

// Runs body(0) .. body(parts - 1) and returns when all have ended: part 0 on the calling
// thread, the others on threads of their own (which inherit its scheduling priority). A part
// whose thread cannot be started runs on the calling thread instead. The first exception a
// part throws is thrown again here once every part has ended.
void QnRunParts(int32_t parts, const std::function<void(int32_t)>& body);

// The half-open range [first, end) of part `part` when `count` items are cut into `parts`
// nearly equal runs.
inline void QnPartRange(int64_t count, int32_t parts, int32_t part, int64_t* first, int64_t* end) {
    *first = count * part / parts;
    *end = count * (part + 1) / parts;
}

}  // namespace vexo_quenor
