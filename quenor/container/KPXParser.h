#pragma once

// Reads a KPX raw file (a TIFF container) into a raw image object: geometry and location of the
// raw samples, the camera model and format code, the calibration records of the camera and of
// each stored picture style, the noise settings and the development versions. The raw samples
// themselves are read later by the image's Load.
//
// One parser serves one Parse (or one ReadSettingsOnly) over one stream; the stream is not
// closed by the parser.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "quenor/api/QnError.h"
#include "quenor/container/QnImage.h"
#include "quenor/container/TIFFTagParser.h"

namespace vexo_quenor {

class Property;
class QnCameraDataTable;
class QnKPX;
class QnUserParameter;

// The private temporary folder of the engine ($XDG_RUNTIME_DIR/tavrin, else
// $TMPDIR/tavrin-<uid>), created with mode 0700 and accepted only when it is our own folder.
// Empty when it cannot be had.
std::string QnPrivateTempFolder();

class KPXParser {
public:
    // The most style blocks a file may hold; one more record may be made for the Sunset look.
    static constexpr uint32_t kMaxStyleBlocks = 14;
    // More stored versions than this are not a file this program wrote.
    static constexpr uint32_t kMaxStoredVersions = 1000;
    // The most points read of one stored tone curve; the rest of a longer list is ignored.
    // The curve editor offers at most 9 points, so no curve this program makes comes near
    // it, while a file's 1000 versions of four curves each stay small in memory (a curve of
    // n points keeps 4n - 2 of them with its control polygon).
    static constexpr uint32_t kMaxCurvePoints = 64;

    explicit KPXParser(FILE* stream);
    ~KPXParser();
    KPXParser(const KPXParser&) = delete;
    KPXParser& operator=(const KPXParser&) = delete;

    // 0 success; 3 when the camera record cannot be allocated; 4 for every format problem. The
    // image is filled in place; on failure it may be partly filled and the caller destroys it.
    error Parse(QnKPX* image);

    // The file's current stored version, owned by the caller; null when there is none.
    QnUserParameter* ReadSettingsOnly();

    // Stored development versions.
    error ReadVersions(QnKPX* image);
    error ReadUserParameter(const TIFFTagParser::ITIFFIFD* ifd, QnUserParameter* parameter,
                            uint32_t settingsFormat);
    error MakeAsShotParameter(QnKPX* image, QnUserParameter* parameter);

    // Whether a flash picture of this model and firmware needs its white balance fixed.
    static bool IsAffectedFirmware(int32_t modelId, const char* software);
    // The format code from the maker note's file-format bytes.
    static int32_t FormatCodeFromBytes(uint8_t b0, uint8_t b1, uint8_t b2);
    // Model group (0, 1 or 4) of a model id.
    static int32_t ModelGroupOf(int32_t modelId);

private:
    bool OpenFirstIFD();
    bool IsFirstVersionFile();
    error ConvertFirstVersionFile(QnKPX* image);
    bool OpenIFDs();
    void ReleaseIFDs();
    int32_t GetFormatCode();
    int32_t ReadRawType(int32_t formatCode);
    void ReadOrientation(QnKPX* image);
    void ReadDefaultStyle(QnKPX* image);
    bool ReadActiveArea(QnKPX* image);
    bool IsSpecialModel(int32_t modelId);
    Property* ReadStyleBlock(QnKPX* image, uint32_t index);
    void ApplySunsetLevels(Property* record);
    void FixFlashWhiteBalance(QnKPX* image);
    error ParseSteps(QnKPX* image, bool converted);
    error ParseRecords(QnKPX* image);
    const char* ModelText();

    TIFFTagParser::TIFF tiff_;
    TIFFTagParser::TIFFSourceAccessorFILE file_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> ifd0_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> rawIfd_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> exifIfd_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> makerNoteIfd_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> privateIfd_;
    std::string model_;
    // The camera data table as it was when the parse began, shared so that a reload on
    // another thread cannot free it under the parse.
    std::shared_ptr<const QnCameraDataTable> cameraTable_;
    bool modelRead_ = false;
    int special_ = -1;

    // Valid while Parse runs.
    const TIFFTagParser::ITIFFIFD* subIfd_ = nullptr;
    uint8_t cfa_[4] = {1, 0, 2, 1};
};

}  // namespace vexo_quenor
