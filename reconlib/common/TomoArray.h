#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// A dense N-dimensional array (N = 1 to 3) of one element type in one heap
// block, row-major: element (i, j, k) lies at (i*dims[1] + j)*dims[2] + k.
// A new block is not cleared. The array is never copied or resized.
template <typename T, typename P, int N>
class TomoArray {
 public:
  typedef TomoArray Self;
  typedef std::shared_ptr<TomoArray> Pointer;

  // Allocates an array of the given extents. Throws std::bad_alloc when the
  // block cannot be obtained, so no array is ever handed out without one.
  static Pointer create(const uint64_t* dimensions, const std::string& name) {
    return Pointer(new TomoArray(dimensions, name));
  }
  static Pointer emptyPointer() { return Pointer(); }

  virtual ~TomoArray() { std::free(data); }

  TomoArray(const TomoArray&) = delete;
  TomoArray& operator=(const TomoArray&) = delete;

  uint64_t size() const {
    uint64_t n = 1;
    for (int d = 0; d < N; ++d) n *= dims[d];
    return n;
  }

  T getValue(uint64_t i, uint64_t j, uint64_t k) const { return data[(i * dims[1] + j) * dims[2] + k]; }
  void setValue(T value, uint64_t i, uint64_t j, uint64_t k) { data[(i * dims[1] + j) * dims[2] + k] = value; }
  T getValue(uint64_t i, uint64_t j) const { return data[i * dims[1] + j]; }

  void zeroFill() {
    const uint64_t n = size();
    if (n > 0) std::memset(static_cast<void*>(data), 0, n * sizeof(T));
  }

  P data = nullptr;
  uint64_t dims[N];
  int ndims = N;
  std::string name;

 private:
  TomoArray(const uint64_t* dimensions, const std::string& arrayName) : name(arrayName) {
    static_assert(N >= 1 && N <= 3, "TomoArray has 1 to 3 dimensions");
    uint64_t count = 1;
    for (int d = 0; d < N; ++d) {
      dims[d] = dimensions[d];
      if (dims[d] != 0 && count > UINT64_MAX / dims[d]) throw std::bad_alloc();
      count *= dims[d];
    }
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (count > 0) {
      data = static_cast<P>(std::malloc(count * sizeof(T)));
      if (data == nullptr) throw std::bad_alloc();
    }
  }
};

typedef TomoArray<uint8_t, uint8_t*, 2> UInt8Array2Type;
typedef TomoArray<uint8_t, uint8_t*, 3> UInt8Array3Type;
typedef TomoArray<int32_t, int32_t*, 1> Int32Array1Type;
typedef TomoArray<uint32_t, uint32_t*, 1> UInt32Array1Type;
typedef TomoArray<float, float*, 2> FloatArray2Type;
typedef TomoArray<double, double*, 1> RealArray1Type;
typedef TomoArray<double, double*, 2> RealArray2Type;
typedef TomoArray<double, double*, 3> RealVolumeType;
