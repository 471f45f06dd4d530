#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "model/FastPower.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative error bound of the fast form for |e| <= 3 (measured: 6.5e-16),
// and of every lane, the reference formula's included (measured: 4e-14).
const double kFastBound = 2e-15;
const double kAnyBound = 1e-13;

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool isNormal(double a) {
  return a >= DBL_MIN && a <= DBL_MAX;
}

// True where the fast form must hold: normal a with a normal power below
// 2^1023.5, kept a little inside the limits so that the rounding of y cannot
// cross them.
bool fastFormHolds(double a, double power) {
  return isNormal(a) && power >= 2.0 * DBL_MIN && power <= std::ldexp(1.0, 1023);
}

// Over the whole normal range (log-uniform) and the range of voxel
// differences, the power is within kFastBound of std::pow where the fast
// form holds, and it does hold there; everywhere else within kAnyBound.
TEST(FastPower, RelativeErrorAgainstStdPow) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> wide(-1022.0, 1024.0);
  std::uniform_real_distribution<double> voxel(-4.0, 0.0);
  for (double e : {0.01, 0.1, 0.5, 0.8, 1.0, 1.2, 1.5, 1.8, 1.99, 2.0, 3.0, -0.8, -2.0}) {
    double worst = 0.0;
    for (int i = 0; i < 20000; ++i) {
      const double a = i % 2 ? std::exp2(wide(random)) : std::pow(10.0, voxel(random));
      const double expected = std::pow(a, e);
      if (!isNormal(a) || !isNormal(expected)) continue;
      uint64_t outside;
      FastPower::powerLane(a, FastPower::makeExponent(e), outside);
      const double error = std::fabs(FastPower::power(a, e) - expected) / expected;
      if (fastFormHolds(a, expected)) {
        ASSERT_EQ(outside, 0u) << "e " << e << " a " << a;
        worst = std::max(worst, error);
      } else {
        ASSERT_LE(error, kAnyBound) << "e " << e << " a " << a;
      }
    }
    EXPECT_LE(worst, kFastBound) << "e " << e;
  }
}

// Exact where y = e log2 a is an integer: powers of two, and 1 for e = 0.
TEST(FastPower, ExactCases) {
  EXPECT_EQ(FastPower::power(0.25, 1.5), 0.125);
  EXPECT_EQ(FastPower::power(0.25, 0.5), 0.5);
  EXPECT_EQ(FastPower::power(std::ldexp(1.0, -1000), 1.0), std::ldexp(1.0, -1000));
  EXPECT_EQ(FastPower::power(std::ldexp(1.0, 1000), 0.5), std::ldexp(1.0, 500));
  EXPECT_EQ(FastPower::power(1.0, 1.7), 1.0);
  for (double a : {DBL_MIN, 1e-9, 0.3, 1.0, 7.0, 1e300, DBL_MAX}) {
    EXPECT_EQ(FastPower::power(a, 0.0), 1.0) << "a " << a;
  }
}

// Lanes outside the fast form give the reference formula's bits: zero,
// subnormal, infinite and NaN a, powers that overflow or underflow, the
// exponent at its limits; also at the borders of the fast form.
TEST(FastPower, LanesOutsideTheFastFormGiveTheReferenceBits) {
  const double subnormal = DBL_MIN / 1024.0;
  struct Row {
    double a, e;
  } rows[] = {
      {0.0, 0.8},        {0.0, 0.0},
      {0.0, -1.0},       {subnormal, 0.8},
      {subnormal, 0.01}, {4.9e-324, 2.0},
      {kInf, 0.8},       {kInf, 0.0},
      {kInf, -0.8},      {kNaN, 0.8},
      {kNaN, 0.0},       {1e200, 2.0},                        // overflows
      {1e-200, 1.6},     {1e-300, 2.0},                       // subnormal and zero powers
      {DBL_MAX, 1.0001}, {std::ldexp(1.0, 1023) * 1.5, 1.0},  // power in [2^1023.5, 2^1024)
      {2.0, 1e300},      {0.5, 1e300},
      {1.0, 1e300},      {2.0, -1e300},
      {3.0, 1023.9},     {3.0, -700.0},
  };
  for (const Row& row : rows) {
    const double reference = FastPower::referencePower(row.a, row.e);
    EXPECT_TRUE(sameBits(FastPower::power(row.a, row.e), reference))
        << "a " << row.a << " e " << row.e << ": " << FastPower::power(row.a, row.e) << " vs "
        << reference;
  }
  // Just inside the borders the fast form still holds.
  for (double a : {DBL_MIN, DBL_MAX}) {
    uint64_t outside;
    FastPower::powerLane(a, FastPower::makeExponent(0.5), outside);
    EXPECT_EQ(outside, 0u) << "a " << a;
  }
}

// The list form: zeroValue where the difference is 0 (either sign), the
// scaled power of |d| of the one-lane form elsewhere, the reference bits for
// lanes outside the fast form, whatever their position among the others, in
// one block of lanes or several.
TEST(FastPower, ScaledPowersOfDifferences) {
  const double current = 0.75;
  const double e = 0.8, scale = 1.7, zeroValue = 0.25;
  const int n = 70;  // three blocks of lanes
  double v[n];
  for (int i = 0; i < n; ++i) {
    v[i] = current - (i % 2 ? 1.0 : -1.0) * std::pow(10.0, -0.15 * (i % 26));
  }
  v[3] = current;
  v[20] = current;
  v[33] = current;
  v[7] = current - 1e-310;  // subnormal difference
  v[11] = kInf;
  v[16] = kNaN;
  v[32] = kNaN;
  v[25] = -1e300;  // a huge difference, still in the fast form at e = 0.8
  v[n - 1] = current + 1e-320;
  double r[FastPower::paddedCount(n)];
  FastPower::scaledPowersOfDifferences(current, v, n, e, scale, zeroValue, r);
  for (int i = 0; i < n; ++i) {
    const double d = current - v[i];
    if (d == 0.0) {
      EXPECT_EQ(r[i], zeroValue) << "index " << i;
      continue;
    }
    const double a = std::fabs(d);
    EXPECT_TRUE(sameBits(r[i], FastPower::power(a, e) * scale)) << "index " << i;
    if (i == 7 || i == 11 || i == 16 || i == 32 || i == n - 1) {
      EXPECT_TRUE(sameBits(r[i], FastPower::referencePower(a, e) * scale)) << "index " << i;
    }
  }
  // The padding up to a multiple of 4 holds zeroValue.
  EXPECT_EQ(r[70], zeroValue);
  EXPECT_EQ(r[71], zeroValue);
  // Equal neighbours only, and no neighbour at all.
  double equal[5] = {current, current, current, current, current};
  FastPower::scaledPowersOfDifferences(current, equal, 5, e, scale, zeroValue, r);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], zeroValue);
  r[0] = -1.0;
  FastPower::scaledPowersOfDifferences(current, v, 0, e, scale, zeroValue, r);
  EXPECT_EQ(r[0], -1.0);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The loops compiled for AVX2 as the library's AVX2 version is, for machines
// where the run-time choice is AVX-512.
__attribute__((target("avx2"))) void avx2Powers(double current, const double* v, int n, double e,
                                                double scale, double zeroValue, double* r) {
  FastPower::detail::scaledPowersOfDifferences(current, v, n, e, scale, zeroValue, r);
}
bool haveAvx2() {
  return __builtin_cpu_supports("avx2");
}
#else
void avx2Powers(double, const double*, int, double, double, double, double*) {}
bool haveAvx2() {
  return false;
}
#endif

// The version chosen at run time (AVX-512 or AVX2 where the machine has it)
// and the AVX2 loops give the same bits as the baseline loop compiled here,
// for every count of neighbours (the vector loops' remainders) and with
// special lanes mixed in.
TEST(FastPower, EveryInstructionSetVersionGivesTheSameBits) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> exponent(-6.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double specials[] = {0.0, 1e-310, kInf, kNaN, 1e250};
  for (double e : {0.0, 0.3, 0.8, 1.0, 1.9, 3.0}) {
    for (int n = 0; n <= 26; ++n) {
      for (int trial = 0; trial < 20; ++trial) {
        const double current = unit(random);
        double v[26];
        for (int i = 0; i < n; ++i) {
          const double u = unit(random);
          v[i] = u < 0.15  ? current
                 : u < 0.2 ? current - specials[i % 5]
                           : current - std::pow(10.0, exponent(random)) * (u < 0.6 ? 1.0 : -1.0);
        }
        double dispatched[28], baseline[28], avx2[28];
        FastPower::scaledPowersOfDifferences(current, v, n, e, 0.9, 0.5, dispatched);
        FastPower::detail::scaledPowersOfDifferences(current, v, n, e, 0.9, 0.5, baseline);
        if (haveAvx2()) avx2Powers(current, v, n, e, 0.9, 0.5, avx2);
        for (int i = 0; i < FastPower::paddedCount(n); ++i) {
          ASSERT_TRUE(sameBits(dispatched[i], baseline[i]))
              << "e " << e << " n " << n << " index " << i << ": " << dispatched[i] << " vs "
              << baseline[i];
          if (haveAvx2()) {
            ASSERT_TRUE(sameBits(avx2[i], baseline[i]))
                << "e " << e << " n " << n << " index " << i;
          }
        }
      }
    }
  }
}

}  // namespace
