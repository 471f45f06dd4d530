#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "BrightField/BFTestLevel.h"
#include "io/MrcTestSupport.h"

namespace {

void setNuisance(BFTestLevel& level) {
  level.allocate();
  for (uint16_t i = 0; i < level.sinogram->N_theta; ++i) {
    level.model->getGains()->data[i] = 2.0;
    level.model->getOffsets()->data[i] = -1.0 - i;
    level.model->getVariances()->data[i] = 0.5;
  }
}

}  // namespace

// The final nuisance parameters go to their files; the modelled sinogram is
// the estimate (which carries the gains) plus the offset of its tilt.
TEST(BFForwardModelOutput, NuisanceFilesAndModelledSinogram) {
  BFTestLevel level(3, 2, 2);
  setNuisance(level);
  level.inputs->gainsOutputFile = level.dir.file("gains.bin");
  level.inputs->offsetsOutputFile = level.dir.file("offsets.bin");
  level.inputs->varianceOutputFile = level.dir.file("variances.bin");
  level.model->writeNuisanceParameters(level.sinogram);
  EXPECT_EQ(level.model->getErrorCondition(), 0);
  EXPECT_EQ(readDoubles(level.dir.file("gains.bin")), (std::vector<double>{2, 2, 2}));
  EXPECT_EQ(readDoubles(level.dir.file("offsets.bin")), (std::vector<double>{-1, -2, -3}));
  EXPECT_EQ(readDoubles(level.dir.file("variances.bin")), (std::vector<double>{0.5, 0.5, 0.5}));

  RealVolumeType::Pointer estimate = level.newVolume("estimate");
  for (uint64_t c = 0; c < level.cells(); ++c) estimate->data[c] = 0.25 * c;
  level.model->writeSinogram(level.sinogram, estimate);
  EXPECT_EQ(level.model->getErrorCondition(), 0);
  const std::vector<double> written = readDoubles(level.dir.file("ReconstructedSinogram.bin"));
  ASSERT_EQ(written.size(), level.cells());
  for (uint64_t c = 0; c < level.cells(); ++c)
    EXPECT_EQ(written[c], 0.25 * c - 1.0 - double(c / 4)) << c;

  level.inputs->gainsOutputFile = level.dir.file("missing/gains.bin");
  level.model->writeNuisanceParameters(level.sinogram);
  EXPECT_EQ(level.model->getErrorCondition(), -1);
  EXPECT_TRUE(level.observer.contains(3, "Error opening output file"));
}

// "BraggSelector.mrc" holds one section per tilt of N_r by N_t values 1.0 or
// 0.0, read back by an independent reader; as in every volume the writer
// writes, the sections run from the last tilt down. Its voxel is the detector
// pixel (delta_r across, delta_t along the tilt axis, delta_r between
// sections).
TEST(BFForwardModelOutput, SelectorMrcHoldsOneSectionPerTilt) {
  BFTestLevel level(3, 4, 2);
  level.sinogram->delta_r = 0.4;
  level.sinogram->delta_t = 0.6;
  level.allocate();
  UInt8Array3Type& selector = *level.model->getSelector();
  for (uint64_t c = 0; c < selector.size(); ++c) selector.data[c] = (c * 7 % 3) == 0;
  Geometry::Pointer geometry = iotest::makeGeometry(2, 5, 3);
  const std::string path = level.dir.file("BraggSelector.mrc");
  level.model->writeSelectorMrc(path, level.sinogram, geometry, RealVolumeType::Pointer());
  EXPECT_EQ(level.model->getErrorCondition(), 0);
  EXPECT_TRUE(level.observer.contains(1, "Writing selector MRC file to '" + path + "'"));
  EXPECT_EQ(geometry->Nx, 5) << "the level's geometry stays";

  int status = 0;
  const std::string out = iotest::runPython(
      "import mrcfile, numpy\n"
      "m = mrcfile.open(\"" + path + "\", permissive=True)\n"
      "print(m.data.shape)\n"
      "print(\" \".join(str(int(v)) for v in m.data.flatten()))\n"
      "v = m.voxel_size\n"
      "p = numpy.frombuffer(m.extended_header.tobytes(), \"<f4\")[11]\n"
      "print(\"%.4f %.4f %.4f %.4g\" % (v.x, v.y, v.z, p))\n",
      &status);
  ASSERT_EQ(status, 0) << out;
  std::ostringstream expected;
  expected << "(3, 2, 4)\n";
  for (int k = 0; k < 3; ++k)
    for (int t = 0; t < 2; ++t)
      for (int r = 0; r < 4; ++r)
        expected << (k + t + r > 0 ? " " : "") << int(selector.getValue(2 - k, r, t));
  expected << "\n4.0000 6.0000 4.0000 4e-10\n";
  EXPECT_EQ(out, expected.str());

  level.model->writeSelectorMrc(level.dir.file("missing/BraggSelector.mrc"), level.sinogram,
                                geometry, RealVolumeType::Pointer());
  EXPECT_LT(level.model->getErrorCondition(), 0);
  EXPECT_TRUE(level.observer.contains(3, "Error writing Selector MRC file"));
}
