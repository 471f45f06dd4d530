#include "io/MRCReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/TyqFileIO64.h"

namespace {

// True when the 80 raw bytes of a label hold the text anywhere.
bool labelContains(const char* label, const char* text) {
  const char* end = label + 80;
  return std::search(label, end, text, text + std::strlen(text)) != end;
}

// a * b when the product fits in a signed 64-bit value; false otherwise.
bool multiplyChecked(uint64_t a, uint64_t b, uint64_t* product) {
  if (a != 0 && b > static_cast<uint64_t>(INT64_MAX) / a) return false;
  *product = a * b;
  return true;
}

}  // namespace

bool MRCReader::isKindOf(const char* name) const {
  return tyqNameInList(name, {"MRCReader"});
}

MRCReader::~MRCReader() {
  if (m_Header != nullptr) {
    m_Header->freeFeiHeaders();
    delete m_Header;
  }
  std::free(m_ExtendedHeader);
  if (m_DeleteMemory) std::free(m_Data);
}

int MRCReader::bytesPerVoxel(int32_t mode) {
  switch (mode) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    case 6:
      return 2;
    default:
      return 0;
  }
}

void MRCReader::releaseData() {
  if (m_DeleteMemory) std::free(m_Data);
  m_Data = nullptr;
  m_VoxelCount = 0;
}

int MRCReader::readHeaderRecord(TyqFileReader64& file, MRCHeader* header) {
  std::memset(static_cast<void*>(header), 0, kMRCHeaderSize);
  header->feiHeaders = nullptr;
  if (file.read(header, kMRCHeaderSize) != kMRCHeaderSize) return HeaderTooShort;

  std::free(m_ExtendedHeader);
  m_ExtendedHeader = nullptr;
  m_ExtendedHeaderSize = 0;
  if (header->next < 0) return ExtendedHeaderShort;
  if (header->next > 0) {
    m_ExtendedHeader = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(header->next)));
    if (m_ExtendedHeader == nullptr) return ExtendedHeaderShort;
    m_ExtendedHeaderSize = file.read(m_ExtendedHeader, header->next);
    if (m_ExtendedHeaderSize != header->next) return ExtendedHeaderShort;
  }
  attachFeiHeaders(header);
  return Success;
}

// Label 0 decides whether the extended header holds FEI records: it does when
// it names the microscope maker, the Ulx project or the Vorn project line.
// Then the first nz * 128 bytes become nz records; an extended header that is
// too small for nz records attaches none.
void MRCReader::attachFeiHeaders(MRCHeader* header) const {
  const char* label0 = header->labels[0];
  const bool fei = labelContains(label0, MRCLabels::FeiCompany) ||
                   labelContains(label0, MRCLabels::UlxProject) ||
                   labelContains(label0, MRCLabels::VornProjectLine);
  if (!fei || header->nz <= 0) return;
  const int64_t bytes = static_cast<int64_t>(header->nz) * kFEIHeaderRecordSize;
  if (m_ExtendedHeaderSize < bytes) return;
  header->feiHeaders = static_cast<FEIHeader*>(std::malloc(static_cast<size_t>(bytes)));
  if (header->feiHeaders != nullptr) std::memcpy(header->feiHeaders, m_ExtendedHeader, bytes);
}

int MRCReader::readHeader(const std::string& filePath, MRCHeader* header) {
  TyqFileReader64 file(filePath);
  if (!file.open()) return OpenFailed;
  const int result = readHeaderRecord(file, header);
  if (result != Success) return result;
  if (labelContains(header->labels[0], MRCLabels::Tif2Mrc)) header->freeFeiHeaders();
  return Success;
}

// A failed read leaves no data block: the block of an earlier read is
// released (or left to its owner) first, and one allocated by this read is
// freed when the read fails, so getDataPointer never hands out the previous
// file's data or a partly filled block.
int MRCReader::read(const std::string& filePath, const int32_t* voxelMin, const int32_t* voxelMax) {
  releaseData();
  const int result = readData(filePath, voxelMin, voxelMax);
  if (result != Success) {
    std::free(m_Data);
    m_Data = nullptr;
    m_VoxelCount = 0;
  }
  return result;
}

int MRCReader::readData(const std::string& filePath, const int32_t* voxelMin,
                        const int32_t* voxelMax) {
  TyqFileReader64 file(filePath);
  if (!file.open()) return OpenFailed;

  if (m_Header != nullptr) {
    m_Header->freeFeiHeaders();
    delete m_Header;
  }
  m_Header = new MRCHeader;
  const int headerResult = readHeaderRecord(file, m_Header);
  if (headerResult != Success) return headerResult;
  const MRCHeader& h = *m_Header;

  // The box to read, inclusive. A sub-volume must lie inside the volume with
  // each corner not below its partner, so no row ever runs into the next one.
  const bool subVolume = voxelMin != nullptr && voxelMax != nullptr;
  int64_t lo[3] = {0, 0, 0};
  int64_t hi[3] = {int64_t(h.nx) - 1, int64_t(h.ny) - 1, int64_t(h.nz) - 1};
  if (subVolume) {
    const int32_t dims[3] = {h.nx, h.ny, h.nz};
    for (int a = 0; a < 3; ++a) {
      lo[a] = voxelMin[a];
      hi[a] = voxelMax[a];
      if (lo[a] < 0 || hi[a] < lo[a] || hi[a] >= dims[a]) return SubVolumeOutside;
    }
  } else if (h.nx < 0 || h.ny < 0 || h.nz < 0) {
    return BadModeOrNoMemory;
  }

  const int bytes = bytesPerVoxel(h.mode);
  if (bytes == 0) return BadModeOrNoMemory;
  // Every byte offset into the file's data must be representable.
  uint64_t volumeBytes = 0;
  if (!multiplyChecked(uint64_t(std::max(h.nx, 0)), uint64_t(std::max(h.ny, 0)), &volumeBytes) ||
      !multiplyChecked(volumeBytes, uint64_t(std::max(h.nz, 0)), &volumeBytes) ||
      !multiplyChecked(volumeBytes, uint64_t(bytes), &volumeBytes)) {
    return BadModeOrNoMemory;
  }
  const uint64_t rowCount = static_cast<uint64_t>(hi[0] - lo[0] + 1);
  uint64_t count = 0;
  uint64_t blockBytes = 0;
  if (!multiplyChecked(rowCount, static_cast<uint64_t>(hi[1] - lo[1] + 1), &count) ||
      !multiplyChecked(count, static_cast<uint64_t>(hi[2] - lo[2] + 1), &count) ||
      !multiplyChecked(count, static_cast<uint64_t>(bytes), &blockBytes) || blockBytes > SIZE_MAX) {
    return BadModeOrNoMemory;
  }

  m_Data = std::malloc(std::max<size_t>(static_cast<size_t>(blockBytes), 1));
  if (m_Data == nullptr) return BadModeOrNoMemory;
  m_VoxelCount = count;
  char* out = static_cast<char*>(m_Data);

  if (!subVolume) {
    if (file.read(out, static_cast<int64_t>(blockBytes)) != static_cast<int64_t>(blockBytes)) {
      return DataTooShort;
    }
    return Success;
  }

  // Rows x0..x1 of every y and z in the box, z outermost. A box as wide as
  // the volume holds its rows of one section next to each other in the file,
  // so they are read in one piece.
  const int64_t dataStart = kMRCHeaderSize + int64_t(h.next);
  const int64_t rowBytes = static_cast<int64_t>(rowCount) * bytes;
  const bool fullRows = lo[0] == 0 && hi[0] == int64_t(h.nx) - 1;
  const int64_t rowsPerRead = fullRows ? hi[1] - lo[1] + 1 : 1;
  for (int64_t z = lo[2]; z <= hi[2]; ++z) {
    for (int64_t y = lo[1]; y <= hi[1]; y += rowsPerRead) {
      const int64_t offset = dataStart + ((z * h.ny + y) * h.nx + lo[0]) * bytes;
      const int64_t want = rowBytes * rowsPerRead;
      if (file.seek(offset, SEEK_SET) != offset || file.read(out, want) != want) {
        return DataTooShort;
      }
      out += want;
    }
  }
  return Success;
}
