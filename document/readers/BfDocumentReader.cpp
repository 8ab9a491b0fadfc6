/*
 * Turns the file behind a document into the source image, sizes, tags, colour space, rotation and
 * parameters the document works on. ReadDocument drives it: Prepare runs unlocked because it may
 * question the user, then the type's Read and the restoring of the summary's kept state run under
 * the write lock, and the messages about the outcome follow once the lock is free. Each Read
 * starts with OpenSource, which attaches the source that the later steps measure, mirror or query.
 * What Prepare learns reaches Read through the reader's members, and the summary carries the
 * user's choices from one reading to the next.
 */
#include "document/readers/BfDocumentReader.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "document/document/BfDocSummary.h"
#include "document/image/BfViewSettings.h"
#include "document/info/BfImageInformation.h"
#include "document/pixmap/BfPixmap.h"
#include "document/readers/BfHandOverVersions.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/container/QnJPEG.h"
#include "quenor/container/QnPictureImage.h"
#include "platform/files/XpRegularFile.h"

namespace {

// These codes are positive as int32_t (0x8000 is 32768), so a failure is tested with != 0, not
// with < 0.
constexpr int32_t kStatusGeneric = static_cast<int32_t>(0x8000);
constexpr int32_t kStatusCompressor = static_cast<int32_t>(0x8600);
constexpr int32_t kStatusNotExpectedFormat = static_cast<int32_t>(0x8602);
constexpr int32_t kStatusUnsupportedLayout = static_cast<int32_t>(0x8603);

// Standard TIFF and Exif numbers. A colour space tag of 0xFFFF (uncalibrated) is taken as colour
// space 2, both by the raw read and by the check for JPEG and TIFF files.
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExifColorSpace = 40961;
constexpr uint16_t kExifColorSpaceUncalibrated = 0xFFFF;

// The summary's own record, when the document was made from one.
BfDocSummary* SummaryOf(const XpSharedPtr<BfDocument>& document) {
    // Null for an empty document or a summary of another type, so callers test the result. The
    // pointer is borrowed from the document.
    return document ? dynamic_cast<BfDocSummary*>(document->GetSummary().get()) : nullptr;
}

bool IsBackedUp(const XpSharedPtr<BfDocument>& document) {
    // True when an earlier opening left its state in the summary. OpenSource then leaves the
    // version stack alone instead of loading it from the file, which would replace the user's
    // edits.
    BfDocSummary* summary = SummaryOf(document);
    return summary && summary->IsStateSaved();
}

XpSharedPtr<BfDocumentObject> Sender(const XpSharedPtr<BfDocument>& document) {
    return XpSharedPtr<BfDocumentObject>(document);
}

// Posts a prompt and waits for the user's reply.
int32_t Ask(const XpSharedPtr<BfNotificationWithPrompt>& prompt) {
    // With no application there is nobody to post to, so the prompt's own safe reply is returned
    // and the caller does not wait.
    if (!BfIsApplicationCreated()) return prompt->GetSafeReply();
    BfPostNotification(XpSharedPtr<BfNotification>(prompt));
    prompt->WaitForReply(-1);
    return prompt->GetReply();
}

// The colour space of a profile description the program knows; 0 otherwise.
int32_t KnownProfileColorSpace(const XpStringT<char>& description) {
    // The whole description must match, apart from letter case: "srgb iec61966-2.1" gives 1, while
    // plain "sRGB" gives 0 and is treated as unknown.
    struct Known {
        const char* description;
        int32_t colorSpace;
    };
    static const Known kKnown[] = {
        {"Wide Gamut RGB", 3},
        {"sRGB IEC61966-2.1", 1},
        {"Adobe RGB 1998 (Vexo Corporation)", 2},
    };
    for (const Known& known : kKnown)
        if (description.CompareNoCase(known.description) == 0) return known.colorSpace;
    return 0;
}

int32_t WorkingColorSpace() {
    // 0 stands for no application or no configuration; ReadDocument then shows the picture in its
    // own colour space.
    if (!BfIsApplicationCreated()) return 0;
    BfConfiguration* configuration = BfGetConfiguration();
    return configuration ? configuration->GetWorkingColorSpace() : 0;
}

// A new display pixel map of the main image's full size, stored at full
// resolution. 0 or the pixel map's status.
int32_t MakeDisplayPixmap(BfDocument* document, long width, long height,
                          XpImageIoProgressCallback* progress) {
    // The map is attached to the image only after Create succeeded, so on failure the image is not
    // given an unusable one.
    XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
    const int32_t status = display->Create(width, height);
    if (status != 0) return status;
    document->GetImage(0)->SetPixmap(display, bfImageResolutionFull);
    // Progress runs from 0 at the start of ReadDocument through 80 here to 100 once the lock is
    // free.
    if (progress) progress->OnProgress(80);
    return 0;
}

// Lets a unique_ptr own a C stream, so that OpenSource closes the file on each of its return
// paths.
struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};

}  // namespace

// ---------------------------------------------------------------- base

BfDocumentReader::~BfDocumentReader() {
    // The progress notification names the document as its sender, so it is let go first.
    m_progress.reset();
    m_document.reset();
}

// Readers hand themselves to the image code as the progress callback, and its percentages arrive
// here. One notification object is updated and posted again each time. Outside a read m_progress
// is empty and the call does nothing.
int BfDocumentReader::OnProgress(long percent) {
    if (m_progress && BfIsApplicationCreated()) {
        m_progress->SetProgress(int32_t(percent));
        BfPostNotification(XpSharedPtr<BfNotification>(m_progress));
    }
    return 0;
}

int32_t BfDocumentReader::ReadDocument(const XpSharedPtr<BfDocument>& document) {
    // An empty document is refused without a message, since there is no sender or file name to
    // report it with.
    if (!document) return kStatusGeneric;
    // Prepare, Read and ReadNotice take no document argument and work on this member, so it must
    // be set before the first of them runs.
    m_document = document;
    m_progress = XpSharedPtr<BfNotificationProgress>(
        new BfNotificationProgress(Sender(document), kBfNotifyDocumentRead, {}));
    OnProgress(0);

    BfDocSummary* summary = SummaryOf(document);
    // The source the reading replaces is developed no more from here on, and
    // what was developing on it has ended; a display request made meanwhile
    // develops the picture read.
    std::optional<BfDocument::SourceChange> change(std::in_place, *document);
    Prepare(this);
    // The lock is released by hand further down, so nothing between here and UnlockWrite may
    // return early.
    document->LockWrite();
    // The first reading's look at the file (taken before it is read: a change during the
    // reading shows as one after it) is the document's file as read from then on. A tab shown
    // again reads its file anew, but a save still replaces only the version this program read,
    // saved or wrote itself, never one another program saved while the tab was not in view.
    if (!document->HasSourceAsRead())
        document->SetSourceAsRead(XpLookAtFile(document->GetSourcePath().GetBuffer()));
    int32_t status = Read(this);
    if (status == 0) {
        BfImage* image = document->GetImage(0);
        BfImageInformation* information = document->GetImageInformation();
        const int32_t type = document->GetDocumentType();
        // The kept state goes on top of what Read has just set, so this must follow Read. The
        // rotation is the user's own turn plus the file's present one, modulo 4. If the file stood
        // at 0, the user turned it to 1 and the file now says 3, the result is (1 + 3 - 0) & 3 =
        // 0. A negative sum wraps too: (0 + 0 - 3) & 3 = 1.
        if (summary && summary->IsStateSaved()) {
            // The user's turns on top of the file's: a turn the file took since the document
            // was last shown (from the browser, under another name of it) stays.
            information->SetRotation(
                (summary->GetRotation() + information->GetFileRotation() - summary->GetFileRotation()) & 3);
            // The mark works once: it makes this reading leave out the kept rectangles, keeping
            // those just set from the file, and is then cleared so that the next reading restores
            // them again. For raw files it is not consulted.
            if ((type == kBfDocumentTypeJpeg || type == kBfDocumentTypeTiff) &&
                summary->IsSourceRedefined()) {
                summary->SetSourceRedefined(false);
            } else {
                image->SetRect(bfImageResolutionFull, summary->GetRectFull());
                // A reduced rectangle is restored only for a resolution the image has.
                if (image->HasResolution(bfImageResolution0))
                    image->SetRect(bfImageResolution0, summary->GetRectReduced0());
                if (image->HasResolution(bfImageResolution1))
                    image->SetRect(bfImageResolution1, summary->GetRectReduced1());
            }
            // Replaces the parameters filled in by Read, so looks and settings chosen earlier win
            // over the file's defaults.
            image->SetDevelopmentParameters(summary->GetDevelopmentParameters());
            summary->GetViewSettings()->SetTwoPane(false);
        }
        // A kept document keeps its own display colour space even when the configured one has
        // changed since; a first opening takes the configured one and records it in the summary
        // for next time.
        const int32_t working = WorkingColorSpace();
        if (working != 0) {
            int32_t display = working;
            if (summary && summary->IsStateSaved()) display = summary->GetDisplayColorSpace();
            if (summary) summary->SetDisplayColorSpace(display);
            information->SetDisplayColorSpace(display);
        } else {
            information->SetDisplayColorSpace(information->GetColorSpace());
        }
        // OpenSource made the map in the unturned picture's size. It is turned only here, when the
        // file's rotation and the user's turns have been combined.
        if (XpSharedPtr<BfPixmap> display =
                image->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull))
            display->RotateTo(information->GetRotation());
        // Reached only when Read returned 0; a failed read does not mark the document valid.
        document->SetValid(true);
    }
    document->UnlockWrite();
    // The source change outlasts the write lock, so it covers the whole replacement, for failed
    // reads as well.
    change.reset();

    // Posted after a failure too, so that a progress display is completed either way. The same
    // object was posted before, hence its handled mark and reply are cleared first.
    if (m_progress && BfIsApplicationCreated()) {
        m_progress->SetHandled(false);
        m_progress->SetProgress(100);
        m_progress->SetReply(0);
        BfPostNotification(XpSharedPtr<BfNotification>(m_progress));
    }
    // From here on OnProgress has nothing to post, so a late callback cannot send a percentage
    // after the final 100.
    m_progress.reset();

    if (status != 0) {
        // Done before the message is built, so both the user's text and the returned code are
        // those of 0x8600.
        if (status == kStatusUnsupportedLayout) status = kStatusCompressor;
        XpSharedPtr<BfNotificationError> error(
            new BfNotificationError(Sender(document), kBfNotifyDocumentRead, {}));
        error->SetMessage(BfGetErrorMessage(status, document->GetFileName()));
        Ask(error);
        return status;
    }
    // Asked for only after a successful read. The notice is answered before the broadcasts below
    // go out.
    const XpStringT<char> notice = ReadNotice();
    if (!notice.IsEmpty()) {
        XpSharedPtr<BfNotificationWarning> warning(
            new BfNotificationWarning(Sender(document), kBfNotifyDocumentRead, {}));
        warning->SetMessage(notice);
        warning->SetPromptType(bfPromptOk);
        Ask(warning);
    }
    if (BfIsApplicationCreated()) {
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            Sender(document), kBfNotifyDocumentWasRead, {}, false, true)));
        if (summary && summary->IsEdited())
            BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                Sender(document), kBfNotifyReopenedWithEdits, {}, false, true)));
    }
    return 0;
}

int32_t BfReadDocument(const XpSharedPtr<BfDocument>& document) {
    if (!document) return kBfStatusNoReader;
    // The local shared pointer keeps the reader alive until ReadDocument has returned.
    if (const XpSharedPtr<BfDocumentReader> reader = document->GetReader())
        return reader->ReadDocument(document);
    if (BfIsApplicationCreated()) {
        XpSharedPtr<BfNotificationError> error(
            new BfNotificationError(Sender(document), kBfNotifyDocumentRead, {}));
        error->SetMessage(
            BfFormatMessage("Errors/DocumentRead/NonSupportedFile", document->GetFileName()));
        BfPostNotification(XpSharedPtr<BfNotification>(error));
    }
    return kBfStatusNoReader;
}

int32_t BfDocumentReader::OpenSource(int32_t kind, XpImageIoProgressCallback* progress) {
    BfDocument* document = m_document.get();
    const XpStringT<char> path = document->GetSourcePath();
    // Owned by the unique_ptr; the engine only borrows the stream for opening and loading.
    std::unique_ptr<FILE, FileCloser> file(XpOpenRegularFileStream(path.GetBuffer(), "r"));
    if (!file) return kStatusGeneric;

    // The old source goes before the new one is tried, so after a failed opening GetQnImage
    // returns null, which the Read methods test for.
    document->SetQnImage(nullptr);
    // Until SetQnImage receives it, this pointer belongs to this function, and each failure after
    // the engine may have set it must delete it.
    vexo_quenor::IQnImage* opened = nullptr;
    if (vexo_quenor::QnOpenImage(&opened, file.get(), kind) != vexo_quenor::kQnOk) {
        delete opened;
        return kStatusNotExpectedFormat;
    }
    if (!opened) return kStatusGeneric;
    if (opened->Load(file.get()) != vexo_quenor::kQnOk) {
        delete opened;
        return kStatusNotExpectedFormat;
    }
    // A hand-over request may have named the stored version to show; the
    // entry is used up by this read whether or not the file has it.
    int32_t handOverVersion = -1;
    // The kind is tested first, so JPEG and TIFF reads leave the entry alone. With three stored
    // versions 0 to 2 are accepted; -1 or 3 leaves the picture's current version. The choice is
    // made before the version stack is loaded from the picture.
    if (kind == vexo_quenor::kQnKindRaw && BfTakeHandOverVersion(path, &handOverVersion) &&
        handOverVersion >= 0 && handOverVersion < opened->GetVersionCount())
        (void)opened->SetCurrentVersion(handOverVersion);
    document->SetQnImage(opened);

    if (kind == vexo_quenor::kQnKindRaw && !IsBackedUp(m_document))
        if (BfVersionStack* stack = document->GetVersionStack()) stack->LoadFromImage(opened);

    // Measured only now because it depends on the source just attached. The caller holds the write
    // lock, as ReadDocument does around Read.
    const vexo_quenor::QnRectT<int> rect = document->GetDevelopRectLocked();
    document->GetImage(0)->SetSize(XpSizeTemplate<long>(rect.Width(), rect.Height()));
    return MakeDisplayPixmap(document, rect.Width(), rect.Height(), progress);
}

// ---------------------------------------------------------------- JPEG

void BfDocumentReaderJPEG::Prepare(XpImageIoProgressCallback*) {
    // Cleared because a reader may read again, and an old answer must not count for this file.
    // When the file cannot be opened the answer stays 0, and Read meets the failure itself.
    m_profileAnswer = 0;
    XpFile file(m_document->GetSourcePath());
    if (file.Open(kXpOpenRead, true) != 0) return;
    m_profileAnswer = BfAskAboutEmbeddedProfile(m_document, &file, &m_io);
    file.Close();
}

int32_t BfDocumentReaderJPEG::Read(XpImageIoProgressCallback* progress) {
    BfDocument* document = m_document.get();
    const int32_t opened = OpenSource(vexo_quenor::kQnKindJPEG, progress);
    const auto* decoded = dynamic_cast<const vexo_quenor::QnJPEG*>(document->GetQnImage());
    // Only a source that opened can count as incomplete, and a read that fails resets the flag, so
    // ReadNotice cannot speak of an earlier picture.
    m_incomplete = opened == 0 && decoded && decoded->IsIncomplete();

    XpFile file(document->GetSourcePath());
    // The file is opened a second time for its tags and profile. If that fails, its status is
    // returned in place of OpenSource's, so a file that cannot be opened is reported with the
    // status of opening it rather than the general 0x8000.
    const int32_t status = file.Open(kXpOpenRead, true);
    if (status != 0) return status;
    // Without a source image there is nothing to size or develop.
    if (opened != 0 || !document->GetQnImage()) {
        file.Close();
        return opened != 0 ? opened : kStatusGeneric;
    }

    // Must follow OpenSource, because a mirrored orientation is applied to the pixels of the
    // source attached there.
    BfCheckEmbeddedColorProfile(m_document, &file, &m_io, m_profileAnswer);
    const vexo_quenor::QnRectT<int> rect = document->GetDevelopRectLocked();
    document->GetImageInformation()->SetRect(
        XpRectTemplate<long>(0, 0, rect.Width(), rect.Height()));

    BfDevelopmentParameters& parameters = document->GetImage(0)->GetDevelopmentParameters();
    // JPEG pictures use colour mode 1 and TIFF pictures colour mode 2; raw files get an entry for
    // each look they offer.
    parameters.AddColorModeData(1, 0);
    parameters.SetUserParameter(vexo_quenor::QnUserParameter(), 0, 0, 50, 50);

    m_xmp = ReadXmpData(&file);
    file.Close();
    return 0;
}

std::unique_ptr<XpMemoryFile> BfDocumentReaderJPEG::ReadXmpData(XpAbstractFile* file) const {
    // Its own reader: the document's may be reading the file meanwhile.
    return std::unique_ptr<XpMemoryFile>(XpImageIoJpeg().GetXmpData(file));
}

XpStringT<char> BfDocumentReaderJPEG::ReadNotice() const {
    if (!m_incomplete) return {};
    return BfFormatMessage("Warnings/DocumentRead/Incomplete",
                           XpGetFinderFileName(m_document->GetSourcePath()));
}

// ---------------------------------------------------------------- TIFF

void BfDocumentReaderTIFF::Prepare(XpImageIoProgressCallback* progress) {
    // All results of an earlier Prepare are cleared, since Read relies on these members alone to
    // learn how the decoding went.
    m_profileAnswer = 0;
    m_decodeStatus = 0;
    m_decodedRect = XpRectTemplate<long>();
    XpFile file(m_document->GetSourcePath());
    m_decodeStatus = file.Open(kXpOpenRead, true);
    if (m_decodeStatus != 0) return;
    // Both steps may ask the user something, so they happen here, before the
    // document is locked: the profile first, as the read checks it first,
    // then the decoding, which may ask to repair a damaged file. Only the
    // decoded size is kept.
    m_profileAnswer = BfAskAboutEmbeddedProfile(m_document, &file, &m_io);
    // The two callbacks are the question before a repair and the message after one. The decoded
    // pixels are freed when this function returns; Read has the engine load the file again.
    std::unique_ptr<XpPixmapBase> decoded(m_io.LoadRetrySpecifiedPixmapType(
        &file, 0, progress, &BfAskTryCorrectTiff, &BfNotifyTiffCorrected));
    if (!decoded) {
        // Taken at once: any later operation of the reader sets its own status.
        m_decodeStatus = m_io.GetLastStatus();
        // No pixels without a status would look like success to Read, so 0 is replaced by the
        // general failure.
        if (m_decodeStatus == 0) m_decodeStatus = kStatusGeneric;
    } else {
        m_decodedRect = XpRectTemplate<long>(0, 0, decoded->GetWidth(), decoded->GetHeight());
    }
    file.Close();
}

int32_t BfDocumentReaderTIFF::Read(XpImageIoProgressCallback* progress) {
    BfDocument* document = m_document.get();
    // The decoder's verdict comes first: it names what is wrong with the file.
    if (m_decodeStatus != 0) return m_decodeStatus;
    // A failure here is carried in opened while the profile, tags and XMP packet are still read,
    // and is returned at the end. The check copes with a missing source: the cast before mirroring
    // then gives null.
    const int32_t opened = OpenSource(vexo_quenor::kQnKindTIFF, progress);

    XpFile file(document->GetSourcePath());
    const int32_t status = file.Open(kXpOpenRead, true);
    if (status != 0) return status;

    BfCheckEmbeddedColorProfile(m_document, &file, &m_io, m_profileAnswer);
    int32_t result = opened;
    if (result == 0 && !document->GetQnImage()) result = kStatusGeneric;
    if (result == 0) {
        // The picture's rectangle comes from the size Prepare decoded, while OpenSource sized the
        // main image from the development rectangle.
        document->GetImageInformation()->SetRect(m_decodedRect);
        document->GetImage(0)->GetDevelopmentParameters().AddColorModeData(2, 0);
    }
    m_xmp = ReadXmpData(&file);
    file.Close();
    return result;
}

std::unique_ptr<XpMemoryFile> BfDocumentReaderTIFF::ReadXmpData(XpAbstractFile* file) const {
    // A fresh reader instead of m_io, for the same reason as in the JPEG reader.
    return std::unique_ptr<XpMemoryFile>(XpImageIoTiff().GetXmpData(file));
}

// ---------------------------------------------------------------- raw

namespace {

// The picture look the document shows: that of the active version (the one
// the display develops and a save stores) when the picture offers it, else
// the picture's default look, given to the active version too. The main
// parameters take it, so that the palettes, the display and every save agree.
int32_t ShownLook(BfDocument* document, vexo_quenor::IQnImage* source) {
    const int32_t fallback = source->GetDefaultStyle();
    BfVersionStack* stack = document->GetVersionStack();
    const XpSharedPtr<BfVersionData> active =
        stack ? stack->GetActiveVersion() : XpSharedPtr<BfVersionData>();
    if (!active) return fallback;
    // This is a copy, so a changed look reaches the version only through SetParameters below. If
    // the version holds look 5 and the picture lacks it, the version is rewritten with the default
    // and the default is returned.
    BfDevelopmentParameters stored = active->GetParameters();
    const int32_t look = stored.GetColorMode();
    if (source->HasStyle(look)) return look;
    stored.SetColorMode(fallback);
    active->SetParameters(stored);
    return fallback;
}

}  // namespace

int32_t BfDocumentReaderQMF::Read(XpImageIoProgressCallback* progress) {
    BfDocument* document = m_document.get();
    const int32_t created = OpenSource(vexo_quenor::kQnKindRaw, progress);
    vexo_quenor::IQnImage* source = document->GetQnImage();
    if (!source) return created != 0 ? created : kStatusGeneric;
    // A status of another kind, such as one from the pixel map, does not stop the read here; the
    // rest is filled in and that status is returned at the end.
    if (created == kStatusGeneric || created == kStatusNotExpectedFormat) return created;
    if (source->HasUnreadVersions()) {
        // The picture opens with the versions that could be read; the user learns that the
        // file holds more, which is why it is never saved over itself.
        XpSharedPtr<BfNotificationWarning> notice(
            new BfNotificationWarning(Sender(m_document), kBfNotifyDocumentRead, {}));
        notice->SetMessage(BfFormatMessage("Warnings/DocumentRead/VersionsUnread",
                                           XpGetFinderFileName(document->GetSourcePath())));
        notice->SetPromptType(bfPromptOk);
        Ask(notice);
    }

    BfImageInformation* information = document->GetImageInformation();
    BfImage* image = document->GetImage(0);
    const vexo_quenor::QnRectT<int> rect = document->GetDevelopRectLocked();
    information->SetRect(XpRectTemplate<long>(0, 0, rect.Width(), rect.Height()));

    BfDevelopmentParameters& parameters = image->GetDevelopmentParameters();
    // Must come after OpenSource, which loads the versions whose active look is examined.
    if (vexo_quenor::QnUserParameter* block = parameters.GetUserParameter())
        block->ColorModeByNum = ShownLook(document, source);
    // Looks are numbered 0 to 17. Each one the picture offers gets an entry both in the main
    // image's parameters and in those of the image information.
    for (int32_t style = 0; style < 18; ++style)
        if (source->HasStyle(style)) {
            parameters.AddColorModeData(style, 0);
            information->GetDevelopmentParameters()->AddColorModeData(style, 0);
        }
    // Only the file's own turn; ReadDocument adds the user's turns afterwards.
    information->SetRotation(source->GetOrientation());

    // The value used when the tags cannot be read. The aspect class is the code's top byte:
    // 0x02000003 would give 0x02000000, and this default gives itself.
    uint32_t aspectCode = 0x80000000u;
    XpImageIoQMF_RAW raw;
    if (const XpSharedPtr<XpTiffTagManager> tags = raw.GetTagManager(document->GetSourcePath())) {
        information->SetTagManager(tags);
        aspectCode = BfGetRawAspectCode(tags);
        uint16_t space = 0;
        const int32_t colorSpace =
            (tags->GetIFDCount() > 0 &&
             XpImageIo::GetShortTag(tags->GetIFD(0), kTagExifColorSpace, &space, true) == 0 &&
             space == kExifColorSpaceUncalibrated)
                ? 2
                : 1;
        information->SetColorSpace(colorSpace);
        image->SetPixmapColorSpace(bfPixmapType(4), colorSpace);
    }
    information->SetRawAspectCode(aspectCode);
    BfDocSummary* summary = SummaryOf(m_document);
    // A class kept from an earlier opening wins over the one derived from the file.
    information->SetAspectClass(summary && summary->IsStateSaved() ? summary->GetAspectClass()
                                                                   : (aspectCode & 0xFF000000u));
    information->SetRect(XpRectTemplate<long>(0, 0, rect.Width() + 1, rect.Height() + 1));
    document->RenderVersionThumbnails();
    return created;
}

// ---------------------------------------------------------------- shared checks

XpSharedPtr<XpTiffTagManager> BfReadFileTags(int32_t documentType, const XpStringT<char>& path) {
    // Every type other than JPEG and TIFF goes to the raw reader.
    switch (documentType) {
        case kBfDocumentTypeJpeg: return XpImageIoJpeg().GetTagManager(path);
        case kBfDocumentTypeTiff: return XpImageIoTiff().GetTagManager(path);
        default: return XpImageIoQMF_RAW().GetTagManager(path);
    }
}

int32_t BfAskAboutEmbeddedProfile(const XpSharedPtr<BfDocument>& document, XpAbstractFile* file,
                                  XpImageIo* reader) {
    BfDocSummary* summary = SummaryOf(document);
    // Nothing is asked on a later reading; BfCheckEmbeddedColorProfile then takes the answer kept
    // in the summary.
    if (summary && summary->IsStateSaved()) return 0;
    std::unique_ptr<icc_profile> profile{reader->GetIccProfile(file, 0)};
    if (!profile) return 0;
    const XpStringT<char> description = profile->FindTag("desc").GetTextDescription().GetAscii();
    if (KnownProfileColorSpace(description) != 0) return 0;
    XpSharedPtr<BfNotificationWarning> prompt(
        new BfNotificationWarning(Sender(document), kBfNotifyUnknownEmbeddedProfile, {}));
    prompt->SetMessage(BfFormatMessage("Warnings/DocumentRead/FoundEmbeddedColorProfile",
                                       XpGetFinderFileName(document->GetSourcePath()),
                                       description));
    prompt->SetPromptType(bfPromptYes | bfPromptNo);
    // Only Yes gives 2; any other reply, including the safe reply used without an application,
    // gives 1 when it is not Yes.
    const int32_t colorSpace = Ask(prompt) == bfPromptYes ? 2 : 1;
    if (summary) summary->SetProfileAnswer(colorSpace);
    return colorSpace;
}

int32_t BfCheckEmbeddedColorProfile(const XpSharedPtr<BfDocument>& document, XpAbstractFile* file,
                                    XpImageIo* reader, int32_t answer) {
    BfImageInformation* information = document->GetImageInformation();
    BfDocSummary* summary = SummaryOf(document);
    // 0 means undecided. The embedded profile has the first word, the Exif tag the next, and 1 is
    // the last resort. A file with a known sRGB profile therefore gets 1 even if its Exif colour
    // space is 0xFFFF.
    int32_t colorSpace = 0;
    if (std::unique_ptr<icc_profile> profile{reader->GetIccProfile(file, 0)}) {
        const XpStringT<char> description =
            profile->FindTag("desc").GetTextDescription().GetAscii();
        colorSpace = KnownProfileColorSpace(description);
        if (colorSpace == 0) {
            // The answer given in Prepare comes first, then the one kept in the summary, and only
            // then a question.
            if (answer != 0)
                colorSpace = answer;
            else if (summary && summary->IsStateSaved())
                colorSpace = summary->GetProfileAnswer();
            else
                colorSpace = BfAskAboutEmbeddedProfile(document, file, reader);
            // The kept answer may be 0 when no question was asked before. Settling on 1 here also
            // keeps the Exif test below from overruling an unrecognised profile.
            if (colorSpace == 0) colorSpace = 1;
        }
    }

    int32_t rotation = 0;
    if (const XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(file, 0)) {
        information->SetTagManager(tags);
        if (tags->GetIFDCount() > 0) {
            const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
            uint16_t orientation = 0;
            if (XpImageIo::GetShortTag(ifd0, kTagOrientation, &orientation, false) == 0) {
                // The mirror changes the loaded pixels in place, so this check belongs once after
                // each OpenSource, which loads them afresh.
                rotation = BfRotationForOrientation(orientation);
                // The mirror goes into the pixels, where the development, the
                // display and every save take it from; what is left of the
                // orientation is a rotation like any other.
                if (BfOrientationIsMirrored(orientation))
                    if (auto* source = dynamic_cast<vexo_quenor::QnPictureImage*>(document->GetQnImage()))
                        source->MirrorLeftRight();
            }
            uint16_t space = 0;
            if (colorSpace == 0 &&
                XpImageIo::GetShortTag(ifd0, kTagExifColorSpace, &space, true) == 0 &&
                space == kExifColorSpaceUncalibrated)
                colorSpace = 2;
        }
    }
    if (colorSpace == 0) colorSpace = 1;
    // Set even when there are no tags, so that a rotation from an earlier reading does not remain.
    information->SetRotation(rotation);
    information->SetColorSpace(colorSpace);
    return colorSpace;
}

// ---------------------------------------------------------------- damaged TIFF files

bool BfAskTryCorrectTiff(const XpStringT<char>& path) {
    // The decoder's callback passes only a path, so the prompt has no document as its sender.
    XpSharedPtr<BfNotificationWarning> prompt(
        new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), kBfNotifyDocumentRead, {}));
    prompt->SetMessage(
        BfFormatMessage("Warnings/DocumentRead/TryCorrect", XpGetFinderFileName(path)));
    prompt->SetPromptType(bfPromptYes | bfPromptNo);
    // Only an explicit Yes permits the repair.
    return Ask(prompt) == bfPromptYes;
}

void BfNotifyTiffCorrected(const XpStringT<char>& path) {
    XpSharedPtr<BfNotificationWarning> prompt(
        new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), kBfNotifyDocumentRead, {}));
    prompt->SetMessage(
        BfFormatMessage("Warnings/DocumentRead/NotifyCorrected", XpGetFinderFileName(path)));
    prompt->SetPromptType(bfPromptOk);
    // The reply is ignored, but the wait holds up the decoding until the user has acknowledged the
    // message.
    Ask(prompt);
}
