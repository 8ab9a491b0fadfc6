#pragma once

// What the engine relies on of the saving side: the KPX file writer behind
// QnSaveKPX, the converter of first-version KPX files that the KPX parser
// uses, and the Exif time-stamp formatter. The writer and the converter are
// implemented outside this module and made known through their factories;
// until one is installed the engine refuses the operations that need it.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

class IQnImage;
class IQnSaveCallback;

}  // namespace vexo_quenor

namespace KPXWriter {

using vexo_quenor::error;

// The KPX file writer. QnSaveKPX makes one for each call, runs one Save on it
// and destroys it right after, on every path out of the save.
class IKPXWriter {
public:
    virtual ~IKPXWriter() = default;
    // Writes a new KPX file at destination from the source KPX file, the raw
    // image's stored development versions (with a rendered preview each) and
    // the software text, reporting progress to callback (false from it stops
    // the save). The image must be a raw image object; anything else is
    // refused with 1. A first-version source (format code 0x3100) is first
    // converted into a temporary file, saved from and then deleted.
    // Results: 0 success; 1 destination, source or image missing; 3 out of
    // memory; 7 a file failed (opening, converting or writing); 11 a preview
    // failed to render or the callback asked to stop.
    virtual error Save(const char* destination, const char* source, const char* software,
                       vexo_quenor::IQnImage* image, vexo_quenor::IQnSaveCallback* callback) = 0;
    // After a Save that gave 7 because the file it writes beside the
    // destination could not be made, written or put in place: the platform's
    // file status of that failure (a full disk says so); else 0.
    virtual int32_t GetFileFailure() const = 0;
};

using KPXWriterFactory = IKPXWriter* (*)();

// Installs the function that makes writers (null: none).
void SetKPXWriterFactory(KPXWriterFactory factory);
// A new writer, or null when no writer is linked in.
std::unique_ptr<IKPXWriter> CreateKPXWriter();

}  // namespace KPXWriter

namespace vexo_quenor {

// Converter of a first-version KPX file into the second-generation layout.
// Constructing one cannot fail and prepares no buffers; Convert releases
// every buffer of a conversion before it returns.
class IKPX10toQM2Converter {
public:
    virtual ~IKPX10toQM2Converter() = default;
    // Reads the open first-version file from source (left open) and writes a
    // complete second-generation file at destination. 0 means the
    // destination is complete and can be opened; 1 stream or path missing;
    // 3 out of memory; 7 destination not writable; another non-zero code
    // when the source cannot be read.
    virtual error Convert(FILE* source, const char* destination) = 0;
};

using KPX10toQM2ConverterFactory = IKPX10toQM2Converter* (*)();

void SetKPX10toQM2ConverterFactory(KPX10toQM2ConverterFactory factory);
// A new converter, or null when none is linked in (the parser then fails the
// file as unreadable).
std::unique_ptr<IKPX10toQM2Converter> CreateKPX10toQM2Converter();

// Size of an Exif date-time text with its terminator.
constexpr int kQnExifDateTimeSize = 20;

// Writes the current local time as "%04d:%02d:%02d %02d:%02d:%02d" into a
// buffer of at least 20 bytes. Cannot fail (a null buffer is ignored).
void QnFormatExifDateTimeNow(char* buffer);
// The same for a given broken-down time.
void QnFormatExifDateTime(const std::tm& time, char* buffer);

}  // namespace vexo_quenor
