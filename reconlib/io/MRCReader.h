#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/TypeInfo.h"
#include "io/MRCHeader.h"

class TyqFileReader64;

// Reads MRC files: the header with its FEI extended records alone, or the
// header and the whole volume, or the header and an axis-aligned sub-volume.
// Nothing is printed apart from the open message of the file reader; every
// failure is a negative result.
class MRCReader {
 public:
  TYQ_SHARED_POINTERS(MRCReader)

  // Results of readHeader and read.
  enum Result {
    Success = 1,
    OpenFailed = -1,           // the file could not be opened
    HeaderTooShort = -2,       // fewer than 1024 header bytes
    ExtendedHeaderShort = -3,  // extended header incomplete, or a negative `next`
    DataTooShort = -4,         // the voxel data were not read completely
    BadModeOrNoMemory = -5,    // mode not 0, 1, 2 or 6, or the data block could not be allocated
    SubVolumeOutside = -6      // a sub-volume corner lies outside the volume or below its partner
  };

  // deleteMemory true: the reader frees its data blocks. false: the caller
  // takes the block from getDataPointer and frees it with std::free.
  static Pointer create(bool deleteMemory) { return Pointer(new MRCReader(deleteMemory)); }

  virtual const char* className() const { return "MRCReader"; }
  virtual bool isKindOf(const char* name) const;
  virtual ~MRCReader();

  MRCReader(const MRCReader&) = delete;
  MRCReader& operator=(const MRCReader&) = delete;

  // Fills the caller's header and its FEI records; reads no data. The caller
  // owns the header and frees its feiHeaders (header->freeFeiHeaders()), also
  // before passing the same record again: the pointer is set to null here
  // without being freed. Files whose label 0 says they were converted by
  // tif2mrc get no FEI records.
  int readHeader(const std::string& filePath, MRCHeader* header);

  // Reads the header into the reader's own record and then the whole volume
  // (voxelMin or voxelMax null) or the sub-volume between the two corners
  // (x, y, z each, bounds inclusive) into a new data block ordered [z][y][x].
  int read(const std::string& filePath, const int32_t* voxelMin = nullptr,
           const int32_t* voxelMax = nullptr);

  // The header of the last read (with its FEI records), or null before any.
  MRCHeader* getHeader() const { return m_Header; }
  // The data block of the last read, typed by the header's mode (0: uint8_t,
  // 1: int16_t, 2: float, 6: uint16_t); null before any read and after a
  // failed one.
  void* getDataPointer() const { return m_Data; }
  // The mode of the last read, or -1 before any.
  int32_t getDataMode() const { return m_Header != nullptr ? m_Header->mode : -1; }
  // Number of voxels in the data block of the last successful read.
  uint64_t getVoxelCount() const { return m_VoxelCount; }
  // The raw extended header of the last readHeader or read.
  const uint8_t* getExtendedHeader() const { return m_ExtendedHeader; }
  int64_t getExtendedHeaderSize() const { return m_ExtendedHeaderSize; }
  bool getDeleteMemory() const { return m_DeleteMemory; }

  // True when label 0 of the header says its extended header holds FEI
  // records (one of 128 bytes per image) that readHeader attaches: it names
  // the microscope maker or one of the two projects and does not say the file
  // was converted by tif2mrc. The records are attached only when the extended
  // header holds all nz of them.
  static bool labelPromisesFeiRecords(const MRCHeader& header);

  // Bytes per voxel of an MRC mode the reader accepts, 0 for any other mode.
  static int bytesPerVoxel(int32_t mode);

  // What went wrong in the last readHeader or read, naming the file and the
  // numbers involved (sizes, mode, next); empty after a success.
  const std::string& getLastError() const { return m_LastError; }
  // Size in bytes of the file of the last readHeader or read.
  int64_t getFileSize() const { return m_FileSize; }

  // Compares the bytes a header describes (1024 + next + nx*ny*nz voxels of
  // its mode) with the size of its file. Success when the file holds them
  // all; a larger file also sets *warning (naming both sizes), a smaller one
  // gives DataTooShort and a mode that is not read BadModeOrNoMemory, with
  // the reason in *why. Either pointer may be null.
  static int checkDataSize(const MRCHeader& header, int64_t fileBytes, const std::string& path,
                           std::string* why, std::string* warning);

 protected:
  explicit MRCReader(bool deleteMemory) : m_DeleteMemory(deleteMemory) {}

 private:
  int readHeaderRecord(TyqFileReader64& file, MRCHeader* header);
  int fail(int result, const std::string& detail);
  // The steps of read; a block it allocated stays in m_Data on failure.
  int readData(const std::string& filePath, const int32_t* voxelMin, const int32_t* voxelMax);
  void attachFeiHeaders(MRCHeader* header) const;
  void releaseData();

  bool m_DeleteMemory;
  MRCHeader* m_Header = nullptr;
  void* m_Data = nullptr;
  uint64_t m_VoxelCount = 0;
  uint8_t* m_ExtendedHeader = nullptr;
  int64_t m_ExtendedHeaderSize = 0;
  std::string m_Path;
  std::string m_LastError;
  int64_t m_FileSize = 0;
};
