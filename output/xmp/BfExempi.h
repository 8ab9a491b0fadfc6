#pragma once
// exempi keeps global state (its namespace registry, its last error) that
// parsing, serialising and file updates touch, and its initialisation is not
// meant to race: every call into it goes through one lock, after one
// initialisation that is never undone (other users of the library in the
// process keep it alive too).
//
// exempi also writes the message of every error it catches to std::cerr,
// where nobody reads it ("Duplicate property or field node" for a packet it
// refuses). A session catches what it writes on the session's thread while
// the session lasts, so that the caller can tell it where it explains a
// refusal; whatever else goes to std::cerr goes on to the standard error.

#include <exempi/xmp.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class BfXmpNamespaceBudget;
struct BfXmpDeclarations;

std::mutex& BfExempiLock();
// Initialises exempi on the first call; whether it is usable. Call with the
// lock held.
bool BfExempiReady();

// Holds the lock, and what exempi says, for the calls of one task.
class BfExempiSession {
public:
    BfExempiSession();
    ~BfExempiSession();
    BfExempiSession(const BfExempiSession&) = delete;
    BfExempiSession& operator=(const BfExempiSession&) = delete;

    // The messages exempi wrote so far in the session, one a line.
    const std::string& Messages() const { return m_messages; }

private:
    std::lock_guard<std::mutex> m_guard;
    std::string m_messages;
};

enum class BfXmpParseStatus { kParsed, kNamespacesSpent, kUnreadable };

// Parses a packet into xmp within a session, after BfXmpIsWithinBounds let
// it through and named its declarations: kNamespacesSpent, and nothing is
// parsed, when the namespaces exempi does not know yet could overdraw the
// budget; kUnreadable when exempi refuses the packet. The budget pays for
// the namespaces exempi registered, as it counts them.
BfXmpParseStatus BfExempiParse(XmpPtr xmp, const char* data, size_t size, const BfXmpDeclarations& declarations,
                               BfXmpNamespaceBudget& budget);
