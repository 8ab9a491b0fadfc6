#pragma once
// One pixel of the engine's working space (gamma 2.2, linear through a table)
// to an 8-bit pixel of an output space: Adobe RGB, sRGB or wide-gamut RGB.
// Linearise through L, a 3 x 3 integer matrix (coefficients in 1/8192, the
// sum shifted right by 11 with the sign kept, clamped to 0..65535), encode
// through the output table and keep its high byte.
//
// The three tables are built once, on first use, from any thread; afterwards
// they are only read.

#include <cstdint>

struct KWOutputTables {
    int16_t linear[65536];  // L: entry 32768 + v for the input v in 1/16384
    uint16_t srgb[65536];   // S: the sRGB curve
    uint16_t power[65536];  // G: a plain 1/2.19921875 power
};

// Builds the tables when they are not yet built; the same tables every call.
const KWOutputTables& KWBuildOutputTables();

// 16-bit inputs in 1/16384, 0 to 32767 (larger values are taken as 32767);
// 8-bit results delivered in 16-bit variables.
void KWConvert16ToAdobeRGB8(uint16_t red, uint16_t green, uint16_t blue, uint16_t* outRed,
                            uint16_t* outGreen, uint16_t* outBlue);
void KWConvert16ToSRGB8(uint16_t red, uint16_t green, uint16_t blue, uint16_t* outRed,
                        uint16_t* outGreen, uint16_t* outBlue);

// 8-bit inputs, 255 standing for 255/256 of full scale.
void KWConvertPixelToAdobeRGB8(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outRed,
                               uint8_t* outGreen, uint8_t* outBlue);
void KWConvertPixelToSRGB8(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outRed,
                           uint8_t* outGreen, uint8_t* outBlue);
void KWConvertPixelToWideGamutRGB8(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outRed,
                                   uint8_t* outGreen, uint8_t* outBlue);
