#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/MRCHeader.h"

// Checks of a tilt series that every front end and the sinogram initialiser
// apply before anything is derived from it: sizes that the 16-bit records of
// a run can hold, a file that holds the data its header describes, tilt
// angles that are finite and lie within -90..90 degrees, and a finite,
// positive pixel size. Each check returns false with the reason in *why (the
// file, the value and what was expected); why may be null.

// What a front end reads from the header of a tilt series.
struct TiltSeriesInfo {
  int32_t nx = 0;
  int32_t ny = 0;
  int32_t nz = 0;
  int32_t mode = 0;
  int64_t dataOffset = 0;  // bytes before the first voxel: the headers
  bool hasFeiRecords = false;
  std::vector<float> aTilts;  // one per image when hasFeiRecords
  std::vector<float> bTilts;
  double pixelSizeMetres = 0.0;  // of the first FEI record
  // The label promises FEI records (MRCReader::labelPromisesFeiRecords),
  // and the size of the extended header that should hold them: without
  // hasFeiRecords, too small for one record per image.
  bool feiLabel = false;
  int64_t extendedHeaderBytes = 0;
  std::string warning;           // set when the file is larger than its header needs
};

namespace TiltSeriesCheck {

// The largest count a 16-bit size or bound of a run can hold.
const int64_t kMaxCount = 65535;

// nx, ny and nz each from 1 to 65535.
bool checkSizes(const MRCHeader& header, const std::string& path, std::string* why);

// The angle of every listed image finite and within -90..90 degrees; the
// list of angles must hold one per image the run uses.
bool checkTiltAngles(const std::vector<float>& tilts, const std::vector<int32_t>& images,
                     const std::string& path, std::string* why);

// A pixel size (in nanometres) that is finite and above 0.
bool checkPixelSize(double nanometres, const std::string& path, std::string* why);

// Reads the header of a tilt series and checks it: a regular file, complete
// headers, a mode that is read (1, 2 or 6), the sizes of checkSizes and a
// file that holds every voxel the header describes. The FEI records, when
// present, give the angles and the pixel size.
bool readTiltSeriesInfo(const std::string& path, TiltSeriesInfo* info, std::string* why);

// What scanCounts found among the finite counts of a region.
struct CountScan {
  bool above = false;   // some count is above the threshold
  bool varies = false;  // the counts are not all the same value
  bool any = false;     // some count is finite
  double first = 0.0;   // the first finite count: the value of all when they do not vary
};

// Scans the counts of the series in the listed images, columns x0..x1 and
// rows y0..y1 (inclusive) that are finite numbers: whether one is above
// threshold and whether they differ. The scan stops once both are found, so
// a usable series is read only up to there. False, with *why, when the file
// cannot be read.
bool scanCounts(const std::string& path, const TiltSeriesInfo& info, int64_t x0, int64_t x1,
                int64_t y0, int64_t y1, const std::vector<int32_t>& images, double threshold,
                CountScan* scan, std::string* why);
// Why a series read by readTiltSeriesInfo has no FEI records: none at all,
// or fewer in its extended header than it has images (how many of each).
std::string missingFeiRecordsReason(const TiltSeriesInfo& info, const std::string& path);

// The tilt angle of every image of a series from its FEI extended records:
// the A (alpha) angles, or the B (beta) angles when tiltSelection is not 0.
// False, with *why, when the series cannot be read (readTiltSeriesInfo) or
// carries no FEI records.
bool readFeiTiltAngles(const std::string& path, unsigned tiltSelection, std::vector<float>* tilts,
                       std::string* why);

}  // namespace TiltSeriesCheck
