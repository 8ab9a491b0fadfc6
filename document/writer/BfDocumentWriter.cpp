/*
 * Forwards a writing job to an implementation made by an installed factory. The constructor packs
 * its arguments into options and asks the factory once. Later calls go to that implementation, or
 * answer with an error code or an empty path without one.
 */
#include "document/writer/BfDocumentWriter.h"

#include <atomic>

namespace {

std::atomic<BfDocumentWriterFactory> g_factory{nullptr};

}  // namespace

void BfSetDocumentWriterFactory(BfDocumentWriterFactory factory) { g_factory.store(factory); }

BfDocumentWriter::BfDocumentWriter(int32_t type, bool inPlace, int32_t colorSpace, int32_t jpegQuality,
                                   int32_t tiffBitCount, const XpRectTemplate<long>* targetRect, double scale,
                                   bool flag)
{
    BfDocumentWriterOptions options;
    options.type = type;
    options.inPlace = inPlace;
    options.colorSpace = colorSpace;
    options.jpegQuality = jpegQuality;
    options.tiffBitCount = tiffBitCount;
    // The rectangle is copied, so the caller's pointer need not outlast the constructor.
    if (targetRect) {
        options.hasTargetRect = true;
        options.targetRect = *targetRect;
    }
    options.scale = scale;
    options.flag = flag;
    if (type < kBfDocumentWriterKpx || type > kBfDocumentWriterTiff) return;
    // One load serves both test and call. A factory installed later does not reach writers already
    // built.
    if (BfDocumentWriterFactory factory = g_factory.load()) m_impl = factory(options);
}

int32_t BfDocumentWriter::Write(const XpSharedPtr<BfDocument>& document, const XpStringT<char>& targetPath)
{
    if (!m_impl) return kBfDocumentWriterNoImplementation;
    return m_impl->Write(document, targetPath);
}

XpStringT<char> BfDocumentWriter::GetTargetPath() const
{
    return m_impl ? m_impl->GetTargetPath() : XpStringT<char>();
}
