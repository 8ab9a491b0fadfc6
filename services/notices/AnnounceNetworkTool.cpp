/*
 * Runs the HTTP requests of the notice service with libcurl. Post and DownloadToFile both go
 * through Transfer, which checks and escapes the address, performs one blocking request and
 * collects the reply in memory up to a byte limit. Post then accepts only valid UTF-8 and returns
 * it as text; DownloadToFile writes the bytes out and commits the file last. Both take their
 * limits and the cancel flag from the tool's members.
 */
#include "services/notices/INetworkTools.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files/XpReplacementFile.h"
#include "platform/strings/XpUtf8.h"

namespace {

// curl's global setup must happen once before the first handle; call_once also makes other threads
// wait until it is done.
void InitializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// bytes.size() never exceeds `limit`, which keeps the subtraction in Receive from wrapping.
struct Received {
    std::string bytes;
    size_t limit = 0;
    bool overflow = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user)
{
    auto* received = static_cast<Received*>(user);
    const size_t n = size * count;
    // Compares with the room left instead of adding up, so no sum can overflow. With limit 100 and
    // 90 bytes held, a block of 10 fits and one of 11 aborts.
    if (n > received->limit - received->bytes.size()) {
        received->overflow = true;
        return 0;  // aborts the transfer
    }
    received->bytes.append(data, n);
    return n;
}

// The header text's lines as a curl list (the caller frees it).
curl_slist* HeaderList(const XpStringT<char>& header)
{
    // Stays null for an empty header, and Transfer then sets no headers of its own.
    curl_slist* list = nullptr;
    const std::string text(header.GetBuffer());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        // Skips the empty piece between "\r" and "\n".
        if (end > start) {
            // The append copies the string, so the temporary may go. On failure it returns null
            // and leaves the old list intact, hence the separate variable.
            curl_slist* longer = curl_slist_append(list, text.substr(start, end - start).c_str());
            if (!longer) break;
            list = longer;
        }
        start = end + 1;
    }
    return list;
}

// curl asks at least once a second, also while nothing arrives.
int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any value but 0 makes curl abort the transfer with an error.
    return cancel && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// One request; true when a reply with a 2xx status arrived whole within the limits.
bool Transfer(const XpStringT<char>& address, const XpStringT<char>& header, const char* postBody,
              const BfHttpLimits& limits, size_t maxBytes, const std::atomic<bool>* cancel, std::string* out)
{
    // An address without its scheme would be guessed at; only http and https are asked.
    if (!BfIsHttpAddress(address) || (cancel && cancel->load())) return false;
    InitializeCurl();
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    const XpStringT<char> url = BfEscapeAddress(address);
    Received received;
    received.limit = maxBytes;
    curl_slist* headers = HeaderList(header);

    curl_easy_setopt(curl, CURLOPT_URL, url.GetBuffer());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    // Refuses a reply whose announced size is too large at once; Receive enforces the same limit
    // when no size is announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (cancel) {
        // curl calls the progress function only when this is switched off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // A null body means GET, an empty one still a POST.
    if (postBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying, so the body must stay alive until the transfer
        // ends. Its length is taken up to the first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(std::strlen(postBody)));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle refers to the list during the transfer, so it is freed only afterwards.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // CURLE_OK speaks for the transport only; a 404 page also arrives with it. `out` is written on
    // success alone.
    if (result != CURLE_OK || received.overflow || status < 200 || status > 299) return false;
    *out = std::move(received.bytes);
    return true;
}

}  // namespace

AnnounceNetworkTool::AnnounceNetworkTool(BfHttpLimits limits) : m_limits(limits) {}

bool AnnounceNetworkTool::Post(const XpStringT<char>& address, const XpStringT<char>& header, const char* body,
                               size_t /*bodyLength*/, XpStringT<char>* reply, int32_t /*flag*/)
{
    std::string bytes;
    // A null body is replaced by "" because Transfer would otherwise send a GET.
    if (!Transfer(address, header, body ? body : "", m_limits, m_limits.maxReplyBytes, m_cancel, &bytes))
        return false;
    if (!XpIsValidUtf8(bytes.data(), bytes.size())) return false;
    // The text cannot hold a zero byte; it separates lines like a line break.
    std::replace(bytes.begin(), bytes.end(), '\0', '\n');
    if (reply) *reply = bytes.c_str();
    return true;
}

bool AnnounceNetworkTool::DownloadToFile(const XpStringT<char>& address, const XpStringT<char>& path)
{
    std::string bytes;
    if (!Transfer(address, "", nullptr, m_limits, m_limits.maxDownloadBytes, m_cancel, &bytes)) return false;
    XpReplacementFile file;
    if (file.Create(path.GetBuffer(), 0644) != 0) return false;
    FILE* out = std::fopen(file.Path().c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The close comes first in the test so that it also happens after a short write.
    if (std::fclose(out) != 0 || !written) return false;
    return file.Commit() == 0;
}

XpStringT<char> BfEscapeAddress(const XpStringT<char>& address)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = address.GetBuffer(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // '%' is not in the set, so escapes already present are kept. A space becomes %20, and the
        // bytes C3 A9 become %C3%A9.
        if (c <= 0x20 || c >= 0x7F || std::strchr("<>\"\\^`{|}", c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.c_str();
}

bool BfIsHttpAddress(const XpStringT<char>& address)
{
    const char* text = address.GetBuffer();
    return (strncasecmp(text, "http://", 7) == 0 && text[7]) || (strncasecmp(text, "https://", 8) == 0 && text[8]);
}
