/*
 * Tests the detector-response pipeline. DetectorParameters builds sine and cosine tables and a
 * normalized beam profile. DetectorResponse combines these with a per-view voxel profile into a
 * views-by-bins table. DetectorResponseWriter stores that table as raw doubles. The fixture shares
 * one set of inputs, sinogram and advanced parameters. Its helpers chain makeParameters,
 * makeProfile and runResponse, which attaches a RecordingObserver so tests can check the messages
 * by kind. Failures are expected to give error condition -1 and one kind-3 message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "model/DetectorParameters.h"
#include "model/DetectorResponse.h"
#include "model/DetectorResponseWriter.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

struct DetectorFixture : public testing::Test {
  DetectorFixture()
      : inputs(new TomoInputs), sinogram(new Sinogram), params(new AdvancedParameters) {
    // Supplies the defaults that later tests read without setting, such as detectorResponseBins
    // and the sample counts.
    initializeAdvancedParameters(params);
    sinogram->delta_r = 1.0;
    sinogram->delta_t = 1.0;
    inputs->delta_xz = 4.0;
  }

  // Keeps N_theta equal to the number of angles, since the sine and cosine tables and the profile
  // rows are sized by it.
  void setViews(std::vector<double> angles) {
    sinogram->N_theta = static_cast<uint16_t>(angles.size());
    sinogram->angles = angles;
  }

  // Detector parameters as the engine sets them, with the beam profile.
  DetectorParameters::Pointer makeParameters() {
    DetectorParameters::Pointer p = DetectorParameters::create();
    p->setBeamWidth(sinogram->delta_r);
    // With the fixture's delta_xz 4 and delta_r 1, the numerator is 4/1.732 + 0.5 ≈ 2.81. The
    // offset T numerator is 2 + 0.5 = 2.5.
    p->setOffsetR((inputs->delta_xz / std::sqrt(3.0) + sinogram->delta_r / 2) /
                  params->detectorResponseBins);
    p->setOffsetT((inputs->delta_xz / 2 + sinogram->delta_t / 2) / params->detectorResponseBins);
    // Call setViews and set the sinogram spacings before this point, because both tables are built
    // from the sinogram's current state.
    p->calculateSinCos(sinogram);
    p->initializeBeamProfile(sinogram, params);
    return p;
  }

  RealArray2Type::Pointer makeProfile(double value) {
    const uint64_t dims[2] = {sinogram->N_theta,
                              static_cast<uint64_t>(params->voxelProfileSamples)};
    RealArray2Type::Pointer profile = RealArray2Type::create(dims, "VoxelProfile");
    // Every view gets the same constant value, so a bin's result depends only on which beam
    // samples reach the profile.
    for (uint64_t k = 0; k < profile->size(); ++k) profile->data[k] = value;
    return profile;
  }

  DetectorResponse::Pointer runResponse(DetectorParameters::Pointer p,
                                        RealArray2Type::Pointer profile) {
    DetectorResponse::Pointer response = DetectorResponse::create();
    response->setTomoInputs(inputs);
    response->setSinogram(sinogram);
    response->setAdvancedParameters(params);
    response->setDetectorParameters(p);
    response->setVoxelProfile(profile);
    // The observer is attached before execute so that the completion and error messages are
    // recorded.
    response->addObserver(&observer);
    response->execute();
    return response;
  }

  TomoInputs::Pointer inputs;
  Sinogram::Pointer sinogram;
  AdvancedParameters::Pointer params;
  RecordingObserver observer;
};

TEST_F(DetectorFixture, HammingBeamProfileOfFourSamples) {
  params->beamProfileSamples = 4;
  // These are the four-sample Hamming weights, which sum to 2.16. Each stored sample is weight /
  // 2.16 / delta_t, so for delta_t 2.5 the first sample is about 0.0148.
  const double raw[4] = {0.08, 0.54, 1.0, 0.54};
  for (double deltaT : {1.0, 2.5}) {
    sinogram->delta_t = deltaT;
    DetectorParameters::Pointer p = DetectorParameters::create();
    p->initializeBeamProfile(sinogram, params);
    RealArray1Type::Pointer b = p->getBeamProfile();
    ASSERT_EQ(b->dims[0], 4u);
    EXPECT_EQ(b->name, "BeamProfile");
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(b->data[i], raw[i] / 2.16 / deltaT, 1e-15) << i;
      sum += b->data[i];
    }
    // The profile's total scales inversely with delta_t.
    EXPECT_NEAR(sum, 1.0 / deltaT, 1e-15);
  }
}

TEST_F(DetectorFixture, SinCosTablesAndEmptyPointersAtCreation) {
  DetectorParameters::Pointer p = DetectorParameters::create();
  // The tables stay empty until calculateSinCos and initializeBeamProfile are called.
  EXPECT_FALSE(p->getCosine());
  EXPECT_FALSE(p->getSine());
  EXPECT_FALSE(p->getBeamProfile());
  setViews({0.0, 0.5, -1.2});
  p->calculateSinCos(sinogram);
  ASSERT_EQ(p->getCosine()->dims[0], 3u);
  EXPECT_EQ(p->getCosine()->name, "cosine");
  EXPECT_EQ(p->getSine()->name, "sine");
  for (int i = 0; i < 3; ++i) {
    // The test uses exact equality, so the tables must hold std::cos and std::sin results bit for
    // bit.
    EXPECT_EQ(p->getCosine()->data[i], std::cos(sinogram->angles[i]));
    EXPECT_EQ(p->getSine()->data[i], std::sin(sinogram->angles[i]));
  }
}

// With delta_xz at least half the beam width, every beam sample lies at or
// right of the profile's left end seen from bin 0, so all of them contribute:
// with a constant profile of 1 the bin holds the beam profile's sum, 1/delta_t.
TEST_F(DetectorFixture, BinZeroCollectsEveryBeamSample) {
  setViews({0.0, 0.3});
  // With delta_t 2 the beam profile sums to 0.5, which is the value expected in bin 0 of both
  // views.
  sinogram->delta_t = 2.0;
  // A delta_xz of 0.5 is exactly half the beam width of 1, which is the boundary case.
  for (double deltaXZ : {0.5, 4.0}) {
    inputs->delta_xz = deltaXZ;
    DetectorResponse::Pointer response = runResponse(makeParameters(), makeProfile(1.0));
    ASSERT_EQ(response->getErrorCondition(), 0);
    RealVolumeType::Pointer table = response->getResponse();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, "DetectorResponse");
    EXPECT_EQ(table->dims[0], 1u);
    EXPECT_EQ(table->dims[1], 2u);
    EXPECT_EQ(table->dims[2], 64u);
    for (uint64_t i = 0; i < 2; ++i) EXPECT_NEAR(table->getValue(0, i, 0), 0.5, 1e-12);
  }
  EXPECT_TRUE(observer.contains(1, "Done Calculating the Detector Response"));
}

// A beam wider than the voxel profile reaches past its right end: those
// samples read the profile's last entry. With a profile that is 1 only in its
// last sample, bin 0 sums the beam samples with g - f >= 2 d.
TEST_F(DetectorFixture, PositionsBeyondTheProfileReadItsLastSample) {
  setViews({0.0});
  sinogram->delta_r = 10.0;  // beam width 10 nm
  inputs->delta_xz = 1.0;
  params->voxelProfileSamples = 16;
  DetectorParameters::Pointer p = makeParameters();
  RealArray2Type::Pointer profile = makeProfile(0.0);
  profile->data[15] = 1.0;
  DetectorResponse::Pointer response = runResponse(p, profile);
  ASSERT_EQ(response->getErrorCondition(), 0);

  const int n = params->beamProfileSamples;
  // f is the profile's left end as seen from bin 0. The last of 16 samples lies 15/16 of the span
  // 2d beyond it.
  const double W = 10.0, d = 1.0, f = -d;
  double expected = 0.0;
  int reaching = 0;
  for (int k = 0; k < n; ++k) {
    const double g = k * W / n - W / 2;
    // With these numbers the condition is g >= 0.875. Beam positions run from -5 up to just below
    // 5, so about 41% of the samples reach the last entry.
    if (g - f >= 2 * d * 15.0 / 16.0) {
      expected += p->getBeamProfile()->data[k];
      ++reaching;
    }
  }
  // Confirms that enough samples lie past the profile's end for the case to be exercised.
  EXPECT_GT(reaching, n / 4);
  EXPECT_NEAR(response->getResponse()->getValue(0, 0, 0), expected, 1e-12);
}

TEST_F(DetectorFixture, ResponseWithoutItsInputsFails) {
  setViews({0.0});
  // A null voxel profile must stop execute before any table is made.
  DetectorResponse::Pointer response = runResponse(makeParameters(), RealArray2Type::Pointer());
  EXPECT_EQ(response->getErrorCondition(), -1);
  EXPECT_FALSE(response->getResponse());
  EXPECT_EQ(observer.messagesOfKind(3).size(), 1u);
}

TEST_F(DetectorFixture, WriterStoresTheTableViewByView) {
  TempDir dir;
  inputs->tempDir = dir.path();
  const uint64_t dims[3] = {1, 61, 64};
  RealVolumeType::Pointer table = RealVolumeType::create(dims, "DetectorResponse");
  for (uint64_t k = 0; k < table->size(); ++k) table->data[k] = 0.5 * k;

  DetectorResponseWriter::Pointer writer = DetectorResponseWriter::create();
  writer->setTomoInputs(inputs);
  writer->setSinogram(sinogram);
  writer->setAdvancedParameters(params);
  writer->setResponse(table);
  writer->addObserver(&observer);
  writer->execute();
  ASSERT_EQ(writer->getErrorCondition(), 0);
  EXPECT_TRUE(observer.contains(1, "Done Writing the Detector Response"));

  const std::string path = dir.file("DetectorResponse.bin");
  // The file holds 1 × 61 × 64 doubles, that is 3904 values of 8 bytes each, or 31232 bytes with
  // no header.
  ASSERT_EQ(std::filesystem::file_size(path), 31232u);
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values(61 * 64);
  in.read(reinterpret_cast<char*>(values.data()), 31232);
  EXPECT_EQ(values[0], 0.0);
  // View 3, bin 5 sits at 3 * 64 + 5, so the views are laid out one after another.
  EXPECT_EQ(values[3 * 64 + 5], table->getValue(0, 3, 5));
  EXPECT_EQ(values.back(), table->data[61 * 64 - 1]);
}

TEST_F(DetectorFixture, WriterReportsAFileThatCannotBeOpened) {
  TempDir dir;
  // The directory does not exist, so opening the output file fails.
  inputs->tempDir = dir.file("missing");
  const uint64_t dims[3] = {1, 2, 4};
  DetectorResponseWriter::Pointer writer = DetectorResponseWriter::create();
  writer->setTomoInputs(inputs);
  writer->setResponse(RealVolumeType::create(dims, "DetectorResponse"));
  writer->addObserver(&observer);
  writer->execute();
  EXPECT_EQ(writer->getErrorCondition(), -1);
  // The message must match exactly, including the newline and two spaces before the full path.
  const std::string expected =
      "Error Opening Detector Response Output file for writing. The output file path was \n  " +
      dir.file("missing/DetectorResponse.bin");
  EXPECT_EQ(writer->getErrorMessage(), expected);
  EXPECT_EQ(observer.messagesOfKind(3), std::vector<std::string>{expected});
}

TEST(DetectorFilters, Names) {
  EXPECT_STREQ(DetectorResponse::create()->className(), "DetectorResponse");
  EXPECT_STREQ(DetectorResponseWriter::create()->className(), "DetectorResponseWriter");
  for (const char* name : {"TomoFilter", "AbstractFilter", "Observable"}) {
    // Each filter must report every class in its chain.
    EXPECT_TRUE(DetectorResponse::create()->isKindOf(name));
    EXPECT_TRUE(DetectorResponseWriter::create()->isKindOf(name));
  }
  EXPECT_FALSE(DetectorResponse::create()->isKindOf("DetectorResponseWriter"));
}

}  // namespace
