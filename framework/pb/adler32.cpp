#include "framework/pb/adler32.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TAPIR_ADLER32_AVX2 1
#endif
#else
#include <zlib.h>
#endif

namespace tapir::pb {

namespace {

constexpr std::uint32_t modulus = 65521;

// Bytes summed one at a time; n is small enough that neither sum overflows
// before the final reduction.
inline void add_bytes(std::uint32_t& a, std::uint32_t& b, const unsigned char* p,
                      std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    a += p[i];
    b += a;
  }
  a %= modulus;
  b %= modulus;
}

}  // namespace

#if defined(__SSE2__)

namespace {

// Every frame is summed twice (sender and receiver), so this is on the hot
// path of both endpoints. Each step takes a block of bytes at once: their
// plain sum goes to a; their sum weighted block..1, plus the block length
// times the previous a, goes to b. The values are the published algorithm's.
//
// Combines one run of steps into a and b: sums, prefixes (the sum over steps
// of the byte sums before each) and weighted are the lanes' partial sums.
inline void fold(std::uint32_t& a, std::uint32_t& b, std::size_t steps, std::uint64_t block,
                 std::uint64_t sum, std::uint64_t prefix, std::uint64_t weighted) {
  const std::uint64_t new_b = b + block * (steps * std::uint64_t{a} + prefix) + weighted;
  a = static_cast<std::uint32_t>((a + sum) % modulus);
  b = static_cast<std::uint32_t>(new_b % modulus);
}

inline std::uint64_t lane_sum(__m128i v) {
  alignas(16) std::uint32_t x[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(x), v);
  return std::uint64_t{x[0]} + x[1] + x[2] + x[3];
}

// 32 bytes per step with SSE2, which every x86-64 has.
std::size_t add_blocks_sse2(std::uint32_t& a, std::uint32_t& b, const unsigned char* p,
                            std::size_t n) {
  // Steps per reduction: keeps every 32-bit lane below 2^32 with room.
  constexpr std::size_t steps_max = 5552 / 32;
  const __m128i zero = _mm_setzero_si128();
  const __m128i w0 = _mm_set_epi16(25, 26, 27, 28, 29, 30, 31, 32);
  const __m128i w1 = _mm_set_epi16(17, 18, 19, 20, 21, 22, 23, 24);
  const __m128i w2 = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i w3 = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  const std::size_t total = n / 32 * 32;
  while (n >= 32) {
    std::size_t steps = n / 32;
    if (steps > steps_max) steps = steps_max;
    n -= steps * 32;
    __m128i sums = zero, prefixes = zero, weighted = zero;
    for (std::size_t s = 0; s < steps; ++s, p += 32) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      prefixes = _mm_add_epi32(prefixes, sums);
      sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(lo, zero), _mm_sad_epu8(hi, zero)));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w0));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w1));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w2));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w3));
    }
    fold(a, b, steps, 32, lane_sum(sums), lane_sum(prefixes), lane_sum(weighted));
  }
  return total;
}

#if defined(TAPIR_ADLER32_AVX2)

__attribute__((target("avx2"))) inline __m128i halves(__m256i v) {
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) inline __m256i load(const unsigned char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The step of adler32_avx2: the sums of 64 bytes in lo and hi, plain and
// weighted 64..1.
struct avx2_step_t {
  __m256i sums;
  __m256i weighted;
};

__attribute__((target("avx2"))) inline avx2_step_t avx2_step(__m256i lo, __m256i hi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i w0 = _mm256_set_epi8(33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                     48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62,
                                     63, 64);
  const __m256i w1 = _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                     18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  // Byte times weight, pairs summed (at most 2 * 255 * 64: fits 16 bits).
  return {_mm256_add_epi32(_mm256_sad_epu8(lo, zero), _mm256_sad_epu8(hi, zero)),
          _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(lo, w0), ones),
                           _mm256_madd_epi16(_mm256_maddubs_epi16(hi, w1), ones))};
}

// The totals of the lanes of four vectors at once, in that order: one
// horizontal pass instead of four (a small frame spends a good part of its
// checksum here). Every lane total fits 32 bits.
__attribute__((target("avx2"))) inline __m128i lane_totals(__m256i v0, __m256i v1, __m256i v2,
                                                          __m256i v3) {
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(v0, v1), _mm256_hadd_epi32(v2, v3));
  return halves(h);
}

// The checksum of n bytes (at least 64), 64 per step, where the processor
// has AVX2. The sums live in registers, not behind references.
__attribute__((target("avx2"))) std::uint32_t adler32_avx2(const unsigned char* p,
                                                           std::size_t n) {
  std::uint32_t a = 1, b = 0;
  constexpr std::size_t steps_max = 5552 / 64;
  // keep + r, 64 bytes on: zero for the first 64 - r bytes, then all ones.
  alignas(64) static constexpr unsigned char keep[128] = {
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  const __m256i zero = _mm256_setzero_si256();
  while (n >= 64) {
    std::size_t steps = n / 64;
    if (steps > steps_max) steps = steps_max;
    n -= steps * 64;
    __m256i sums = zero, prefixes = zero, weighted = zero;
    // Two steps per turn while two remain: the second step's prefix is the
    // first one's plus the first step's sums. Half the loop's own
    // instructions per byte, which long frames feel.
    std::size_t s = 0;
    for (; s + 2 <= steps; s += 2, p += 128) {
      const avx2_step_t first = avx2_step(load(p), load(p + 32));
      const avx2_step_t second = avx2_step(load(p + 64), load(p + 96));
      prefixes = _mm256_add_epi32(prefixes,
                                  _mm256_add_epi32(_mm256_add_epi32(sums, sums), first.sums));
      sums = _mm256_add_epi32(sums, _mm256_add_epi32(first.sums, second.sums));
      weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(first.weighted, second.weighted));
    }
    if (s < steps) {
      const avx2_step_t step = avx2_step(load(p), load(p + 32));
      prefixes = _mm256_add_epi32(prefixes, sums);
      sums = _mm256_add_epi32(sums, step.sums);
      weighted = _mm256_add_epi32(weighted, step.weighted);
      p += 64;
    }
    // The last n bytes, when fewer than 64 remain, as one short step: the 64
    // bytes ending with them, those already summed masked to zero.
    // Right-aligned, each byte gets the weight it has in an n-byte step.
    // Its sums are kept apart: b takes n times the a before it.
    __m256i tail_sums = zero;
    std::size_t tail = 0;
    if (n < 64 && n > 0) {
      const avx2_step_t step = avx2_step(_mm256_and_si256(load(p + n - 64), load(keep + n)),
                                         _mm256_and_si256(load(p + n - 32), load(keep + n + 32)));
      weighted = _mm256_add_epi32(weighted, step.weighted);
      tail_sums = step.sums;
      tail = n;
      n = 0;
    }
    const __m128i t = lane_totals(sums, prefixes, weighted, tail_sums);
    const std::uint64_t sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(t));
    const std::uint64_t prefix = static_cast<std::uint32_t>(_mm_extract_epi32(t, 1));
    const std::uint64_t weight = static_cast<std::uint32_t>(_mm_extract_epi32(t, 2));
    const std::uint64_t tail_sum = static_cast<std::uint32_t>(_mm_extract_epi32(t, 3));
    const std::uint64_t a_before_tail = a + sum;
    const std::uint64_t new_b =
        b + 64 * (steps * std::uint64_t{a} + prefix) + weight + tail * a_before_tail;
    a = static_cast<std::uint32_t>((a_before_tail + tail_sum) % modulus);
    b = static_cast<std::uint32_t>(new_b % modulus);
  }
  return b << 16 | a;
}

#endif

}  // namespace

std::uint32_t adler32(const void* data, std::uint32_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t n = length;
#if defined(TAPIR_ADLER32_AVX2)
  if (n >= 64 && __builtin_cpu_supports("avx2")) return adler32_avx2(p, n);
#endif
  std::uint32_t a = 1, b = 0;
  const std::size_t done = add_blocks_sse2(a, b, p, n);
  add_bytes(a, b, p + done, n - done);
  return b << 16 | a;
}

#else

std::uint32_t adler32(const void* data, std::uint32_t length) {
  // Short ranges (most frames' names and small bodies) skip the call.
  if (length < 32) {
    std::uint32_t a = 1, b = 0;
    add_bytes(a, b, static_cast<const unsigned char*>(data), length);
    return b << 16 | a;
  }
  // zlib's routine is the published algorithm with the same start value.
  return static_cast<std::uint32_t>(
      ::adler32(1UL, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

#endif

}  // namespace tapir::pb
