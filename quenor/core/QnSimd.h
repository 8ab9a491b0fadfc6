#pragma once

// The build-time choice between the SSE2 forms of the pixel loops and their scalar twins, and the
// few SSE2 building blocks the loops share.
//
// Every loop that has a vector form takes a `vector` flag that defaults to kQnVectorBuild; tests
// pass false to run the scalar twin on the same input. Without SSE2 the flag is ignored. A vector
// form gives the scalar results exactly and never reads or writes a sample outside the columns it
// was given: the samples left over after the last whole vector go through the scalar form.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QN_SIMD_SSE2 1
#else
#define QN_SIMD_SSE2 0
#endif

namespace vexo_quenor {

inline constexpr bool kQnVectorBuild = QN_SIMD_SSE2 != 0;

// Runs vbody(i) on whole blocks of `width` samples from i0 and sbody(i) on what is left up to i1
// (exclusive), so that nothing at or beyond i1 is touched.
template <int width, class V, class S>
inline void QnColumns([[maybe_unused]] bool vector, int32_t i0, int32_t i1, [[maybe_unused]] V&& vbody, S&& sbody) {
    int32_t i = i0;
#if QN_SIMD_SSE2
    if (vector)
        for (; i + width <= i1; i += width) vbody(i);
#endif
    for (; i < i1; ++i) sbody(i);
}

#if QN_SIMD_SSE2
namespace simd {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i Zero() { return _mm_setzero_si128(); }
inline __m128i Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i Set32(int v) { return _mm_set1_epi32(v); }

// Unsigned 16-bit lanes widened to 32 bits: the low four and the high four.
inline __m128i Lo32(__m128i v) { return _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
inline __m128i Hi32(__m128i v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }
// Signed 16-bit lanes widened to 32 bits.
inline __m128i Lo32s(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i Hi32s(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Unsigned 16-bit lanes moved to signed order and back (x - 32768), so that the signed
// comparisons, minimum and maximum order them as unsigned values.
inline __m128i Flip(__m128i v) { return _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000))); }

// 32-bit lanes holding 0..65535 packed into unsigned 16-bit lanes.
inline __m128i PackU16(__m128i lo, __m128i hi) {
    const __m128i bias = _mm_set1_epi32(32768);
    return Flip(_mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)));
}
// 32-bit lanes packed into signed 16-bit lanes, saturating to -32768..32767.
inline __m128i PackS16(__m128i lo, __m128i hi) { return _mm_packs_epi32(lo, hi); }

// Low 32 bits of the lane-wise product of 32-bit lanes (the same for signed and unsigned lanes).
inline __m128i Mul32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Signed 32-bit minimum, maximum and clamp.
inline __m128i Min32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}
inline __m128i Max32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}
inline __m128i Clamp32(__m128i v, __m128i lo, __m128i hi) { return Min32(Max32(v, lo), hi); }

// A pair of 16-bit weights for _mm_madd_epi16: lane 2i gets a, lane 2i + 1 gets b.
inline __m128i Weights(int a, int b) {
    return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

}  // namespace simd
#endif

}  // namespace vexo_quenor
