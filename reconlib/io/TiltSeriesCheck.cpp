/*
 * Validates an MRC tilt series before a reconstruction. readTiltSeriesInfo reads the header,
 * rejects unsupported modes, out-of-range sizes and data the file cannot hold, and gathers the FEI
 * per-image records. The small checks test single values, findCountAbove scans chosen images for
 * any value above a threshold, and readFeiTiltAngles returns the a or b tilts. Every check returns
 * false with its reason in *why when it refuses, and why may be null.
 */
#include "io/TiltSeriesCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/TyqFileIO64.h"
#include "io/MRCReader.h"

namespace TiltSeriesCheck {

namespace {
// Fills the optional reason and returns false, so each check can refuse in a single statement.
bool refuse(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}
}  // namespace

bool checkSizes(const MRCHeader& header, const std::string& path, std::string* why) {
  const int32_t sizes[3] = {header.nx, header.ny, header.nz};
  const char* names[3] = {"nx (columns)", "ny (slices)", "nz (images)"};
  for (int a = 0; a < 3; ++a) {
    // Each of nx, ny and nz must lie in 1..kMaxCount; only the first axis that fails is named.
    if (sizes[a] < 1 || sizes[a] > kMaxCount) {
      std::ostringstream text;
      text << "The tilt series '" << path << "' has " << names[a] << " = " << sizes[a]
           << "; a reconstruction reads from 1 to " << kMaxCount << " along each axis";
      return refuse(why, text.str());
    }
  }
  return true;
}

bool checkTiltAngles(const std::vector<float>& tilts, const std::vector<int32_t>& images,
                     const std::string& path, std::string* why) {
  for (int32_t image : images) {
    // Image numbers index the tilts, so a negative or too-large number is refused before any
    // indexing.
    if (image < 0 || static_cast<size_t>(image) >= tilts.size()) {
      std::ostringstream text;
      text << "The tilt series '" << path << "' has no tilt angle for image " << image << " ("
           << tilts.size() << " angles are known)";
      return refuse(why, text.str());
    }
    const float angle = tilts[static_cast<size_t>(image)];
    // NaN fails isfinite; the bounds themselves are allowed, so 90 passes and 90.5 is refused.
    if (!std::isfinite(angle) || angle < -90.0f || angle > 90.0f) {
      std::ostringstream text;
      text << "The tilt angle of image " << image << " of '" << path << "' is " << angle
           << " degrees; a tilt angle must be a finite number from -90 to 90 degrees";
      return refuse(why, text.str());
    }
  }
  return true;
}

bool checkPixelSize(double nanometres, const std::string& path, std::string* why) {
  // NaN and infinities fail isfinite, while 0 and negative sizes fail the comparison.
  if (std::isfinite(nanometres) && nanometres > 0.0) return true;
  std::ostringstream text;
  text << "The pixel size of '" << path << "' is " << nanometres
       << " nm; it must be a finite number above 0";
  return refuse(why, text.str());
}

bool readTiltSeriesInfo(const std::string& path, TiltSeriesInfo* info, std::string* why) {
  *info = TiltSeriesInfo();
  MRCReader::Pointer reader = MRCReader::create(true);
  MRCHeaderHolder held;
  if (reader->readHeader(path, &held.header) < 0) {
    return refuse(why, "The tilt series cannot be read: " + reader->getLastError());
  }
  const MRCHeader& h = held.header;
  // The mode first: the reader's own size check names the modes it reads,
  // mode 0 among them, which no reconstruction takes.
  if (h.mode != 1 && h.mode != 2 && h.mode != 6) {
    std::ostringstream text;
    text << "The tilt series '" << path << "' has MRC mode " << h.mode
         << "; a tilt series must be of mode 1 (signed 16-bit), 2 (32-bit float) or 6 (unsigned "
            "16-bit)";
    return refuse(why, text.str());
  }
  std::string reason;
  // checkDataSize compares the file size with what the header promises; it may fill info->warning
  // without refusing.
  if (MRCReader::checkDataSize(h, reader->getFileSize(), path, &reason, &info->warning) !=
      MRCReader::Success) {
    return refuse(why, "The tilt series cannot be read: " + reason);
  }
  if (!checkSizes(h, path, why)) return false;
  info->nx = h.nx;
  info->ny = h.ny;
  info->nz = h.nz;
  info->mode = h.mode;
  // A negative next is treated as no extended header when locating the data.
  info->dataOffset = int64_t(kMRCHeaderSize) + std::max(h.next, 0);
  info->feiLabel = MRCReader::labelPromisesFeiRecords(h);
  info->extendedHeaderBytes = h.next;
  // The loop reads nz records, relying on the reader to have loaded one per image whenever
  // feiHeaders is set; the pixel size comes from the first record only.
  if (h.feiHeaders != nullptr) {
    info->hasFeiRecords = true;
    info->pixelSizeMetres = h.feiHeaders[0].pixel_size;
    for (int32_t i = 0; i < h.nz; ++i) {
      info->aTilts.push_back(h.feiHeaders[i].a_tilt);
      info->bTilts.push_back(h.feiHeaders[i].b_tilt);
    }
  }
  return true;
}

namespace {

template <typename T>
bool anyAbove(const uint8_t* bytes, int64_t first, int64_t count, double threshold) {
  const T* values = reinterpret_cast<const T*>(bytes) + first;
  for (int64_t k = 0; k < count; ++k) {
    const double v = static_cast<double>(values[k]);
    // Non-finite values are skipped, so NaN never counts as above the threshold.
    if (std::isfinite(v) && v > threshold) return true;
  }
  return false;
}

}  // namespace

bool findCountAbove(const std::string& path, const TiltSeriesInfo& info, int64_t x0, int64_t x1,
                    int64_t y0, int64_t y1, const std::vector<int32_t>& images, double threshold,
                    bool* found, std::string* why) {
  *found = false;
  TyqFileReader64 reader(path);
  if (!reader.open()) return refuse(why, "The tilt series cannot be read: " + reader.lastError());
  // Mode 2 stores 4-byte floats; modes 1 and 6 store 2-byte integers.
  const int64_t bytes = info.mode == 2 ? 4 : 2;
  const int64_t rowBytes = int64_t(info.nx) * bytes;
  // Whole rows, a few at a time.
  const int64_t rowsPerBlock = std::max<int64_t>(1, (int64_t(1) << 20) / rowBytes);
  std::vector<uint8_t> block(static_cast<size_t>(rowsPerBlock * rowBytes));
  for (int32_t z : images) {
    for (int64_t y = y0; y <= y1; y += rowsPerBlock) {
      // y1 is inclusive, so the last block is cut to the rows still left.
      const int64_t rows = std::min(rowsPerBlock, y1 - y + 1);
      // Image z starts ny rows after image z - 1, so the data begins z * ny + y rows past the data
      // offset.
      const int64_t at = info.dataOffset + (int64_t(z) * info.ny + y) * rowBytes;
      if (reader.seek(at, SEEK_SET) < 0 || reader.read(block.data(), rows * rowBytes) != rows * rowBytes)
        return refuse(why, "The tilt series '" + path + "' cannot be read: " + reader.lastError());
      for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* row = block.data() + r * rowBytes;
        // x bounds are inclusive: x0 = 10 and x1 = 19 give 10 values.
        const int64_t count = x1 - x0 + 1;
        // Any mode other than 1 or 2 takes the uint16_t branch, which readTiltSeriesInfo limits to
        // mode 6.
        const bool above = info.mode == 1   ? anyAbove<int16_t>(row, x0, count, threshold)
                           : info.mode == 2 ? anyAbove<float>(row, x0, count, threshold)
                                            : anyAbove<uint16_t>(row, x0, count, threshold);
        if (above) {
          *found = true;
          // The scan stops at the first value found; when none is found *found stays false and
          // true is still returned, so the return value only reports whether reading worked.
          return true;
        }
      }
    }
  }
  return true;
}

std::string missingFeiRecordsReason(const TiltSeriesInfo& info, const std::string& path) {
  std::ostringstream text;
  text << "The input file '" << path << "' ";
  // With nz = 61 and next = 7680, for example, the text gives 60 records held against 61 records
  // (7808 bytes) needed.
  if (info.feiLabel && info.nz > 0) {
    // An extended header of `next` bytes holds next / 128 whole records.
    text << "has " << info.nz << " images but its extended header (next = "
         << info.extendedHeaderBytes << " bytes) holds "
         << info.extendedHeaderBytes / kFEIHeaderRecordSize << " FEI records of "
         << kFEIHeaderRecordSize << " bytes; one record per image (" << info.nz << " records, "
         << int64_t(info.nz) * kFEIHeaderRecordSize
         << " bytes) is needed, and the tilt angle of every image is taken from there";
  } else {
    text << "carries no FEI extended header with tilt angles; the tilt angle of every image is "
            "taken from there";
  }
  return text.str();
}

bool readFeiTiltAngles(const std::string& path, unsigned tiltSelection, std::vector<float>* tilts,
                       std::string* why) {
  TiltSeriesInfo series;
  if (!readTiltSeriesInfo(path, &series, why)) return false;
  if (!series.hasFeiRecords) return refuse(why, missingFeiRecordsReason(series, path));
  *tilts = tiltSelection != 0 ? series.bTilts : series.aTilts;
  return true;
}

}  // namespace TiltSeriesCheck
