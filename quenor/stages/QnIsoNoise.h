#pragma once

// Noise-reduction settings by ISO. For the camera models it knows, the engine does not take the
// noise-reduction calibration from the file: it looks the picture's ISO speed up in a built-in
// table by sensor group and writes the row into every calibration record of the image.

#include <cstddef>
#include <cstdint>

#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"

namespace vexo_quenor {

struct QnIsoNoiseRow {
    int32_t group;  // sensor group 0..5; 6 ends the table
    int32_t iso;
    int32_t mode;  // camera noise-reduction mode, -1 for any
    int16_t values[kQnIsoNoiseColumns];
};

inline constexpr int32_t kQnIsoNoiseEndGroup = 6;
inline constexpr size_t kQnIsoNoiseTableRows = 59;  // 58 rows and the end row

// The built-in table.
const QnIsoNoiseRow* QnIsoNoiseTable();

// Sensor group of a camera model, or -1 when the model keeps the file's values.
int32_t QnIsoNoiseGroupForModel(int32_t modelId);

// Finds (and, when `out` is given, copies or interpolates) the row for the group, ISO and mode.
// Returns 0 when a row was found, 1 when none was.
int QnLookupIsoNoiseRow(int16_t* out, int32_t group, int32_t iso, int32_t mode);

// The same over another table; the scan stops at its end row or after `rowCount` rows.
int QnLookupIsoNoiseRowIn(const QnIsoNoiseRow* table, size_t rowCount, int16_t* out, int32_t group,
                          int32_t iso, int32_t mode);

// Linear interpolation between two rows with the slope per ISO unit truncated to an integer.
void QnInterpolateIsoNoiseRow(int16_t* out, const int16_t* lower, const int16_t* upper, int32_t iso,
                              int32_t lowerIso, int32_t upperIso);

// Applies the settings for a model to its base record and its style records; the records
// keep their values when the model does not take part or no row is found. Returns 0.
int QnApplyIsoNoiseSettingsToRecords(int32_t modelId, int32_t mode, Property* base,
                                     Property* const* styles, size_t styleCount);

// Applies the settings to the image's camera record and to the record of each style it has,
// with `mode` the camera's noise-reduction mode. Returns 0. Where the caller holds the full list
// of style records (the KPX parser), QnApplyIsoNoiseSettingsToRecords reaches every one of them.
int QnApplyIsoNoiseSettings(IQnImage* image, int32_t mode);

}  // namespace vexo_quenor
