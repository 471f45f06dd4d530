#include "io/MRCReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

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

int MRCReader::fail(int result, const std::string& detail) {
  m_LastError = detail;
  return result;
}

int MRCReader::readHeaderRecord(TyqFileReader64& file, MRCHeader* header) {
  std::memset(static_cast<void*>(header), 0, kMRCHeaderSize);
  header->feiHeaders = nullptr;
  const std::string name = "'" + m_Path + "'";
  if (file.read(header, kMRCHeaderSize) != kMRCHeaderSize) {
    std::ostringstream text;
    text << name << " holds " << file.size() << " bytes, fewer than the " << kMRCHeaderSize
         << " bytes of an MRC header";
    return fail(HeaderTooShort, text.str());
  }

  std::free(m_ExtendedHeader);
  m_ExtendedHeader = nullptr;
  m_ExtendedHeaderSize = 0;
  // The extended header must lie inside the file before its block is made.
  if (header->next < 0 || header->next > file.size() - kMRCHeaderSize) {
    std::ostringstream text;
    text << "the extended header of " << name << " (next = " << header->next
         << " bytes) does not lie inside the file of " << file.size() << " bytes";
    return fail(ExtendedHeaderShort, text.str());
  }
  if (header->next > 0) {
    m_ExtendedHeader = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(header->next)));
    if (m_ExtendedHeader == nullptr) {
      return fail(ExtendedHeaderShort, "no memory for the extended header of " + name);
    }
    m_ExtendedHeaderSize = file.read(m_ExtendedHeader, header->next);
    if (m_ExtendedHeaderSize != header->next) {
      return fail(ExtendedHeaderShort, "the extended header of " + name + " could not be read");
    }
  }
  attachFeiHeaders(header);
  return Success;
}

int MRCReader::checkDataSize(const MRCHeader& header, int64_t fileBytes, const std::string& path,
                             std::string* why, std::string* warning) {
  const std::string name = "'" + path + "'";
  std::ostringstream text;
  const int bytes = bytesPerVoxel(header.mode);
  if (bytes == 0) {
    text << name << " has MRC mode " << header.mode
         << "; only modes 0 (8-bit), 1 (signed 16-bit), 2 (32-bit float) and 6 (unsigned 16-bit)"
            " are read";
    if (why != nullptr) *why = text.str();
    return BadModeOrNoMemory;
  }
  if (header.nx < 0 || header.ny < 0 || header.nz < 0) {
    text << name << " has the sizes nx = " << header.nx << ", ny = " << header.ny
         << ", nz = " << header.nz << "; none may be negative";
    if (why != nullptr) *why = text.str();
    return BadModeOrNoMemory;
  }
  uint64_t dataBytes = 0;
  if (!multiplyChecked(uint64_t(header.nx), uint64_t(header.ny), &dataBytes) ||
      !multiplyChecked(dataBytes, uint64_t(header.nz), &dataBytes) ||
      !multiplyChecked(dataBytes, uint64_t(bytes), &dataBytes) ||
      dataBytes > uint64_t(INT64_MAX) - kMRCHeaderSize - uint64_t(std::max(header.next, 0))) {
    dataBytes = UINT64_MAX;
  }
  const int64_t headerBytes = int64_t(kMRCHeaderSize) + std::max(header.next, 0);
  const uint64_t needed = dataBytes == UINT64_MAX ? UINT64_MAX : dataBytes + headerBytes;
  if (needed == UINT64_MAX || needed > uint64_t(std::max<int64_t>(fileBytes, 0))) {
    text << "the data of " << name << " are shorter than its header says: " << header.nx << " x "
         << header.ny << " x " << header.nz << " voxels of " << bytes << " bytes after "
         << headerBytes << " header bytes need ";
    if (needed == UINT64_MAX) {
      text << "more bytes than any file holds";
    } else {
      text << needed << " bytes";
    }
    text << ", the file holds " << fileBytes;
    if (why != nullptr) *why = text.str();
    return DataTooShort;
  }
  if (warning != nullptr) {
    warning->clear();
    if (uint64_t(fileBytes) > needed) {
      text << name << " holds " << fileBytes << " bytes, more than the " << needed
           << " bytes its header describes (" << header.nx << " x " << header.ny << " x "
           << header.nz << " voxels of mode " << header.mode
           << "); the extra bytes are not read. Check the header's mode and sizes.";
      *warning = text.str();
    }
  }
  return Success;
}

// Label 0 decides whether the extended header holds FEI records: it does when
// it names the microscope maker, the Ulx project or the Vorn project line.
// Then the first nz * 128 bytes become nz records; an extended header that is
// too small for nz records attaches none.
namespace {
bool labelNamesFeiRecords(const MRCHeader& header) {
  const char* label0 = header.labels[0];
  return labelContains(label0, MRCLabels::FeiCompany) ||
         labelContains(label0, MRCLabels::UlxProject) ||
         labelContains(label0, MRCLabels::VornProjectLine);
}
}  // namespace

bool MRCReader::labelPromisesFeiRecords(const MRCHeader& header) {
  return labelNamesFeiRecords(header) && !labelContains(header.labels[0], MRCLabels::Tif2Mrc);
}

void MRCReader::attachFeiHeaders(MRCHeader* header) const {
  if (!labelNamesFeiRecords(*header) || header->nz <= 0) return;
  const int64_t bytes = static_cast<int64_t>(header->nz) * kFEIHeaderRecordSize;
  if (m_ExtendedHeaderSize < bytes) return;
  header->feiHeaders = static_cast<FEIHeader*>(std::malloc(static_cast<size_t>(bytes)));
  if (header->feiHeaders != nullptr) std::memcpy(header->feiHeaders, m_ExtendedHeader, bytes);
}

int MRCReader::readHeader(const std::string& filePath, MRCHeader* header) {
  m_Path = filePath;
  m_LastError.clear();
  TyqFileReader64 file(filePath);
  if (!file.open()) return fail(OpenFailed, file.lastError());
  m_FileSize = file.size();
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
  m_Path = filePath;
  m_LastError.clear();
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
  if (!file.open()) return fail(OpenFailed, file.lastError());
  m_FileSize = file.size();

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
  // The file must hold every voxel to be read before any block is made for
  // them: the whole volume, or a box up to its last row.
  std::string why;
  const int sizeResult = subVolume ? checkDataSize(h, INT64_MAX, filePath, &why, nullptr)
                                   : checkDataSize(h, m_FileSize, filePath, &why, nullptr);
  if (sizeResult != Success) return fail(sizeResult, why);
  const int bytes = bytesPerVoxel(h.mode);
  int64_t lo[3] = {0, 0, 0};
  int64_t hi[3] = {int64_t(h.nx) - 1, int64_t(h.ny) - 1, int64_t(h.nz) - 1};
  if (subVolume) {
    const int32_t dims[3] = {h.nx, h.ny, h.nz};
    for (int a = 0; a < 3; ++a) {
      lo[a] = voxelMin[a];
      hi[a] = voxelMax[a];
      if (lo[a] < 0 || hi[a] < lo[a] || hi[a] >= dims[a]) {
        std::ostringstream text;
        text << "the box x " << voxelMin[0] << ".." << voxelMax[0] << ", y " << voxelMin[1] << ".."
             << voxelMax[1] << ", z " << voxelMin[2] << ".." << voxelMax[2]
             << " does not lie inside '" << filePath << "' of " << h.nx << " x " << h.ny << " x "
             << h.nz << " voxels";
        return fail(SubVolumeOutside, text.str());
      }
    }
  }

  if (subVolume) {
    // Offsets fit: the whole volume's bytes were checked above.
    const int64_t boxEnd = kMRCHeaderSize + int64_t(h.next) +
                           ((hi[2] * h.ny + hi[1]) * h.nx + hi[0] + 1) * bytes;
    if (boxEnd > m_FileSize) {
      std::ostringstream text;
      text << "the data of '" << filePath << "' are shorter than its header says: the box to read "
           << "ends at byte " << boxEnd << ", the file holds " << m_FileSize;
      return fail(DataTooShort, text.str());
    }
  }
  const uint64_t rowCount = static_cast<uint64_t>(hi[0] - lo[0] + 1);
  uint64_t count = 0;
  uint64_t blockBytes = 0;
  if (!multiplyChecked(rowCount, static_cast<uint64_t>(hi[1] - lo[1] + 1), &count) ||
      !multiplyChecked(count, static_cast<uint64_t>(hi[2] - lo[2] + 1), &count) ||
      !multiplyChecked(count, static_cast<uint64_t>(bytes), &blockBytes) || blockBytes > SIZE_MAX) {
    return fail(BadModeOrNoMemory, "the data of '" + filePath + "' do not fit in memory");
  }

  m_Data = std::malloc(std::max<size_t>(static_cast<size_t>(blockBytes), 1));
  if (m_Data == nullptr) {
    return fail(BadModeOrNoMemory, "no memory for the data of '" + filePath + "'");
  }
  m_VoxelCount = count;
  char* out = static_cast<char*>(m_Data);

  if (!subVolume) {
    if (file.read(out, static_cast<int64_t>(blockBytes)) != static_cast<int64_t>(blockBytes)) {
      return fail(DataTooShort, "the data of '" + filePath + "' could not be read completely");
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
        return fail(DataTooShort, "the data of '" + filePath + "' could not be read completely");
      }
      out += want;
    }
  }
  return Success;
}
