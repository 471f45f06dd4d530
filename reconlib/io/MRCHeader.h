#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The MRC 2000 file header (with the IMOD fields) as it lies on disk: 1024
// bytes, little-endian. The record is read and written as raw bytes, so the
// host must be little-endian too.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The MRC records are read and written as raw little-endian bytes"
#endif

// One record of the FEI extended header: 32 floats per image, in image order.
struct FEIHeader {
  float a_tilt;   // alpha tilt of the image, degrees
  float b_tilt;   // beta tilt of the image, degrees
  float x_stage;  // stage position
  float y_stage;
  float z_stage;
  float x_shift;  // image shift
  float y_shift;
  float defocus;
  float exp_time;    // exposure time
  float mean_int;    // mean intensity
  float tilt_axis;   // tilt axis direction
  float pixel_size;  // pixel size, metres
  float magnification;
  float ht;  // high tension
  float binning;
  float appliedDefocus;
  float remainder[16];
};

// Size of one FEI extended-header record in bytes.
const int kFEIHeaderRecordSize = 128;
// Size of the fixed MRC header in bytes.
const int kMRCHeaderSize = 1024;

struct MRCHeader {
  int32_t nx;    // columns (x, fastest in the data)
  int32_t ny;    // rows (y)
  int32_t nz;    // sections (z; images of a tilt series)
  int32_t mode;  // 0 8-bit, 1 signed 16-bit, 2 float, 6 unsigned 16-bit
  int32_t nxstart;
  int32_t nystart;
  int32_t nzstart;
  int32_t mx;  // grid intervals
  int32_t my;
  int32_t mz;
  float xlen;  // cell size
  float ylen;
  float zlen;
  float alpha;  // cell angles, degrees
  float beta;
  float gamma;
  int32_t mapc;  // axis of the columns (1 = x)
  int32_t mapr;  // axis of the rows (2 = y)
  int32_t maps;  // axis of the sections (3 = z)
  float amin;
  float amax;
  float amean;
  int32_t ispg;         // space group
  int32_t next;         // size of the extended header in bytes
  char imodFields[64];  // IMOD fields, neither read nor set
  int16_t idtype;
  int16_t lens;
  int16_t nd1;
  int16_t nd2;
  int16_t vd1;
  int16_t vd2;
  float imodTiltAngles[6];  // IMOD tilt-angle fields, neither read nor set
  float xorg;
  float yorg;
  float zorg;
  char map[4];     // "MAP "
  char machst[4];  // machine stamp
  float rms;
  int32_t nlabl;        // labels in use
  char labels[10][80];  // NUL-padded text labels

  // nz FEI records obtained with std::malloc, or null. Whoever holds the
  // header frees them with freeFeiHeaders.
  FEIHeader* feiHeaders;

  // Releases the FEI records and sets the pointer to null.
  void freeFeiHeaders() {
    std::free(feiHeaders);
    feiHeaders = nullptr;
  }
};

// A cleared header on the stack whose FEI records are freed when it goes;
// for callers of MRCReader::readHeader.
struct MRCHeaderHolder {
  MRCHeader header;
  MRCHeaderHolder() {
    std::memset(static_cast<void*>(&header), 0, sizeof(header));
    header.feiHeaders = nullptr;
  }
  ~MRCHeaderHolder() { header.freeFeiHeaders(); }
  MRCHeaderHolder(const MRCHeaderHolder&) = delete;
  MRCHeaderHolder& operator=(const MRCHeaderHolder&) = delete;
};

static_assert(sizeof(FEIHeader) == kFEIHeaderRecordSize, "FEI record must be 128 bytes");
static_assert(offsetof(FEIHeader, pixel_size) == 44, "pixel_size is float 11 of the record");
static_assert(offsetof(MRCHeader, mode) == 12, "MRC header layout");
static_assert(offsetof(MRCHeader, xlen) == 40, "MRC header layout");
static_assert(offsetof(MRCHeader, mapc) == 64, "MRC header layout");
static_assert(offsetof(MRCHeader, amin) == 76, "MRC header layout");
static_assert(offsetof(MRCHeader, next) == 92, "MRC header layout");
static_assert(offsetof(MRCHeader, imodFields) == 96, "MRC header layout");
static_assert(offsetof(MRCHeader, idtype) == 160, "MRC header layout");
static_assert(offsetof(MRCHeader, vd2) == 170, "MRC header layout");
static_assert(offsetof(MRCHeader, imodTiltAngles) == 172, "MRC header layout");
static_assert(offsetof(MRCHeader, xorg) == 196, "MRC header layout");
static_assert(offsetof(MRCHeader, map) == 208, "MRC header layout");
static_assert(offsetof(MRCHeader, machst) == 212, "MRC header layout");
static_assert(offsetof(MRCHeader, rms) == 216, "MRC header layout");
static_assert(offsetof(MRCHeader, nlabl) == 220, "MRC header layout");
static_assert(offsetof(MRCHeader, labels) == 224, "MRC header layout");
static_assert(offsetof(MRCHeader, feiHeaders) == kMRCHeaderSize,
              "the on-disk part of the header must be exactly 1024 bytes");

// Label texts that mark the extended header as FEI records.
namespace MRCLabels {
// The microscope maker's rights notice (MRCWriter's label 0).
const char FeiCompany[] = "Fei Company";
const char FeiRightsNotice[] = "Fei Company (C) Copyright 2003";
const char UlxProject[] = "Ulx project";
// The project line of the Vorn project and the Pyx group (33 characters).
const char VornProjectLine[] = "(C) 2013 Vorn Project, Pyx Group.";
// Files converted from TIFF carry no FEI records even when a text above appears.
const char Tif2Mrc[] = "tif2mrc: Converted to MRC format";
}  // namespace MRCLabels

static_assert(sizeof(MRCLabels::FeiRightsNotice) - 1 == 30, "label 0 is 30 characters");
static_assert(sizeof(MRCLabels::VornProjectLine) - 1 == 33, "project line is 33 characters");
