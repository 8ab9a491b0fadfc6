/*
 * Cuts a job into numbered parts that run on short-lived threads and on the caller's own, and
 * holds back each part's exception until the threads are joined.
 */
#include "quenor/core/QnParallel.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "quenor/core/QnExecutor.h"

namespace vexo_quenor {

int32_t QnParallelParts() {
    return QnExecutorManager::AutomaticExecutorCount(QnExecutorManager::HostProcessorCount());
}

void QnRunParts(int32_t parts, const std::function<void(int32_t)>& body) {
    if (parts <= 1) {
        if (parts == 1) body(0);
        return;
    }
    // One slot per part lets the threads record failures without a lock. The slots are scanned in
    // part order, so the lowest-numbered failure is rethrown, not the earliest in time.
    std::vector<std::exception_ptr> failures(static_cast<size_t>(parts));
    auto run = [&body, &failures](int32_t part) {
        try {
            body(part);
        } catch (...) {
            failures[static_cast<size_t>(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<int32_t> leftOver;
    try {
        helpers.reserve(static_cast<size_t>(parts - 1));
        leftOver.reserve(static_cast<size_t>(parts - 1));
    } catch (const std::bad_alloc&) {
        // No room to track threads: every part on this one.
        for (int32_t part = 0; part < parts; ++part) run(part);
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
        return;
    }
    for (int32_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(run, part);
        } catch (const std::system_error&) {
            leftOver.push_back(part);
        }
    }
    run(0);
    for (int32_t part : leftOver) run(part);
    // The join must precede the scan: it makes the helpers' writes visible here, and keeps body
    // and failures, captured by reference, alive while threads use them.
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace vexo_quenor
