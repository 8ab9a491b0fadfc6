#pragma once

// Filling calibration records from the private tags of a KPX file: the base read, the
// look-block read, the first-version read and the fixed values of particular formats and
// models. The KPX parser decides when each runs.
//
// A tag missing from the file keeps the field's value (a calibration value never silently
// becomes 0); an array tag fills at most the field's length and at most the tag's count.

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnCameraDataTable.h"
#include "quenor/container/TIFFTagParser.h"

namespace vexo_quenor {

// `format` is the image's format code (kQnFormatKPX30 and the others of QnImage.h).

// The base read from the private sub-IFD. `matrixCorrection` is the camera-table entry's nine
// values for the model (null when the table has none); it is kept beside the colour matrix.
void QnReadCalibrationWithCorrection(const TIFFTagParser::ITIFFIFD* ifd, int32_t format,
                                     int32_t modelId, Property* record,
                                     const int16_t* matrixCorrection);

// The same with the correction looked up in the camera data table (none without a table or
// without a record for the model).
void QnReadCalibration(const TIFFTagParser::ITIFFIFD* ifd, int32_t format, int32_t modelId,
                       Property* record, const QnCameraDataTable* table = nullptr);

// The look-block read, run on a look record after the base read with the block's own IFD.
void QnReadStyleBlockTags(const TIFFTagParser::ITIFFIFD* block, int32_t format, Property* record);

// Fixed white-balance levels of the Sunset look for models 258..261; nothing without the
// maker-note IFD.
void QnApplySunsetLevels(const TIFFTagParser::ITIFFIFD* makerNote, Property* record);

// The first-version (0x2100) read of a look record of model 2 or 256: `defaultStyle` is the
// image's default look, `privateIfd` the private IFD, `lookIfd` the look block. 0, or 6 when the
// record or an IFD is missing.
error QnReadFirstVersionCalibration(Property* record, int32_t defaultStyle,
                                    const TIFFTagParser::ITIFFIFD* privateIfd,
                                    const TIFFTagParser::ITIFFIFD* lookIfd);

// The chroma pull's switch and quadrant split from the legacy look-block tags (0x76CA element 0;
// 0x76C3, 0x76C4), which are their only tags: the first-version read takes them from there, and
// a KPX file saved from a first-version source keeps them there so that it develops as its
// source did. Tags the block lacks leave the record as it is.
void QnReadLegacyChromaPull(Property* record, const TIFFTagParser::ITIFFIFD* lookIfd);

// White-balance presets of models 2 and 256 (the record's model), partly from `ifd` for model 2.
void SetLegacyWhiteBalancePresets(Property* record, const TIFFTagParser::ITIFFIFD* ifd);

// Reads min(n, count) elements of a tag as 32-bit values; returns how many.
int32_t ReadTagInts(const TIFFTagParser::ITIFFIFD* ifd, uint16_t tag, int32_t n, int32_t* out);

}  // namespace vexo_quenor
