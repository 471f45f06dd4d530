#include "engine/LineSweeps.h"

#include <cstring>

#include "common/CpuVersions.h"

namespace EngineCore {
namespace LineSweeps {

// Four rows as one vector (two halves on the baseline): the same IEEE
// operation on every lane as the scalar loop, so the same bits. Moved in and
// out with memcpy, which compiles to unaligned vector loads and stores.
typedef double Rows4 __attribute__((vector_size(32)));
typedef int64_t Mask4 __attribute__((vector_size(32)));

template <size_t N, bool Prepare, bool Mark>
QARV_CPU_VERSIONS("avx2", "default")
void sumRows(const Column& column, const double* E, const double* W, uint64_t offset,
             const double* h, double* theta2, double* s, double bound, uint8_t* marked) {
  const uint32_t entries = column.count;
  // No array aliases another: the scratch, the column and the two
  // sinogram-sized arrays are separate blocks.
  double* __restrict columnGain = column.columnGain;
  uint64_t* __restrict cellOffset = column.cellOffset;
  const double* __restrict values = column.values;
  const uint32_t* __restrict index = column.index;
  const double* __restrict indexGain = column.indexGain;
  // Rows in groups of four as vectors (kept in registers), the rest one by
  // one; every lane does what the scalar loop does.
  constexpr size_t kGroups = N / 4;
  constexpr size_t kFirstSingle = kGroups * 4;
  Rows4 t2v[kGroups > 0 ? kGroups : 1];
  Rows4 svv[kGroups > 0 ? kGroups : 1];
  Rows4 hv[kGroups > 0 ? kGroups : 1];
  for (size_t g = 0; g < kGroups; ++g) {
    t2v[g] = Rows4{0.0, 0.0, 0.0, 0.0};
    svv[g] = Rows4{0.0, 0.0, 0.0, 0.0};
    std::memcpy(&hv[g], h + 4 * g, sizeof(Rows4));
  }
  double t2[N];
  double sv[N];
  double hb[N];
  for (size_t j = kFirstSingle; j < N; ++j) {
    t2[j] = 0.0;
    sv[j] = 0.0;
    hb[j] = h[j];
  }
  for (uint32_t k = 0; k < entries; ++k) {
    if (Prepare) {
      const uint32_t d = index[k];
      columnGain[k] = values[k] * indexGain[d];
      cellOffset[k] = static_cast<uint64_t>(d) * column.cellStride;
    }
    const double ag = columnGain[k];
    const double* __restrict w = W + cellOffset[k] + offset;
    const double* __restrict e = E + cellOffset[k] + offset;
    // All lanes -1 while every cell has bound > E^2 W.
    Mask4 below = Mask4{-1, -1, -1, -1};
    bool belowSingles = true;
    for (size_t g = 0; g < kGroups; ++g) {
      Rows4 wv, ev;
      std::memcpy(&wv, w + 4 * g, sizeof wv);
      std::memcpy(&ev, e + 4 * g, sizeof ev);
      const Rows4 a = ag * hv[g];
      const Rows4 wa = wv * a;
      t2v[g] += a * wa;
      svv[g] += wa * ev;
      if (Mark) below &= bound > ev * ev * wv;
    }
    for (size_t j = kFirstSingle; j < N; ++j) {
      const double a = ag * hb[j];
      const double wa = w[j] * a;
      t2[j] += a * wa;
      sv[j] += wa * e[j];
      if (Mark) belowSingles = belowSingles && bound > e[j] * e[j] * w[j];
    }
    if (Mark) {
      const bool above =
          !belowSingles || (below[0] & below[1] & below[2] & below[3]) != int64_t(-1);
      marked[k] = Prepare ? above : static_cast<uint8_t>(marked[k] | above);
    }
  }
  for (size_t g = 0; g < kGroups; ++g) {
    std::memcpy(theta2 + 4 * g, &t2v[g], sizeof(Rows4));
    std::memcpy(s + 4 * g, &svv[g], sizeof(Rows4));
  }
  for (size_t j = kFirstSingle; j < N; ++j) {
    theta2[j] = t2[j];
    s[j] = sv[j];
  }
}

template <size_t N>
QARV_CPU_VERSIONS("avx2", "default")
void correctRows(const Column& column, double* E, uint64_t offset, const double* change) {
  const uint32_t entries = column.count;
  const double* __restrict columnGain = column.columnGain;
  const uint64_t* __restrict cellOffset = column.cellOffset;
  double c[N];
  for (size_t j = 0; j < N; ++j) c[j] = change[j];
  for (uint32_t k = 0; k < entries; ++k) {
    const double ag = columnGain[k];
    // Entries reach distinct cells (distinct d), so a row block of one
    // entry overlaps no other's.
    double* __restrict e = E + cellOffset[k] + offset;
    size_t j = 0;
    for (; j + 4 <= N; j += 4) {
      Rows4 cv, ev;
      std::memcpy(&cv, c + j, sizeof cv);
      std::memcpy(&ev, e + j, sizeof ev);
      ev -= ag * cv;
      std::memcpy(e + j, &ev, sizeof ev);
    }
    for (; j < N; ++j) e[j] -= ag * c[j];
  }
}

#define QARV_SUM_ROWS(N, Prepare, Mark)                                                        \
  template void sumRows<N, Prepare, Mark>(const Column&, const double*, const double*, uint64_t, \
                                          const double*, double*, double*, double, uint8_t*);
#define QARV_LINE_SWEEPS(N)                                                    \
  QARV_SUM_ROWS(N, true, false)                                                \
  QARV_SUM_ROWS(N, false, false)                                               \
  QARV_SUM_ROWS(N, true, true)                                                 \
  QARV_SUM_ROWS(N, false, true)                                                \
  template void correctRows<N>(const Column&, double*, uint64_t, const double*);

QARV_LINE_SWEEPS(1)
QARV_LINE_SWEEPS(2)
QARV_LINE_SWEEPS(3)
QARV_LINE_SWEEPS(4)
QARV_LINE_SWEEPS(5)
QARV_LINE_SWEEPS(6)
QARV_LINE_SWEEPS(7)
QARV_LINE_SWEEPS(8)

#undef QARV_LINE_SWEEPS
#undef QARV_SUM_ROWS

}  // namespace LineSweeps
}  // namespace EngineCore
