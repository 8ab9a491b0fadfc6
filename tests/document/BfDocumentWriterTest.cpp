/*
 * Checks that a BfDocumentWriter gets its implementation from a factory function registered for
 * the whole process. Writing returns kBfDocumentWriterNoImplementation when no factory is set or
 * when the factory yields nothing for the requested type.
 */
#include "document/writer/BfDocumentWriter.h"

#include <gtest/gtest.h>

namespace {

// Accepts any document and path and returns 0 without touching the disk, so a result of 0 shows
// that the call reached it.
class RecordingWriter final : public IBfDocumentWriterImpl {
public:
    int32_t Write(const XpSharedPtr<BfDocument>&, const XpStringT<char>&) override { return 0; }
};

XpSharedPtr<IBfDocumentWriterImpl> MakeJpegOnly(const BfDocumentWriterOptions& options)
{
    if (options.type != kBfDocumentWriterJpeg) return {};
    return XpSharedPtr<IBfDocumentWriterImpl>(new RecordingWriter);
}

TEST(DocumentWriterTest, WithoutAnImplementationWritingFails)
{
    BfSetDocumentWriterFactory(nullptr);
    BfDocumentWriter none(kBfDocumentWriterJpeg, false, 0, 90, 8, nullptr, 1.0, false);
    EXPECT_EQ(none.Write(XpSharedPtr<BfDocument>(), XpStringT<char>("/tmp/x.jpg")), kBfDocumentWriterNoImplementation);

    BfSetDocumentWriterFactory(&MakeJpegOnly);
    BfDocumentWriter jpeg(kBfDocumentWriterJpeg, false, 0, 90, 8, nullptr, 1.0, false);
    EXPECT_EQ(jpeg.Write(XpSharedPtr<BfDocument>(), XpStringT<char>("/tmp/x.jpg")), 0);
    BfDocumentWriter tiff(kBfDocumentWriterTiff, false, 0, 90, 16, nullptr, 1.0, false);
    EXPECT_EQ(tiff.Write(XpSharedPtr<BfDocument>(), XpStringT<char>("/tmp/x.tif")), kBfDocumentWriterNoImplementation);
    // The factory answers an unknown type with an empty pointer, which the writer passes on.
    BfDocumentWriter bad(7, false, 0, 90, 8, nullptr, 1.0, false);
    EXPECT_FALSE(bad.GetImplementation());
    // Cleared again because the registration would outlive this test.
    BfSetDocumentWriterFactory(nullptr);
}

}  // namespace
