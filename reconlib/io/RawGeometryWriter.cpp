/*
 * Dumps the Geometry volume as raw doubles through an AtomicFile, one y slice at a time, after
 * checking that the declared Nx, Ny and Nz fit within the Object array.
 */
#include "io/RawGeometryWriter.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "common/Observer.h"
#include "common/AtomicFile.h"

void RawGeometryWriter::execute() {
  notify("Starting RawGeometryWriter", 0, kReportMessage);
  Geometry::Pointer g = getGeometry();
  // The declared sizes may be smaller than the array, in which case only the leading part is
  // written, but they may never be larger.
  if (g == nullptr || g->Object == nullptr || g->Nz > g->Object->dims[0] ||
      g->Nx > g->Object->dims[1] || g->Ny > g->Object->dims[2]) {
    setFailure(-1, "RawGeometryWriter: Geometry not initialized Correctly");
    return;
  }
  AtomicFile output(m_OutputFile);
  if (!output.open()) {
    std::ostringstream line;
    line << "Fp: " << static_cast<void*>(nullptr) << " errno: " << output.error();
    tyqPrintLine(line.str());
    setFailure(-1, "RawGeometryWriter - Could not open output file for writing");
    return;
  }
  notify("Writing Raw Geometry to '" + m_OutputFile + "'", 0, kReportMessage);
  std::ostringstream sizes;
  sizes << "  Geometry Y:" << g->Ny << "  Z:" << g->Nz << "  X:" << g->Nx;
  notify(sizes.str(), 0, kReportMessage);

  // One y slice at a time: x, then z fastest.
  const RealVolumeType& volume = *g->Object;
  // One buffer of Nx * Nz doubles is reused for every y; with Nx = 4 and Nz = 3 it holds 12
  // values, and Object[2][1][y] lands at index 1 * 3 + 2 = 5.
  std::vector<double> slice(size_t(g->Nx) * g->Nz);
  for (uint16_t y = 0; y < g->Ny; ++y) {
    size_t k = 0;
    for (uint16_t x = 0; x < g->Nx; ++x)
      for (uint16_t z = 0; z < g->Nz; ++z) slice[k++] = volume.getValue(z, x, y);
    output.write(slice.data(), slice.size() * sizeof(double));
  }
  // Slice writes are not checked one by one; commit reports any write error at once.
  if (!output.commit()) {
    setFailure(-1, "RawGeometryWriter: Error writing to output file '" + m_OutputFile +
                       "': " + output.errorText());
    return;
  }
  setErrorCondition(0);
  setErrorMessage("");
  notify(std::string("Done with ") + className(), 0, kReportMessage);
}
