/*
 * Passes text lookups and message dialogs to the installed functions, or to the framework's own
 * where none is installed.
 */
#include "document/parameters/BfDevelopmentServices.h"

#include <atomic>

#include "framework/strings/BfMessages.h"

namespace {

using GetStringFn = XpStringT<char> (*)(const XpStringT<char>&);
using ShowMessageFn = int32_t (*)(int32_t, const XpStringT<char>&);

std::atomic<GetStringFn> g_getString{nullptr};
std::atomic<ShowMessageFn> g_showMessage{nullptr};

}  // namespace

void BfSetDevelopmentServices(const BfDevelopmentServices& services) {
    g_getString.store(services.getString);
    g_showMessage.store(services.showMessageDialog);
}

XpStringT<char> BfDevelopmentGetString(const XpStringT<char>& key) {
    const GetStringFn fn = g_getString.load();
    return fn ? fn(key) : BfGetString(key);
}

int32_t BfDevelopmentShowMessageDialog(int32_t promptType, const XpStringT<char>& textKey) {
    // Loaded once, so the test and the call use the same pointer. An installed function gets the
    // key, the framework's dialog the finished text.
    const ShowMessageFn fn = g_showMessage.load();
    return fn ? fn(promptType, textKey) : BfShowMessageDialog(promptType, BfGetString(textKey));
}
