/*
 * Keeps the installed view control in one atomic pointer, without owning it; null means none.
 */
#include "document/view/BfViewDocumentControl.h"

#include <atomic>

namespace {
std::atomic<IBfViewDocumentControl*> g_control{nullptr};
}

void BfSetViewDocumentControl(IBfViewDocumentControl* control) {
    g_control.store(control);
}

IBfViewDocumentControl* BfGetViewDocumentControl() {
    return g_control.load();
}
