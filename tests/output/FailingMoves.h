#pragma once

// Fault injection for file moves: while a FailingMovesOnto lives, every rename(2) and renameat2 in this test
// program whose destination is the given path fails with EIO (or the error given), as a full
// or failing disk would refuse it; every other rename goes through. The program's own rename replaces the C
// library's for the whole test program (the libraries call it like any other function), so the
// code under test needs no hook of its own.

#include <cerrno>
#include <string>

namespace kpxtest {

class FailingMovesOnto {
public:
    explicit FailingMovesOnto(const std::string& destination, int error = EIO);
    ~FailingMovesOnto();
    FailingMovesOnto(const FailingMovesOnto&) = delete;
    FailingMovesOnto& operator=(const FailingMovesOnto&) = delete;

    // Moves refused so far.
    int Refused() const;
};

}  // namespace kpxtest
