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

namespace kpxtest {
namespace {

// Whether a move onto to is refused (errno set).
bool Refuse(const char* to) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (to == nullptr || g_destination.empty() || g_destination != to) return false;
    ++g_refused;
    errno = g_error;
    return true;
}

using RenameAt2Function = int (*)(int, const char*, int, const char*, unsigned int);

RenameAt2Function RealRenameAt2() {
    static const RenameAt2Function real = reinterpret_cast<RenameAt2Function>(dlsym(RTLD_NEXT, "renameat2"));
    return real;
}

}  // namespace
}  // namespace kpxtest

extern "C" int rename(const char* from, const char* to) noexcept {
    if (kpxtest::Refuse(to)) return -1;
    const kpxtest::RenameFunction real = kpxtest::RealRename();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(from, to);
}

// A new file takes its name with the rename that never replaces, and an empty one trades
// places with its replacement: both are moves onto the destination too.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept {
    if (kpxtest::Refuse(to)) return -1;
    const kpxtest::RenameAt2Function real = kpxtest::RealRenameAt2();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}
