#pragma once
// One raw file of a batch turned into a JPEG or TIFF file: its engine image
// goes to the file's document, is developed whole and unturned with the
// job's or the file's own parameters, cut to the camera's recorded aspect
// ratio and written with the source's tags (its orientation tag included, so
// a turned picture shows turned) beside the target, then renamed onto it only
// after a complete write. A TIFF file takes each tile's rows as the engine
// finishes them; the whole picture is never held in memory.

#include <cstdint>

#include "imageio/pixmap/XpPixmap.h"
#include "output/batch/BfViewBatch.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/geometry/XpRect.h"

// The part of a developed W x H picture to write for a source recorded at
// w x h: a centred square for 1:1, the width cut for 4:3 and the height cut
// for 16:9 (each within 2 % of the ratio), else everything. `userVersion`: the
// current version is a stored version other than the first, which is always
// written whole.
XpRectTemplate<long> BfBatchOutputRect(long W, long H, long w, long h, bool userVersion);

// A JPEG quality from its string-table text: 70 for 0 or less, empty or
// non-numeric text; at most 100.
long BfBatchJpegQuality(const XpStringT<char>& text);

class BfViewBatchFileStrategyJpegTiff : public BfViewBatchFileStrategy {
public:
    // targetAsRead: the file at the target that the output may replace (the empty file made for
    // a reserved name); null: the file there when the output is written.
    BfViewBatchFileStrategyJpegTiff(const bfBatchParameters* job, const XpStringT<char>* source,
                                    const XpStringT<char>* target, const int32_t* value,
                                    const XpFileAsRead* targetAsRead = nullptr);
    // 0; 4 for a source that is refused or cannot be loaded; 7 for one that cannot be opened or
    // a develop that fails; the writer's status when the file could not be written (a file
    // status says why: kXpFileErrChanged for a target another program saved meanwhile, which
    // stays as it is).
    int32_t Convert(const XpSharedPtr<BfDocument>& document, int32_t* fileState,
                    const std::atomic<bool>* stop, int32_t* batchFileState) override;

    // The part of the developed pixmap to write for the source image: cut to
    // the size the camera recorded in the file (BfBatchOutputRect).
    static XpRectTemplate<long> GetOutputRect(const XpPixmapBase& pixmap,
                                              vexo_quenor::IQnImage& image);
    // The same for a picture of width x height.
    static XpRectTemplate<long> GetOutputRect(long width, long height, vexo_quenor::IQnImage& image);

private:
    const bfBatchParameters* m_job;
    const XpStringT<char>* m_source;
    const XpStringT<char>* m_target;
    const int32_t* m_value;
    const XpFileAsRead* m_targetAsRead;
};
