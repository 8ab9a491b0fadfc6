// Writing the open document: as KPX with its versions, as JPEG or as TIFF,
// with the options of the save panel or of an export record, and for a
// registered application into the export folder under a free name. The
// document writer does the work on a worker thread; these operations stop
// the display development, hand the writer to the document and start it.

#include <cerrno>
#include <cstdlib>
#include <string>

#include "document/controller/BfApplicationLauncher.h"
#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileReservation.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpPath.h"

namespace {

constexpr int32_t kFailed = int32_t(0x8000);
// The number a quality text that is no positive number stands for: the
// Middle level's.
constexpr int32_t kFallbackQuality = 70;
constexpr int32_t kBestQuality = 100;
// Output paths stay shorter than this many bytes.
constexpr size_t kPathLimit = 256;

// Tells the user that writing could not start.
void ReportNotStarted(const XpSharedPtr<BfDocument>& document, int32_t status) {
    if (!BfIsApplicationCreated()) return;
    XpSharedPtr<BfNotificationError> error(new BfNotificationError(
        XpSharedPtr<BfDocumentObject>(document), bfNotificationDocumentWrite, {}));
    error->SetMessage(BfGetErrorMessage(status, document->GetFileName()));
    BfPostNotification(XpSharedPtr<BfNotification>(error));
}

// The title without its first UTF-8 character.
std::string DropFirstCharacter(const std::string& title) {
    size_t next = 1;
    while (next < title.size() && (static_cast<unsigned char>(title[next]) & 0xC0) == 0x80) ++next;
    return title.substr(next);
}

// More than one UTF-8 character.
bool HasSeveralCharacters(const std::string& title) {
    return !title.empty() && DropFirstCharacter(title).size() > 0;
}

}  // namespace

int32_t BfDocumentController::GetJpegQuality(int32_t qualityLevel) {
    const char* key = "Strings/Quality/HighValue";
    switch (qualityLevel) {
        case 0:
            key = "Strings/Quality/LowValue";
            break;
        case 1:
            key = "Strings/Quality/MiddleValue";
            break;
        case 3:
            key = "Strings/Quality/MaxValue";
            break;
        default:
            break;
    }
    // Leading digits, as atol reads them; a number too large for a long is
    // simply large.
    const XpStringT<char> text = BfIsApplicationCreated() ? BfGetString(key) : XpStringT<char>();
    errno = 0;
    const long value = std::strtol(text.GetBuffer(), nullptr, 10);
    if (errno == ERANGE) return value > 0 ? kBestQuality : kFallbackQuality;
    if (value <= 0) return kFallbackQuality;
    return value > kBestQuality ? kBestQuality : int32_t(value);
}

int32_t BfDocumentController::WriteDocument(const XpSharedPtr<BfDocument>& document,
                                            const XpSharedPtr<BfDocumentWriter>& writer,
                                            const XpStringT<char>& target) {
    if (!IsDocumentValid(document) || !writer) return kFailed;
    // The engine is the save's meanwhile; a display development cut short
    // is taken up again when the save ends (20006 or 20035), or at once when
    // it does not start.
    const bool interrupted = document->StopDevelop();
    document->SetWriter(writer);
    const int32_t status = writer->Write(document, target);
    if (status != 0) {
        ReportNotStarted(document, status);
        if (interrupted) document->RequestDevelop();
    } else {
        document->SetResumeAfterWrite(interrupted);
    }
    return status;
}

int32_t BfDocumentController::WriteRaw(bool inPlace, const XpSharedPtr<BfDocument>& document,
                                       const XpStringT<char>& target, int32_t colorSpace) {
    if (!IsDocumentValid(document)) return kFailed;
    XpSharedPtr<BfDocumentWriter> writer(
        new BfDocumentWriter(kBfDocumentWriterKpx, inPlace, colorSpace, 0, 0, nullptr, 0.0, false));
    return WriteDocument(document, writer, target);
}

int32_t BfDocumentController::WriteJpeg(bool inPlace, const XpSharedPtr<BfDocument>& document,
                                        const XpStringT<char>& target, int32_t colorSpace,
                                        int32_t qualityLevel,
                                        const XpRectTemplate<long>* targetRect, double scale,
                                        bool flag) {
    if (!IsDocumentValid(document)) return kFailed;
    XpSharedPtr<BfDocumentWriter> writer(
        new BfDocumentWriter(kBfDocumentWriterJpeg, inPlace, colorSpace,
                             GetJpegQuality(qualityLevel), 0, targetRect, scale, flag));
    return WriteDocument(document, writer, target);
}

int32_t BfDocumentController::WriteTiff(bool inPlace, const XpSharedPtr<BfDocument>& document,
                                        const XpStringT<char>& target, int32_t colorSpace,
                                        int32_t bitCount, const XpRectTemplate<long>* targetRect,
                                        double scale, bool flag) {
    if (!IsDocumentValid(document)) return kFailed;
    XpSharedPtr<BfDocumentWriter> writer(new BfDocumentWriter(
        kBfDocumentWriterTiff, inPlace, colorSpace, 0, bitCount, targetRect, scale, flag));
    return WriteDocument(document, writer, target);
}

int32_t BfDocumentController::WriteWithExportParameters(const XpSharedPtr<BfDocument>& document,
                                                        const XpStringT<char>& target,
                                                        const BfExportParameters& parameters) {
    if (!IsDocumentValid(document)) return kFailed;
    switch (parameters.GetType()) {
        case BfExportParameters::kTypeRaw:
            return WriteRaw(false, document, target, parameters.GetColorSpace());
        case BfExportParameters::kTypeJpeg:
            return WriteJpeg(false, document, target, parameters.GetColorSpace(),
                             parameters.GetQuality(), nullptr, 0.0, false);
        case BfExportParameters::kTypeTiff:
            return WriteTiff(false, document, target, parameters.GetColorSpace(),
                             parameters.GetBitCount(), nullptr, 0.0, false);
        default:
            return kFailed;
    }
}

int32_t BfDocumentController::SendToRegisteredApplication(const XpSharedPtr<BfDocument>& document,
                                                          const BfExportParameters& parameters,
                                                          XpStringT<char>& outputPath) {
    if (!IsDocumentValid(document)) return kFailed;
    const int32_t type = parameters.GetType();
    if (type < BfExportParameters::kTypeRaw || type > BfExportParameters::kTypeTiff) return kFailed;
    BfConfiguration* configuration = BfIsApplicationCreated() ? BfGetConfiguration() : nullptr;
    if (!configuration) return kFailed;

    const XpStringT<char> folder = configuration->GetExportDirPath();
    const XpStringT<char> documentPath = document->GetDocumentPath();
    const std::string extension(XpGetFileExtension(documentPath).GetBuffer());
    std::string title(XpGetFileTitle(documentPath).GetBuffer());

    // The first free name, taken by creating the file exclusively: a file
    // that appears between the choice and the writing is never overwritten,
    // and two senders never choose the same name.
    XpFileReservation reservation;
    long n = 0;
    for (;;) {
        std::string name = title;
        if (n != 0) name.append("(").append(std::to_string(n)).append(")");
        name += extension;
        outputPath = BfDocumentManager::MakeOutputPath(XpJoinPath(folder, name.c_str()), type);
        const std::string candidate(outputPath.GetBuffer());
        if (candidate.size() >= kPathLimit) {
            // Shorter titles until the path fits, counting from 0 again.
            if (!HasSeveralCharacters(title)) return kFailed;
            title = DropFirstCharacter(title);
            n = 0;
            continue;
        }
        const int error = reservation.Create(candidate);
        if (error == 0) break;
        if (error == EEXIST) {
            ++n;
            continue;
        }
        const int32_t status = XpFileStatusFromErrnoValue(error, kXpOpenWrite);
        ReportNotStarted(document, status);
        return status;
    }

    const int32_t status = WriteWithExportParameters(document, outputPath, parameters);
    if (status != 0) reservation.Remove();
    return status;
}

int32_t BfDocumentController::OpenWithRegisteredApplication(const BfExportParameters& application,
                                                            const XpStringT<char>& file,
                                                            int* exitStatus) {
    return BfStartApplication(application.GetPath(), file, exitStatus);
}
