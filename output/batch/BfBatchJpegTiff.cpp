#include "output/batch/BfBatchJpegTiff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "document/document/BfDocument.h"
#include "document/document/BfWholeImageRender.h"
#include "framework/strings/BfMessages.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpegYCbCr.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/pixmap/XpPixmap.h"
#include "output/batch/BcFileState.h"
#include "output/batch/BfRawRewrite.h"
#include "output/batch/IBfBrowserItems.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnResourceManager.h"
#include "platform/files/XpRegularFile.h"

XpRectTemplate<long> BfBatchOutputRect(long W, long H, long w, long h, bool userVersion)
{
    XpRectTemplate<long> whole(0, 0, W, H);
    if (userVersion || h == 0 || w == 0)
        return whole;
    const double r = static_cast<double>(w) / static_cast<double>(h);
    auto within = [r](double ratio) { return r >= ratio * 0.98 && r <= ratio / 0.98; };
    if (within(1.0)) {
        if (W > H) {
            const long left = (W - H) / 2;
            return XpRectTemplate<long>(left, 0, left + H, H);
        }
        const long top = (H - W) / 2;
        return XpRectTemplate<long>(0, top, W, top + W);
    }
    if (within(4.0 / 3.0)) {
        const long nw = ((w * H / h + 4) / 8) * 8;
        if (nw <= 0 || nw > W)
            return whole;
        const long left = (W - nw) / 2;
        return XpRectTemplate<long>(left, 0, left + nw, H);
    }
    if (within(16.0 / 9.0)) {
        const long nh = ((h * W / w + 4) / 8) * 8;
        if (nh <= 0 || nh > H)
            return whole;
        const long top = (H - nh) / 2;
        return XpRectTemplate<long>(0, top, W, top + nh);
    }
    return whole;
}

long BfBatchJpegQuality(const XpStringT<char>& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.GetBuffer(), &end, 10);
    if (end == text.GetBuffer() || errno != 0 || value <= 0)
        return errno == ERANGE && value > 0 ? 100 : 70;
    return value > 100 ? 100 : value;
}

BfViewBatchFileStrategyJpegTiff::BfViewBatchFileStrategyJpegTiff(const bfBatchParameters* job,
                                                                 const XpStringT<char>* source,
                                                                 const XpStringT<char>* target,
                                                                 const int32_t* value,
                                                                 const XpFileAsRead* targetAsRead)
    : m_job(job), m_source(source), m_target(target), m_value(value), m_targetAsRead(targetAsRead)
{
}

namespace {

const char* QualityKey(int32_t quality)
{
    switch (quality) {
    case 0:
        return "Strings/Quality/LowValue";
    case 1:
        return "Strings/Quality/MiddleValue";
    case 3:
        return "Strings/Quality/MaxValue";
    default:
        return "Strings/Quality/HighValue";
    }
}

// The writers' rotation argument that keeps the source's orientation tag.
constexpr long kKeepSourceOrientation = 4;

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};

}  // namespace

XpRectTemplate<long> BfViewBatchFileStrategyJpegTiff::GetOutputRect(const XpPixmapBase& pixmap,
                                                                    vexo_quenor::IQnImage& image)
{
    return GetOutputRect(pixmap.GetWidth(), pixmap.GetHeight(), image);
}

XpRectTemplate<long> BfViewBatchFileStrategyJpegTiff::GetOutputRect(long width, long height,
                                                                    vexo_quenor::IQnImage& image)
{
    // Versions read from the file whose current one is a user's own are
    // written whole; the as-shot picture is cut to the camera's frame.
    const bool userVersion = !image.IsAsShotGenerated() && image.GetCurrentVersion() != 0;
    return BfBatchOutputRect(width, height, image.GetPreviewWidth(), image.GetPreviewHeight(),
                             userVersion);
}

namespace {

// The rows of a render that fall inside rect, handed on as the rows of the cut picture.
class CutRows final : public IBfRenderRows {
public:
    CutRows(XpImageIoTiff::Rows& rows, const XpRectTemplate<long>& rect, size_t bytesPerPixel)
        : m_rows(rows), m_rect(rect), m_bytesPerPixel(bytesPerPixel)
    {
    }

    void PutRow(long x, long y, long n, const uint8_t* pixels) override
    {
        if (y < m_rect.top || y >= m_rect.bottom) return;
        const long from = std::max(x, m_rect.left);
        const long to = std::min(x + n, m_rect.right);
        if (from < to)
            m_rows.PutRow(from - m_rect.left, y - m_rect.top, to - from,
                          pixels + size_t(from - x) * m_bytesPerPixel);
    }

private:
    XpImageIoTiff::Rows& m_rows;
    const XpRectTemplate<long> m_rect;
    const size_t m_bytesPerPixel;
};

}  // namespace

int32_t BfViewBatchFileStrategyJpegTiff::Convert(const XpSharedPtr<BfDocument>& document,
                                                 int32_t* /*fileState*/,
                                                 const std::atomic<bool>* stop,
                                                 int32_t* batchFileState)
{
    const XpStringT<char>& source = *m_source;
    bool unreadable = false;
    bool openInEditor = false;
    if (IBfBrowserItems* browser = BfGetBrowserItems()) {
        if (browser->FindItem(source, &unreadable, &openInEditor) && unreadable) {
            BfRecordFileState(batchFileState, XpIsReadableFile(source) ? kBfFileStateUnsupported
                                                                       : kBfFileStateNoAccess,
                              false);
            return kBfRewriteRefused;
        }
    }
    // The file stays open until the conversion is over.
    std::unique_ptr<FILE, FileCloser> file(XpOpenRegularFileStream(source, "r"));
    if (!file) {
        BfRecordFileState(batchFileState,
                          XpFileExists(source) ? kBfFileStateNoAccess : kBfFileStateMissing, false);
        return kBfRewriteCheckFailed;
    }
    vexo_quenor::IQnImage* opened = nullptr;
    int32_t code = vexo_quenor::QnOpenImage(&opened, file.get(), vexo_quenor::kQnKindRaw);
    std::unique_ptr<vexo_quenor::IQnImage> loaded(opened);
    if (code != 0 || loaded == nullptr || loaded->Load(file.get()) != 0)
        return kBfRewriteRefused;

    vexo_quenor::QnUserParameter parameters;
    vexo_quenor::QnUserParameter* chosen = nullptr;
    if (m_job->useGivenParameters) {
        parameters = m_job->parameters;
        chosen = &parameters;
    } else if (*m_value >= 0 && loaded->GetVersion(loaded->GetCurrentVersion()) != nullptr) {
        parameters = *loaded->GetVersion(loaded->GetCurrentVersion());
        chosen = &parameters;
    }

    // The document owns the image from here on; without a document (a caller
    // of its own) the image stays ours.
    vexo_quenor::IQnImage* image = loaded.get();
    if (document)
        document->SetQnImage(loaded.release());
    // Whatever happens below, the picture's memory goes with this file.
    struct ImageRelease {
        const XpSharedPtr<BfDocument>& document;
        ~ImageRelease()
        {
            if (document)
                document->SetQnImage(nullptr);
        }
    } release{document};

    const int32_t type = m_job->output.GetType();
    const int32_t colorSpace = m_job->output.GetColorSpace();
    MyClallbak callback(XpSharedPtr<BfDocumentObject>(), stop);

    std::unique_ptr<XpFile> profile;
    const char* profileName = colorSpace == 3                                   ? "WideGamutRGB.icc"
                              : (colorSpace == 2 && type == BfExportParameters::kTypeTiff)
                                  ? "Vexo_AdobeRGB_1998.icc"
                                  : nullptr;
    if (profileName != nullptr) {
        profile = std::make_unique<XpFile>(XpGetResourcePath(profileName));
        if (profile->Open(kXpOpenRead, true) != 0)
            profile.reset();
    }

    XpImageIoQMF_RAW reader;
    const XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(source);

    XpStringT<char> software = BfGetString("Strings/ApplicationName");
    if (software.IsEmpty())
        software = "Tavrin";
    callback.SetOffset(50);
    callback.SetScale(0.5);
    // Developed as the sensor recorded it; the source's orientation tag,
    // copied with the other tags, tells viewers how to turn it.
    const int32_t format = type == BfExportParameters::kTypeJpeg ? 5
                           : m_job->output.GetBitCount() == 8   ? 1
                                                                : 2;
    if (type != BfExportParameters::kTypeJpeg) {
        // Each tile's rows go into the file as the engine finishes them. The file can be
        // made again from the raw file, which stays as it was: a new one is neither read back
        // nor waited for on its way to the disk (one that replaces a file with data is).
        long width = 0, height = 0;
        if (chosen == nullptr || !BfDocument::RenderSize(image, *chosen, &width, &height))
            return kBfRewriteCheckFailed;
        const XpRectTemplate<long> rect = GetOutputRect(width, height, *image);
        if (stop != nullptr && stop->load())
            return kBfRewriteCheckFailed;
        XpImageIoTiff writer(colorSpace == 2, m_job->output.GetBitCount(), software);
        if (m_targetAsRead != nullptr)
            writer.SetTargetAsRead(*m_targetAsRead);
        const int32_t saved = writer.SaveRowsToPath(
            *m_target, rect.Width(), rect.Height(), tags, kKeepSourceOrientation, profile.get(),
            &callback, true, [&](XpImageIoTiff::Rows& rows) {
                CutRows cut(rows, rect, format == 2 ? 6 : 3);
                return BfDocument::RenderToRows(document, image, format, colorSpace, chosen, &cut,
                                                BfDocument::SourceUse::kLastUse);
            });
        return saved;
    }

    // The file's one develop: the raw samples go back as the engine's tiles are cut from them.
    const XpSharedPtr<XpPixmapBase> pixmap = BfDocument::RenderToPixmap(
        document, image, format, colorSpace, 0.0, chosen, vexo_quenor::kQnQualityFull, 0, nullptr,
        BfDocument::SourceUse::kLastUse);
    if (!pixmap)
        return kBfRewriteCheckFailed;
    XpRectTemplate<long> rect = GetOutputRect(*pixmap, *image);
    // What is left of the image goes before the picture is written.
    image = nullptr;
    if (document)
        document->SetQnImage(nullptr);
    else
        loaded.reset();
    // A writer copies a cut of the picture before writing it: the work planes the engine keeps
    // for its next develop go back too, so that the copy takes their place instead of adding
    // to them.
    if (rect != XpRectTemplate<long>(0, 0, pixmap->GetWidth(), pixmap->GetHeight()))
        vexo_quenor::QnResourceManager::Trim();

    int32_t saved = 0;
    if (stop != nullptr && stop->load()) {
        saved = kXpImageErrStopped;
    } else {
        const auto* ycc = dynamic_cast<const XpPixmapYCbCr8*>(pixmap.get());
        if (ycc == nullptr)
            return kBfRewriteCheckFailed;
        XpImageIoJpegYCbCr writer(colorSpace == 2,
                                  BfBatchJpegQuality(BfGetString(QualityKey(m_job->output.GetQuality()))),
                                  software);
        // Made again from the raw file should it need to be: read back only when it replaces
        // a file that holds data.
        writer.SetRemakeable(true);
        if (m_targetAsRead != nullptr)
            writer.SetTargetAsRead(*m_targetAsRead);
        saved = writer.SaveImageToPath(*m_target, ycc, tags, &callback, rect, kKeepSourceOrientation,
                                       profile.get(), false, nullptr);
    }
    // The next file of the batch, of the same size, develops into this memory.
    BfKeepRenderOutput(pixmap);
    return saved;
}
