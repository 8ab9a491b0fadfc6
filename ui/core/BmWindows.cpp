#include "ui/core/BmWindows.h"

namespace {

// A plain pointer, set during static initialisation: constant-initialised,
// so it is there whatever order the registrations run in.
std::unique_ptr<IBmWindows> (*g_maker)() = nullptr;

}  // namespace

void BmRegisterWindows(std::unique_ptr<IBmWindows> (*maker)()) { g_maker = maker; }

std::unique_ptr<IBmWindows> BmMakeWindows() { return g_maker ? g_maker() : nullptr; }
