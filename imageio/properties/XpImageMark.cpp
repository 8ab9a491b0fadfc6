#include "imageio/properties/XpImageMark.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Feeds `count` bytes of the joined spans from `at` into the digest.
bool Feed(EVP_MD_CTX* context, const std::vector<XpImageSpan>& spans, const XpImageBytes& read, uint64_t at,
          uint64_t count)
{
    uint8_t buffer[kXpImageMarkBlock];
    uint64_t start = 0;
    for (const XpImageSpan& span : spans) {
        const uint64_t end = start + span.length;
        // Spans are walked in order, so `at` is never before `start` here.
        while (count > 0 && at < end) {
            const uint64_t within = at - start;
            const size_t n = size_t(std::min<uint64_t>({count, span.length - within, sizeof buffer}));
            if (!read(span.offset + within, buffer, n) || EVP_DigestUpdate(context, buffer, n) != 1) return false;
            at += n;
            count -= n;
        }
        if (count == 0) return true;
        start = end;
    }
    return false;
}

}  // namespace

XpImageMark XpMarkImageData(const std::vector<XpImageSpan>& spans, const XpImageBytes& read)
{
    uint64_t length = 0;
    for (const XpImageSpan& span : spans) {
        if (span.length > UINT64_MAX - length) return {};
        length += span.length;
    }
    if (length == 0) return {};
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = uint8_t(length >> (8 * i));
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), lengthBytes, sizeof lengthBytes) != 1)
        return {};
    constexpr uint64_t kBlock = kXpImageMarkBlock;
    if (length <= 3 * kBlock) {
        if (!Feed(context.get(), spans, read, 0, length)) return {};
    } else {
        for (const uint64_t at : {uint64_t{0}, length / 2 - kBlock / 2, length - kBlock})
            if (!Feed(context.get(), spans, read, at, kBlock)) return {};
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size < 8) return {};
    XpImageMark mark;
    mark.length = length;
    for (int i = 0; i < 8; ++i) mark.digest = (mark.digest << 8) | digest[i];
    return mark;
}
