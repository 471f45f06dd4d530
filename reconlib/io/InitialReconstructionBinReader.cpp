#include "io/InitialReconstructionBinReader.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Constants.h"
#include "common/TyqFileSystem.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
typedef std::unique_ptr<FILE, FileCloser> FileHandle;

}  // namespace

void InitialReconstructionBinReader::initializeVolume() {
  TomoInputs::Pointer inputs = getTomoInputs();
  Geometry::Pointer geometry = getGeometry();
  RealVolumeType::Pointer object = geometry->Object;
  const uint64_t nz = geometry->Nz, nx = geometry->Nx, ny = geometry->Ny;

  // The input file. The upsampled copy is made only after the input is
  // read and closed: a run that restarts from a copy made earlier reads it
  // whole before the new copy replaces it.
  const std::string upsampledPath =
      TYQ_FILESYSTEM_BASE_CLASS::joinPath(inputs->tempDir, ReconFiles::UpsampledObjectFile);
  FileHandle in(std::fopen(inputs->initialReconFile.c_str(), "rb"));
  if (getVeryVerbose()) tyqPrintLine("Reading Geom from File: " + inputs->initialReconFile);
  if (!in) {
    setFailure(-1, "Error opening Input file '" + inputs->initialReconFile + "'");
    return;
  }
  // The interpolation switch as a digit.
  tyqPrintLine(std::to_string(static_cast<int>(inputs->InterpFlag)));

  // The values, y slowest, then x, z fastest. The file must hold every
  // value the geometry needs.
  const bool upsample = inputs->InterpFlag == 1;
  const uint64_t fz = upsample ? nz / 2 : nz, fx = upsample ? nx / 2 : nx,
                 fy = upsample ? ny / 2 : ny;
  std::vector<double> line(fz);
  uint64_t valuesRead = 0;
  bool shortFile = false;
  if (upsample) {
    if (getVeryVerbose()) tyqPrintLine("Interpolating the initial input file by a factor of 2");
    // Each value v of the half-size file fills the 2 x 2 x 2 block
    // Object[2z'+a][2x'+b][2y'+c]; with an odd count the last plane stays 0.
    object->zeroFill();
  }
  for (uint64_t y = 0; y < fy && !shortFile; ++y) {
    for (uint64_t x = 0; x < fx && !shortFile; ++x) {
      const size_t got = fz > 0 ? std::fread(line.data(), sizeof(double), fz, in.get()) : 0;
      valuesRead += got;
      if (got < fz) {
        shortFile = true;
        break;
      }
      for (uint64_t z = 0; z < fz; ++z) {
        if (upsample) {
          for (uint64_t a = 0; a < 2; ++a)
            for (uint64_t b = 0; b < 2; ++b)
              for (uint64_t c = 0; c < 2; ++c)
                object->setValue(line[z], 2 * z + a, 2 * x + b, 2 * y + c);
        } else {
          object->setValue(line[z], z, x, y);
        }
      }
    }
  }
  if (shortFile) {
    std::ostringstream message;
    message << "The initial reconstruction file '" << inputs->initialReconFile << "' holds "
            << valuesRead << " values where " << fz * fx * fy << " are needed";
    setFailure(-1, message.str());
    return;
  }

  // The input is read.
  in.reset();
  notify("Done Reading Initial Reconstruction. Writing Upsampled File....", 0, kReportMessage);

  // The filled volume in the same order, at this level's geometry, put in
  // place once complete.
  AtomicFile out(upsampledPath);
  if (!out.open()) {
    setFailure(-1, "Error opening Output file '" + upsampledPath + "'");
    return;
  }
  line.resize(nz);
  for (uint64_t y = 0; y < ny; ++y) {
    for (uint64_t x = 0; x < nx; ++x) {
      for (uint64_t z = 0; z < nz; ++z) line[z] = object->getValue(z, x, y);
      if (!out.write(line.data(), nz * sizeof(double))) break;
    }
  }
  if (!out.commit()) {
    setFailure(-1, "Error writing Output file '" + upsampledPath + "': " + out.errorText());
  }
}
