#pragma once
// Numbers of the standard TIFF, EXIF and interoperability tags the writers
// set or remove (the ones every reader uses are named in XpTiffTagData.h).

#include <cstdint>

namespace XpTiffTagNumbers {

enum : uint16_t {
    kTagNewSubfileType = 254,
    kTagBitsPerSample = 258,
    kTagPhotometric = 262,
    kTagImageDescription = 270,
    kTagMake = 271,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfiguration = 284,
    kTagResolutionUnit = 296,
    kTagSoftware = 305,
    kTagWhitePoint = 318,
    kTagPrimaryChromaticities = 319,
    kTagJpegInterchangeFormatLength = 514,
    kTagYCbCrCoefficients = 529,
    kTagYCbCrPositioning = 531,
    kTagExifVersion = 0x9000,
    kTagDateTimeDigitized = 36868,
    kTagComponentsConfiguration = 37121,
    kTagFlashpixVersion = 40960,
    kTagPixelXDimension = 40962,
    kTagPixelYDimension = 40963,
    kTagFileSource = 0xA300,
    kTagSceneType = 0xA301,
    kTagGamma = 42240,
    kTagInteropIndex = 1,
    kTagInteropVersion = 2,
    kTagXmp = 700,
    kTagCompressedBitsPerPixel = 37122,
};

}  // namespace XpTiffTagNumbers
