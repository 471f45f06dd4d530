// Every writer of a volume, a sinogram, nuisance parameters or the detector
// response on a disk that fills up: the write fails and says so, reports no
// completion, and the earlier complete file of that name is still there,
// byte for byte, with nothing left beside it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MrcTestSupport.h"
#include "io/AvizoUniformCoordinateWriter.h"
#include "io/MRCWriter.h"
#include "io/NuisanceParamWriter.h"
#include "io/RawGeometryWriter.h"
#include "io/SinogramBinWriter.h"
#include "io/VTKFileWriters.h"
#include "model/DetectorResponseWriter.h"
#include "support/FullDisk.h"
#include "support/RecordingObserver.h"

namespace {

// One writer run: writes `scale` times the test values into the folder and
// returns false when the writer reports a failure.
typedef std::function<bool(const std::string& folder, double scale, RecordingObserver* observer)>
    WriterRun;

struct Case {
  const char* name;
  std::string file;  // the name the writer writes in the folder
  WriterRun run;
  bool reports = true;  // the VTK writer is no filter and reports nothing
};

// Builds the 4 x 6 x 8 test geometry from iotest::makeGeometry and multiplies every voxel by
// scale, so a run at 2.0 is given different voxel values from a run at 1.0, which the final check
// that the file was replaced depends on.
Geometry::Pointer scaledGeometry(double scale) {
  Geometry::Pointer g = iotest::makeGeometry(4, 6, 8);
  for (uint64_t i = 0; i < g->Object->size(); ++i) g->Object->data[i] *= scale;
  return g;
}

// Sets the writer's box to the whole geometry: x from 0 to Nx, y from 0 to Ny, z from 0 to Nz. Any
// type with these six setters fits; the MRC, Avizo and VTK scalar writers use it.
template <typename W>
void setWholeBox(W& w, const Geometry& g) {
  w.setXStart(0);
  w.setXEnd(g.Nx);
  w.setYStart(0);
  w.setYEnd(g.Ny);
  w.setZStart(0);
  w.setZEnd(g.Nz);
}

// Returns a one-dimensional array named "values" holding scale x 1, scale x 2, ..., scale x n; for
// n = 3 and scale 2 that is 2, 4, 6, and scale 0 gives all zeros, as the sinogram case's offsets
// use.
RealArray1Type::Pointer values(uint64_t n, double scale) {
  const uint64_t dims[1] = {n};
  RealArray1Type::Pointer a = RealArray1Type::create(dims, "values");
  for (uint64_t i = 0; i < n; ++i) a->data[i] = scale * double(i + 1);
  return a;
}

// Hands the test folder to writers that take their output location from TomoInputs as tempDir,
// with unit spacings delta_xy and delta_xz; the MRC case only reads a voxel size from it through
// levelVoxelSize.
TomoInputs::Pointer inputsIn(const std::string& folder) {
  TomoInputs::Pointer inputs(new TomoInputs);
  inputs->tempDir = folder;
  inputs->delta_xy = 1.0;
  inputs->delta_xz = 1.0;
  return inputs;
}

// Builds a fresh table on each call, and each lambda creates its own writer and data, so no state
// passes from one run of a case to the next.
std::vector<Case> cases() {
  return {
      {"MRC", "vol.rec",
       [](const std::string& folder, double scale, RecordingObserver* obs) {
         Geometry::Pointer g = scaledGeometry(scale);
         MRCWriter::Pointer w = MRCWriter::create();
         w->setGeometry(g);
         w->setVoxelSize(levelVoxelSize(*inputsIn(folder)));
         w->setOutputFile(folder + "/vol.rec");
         setWholeBox(*w, *g);
         w->addObserver(obs);
         // MRC success needs both a return of 1 from write() and an error condition of 0.
         return w->write() == 1 && w->getErrorCondition() == 0;
       }},
      {"VTK", "vol.vtk",
       [](const std::string& folder, double scale, RecordingObserver*) {
         Geometry::Pointer g = scaledGeometry(scale);
         VTKStructuredPointsFileWriter writer;
         writer.setWriteBinary(1);
         StructuredPointsInfo info;
         info.xStart = 0;
         info.xEnd = g->Nx;
         info.yStart = 0;
         info.yEnd = g->Ny;
         info.zStart = 0;
         info.zEnd = g->Nz;
         TomoOutputScalarWriter scalars(g.get());
         scalars.setWriteBinary(1);
         setWholeBox(scalars, *g);
         // This writer takes no observer, so the observer argument is ignored and success is only
         // a non-negative return from write.
         return writer.write(folder + "/vol.vtk", &info, {&scalars}) >= 0;
       },
       false},
      {"AmiraMesh", "vol.am",
       [](const std::string& folder, double scale, RecordingObserver* obs) {
         Geometry::Pointer g = scaledGeometry(scale);
         AvizoUniformCoordinateWriter::Pointer w = AvizoUniformCoordinateWriter::create();
         w->setGeometry(g);
         w->setTomoInputs(inputsIn(folder));
         w->setWriteBinary(true);
         w->setOutputFile(folder + "/vol.am");
         setWholeBox(*w, *g);
         w->addObserver(obs);
         ::testing::internal::CaptureStdout();
         // Stdout is captured around execute so whatever the Avizo writer prints stays out of the
         // test log; the captured text is discarded.
         w->execute();
         ::testing::internal::GetCapturedStdout();
         return w->getErrorCondition() >= 0;
       }},
      {"raw volume", "ReconstructedObject.bin",
       [](const std::string& folder, double scale, RecordingObserver* obs) {
         RawGeometryWriter::Pointer w = RawGeometryWriter::create();
         w->setGeometry(scaledGeometry(scale));
         w->setOutputFile(folder + "/ReconstructedObject.bin");
         w->addObserver(obs);
         w->execute();
         return w->getErrorCondition() >= 0;
       }},
      {"gains", "FinalGainParameters.bin",
       [](const std::string& folder, double scale, RecordingObserver* obs) {
         NuisanceParamWriter::Pointer w = NuisanceParamWriter::create();
         w->setOutputFile(folder + "/FinalGainParameters.bin");
         w->setWriteBinary(true);
         w->setDataType(NuisanceParamWriter::Gains);
         w->setData(values(300, scale));
         // The count matches the 300 values set just above.
         w->setCount(300);
         w->addObserver(obs);
         w->execute();
         return w->getErrorCondition() >= 0;
       }},
      {"sinogram", "ReconstructedSinogram.bin",
       [](const std::string& folder, double scale, RecordingObserver* obs) {
         Sinogram::Pointer sinogram(new Sinogram);
         sinogram->N_theta = 3;
         sinogram->N_r = 20;
         sinogram->N_t = 10;
         const uint64_t dims[3] = {3, 20, 10};
         RealVolumeType::Pointer data = RealVolumeType::create(dims, "data");
         for (uint64_t i = 0; i < data->size(); ++i) data->data[i] = scale * double(i);
         SinogramBinWriter::Pointer w = SinogramBinWriter::create();
         w->setTomoInputs(inputsIn(folder));
         w->setSinogram(sinogram);
         w->setData(data);
         w->setGains(values(3, 1.0));
         w->setOffsets(values(3, 0.0));
         w->addObserver(obs);
         w->execute();
         return w->getErrorCondition() >= 0;
       }},
      {"detector response", "DetectorResponse.bin",
       [](const std::string& folder, double scale, RecordingObserver* obs) {
         // A 1 x 31 x 64 response filled with scale x index, so scale 2 doubles every value except
         // the first.
         const uint64_t dims[3] = {1, 31, 64};
         RealVolumeType::Pointer response = RealVolumeType::create(dims, "DetectorResponse");
         for (uint64_t i = 0; i < response->size(); ++i) response->data[i] = scale * double(i);
         DetectorResponseWriter::Pointer w = DetectorResponseWriter::create();
         w->setTomoInputs(inputsIn(folder));
         w->setResponse(response);
         w->addObserver(obs);
         w->execute();
         return w->getErrorCondition() >= 0;
       }},
  };
}

// Each case gets its own FullDisk: a write into free space, then a write at scale 2 onto a filled
// disk, then a retry at scale 2 with room again.
TEST(FullDiskWriters, FailAndKeepTheEarlierCompleteFile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    FullDisk disk;
    const std::string path = disk.file(c.file);
    RecordingObserver first;
    // The first write must succeed and leave a non-empty file; these bytes are the earlier
    // complete file every later check compares with.
    ASSERT_TRUE(c.run(disk.path(), 1.0, &first));
    const std::vector<uint8_t> earlier = iotest::readFile(path);
    ASSERT_FALSE(earlier.empty());

    disk.fill();
    RecordingObserver second;
    const bool ok = c.run(disk.path(), 2.0, &second);
    // Room is released before the checks so that the retry further down can succeed.
    disk.release();

    EXPECT_FALSE(ok);
    // The file must be byte-identical and alone in the folder, so a failing writer may neither
    // truncate the original nor leave a second file beside it.
    EXPECT_EQ(iotest::readFile(path), earlier);
    EXPECT_EQ(disk.entries(), std::vector<std::string>{c.file});
    // The failure is an error report, and nothing claims the file was done.
    if (c.reports) {
      // A writer that reports must send at least one kind-3 report for the failure.
      EXPECT_FALSE(second.messagesOfKind(3).empty());
    }
    // No kind-1 report of the failed run may contain "Done".
    for (const std::string& message : second.messagesOfKind(1))
      EXPECT_EQ(message.find("Done"), std::string::npos) << message;

    // With room again the same writer replaces the file.
    ASSERT_TRUE(c.run(disk.path(), 2.0, &second));
    // The retry reuses `second`, so its reports follow those of the failure; the changed bytes
    // show the file was replaced, not just kept.
    EXPECT_NE(iotest::readFile(path), earlier);
    EXPECT_EQ(disk.entries(), std::vector<std::string>{c.file});
  }
}

}  // namespace
