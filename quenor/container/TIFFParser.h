#pragma once

// Reads the structure of a TIFF file into a QnTIFF before its pixels are loaded: size, sample
// layout, strips, colour space and orientation.

#include <cstdio>
#include <memory>

#include "quenor/api/QnError.h"
#include "quenor/container/TIFFTagParser.h"

namespace vexo_quenor {

class QnTIFF;

class TIFFParser {
public:
    // The stream stays the caller's: it is neither closed nor kept beyond the parser.
    explicit TIFFParser(FILE* stream);
    ~TIFFParser();
    TIFFParser(const TIFFParser&) = delete;
    TIFFParser& operator=(const TIFFParser&) = delete;

    // 0 when the picture can be read: uncompressed strips of 1 or 3 samples per pixel, 8 or 16
    // bits each, in either byte order. 4 for a file without a TIFF header, an empty or
    // unsupported picture, one whose samples would not fit the file, a RowsPerStrip of 0, fewer
    // StripOffsets than strips, or an Exif ColorSpace other than sRGB (1) or uncalibrated (0xFFFF);
    // the colour-space code is then -1 for the last. A missing RowsPerStrip means the whole picture
    // is one strip; a file without Exif data, or without a ColorSpace in it, is taken as sRGB.
    error Parse(QnTIFF* image);

private:
    TIFFTagParser::TIFFSourceAccessorFILE accessor_;
    TIFFTagParser::TIFF tiff_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> ifd0_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> exif_;
};

}  // namespace vexo_quenor
