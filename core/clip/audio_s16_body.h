// The vector kernel of the float to 16-bit conversion, written once over a
// register type V of N 32-bit lanes: the AVX2 set instantiates it with eight
// lanes, the AVX-512 set with sixteen. Each set brings its own conversion of
// N samples (V::convert: y = floor(s x 32768 + K / 2^24) for K = D - 2^23,
// clipped and NaN as 0 as in the scalar kernel) and its narrowing stores;
// the dither hash and the walk over the samples are shared.
//
// V gives, all in the target of VX_S16_TARGET:
//   I, N                 register type, number of 32-bit lanes;
//   set1, add32, sub32, xor_, srli32, mullo32, lanes (0, 2, 4, ... 2N - 2);
//   convert(in, k)       N samples with the dither K;
//   store2(out, y0, y1)  2N results narrowed with saturation, in order;
//   store1(out, y)       N results narrowed with saturation.
// Include once, from a kernel-set file that defines VX_S16_TARGET and V.
#pragma once
#include <algorithm>

#include "core/clip/resampler_internal.h"

#if defined(__x86_64__)

// The hash h(2n) + h(2n + 1) for N indices goes in two stages: the first
// multiply (of any indices, or of a run, see audio_dither_odd_add) and the
// rest.
template <class V>
VX_S16_TARGET static inline void s16_first_any(typename V::I even, typename V::I *x, typename V::I *y)
{
    const typename V::I m1 = V::set1((int)AUDIO_DITHER_M1);
    const typename V::I e = V::xor_(even, V::srli32(even, 16));
    *x = V::mullo32(e, m1);
    *y = V::mullo32(V::xor_(e, V::set1(1)), m1);
}

template <class V>
VX_S16_TARGET static inline void s16_first_run(typename V::I even, typename V::I hi, typename V::I odd_add,
                                               typename V::I *x, typename V::I *y)
{
    *x = V::mullo32(V::xor_(even, hi), V::set1((int)AUDIO_DITHER_M1));
    *y = V::add32(*x, odd_add);
}

// K = D - 2^23 from the first products; (x ^ (x >> 16)) >> 8 is
// (x >> 8) ^ (x >> 24).
template <class V> VX_S16_TARGET static inline typename V::I s16_dither_rest(typename V::I x, typename V::I y)
{
    const typename V::I m2 = V::set1((int)AUDIO_DITHER_M2);
    x = V::xor_(x, V::srli32(x, 15));
    y = V::xor_(y, V::srli32(y, 15));
    x = V::mullo32(x, m2);
    y = V::mullo32(y, m2);
    x = V::xor_(V::srli32(x, 8), V::srli32(x, 24));
    y = V::xor_(V::srli32(y, 8), V::srli32(y, 24));
    return V::sub32(V::add32(x, y), V::set1(1 << 23));
}

template <class V> VX_S16_TARGET static inline typename V::I s16_convert_any(const float *in, typename V::I even)
{
    typename V::I x, y;
    s16_first_any<V>(even, &x, &y);
    return V::convert(in, s16_dither_rest<V>(x, y));
}

template <class V> VX_S16_TARGET static inline typename V::I s16_convert_run(const float *in, typename V::I even,
                                                                            typename V::I hi, typename V::I odd_add)
{
    typename V::I x, y;
    s16_first_run<V>(even, hi, odd_add, &x, &y);
    return V::convert(in, s16_dither_rest<V>(x, y));
}

// Steps of 2N samples; within a run of indices that share the upper bits of
// 2n the first multiply is cheaper, and steps go by two there.
template <class V>
VX_S16_TARGET static void s16_f32_to_s16(const float *in, int16_t *out, uint64_t first_index, size_t count)
{
    typedef typename V::I I;
    constexpr size_t N = V::N, STEP = 2 * N;
    const I lanes = V::lanes();
    const I step = V::set1((int)(2 * N));
    size_t i = 0;
    while (i + STEP <= count) {
        // 2n modulo 2^32 for the first N indices.
        const uint32_t e0 = 2u * (uint32_t)(first_index + i);
        I even = V::add32(V::set1((int)e0), lanes);
        const size_t same = audio_dither_run(first_index + i);
        if (same < STEP) {
            const I y0 = s16_convert_any<V>(in + i, even);
            const I y1 = s16_convert_any<V>(in + i + N, V::add32(even, step));
            V::store2(out + i, y0, y1);
            i += STEP;
            continue;
        }
        const uint32_t hi = e0 >> 16;
        const I hi_v = V::set1((int)hi);
        const I odd_add = V::set1((int)audio_dither_odd_add(hi));
        const size_t end = i + std::min(same, count - i) / STEP * STEP;
        for (; i + 2 * STEP <= end; i += 2 * STEP) {
            const I e1 = V::add32(even, step);
            const I e2 = V::add32(e1, step);
            const I e3 = V::add32(e2, step);
            const I y0 = s16_convert_run<V>(in + i, even, hi_v, odd_add);
            const I y1 = s16_convert_run<V>(in + i + N, e1, hi_v, odd_add);
            const I y2 = s16_convert_run<V>(in + i + 2 * N, e2, hi_v, odd_add);
            const I y3 = s16_convert_run<V>(in + i + 3 * N, e3, hi_v, odd_add);
            even = V::add32(e3, step);
            V::store2(out + i, y0, y1);
            V::store2(out + i + STEP, y2, y3);
        }
        for (; i < end; i += STEP) {
            const I y0 = s16_convert_run<V>(in + i, even, hi_v, odd_add);
            even = V::add32(even, step);
            const I y1 = s16_convert_run<V>(in + i + N, even, hi_v, odd_add);
            even = V::add32(even, step);
            V::store2(out + i, y0, y1);
        }
    }
    if (i + N <= count) {
        const uint32_t e0 = 2u * (uint32_t)(first_index + i);
        V::store1(out + i, s16_convert_any<V>(in + i, V::add32(V::set1((int)e0), lanes)));
        i += N;
    }
    if (i < count)
        audio_f32_to_s16_c(in + i, out + i, first_index + i, count - i);
}

#endif
