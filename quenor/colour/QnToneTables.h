#pragma once

// Camera tone tables: expands the calibration record's two 512-entry camera tone curves into
// the development parameter's lookup tables. Table A and table B have 65536 entries indexed by
// a signed 16-bit value (entry 32768 + v for input v); the small curve has 2049 entries.

#include <cstdint>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

inline constexpr int kQnToneTableSize = 65536;
inline constexpr int kQnToneCurveSmallSize = 2049;
inline constexpr int kQnCameraCurveSize = 512;
inline constexpr int kQnExtendedCurveASize = 16385;

// The fixed shoulder curve of extended table B (512 entries).
const int16_t* QnShoulderCurve();

// What the last extended table A build decided, for inspection.
struct QnExtendedAState {
    int32_t crossing = 0;   // b: where the camera curve falls below the reference
    int32_t endPoint = 0;   // e: where the camera difference has faded out
    int32_t peak = 0;       // M: where the faded straight line starts
    bool rescaled = false;  // no crossing: the reference was rescaled at 2400
};

class QnToneTableBuilder {
public:
    QnToneTableBuilder() = default;
    ~QnToneTableBuilder();
    QnToneTableBuilder(const QnToneTableBuilder&) = delete;
    QnToneTableBuilder& operator=(const QnToneTableBuilder&) = delete;

    // Allocates the work arrays: 0, or 3 when memory runs out (nothing stays allocated).
    error Allocate();
    bool IsAllocated() const { return segmentPoints_ != nullptr; }

    // Borrows the record's two camera tone curves (512 entries each).
    void SetGammaTables(const int16_t* gammaTableA, const int16_t* gammaTableB) {
        gammaTableA_ = gammaTableA;
        gammaTableB_ = gammaTableB;
    }

    // Each build does nothing unless the arrays exist and its inputs are given.
    void BuildA(int16_t* toneTableA);
    void BuildAExtended(int16_t* toneTableA);
    void BuildB(int16_t* toneTableB, int16_t* toneCurveSmall, const int16_t* baseGammaTable,
                const int16_t* baseInverseGammaTable, int32_t contrast);
    void BuildBExtended(int16_t* toneTableB, int16_t* toneCurveSmall, const int16_t* baseGammaTable,
                        const int16_t* baseInverseGammaTable, int32_t contrast,
                        const int16_t toneTableParams[3]);

    const int16_t* ExtendedCurveA() const { return extendedCurveA_; }
    const int16_t* CurveB4() const { return curveB4_; }
    const QnExtendedAState& LastExtendedA() const { return extendedAState_; }

private:
    void Free();

    const int16_t* gammaTableA_ = nullptr;
    const int16_t* gammaTableB_ = nullptr;
    int16_t* segmentPoints_ = nullptr;   // 96
    int16_t* curveA_ = nullptr;          // 512
    int16_t* extendedCurveA_ = nullptr;  // 16385
    int16_t* curveBQuarter_ = nullptr;   // 128, not read by any builder
    int16_t* curveB_ = nullptr;          // 512, not read by any builder
    int16_t* shoulderCurve_ = nullptr;   // 512
    int16_t* curveB4_ = nullptr;         // 2049
    QnExtendedAState extendedAState_;
};

}  // namespace vexo_quenor
