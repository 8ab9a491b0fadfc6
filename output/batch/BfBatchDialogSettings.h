#pragma once
// What the batch dialog keeps between runs and the rules it applies to what
// the user types: its four remembered choices (settings section
// "DialogBatch"), one file of output details per output type
// ("BatchParameter%s.xml" in the preferences folder), the limits and
// exchanges of its texts, the summary of the output details, and the job it
// builds from the selected files.

#include <cstdint>
#include <vector>

#include "framework/config/BfExportParameters.h"
#include "output/batch/BfViewBatch.h"
#include "platform/strings/XpString.h"

// Texts of "DialogBatch"; an absent value is empty.
struct BfBatchDialogChoices {
    XpStringT<char> saveDirectory;      // "SaveDirectory": the target folder
    XpStringT<char> saveFileType;       // "SaveFileType": the output type's display text
    XpStringT<char> savePrefixName;     // "SavePrefixName": the prefix, '/' and ':' exchanged
    XpStringT<char> saveNamingPattern;  // "SaveNamingPattern": the pattern's display text
};

// Every value empty when the section cannot be read.
BfBatchDialogChoices BfLoadBatchDialogChoices();
// Writes the four values and makes them durable: 0, or 0x8000 when the
// section cannot be written.
int32_t BfSaveBatchDialogChoices(const BfBatchDialogChoices& choices);

// The file name of a type's output details ("BatchParameterQmf.xml" for 1,
// "...Jpeg.xml" for 2, "...Tiff.xml" for 3); empty for any other type.
XpStringT<char> BfBatchParameterFileName(int32_t type);
// Loads the type's details from the preferences folder (never creating it).
// The file is outside input: it is taken whole or not at all, and only when
// it is the type's own (Type equal to `type`) with ColorSpace 1 to 3,
// BitCount 8 or 16 and Quality 0 to 3; otherwise *parameters stays as it was.
// 0, or the file's status, or 0x8000 for values outside those sets.
int32_t BfLoadBatchParameters(int32_t type, BfExportParameters* parameters);
// Stores the type's details, creating the preferences folder when needed;
// the file is replaced atomically. 0 or the failure's status.
int32_t BfStoreBatchParameters(int32_t type, const BfExportParameters& parameters);

// Every '/' becomes ':' and every ':' becomes '/'.
XpStringT<char> BfExchangeSlashAndColon(const XpStringT<char>& text);
// The first `count` characters of a UTF-8 text (never splitting one).
XpStringT<char> BfFirstCharacters(const XpStringT<char>& text, long count);
// The dialog's text limits.
enum : long { kBfBatchPrefixLimit = 30, kBfBatchFolderLimit = 200 };

// The summary of a type's output details: nothing for KPX; for JPEG the
// colour space's display name, a blank and the quality's name; for TIFF the
// bit depth by "Strings/BitCount", a blank and the colour space's name.
XpStringT<char> BfBatchOutputSummary(const BfExportParameters& parameters);

// One selected file: its path, or none when its browser item has gone.
struct BfBatchSource {
    bool present = false;
    XpStringT<char> path;
};
// Adds the files to the job in order: a per-file value of 1 for each (gone
// ones too), and for each present file an entry with its target title by
// the naming pattern, counted by its 1-based place in the list. Counts each
// present file's model, lens and age in days in the usage statistics.
void BfAddBatchFiles(const std::vector<BfBatchSource>& sources, int32_t pattern, const XpStringT<char>& prefix,
                     bfBatchParameters* job);
