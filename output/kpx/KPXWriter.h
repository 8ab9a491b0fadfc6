#pragma once

// The KPX file writer: develops every version of an open raw image into its picture, then
// writes a new KPX file (the source's raw data and metadata, the settings block with the
// version pictures, a fresh preview and thumbnail) into a temporary file in the destination's
// folder and renames it over the destination. A failure or a cancel leaves the destination as
// it was and no temporary file behind.

#include <cstdint>
#include <string>

#include "output/kpx/IKWVersionRenderer.h"
#include "quenor/api/QnSaveServices.h"

namespace vexo_quenor {
class IQnImage;
class IQnSaveCallback;
}  // namespace vexo_quenor

namespace KPXWriter {

class CKPXWriter : public IKPXWriter, public IKWProgressCallback {
public:
    explicit CKPXWriter(IKWVersionRenderer& renderer);
    ~CKPXWriter() override;

    // Converts a first-version source into a temporary file first, then writes the file.
    error Save(const char* destination, const char* source, const char* software,
               vexo_quenor::IQnImage* image, vexo_quenor::IQnSaveCallback* callback) override;
    // The save itself; the codes of the engine (0, 1, 3, 7, 11).
    error WriteFile(const char* destination, const char* source, vexo_quenor::IQnImage* image,
                    const char* software, vexo_quenor::IQnSaveCallback* callback);
    // A development's progress, mapped into the current version's share of 0.0 to 0.9.
    bool Progress(double fraction) override;
    // Why the last save's file failed (its 7), as a file status; 0 when not known.
    int32_t GetFileFailure() const override { return fileFailure_; }

    // The progress points of a save.
    static constexpr double kDevelopEnd = 0.9;

private:
    IKWVersionRenderer& renderer_;
    vexo_quenor::IQnSaveCallback* callback_ = nullptr;
    // 0 idle, 1 developing, 2 container and settings, 3 preview, 4 thumbnail.
    int32_t step_ = 0;
    double rangeStart_ = 0.0;
    double rangeEnd_ = 0.0;
    int32_t fileFailure_ = 0;
};

// Whether the KPX file at path opens with every version of the image, stored as the writer
// stores them, with the image's current version current, and with a preview (IFD0) and a
// thumbnail (IFD1) that decode inside the file.
bool KWWrittenVersionsMatch(const std::string& path, vexo_quenor::IQnImage* image);

}  // namespace KPXWriter
