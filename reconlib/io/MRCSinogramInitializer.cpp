#include "io/MRCSinogramInitializer.h"

#include <cstring>
#include <new>
#include <sstream>

#include "io/MRCHeader.h"
#include "io/MRCReader.h"
#include "io/TiltSeriesCheck.h"

namespace {

// counts[i][r][t] = block[(s N_t + t) N_r + r] for kept view i, which is image
// s of the block (ordered [z][y][x], x fastest).
template <typename T>
void copyView(const T* block, uint64_t s, uint64_t nR, uint64_t nT, double* view) {
  const T* image = block + s * nT * nR;
  for (uint64_t r = 0; r < nR; ++r) {
    for (uint64_t t = 0; t < nT; ++t) view[r * nT + t] = static_cast<double>(image[t * nR + r]);
  }
}

// Text of the diagnostic buffer without its last end of line.
std::string block(const std::ostringstream& buffer) {
  std::string text = buffer.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

bool settleSubvolumeBox(int64_t nx, int64_t ny, double interpolateFactor, SubvolumeBox& box,
                        std::ostream* diagnostics, std::string* why) {
  std::ostringstream unused;
  std::ostream& buffer = diagnostics != nullptr ? *diagnostics : unused;
  // The factor is 2^(levels-1) x final resolution. Wider than any series
  // (or not a number) it gives no run, and 3 x its integer part below would
  // not fit 64 bits: refused before it is used.
  if (!(interpolateFactor <= static_cast<double>(TiltSeriesCheck::kMaxCount))) {
    if (why != nullptr) {
      std::ostringstream message;
      message << "the coarsest level's voxels of " << interpolateFactor
              << " pixels are wider than any series (at most " << TiltSeriesCheck::kMaxCount
              << " columns and slices)";
      *why = message.str();
    }
    return false;
  }
  // Centre of rotation, nx / 2 rounded down.
  const double c = static_cast<double>(nx / 2);
  // Left and right half-widths about the centre.
  double d = c - static_cast<double>(box.xStart);
  double e = static_cast<double>(box.xEnd) - c + 1;
  if (d < 0) {  // the region starts right of the centre: mirror its start
    // A start past twice the centre has no mirror inside the file.
    if (d + c < 0) {
      std::ostringstream message;
      message << "it starts at column " << box.xStart << " of " << nx
              << " columns; its mirror about the centre column " << c << " lies outside the file";
      if (why != nullptr) *why = message.str();
      return false;
    }
    box.xStart = static_cast<int64_t>(d + c);
    d = -d;
  }
  if (e < 0) {  // the region ends left of the centre: mirror its end
    // Its right edge, xEnd + 1, lies -e columns left of the centre; the
    // mirrored edge lies -e columns right of it, so the last column kept
    // is c - e - 1 (c - e would keep one column more right of the centre).
    box.xEnd = static_cast<int64_t>(c - e - 1);
    e = -e;
  }
  // A region that starts at the centre column or ends right before it has
  // no width on one side: shortening the other side to match keeps nothing.
  if (d == 0 || e == 0) {
    std::ostringstream message;
    message << "the x region " << box.xStart << ".." << box.xEnd << " of " << nx << " columns "
            << (d == 0 ? "starts at" : "ends right before") << " the centre of rotation, column "
            << c << ", so no column is left once it is made symmetric about the centre; the "
            << "region must reach across the centre column";
    if (why != nullptr) *why = message.str();
    return false;
  }
  if (d != e) {
    buffer << "The subvolume is not symmetric about the center. Adjusting.."
           << "\n";
    if (e > d) {
      const double end = d + c - 1;
      box.xEnd = end < static_cast<double>(nx) ? static_cast<int64_t>(end) : nx - 1;
      buffer << "New xEnd : " << box.xEnd << "\n";
    } else {
      const double start = c - e;
      box.xStart = start < 0 ? 0 : static_cast<int64_t>(start);
      buffer << "New xStart : " << box.xStart << "\n";
    }
  }
  buffer << "Current y ROI: yStart=" << box.yStart << " yEnd=" << box.yEnd << "\n";
  buffer << "Interpolate Factor=" << interpolateFactor << "\n";

  // The slice count must be a multiple of 3 x (integer part of the
  // interpolation factor) so that every resolution level can halve it.
  const int64_t n = box.yEnd - box.yStart + 1;
  const int64_t m = 3 * static_cast<int64_t>(interpolateFactor);
  const int64_t r = m > 0 ? n % m : 0;
  if (r != 0) {
    buffer << "The number of y-pixels is not a proper multiple for multi-res"
           << "\n";
    const int64_t h = static_cast<int64_t>(3 * interpolateFactor - static_cast<double>(r));
    const int64_t end = box.yEnd + h;
    box.yEnd = end < ny ? end : ny - 1;
    buffer << "New yEnd " << box.yEnd << "\n";
  }
  buffer << "xStart=" << box.xStart << " xEnd=" << box.xEnd << "\n";
  buffer << "yStart=" << box.yStart << " yEnd=" << box.yEnd << "\n";
  return true;
}

void MRCSinogramInitializer::execute() {
  TomoInputs::Pointer inputs = getTomoInputs();
  Sinogram::Pointer sinogram = getSinogram();
  if (!inputs || !sinogram) {
    setFailure(-1, "MRCSinogramInitializer: the TomoInputs or Sinogram record was not set");
    return;
  }

  // Header of the tilt series.
  MRCReader::Pointer reader = MRCReader::create(true);
  MRCHeaderHolder held;  // frees the FEI records on every way out
  MRCHeader& header = held.header;
  const int headerResult = reader->readHeader(inputs->sinoFile, &header);
  if (headerResult < 0) {
    setErrorCondition(headerResult);
    notify("Error opening MRC File for reading", 0, kReportError);
    notify(reader->getLastError(), 0, kReportError);
    return;
  }
  // Sizes the 16-bit records cannot hold would be cut silently below.
  std::string why;
  if (!TiltSeriesCheck::checkSizes(header, inputs->sinoFile, &why)) {
    setFailure(-1, why);
    return;
  }

  // File sizes; the read box starts as the whole file.
  inputs->fileXSize = static_cast<uint16_t>(header.nx);
  inputs->fileYSize = static_cast<uint16_t>(header.ny);
  inputs->fileZSize = static_cast<uint16_t>(header.nz);

  // Every image of the file needs its tilt angle.
  if (inputs->tilts.size() < static_cast<size_t>(header.nz)) {
    std::ostringstream message;
    message << "The number of tilt angles (" << inputs->tilts.size()
            << ") is less than the number of images in the MRC file (" << header.nz << ")";
    setFailure(-1, message.str());
    return;
  }

  // Centre of rotation, nx / 2 rounded down.
  const double c = static_cast<double>(header.nx / 2);

  // Diagnostic lines, printed at the end only when verbose.
  std::ostringstream buffer;
  buffer << "Center of rotation in this data set is " << c << "\n";

  // The read box.
  if (inputs->useSubvolume) {
    SubvolumeBox box{inputs->xStart, inputs->xEnd, inputs->yStart, inputs->yEnd};
    if (!settleSubvolumeBox(header.nx, header.ny, inputs->interpolateFactor, box, &buffer, &why)) {
      setFailure(-1, "The sub-volume of '" + inputs->sinoFile + "': " + why);
      return;
    }
    inputs->xStart = static_cast<uint16_t>(box.xStart);
    inputs->xEnd = static_cast<uint16_t>(box.xEnd);
    inputs->yStart = static_cast<uint16_t>(box.yStart);
    inputs->yEnd = static_cast<uint16_t>(box.yEnd);
  } else {
    inputs->xStart = 0;
    inputs->xEnd = static_cast<uint16_t>(header.nx - 1);
    inputs->yStart = 0;
    inputs->yEnd = static_cast<uint16_t>(header.ny - 1);
    inputs->zStart = 0;
    inputs->zEnd = static_cast<uint16_t>(header.nz - 1);
  }

  // Kept columns and slices; the FEI pixel size (metres) in nanometres.
  sinogram->N_r = static_cast<uint16_t>(inputs->xEnd - inputs->xStart + 1);
  sinogram->N_t = static_cast<uint16_t>(inputs->yEnd - inputs->yStart + 1);
  if (header.feiHeaders != nullptr) {
    sinogram->delta_r = static_cast<double>(header.feiHeaders[0].pixel_size) * 1.0e9;
    sinogram->delta_t = sinogram->delta_r;
  }

  // Kept views.
  inputs->goodViews.clear();
  for (int z = inputs->zStart; z <= inputs->zEnd; ++z) {
    bool excluded = false;
    for (uint8_t v : inputs->excludedViews) excluded = excluded || (v == z);
    if (!excluded) inputs->goodViews.push_back(z);
  }
  sinogram->N_theta = static_cast<uint16_t>(inputs->goodViews.size());

  // The whole box, excluded images included.
  const int32_t voxelMin[3] = {inputs->xStart, inputs->yStart, inputs->zStart};
  const int32_t voxelMax[3] = {inputs->xEnd, inputs->yEnd, inputs->zEnd};
  const int readResult = reader->read(inputs->sinoFile, voxelMin, voxelMax);
  if (readResult < 0) {
    setFailure(readResult, "Error Code from Reading MRC File");
    notify(reader->getLastError(), 0, kReportError);
    return;
  }

  // The angles of the kept images and the pixel size shape every later
  // step: an angle outside -90..90 degrees or a pixel size that is not a
  // finite positive length has no geometry.
  if (!TiltSeriesCheck::checkTiltAngles(inputs->tilts, inputs->goodViews, inputs->sinoFile,
                                        &why) ||
      !TiltSeriesCheck::checkPixelSize(sinogram->delta_r, inputs->sinoFile, &why) ||
      !TiltSeriesCheck::checkPixelSize(sinogram->delta_t, inputs->sinoFile, &why)) {
    setFailure(-1, why);
    return;
  }

  // The counts [N_theta][N_r][N_t].
  const uint64_t nR = static_cast<uint16_t>(inputs->xEnd - inputs->xStart + 1);
  const uint64_t nT = static_cast<uint16_t>(inputs->yEnd - inputs->yStart + 1);
  const uint64_t dims[3] = {sinogram->N_theta, nR, nT};
  try {
    sinogram->counts = RealVolumeType::create(dims, "Sinogram.counts");
  } catch (const std::bad_alloc&) {
    setFailure(-1, "MRCSinogramInitializer: not enough memory for the sinogram");
    return;
  }
  sinogram->angles.resize(sinogram->N_theta);

  // Angles and counts of every kept view, converted to doubles.
  const int32_t mode = reader->getDataMode();
  const void* data = reader->getDataPointer();
  for (uint64_t i = 0; i < sinogram->N_theta; ++i) {
    const int32_t z = inputs->goodViews[i];
    sinogram->angles[i] = static_cast<double>(inputs->tilts[z]);
    const uint64_t s = static_cast<uint64_t>(z - inputs->zStart);
    double* view = sinogram->counts->data + i * nR * nT;
    if (mode == 1) {
      copyView(static_cast<const int16_t*>(data), s, nR, nT, view);
    } else if (mode == 2) {
      copyView(static_cast<const float*>(data), s, nR, nT, view);
    } else if (mode == 6) {
      copyView(static_cast<const uint16_t*>(data), s, nR, nT, view);
    } else {
      setFailure(-1,
                 "The data type of the MRC file was not either 1 (signed 16 Bit Ints), 2 (32 bit "
                 "floats) or 6 (unsigned 16 Bit Ints)");
      return;
    }
  }

  // The reader is released; the extents of the detector.
  reader.reset();
  sinogram->R0 = -sinogram->N_r * sinogram->delta_r * 0.5;
  sinogram->RMax = sinogram->N_r * sinogram->delta_r * 0.5;
  sinogram->T0 = -sinogram->N_t * sinogram->delta_t * 0.5;
  sinogram->TMax = sinogram->N_t * sinogram->delta_t * 0.5;
  buffer << "Size of the Masked Sinogram N_r =" << sinogram->N_r << " N_t = " << sinogram->N_t
         << " N_theta=" << sinogram->N_theta << "\n";

  // The angles and per-view check sums, then the diagnostic lines.
  if (getVerbose()) {
    tyqPrintLine("The tilt angles are");
    for (double angle : sinogram->angles) {
      std::ostringstream line;
      line << angle;
      tyqPrintLine(line.str());
    }
    for (uint64_t j = 0; j < sinogram->N_theta; ++j) {
      double sum = 0.0;
      const double* view = sinogram->counts->data + j * nR * nT;
      for (uint64_t k = 0; k < nR * nT; ++k) sum += view[k];
      buffer << "Sinogram Checksum " << j << ":" << sum << "\n";
    }
    tyqPrintLine(block(buffer));
  }

  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Reading the MRC Input file", 0, kReportMessage);
}
