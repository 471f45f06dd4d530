#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// a^e for positive a and a fixed exponent e, written as straight-line
// arithmetic on the bits of a so that a loop over many a vectorises with any
// instruction set, the baseline SSE2 included (no calls, no table look-ups,
// no int64 <-> double conversions, no branches).
//
//   a = 2^k m, m in [sqrt(1/2), sqrt(2)),  log2 m = s P(s^2), s = (m - 1)/(m + 1)
//   y = e log2 a = e k + e log2 m,  n = round(y), f = y - n in [-1/2, 1/2]
//   a^e = 2^y = 2^n (1 + f Q(f))
//
// P and Q are near-minimax (Chebyshev) fits of 2 atanh(s)/(s ln 2) on
// [0, (3 - 2 sqrt 2)^2] (relative error 1.2e-18) and (2^f - 1)/f on
// [-1/2, 1/2] (absolute error 1.3e-17). e k is formed without rounding from
// the upper 32 bits of e's significand, so the rounding of y does not grow
// with |y| as it does in exp2(e log2 a), whose error reaches 4e-14.
//
// Accuracy against std::pow, measured over a = 2^-1022 .. 2^1024 and
// 1e-4 .. 1: relative error below 6.5e-16 for |e| <= 3 (1.2e-15 at e = 7,
// 8e-15 at e = 50: the rounding of e log2 m grows with |e|).
//
// The fast form holds for normal a whose power y = e log2 a rounds to an n
// in [-1021, 1023], i.e. powers from about 2^-1021.5 to 2^1023.5 (checked
// by powerLane). The other lanes (zero, subnormal, infinite or NaN a, powers
// beyond those bounds, the subnormal and infinite ones included) are taken
// by referencePower, the scalar formula the callers used before, with its
// error (below 4e-14 for normal a and powers).

// Forced inline, so that each instruction-set version of
// scaledPowersOfDifferences compiles its own copy.
#define QARV_FAST_POWER_INLINE __attribute__((always_inline)) inline

namespace FastPower {

// exp2(e log2 a): the scalar formula, for the lanes outside the fast form.
inline double referencePower(double a, double e) {
  return std::exp2(e * std::log2(a));
}

// The exponent and the split of its significand that makes e k exact for
// every integer |k| < 2^11: hi keeps the upper 32 bits, lo = e - hi.
struct Exponent {
  double e = 0.0;
  double hi = 0.0;
  double lo = 0.0;
};

inline Exponent makeExponent(double e) {
  Exponent x;
  x.e = e;
  uint64_t bits;
  std::memcpy(&bits, &e, sizeof bits);
  bits &= ~((uint64_t(1) << 21) - 1);
  std::memcpy(&x.hi, &bits, sizeof bits);
  x.lo = e - x.hi;
  return x;
}

namespace detail {

QARV_FAST_POWER_INLINE double fromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

QARV_FAST_POWER_INLINE uint64_t toBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The bits of sqrt(1/2), and 2^52 minus the significand field of sqrt(2):
// added to the bits of a, the latter carries into the exponent field exactly
// when a's significand is >= sqrt(2).
const uint64_t kSqrtHalfBits = 0x3fe6a09e667f3bcdULL;
const uint64_t kCarryToSqrt2 = 0x00095f619980c433ULL;
const uint64_t kSignificandMask = 0x000fffffffffffffULL;
// 2^52: its bits with an 11-bit integer in the low bits are 2^52 + that integer.
const uint64_t kTwo52Bits = 0x4330000000000000ULL;
const double kTwo52PlusBias = 4503599627370496.0 + 1023.0;
// 1.5 2^52: adding and subtracting it rounds |y| < 2^51 to the nearest integer,
// which then stands in the low bits of the sum.
const double kRoundShifter = 6755399441055744.0;
const uint64_t kRoundShifterBits = 0x4338000000000000ULL;
const uint64_t kSmallestNormalBits = 0x0010000000000000ULL;
const uint64_t kLargestNormalBits = 0x7fefffffffffffffULL;

}  // namespace detail

// The fast form for one lane. outside is set to 1 where its result does not
// hold (a zero, subnormal, infinite or NaN, or n outside [-1021, 1023]) and
// the lane needs referencePower, else 0. The checks are integer arithmetic on
// sign bits: the baseline instruction set has no 64-bit integer compares, and
// the vectoriser makes no integer mask of a double compare there.
QARV_FAST_POWER_INLINE double powerLane(double a, const Exponent& x, uint64_t& outside) {
  using namespace detail;
  // a = 2^k m with m in [sqrt(1/2), sqrt(2)): k is the exponent field of
  // shifted minus the bias (read through 2^52 + field), and adding
  // kSqrtHalfBits back to its significand field gives m: 1.M for a
  // significand 1.M below sqrt(2), 1.M / 2 (exponent field 0x3fe) above.
  const uint64_t bits = toBits(a);
  const uint64_t shifted = bits + kCarryToSqrt2;
  const double m = fromBits((shifted & kSignificandMask) + kSqrtHalfBits);
  const double k = fromBits((shifted >> 52) | kTwo52Bits) - kTwo52PlusBias;

  // log2 m = s P(s^2), s = (m - 1)/(m + 1), |s| <= 0.1716 (m - 1 is exact).
  // P by Estrin's scheme: pairs, then pairs of pairs, for a short chain of
  // dependent operations.
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  const double z2 = z * z;
  const double p01 = 2.8853900817779268 + 0.9617966939259898 * z;
  const double p23 = 0.577078016345514 + 0.4121985858422942 * z;
  const double p45 = 0.3205985347650481 + 0.26233436060329546 * z;
  const double p67 = 0.22091286734180157 + 0.21366122502798326 * z;
  const double p = (p01 + z2 * p23) + (z2 * z2) * (p45 + z2 * p67);
  const double log2m = s * p;

  // y = t + u with t = hi k exact; f = (t - n) + u, where t - n is exact.
  const double t = x.hi * k;
  const double u = x.lo * k + x.e * log2m;
  const double y = t + u;
  const double rounded = y + kRoundShifter;
  const double n = rounded - kRoundShifter;
  const double f = (t - n) + u;

  // 2^f = 1 + f Q(f), |f| <= 1/2, Q by Estrin's scheme.
  const double f2 = f * f;
  const double f4 = f2 * f2;
  const double q01 = 0.6931471805599453 + 0.24022650695910097 * f;
  const double q23 = 0.0555041086648216 + 0.009618129107606854 * f;
  const double q45 = 0.0013333558146416916 + 0.00015403530441794136 * f;
  const double q67 = 1.525273382986708e-05 + 1.3215442552522291e-06 * f;
  const double q89 = 1.0178062426976924e-07 + 7.072593027878997e-09 * f;
  const double q8 = q89 + f2 * 4.4549643712692967e-10;
  const double q = ((q01 + f2 * q23) + f4 * (q45 + f2 * q67)) + (f4 * f4) * q8;
  // n as a two's complement integer: the low bits of rounded. Every y with
  // |y| >= 2^51, infinite or NaN gives a value far outside [-1021, 1023].
  const uint64_t nBits = toBits(rounded) - kRoundShifterBits;
  // 2^n from its exponent field n + 1023.
  const double twoN = fromBits((nBits + 1023) << 52);

  // Normal a (bits in [0x0010000000000000, 0x7fefffffffffffff]) and n in
  // [-1021, 1023]: then 2^n and the result, 2^n times 2^f in
  // [2^-1/2, 2^1/2], are normal. A difference below 0 sets the sign bit.
  outside = ((bits - kSmallestNormalBits) | (kLargestNormalBits - bits) | (nBits + 1021) |
             (1023 - nBits)) >>
            63;
  return (1.0 + f * q) * twoN;
}

// a^e for one a: the fast form where it holds, else referencePower (which
// takes zero, infinite and NaN a as well).
inline double power(double a, double e) {
  uint64_t outside;
  const double r = powerLane(a, makeExponent(e), outside);
  return outside == 0 ? r : referencePower(a, e);
}

// The number of values scaledPowersOfDifferences writes for n differences:
// n rounded up to a multiple of 4.
constexpr int paddedCount(int n) {
  return (n + 3) & ~3;
}

// The loops of FastPower::scaledPowersOfDifferences, inlined into each of
// its instruction-set versions. The differences go through blocks of up to
// kBlock lanes, padded with zero differences to a multiple of 4 lanes, so
// that the vector loop leaves no lane to a scalar remainder (26 neighbours:
// 3 AVX-512 steps and one AVX2 step, where 2 scalar lanes would cost as much
// as 2 vector steps).
namespace detail {

const int kBlock = 32;

QARV_FAST_POWER_INLINE void scaledPowersOfDifferences(double current, const double* v, int n,
                                                      double e, double scale, double zeroValue,
                                                      double* r) {
  const Exponent x = makeExponent(e);
  const uint64_t zeroBits = toBits(zeroValue);
  for (int start = 0; start < n; start += kBlock) {
    const int count = n - start < kBlock ? n - start : kBlock;
    const int padded = paddedCount(count);
    double a[kBlock];
    for (int i = 0; i < count; ++i) a[i] = std::fabs(current - v[start + i]);
    for (int i = count; i < padded; ++i) a[i] = 0.0;
    double* out = r + start;
    uint64_t outside = 0;  // 1 once a non-zero lane needs the reference formula
    for (int i = 0; i < padded; ++i) {
      uint64_t laneOutside;
      const double value = powerLane(a[i], x, laneOutside) * scale;
      // All ones for a != 0 (0 - bits sets the sign bit for every bits > 0);
      // the choice by bits keeps the power out of a branch.
      const uint64_t nonZero = 0 - ((0 - toBits(a[i])) >> 63);
      outside |= laneOutside & nonZero;
      out[i] = fromBits((toBits(value) & nonZero) | (zeroBits & ~nonZero));
    }
    if (outside != 0) {
      for (int i = 0; i < count; ++i) {
        uint64_t laneOutside;
        powerLane(a[i], x, laneOutside);
        if (a[i] != 0.0 && laneOutside != 0) out[i] = referencePower(a[i], e) * scale;
      }
    }
  }
}

}  // namespace detail

// r[i] = |d|^e scale with d = current - v[i] for i < n, and zeroValue where
// d == 0; r[n] .. r[paddedCount(n) - 1] get zeroValue too, so r needs room
// for paddedCount(n) values (v for n). The main loop is branch-free and
// vectorises; the rare lanes outside the fast form are recomputed afterwards
// by the reference formula, so they give exactly exp2(e log2 |d|) scale.
//
// On x86-64 compiled for AVX-512, AVX2 and the baseline, chosen at run time.
// Every version does the same IEEE operations in the same order (no fused
// multiply-add), so all give the same bits.
void scaledPowersOfDifferences(double current, const double* v, int n, double e, double scale,
                               double zeroValue, double* r);

}  // namespace FastPower

#undef QARV_FAST_POWER_INLINE
