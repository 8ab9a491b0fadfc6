#include "tests/output/FailingMoves.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace kpxtest {
namespace {

std::mutex g_lock;
std::string g_destination;  // empty: nothing fails
int g_refused = 0;
int g_error = EIO;

using RenameFunction = int (*)(const char*, const char*);

RenameFunction RealRename() {
    static const RenameFunction real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    return real;
}

}  // namespace

FailingMovesOnto::FailingMovesOnto(const std::string& destination, int error) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_destination = destination;
    g_error = error;
    g_refused = 0;
}

FailingMovesOnto::~FailingMovesOnto() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_destination.clear();
}

int FailingMovesOnto::Refused() const {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_refused;
}

}  // namespace kpxtest

extern "C" int rename(const char* from, const char* to) noexcept {
    {
        std::lock_guard<std::mutex> lock(kpxtest::g_lock);
        if (to != nullptr && !kpxtest::g_destination.empty() && kpxtest::g_destination == to) {
            ++kpxtest::g_refused;
            errno = kpxtest::g_error;
            return -1;
        }
    }
    const kpxtest::RenameFunction real = kpxtest::RealRename();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(from, to);
}
