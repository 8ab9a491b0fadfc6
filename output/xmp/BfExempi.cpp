#include "output/xmp/BfExempi.h"

#include <iostream>
#include <streambuf>

namespace {

// Where the messages of the session running on this thread go; none outside
// a session.
thread_local std::string* t_exempiMessages = nullptr;

// Sits between std::cerr and the buffer it had: text written on a thread
// inside a session goes to the session, any other on to the standard error.
// It keeps no buffer of its own, so threads share no state in it.
class SessionMessages : public std::streambuf {
public:
    explicit SessionMessages(std::streambuf* next) : m_next(next) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (t_exempiMessages) {
            t_exempiMessages->push_back(traits_type::to_char_type(c));
            return c;
        }
        return m_next ? m_next->sputc(traits_type::to_char_type(c)) : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        if (t_exempiMessages) {
            t_exempiMessages->append(text, size_t(count));
            return count;
        }
        return m_next ? m_next->sputn(text, count) : 0;
    }
    int sync() override { return t_exempiMessages || !m_next ? 0 : m_next->pubsync(); }

private:
    std::streambuf* const m_next;
};

// Put in place while the program loads, before any thread can write to
// std::cerr, and never taken away: std::cerr may be written to until the
// very end.
const bool kSessionMessagesInstalled = [] {
    std::cerr.rdbuf(new SessionMessages(std::cerr.rdbuf()));
    return true;
}();

}  // namespace

std::mutex& BfExempiLock()
{
    static std::mutex lock;
    return lock;
}

bool BfExempiReady()
{
    static const bool ready = xmp_init();
    return ready;
}

BfExempiSession::BfExempiSession() : m_guard(BfExempiLock())
{
    (void)kSessionMessagesInstalled;
    t_exempiMessages = &m_messages;
}

BfExempiSession::~BfExempiSession() { t_exempiMessages = nullptr; }
