/*
 * Holds the installed pasteboard's pointer in one atomic slot, read and swapped without a lock.
 */
#include "platform/data/XpPasteboard.h"

#include <atomic>

namespace {
std::atomic<XpPasteboard*> g_generalPasteboard{nullptr};
}

XpPasteboard::~XpPasteboard() = default;

XpPasteboard* XpGetGeneralPasteboard() { return g_generalPasteboard.load(std::memory_order_acquire); }

XpPasteboard* XpSetGeneralPasteboard(XpPasteboard* pasteboard)
{
    // Release pairs with the getter's acquire, so a reader sees the pasteboard fully built.
    return g_generalPasteboard.exchange(pasteboard, std::memory_order_acq_rel);
}
