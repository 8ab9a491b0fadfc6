#pragma once
// HTTP for the notice service: an abstract network tool, so that the notice
// and questionnaire cores do not depend on a transport, and the tool of this
// system over libcurl. Calls are synchronous and block the calling thread
// (the notice command's worker) for at most the time limit.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/strings/XpString.h"

class INetworkTools {
public:
    virtual ~INetworkTools() = default;
    // Posts the body (NUL-terminated UTF-8 text; null sends an empty body) to
    // the address with the header lines (each ended by CR LF). True, with the
    // reply's text, when a reply with a success status arrived whole and is
    // UTF-8 (a zero byte in it arrives as a line feed); otherwise false and
    // the reply unchanged. bodyLength and flag are kept for callers that pass
    // them; the text's own length is sent.
    virtual bool Post(const XpStringT<char>& address, const XpStringT<char>& header, const char* body,
                      size_t bodyLength, XpStringT<char>* reply, int32_t flag) = 0;
    virtual bool IsAvailable() = 0;
    // Fetches the address and replaces the file with what arrived; true when
    // a reply with a success status arrived whole.
    virtual bool DownloadToFile(const XpStringT<char>& address, const XpStringT<char>& path) = 0;
};

// What a transfer may take.
struct BfHttpLimits {
    long connectTimeoutMs = 15000;
    long totalTimeoutMs = 120000;
    long maxRedirects = 5;
    size_t maxReplyBytes = size_t{1} << 20;     // posts: notice lists, documents, popup counts
    size_t maxDownloadBytes = size_t{8} << 20;  // downloads: notice images
};

// The tool over libcurl: http and https only, also for redirects.
class AnnounceNetworkTool : public INetworkTools {
public:
    explicit AnnounceNetworkTool(BfHttpLimits limits = {});
    bool Post(const XpStringT<char>& address, const XpStringT<char>& header, const char* body, size_t bodyLength,
              XpStringT<char>* reply, int32_t flag) override;
    bool IsAvailable() override { return true; }
    bool DownloadToFile(const XpStringT<char>& address, const XpStringT<char>& path) override;
    // Once the flag is set, a transfer under way ends (failed) within about a
    // second and later ones fail at once. Null: none; the flag must outlive
    // the tool's transfers.
    void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }

private:
    BfHttpLimits m_limits;
    const std::atomic<bool>* m_cancel = nullptr;
};

// The address with every byte that may not stand in a URL (controls, the
// blank, non-ASCII bytes and "<>\"\\^`{|}") percent-escaped; '%' and the
// URL's own delimiters stay.
XpStringT<char> BfEscapeAddress(const XpStringT<char>& address);
// Whether the address begins with "http://" or "https://" (any case) and has
// something after it.
bool BfIsHttpAddress(const XpStringT<char>& address);
