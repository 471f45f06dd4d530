// BrightFieldRecon as a subprocess over its option table: the usage with its
// defaults, the required options, the refusals (each before anything is
// made), the default offset taken from the dosage and the object always
// extended in x.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/TestMrcFile.h"
#include "apps/ZeverOzaziTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBanner = "Starting Qarv Reconstruction Version v2.34.6c2dd4c\n";
const std::string kParseFailed = "Error Parsing the arguments.\n";

// The 25 options in the order of the program's table.
const char* const kOptionTable[] = {
    "sinofile",       "outputfile",         "subvolume",        "thickness",
    "tilt_selection", "diffuseness",        "final_resolution", "sigma_x",
    "stop_threshold", "num_resolutions",    "target_gain",      "bragg_T",
    "bragg_delta",    "bf_offset",          "interpolate_initial_recon",
    "outer_iterations", "inner_iterations", "default_dosage",   "use_default_dosage",
    "default_variance", "default_recon_value", "extend_object", "delete_tmp_files",
    "initial_recon_file", "exclude_views"};

class BrightFieldReconOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tiny bright-field series with FEI records: 8 columns, 4 rows, 3
    // images at -30, 0 and 30 degrees, counts from 50 to 56 (a series of one
    // count holds nothing to reconstruct and is refused).
    std::vector<float> counts(8 * 4 * 3);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = 50.0f + static_cast<float>(i % 7);
    ASSERT_TRUE(writeTestMrc(input(), 8, 4, 3, 2, counts, {-30, 0, 30}, {5, 6, 7}));
    ASSERT_TRUE(writeTestMrc(dir.file("nofei.mrc"), 8, 4, 3, 2, counts));
  }

  std::string input() const { return dir.file("series.mrc"); }
  std::string outDir() const { return dir.file("out"); }
  std::string output() const { return dir.file("out/vol.rec"); }

  // The required options with usable values (the whole series), then the
  // extra arguments.
  std::string args(const std::string& extra, const std::string& in = "") const {
    return required("1", "1000", in) + " " + extra;
  }

  // The required options with sigma_x and default_dosage as typed.
  std::string required(const std::string& sigmaX, const std::string& dosage,
                       const std::string& in = "") const {
    return "-s " + shellQuote(in.empty() ? input() : in) + " --outputfile " +
           shellQuote(output()) + " --subvolume 0,0,0,7,3,2 --thickness 8 --sigma_x " + sigmaX +
           " --default_dosage " + dosage;
  }

  // The quickest complete run: one level, one pass.
  std::string quickRun(const std::string& extra) const {
    return args("--num_resolutions 1 --outer_iterations 1 --inner_iterations 1 " + extra);
  }

  // Run in the test's folder, so that no initial-offsets file of another
  // folder is read.
  ProcessResult run(const std::string& arguments, const std::string& environment = "") {
    return runProgram("BrightFieldRecon", arguments, capture.path(), dir.path(), environment);
  }

  std::vector<double> finalOffsets() const {
    std::ifstream in(dir.file("out/1x/FinalOffsetParameters.bin"), std::ios::binary);
    std::vector<double> values(3, std::nan(""));
    in.read(reinterpret_cast<char*>(values.data()), 3 * sizeof(double));
    if (in.gcount() != 3 * sizeof(double) || in.peek() != EOF) return {};
    return values;
  }

  TempDir dir;
  TempDir capture;
};

}  // namespace

TEST_F(BrightFieldReconOptions, NoArgumentsPrintsTheUsageWithTheDefaultsInTableOrder) {
  const ProcessResult r = run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(kBanner + "Scale Offset Correction Command Line Version v2.34.6c2dd4c\n"),
            0u)
      << r.out;
  for (const char* shown :
       {"--tilt_selection <0>", "--diffuseness <0.2>", "--final_resolution <1>",
        "--sigma_x <1.0>", "--stop_threshold <.001>", "--num_resolutions <3>",
        "--target_gain <1>", "--bragg_T <3>", "--bragg_delta <0.5>", "--bf_offset <0>",
        "--outer_iterations <600>", "--inner_iterations <100>", "--default_variance <1>",
        "--default_recon_value <0>", "(required)  Default dosage for all Tilts",
        "(required)  SubVolume to Reconstruct in the form xmin,ymin,zmin,xmax",
        "Target Gain for unscattered electrons", "value of delta in the bragg rejector"})
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
  for (const char* absent : {"--brightfield", "--default_offset", "--use_default_offset"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;
  // TCLAP describes the options last added first.
  const size_t where = r.out.find("Where:");
  ASSERT_NE(where, std::string::npos);
  size_t previous = std::string::npos;
  for (const char* option : kOptionTable) {
    const size_t at = r.out.find("--" + std::string(option), where);
    ASSERT_NE(at, std::string::npos) << option;
    EXPECT_LT(at, previous) << option << " is out of the table's order";
    previous = at;
  }
  EXPECT_EQ(r.err, "");
}

// Each required option left out is TCLAP's parse error; target_gain is not
// required here.
TEST_F(BrightFieldReconOptions, RequiredOptionsAreParseErrors) {
  const std::string in = "-s " + shellQuote(input());
  const std::string out = " --outputfile " + shellQuote(output());
  const std::string sub = " --subvolume 0,0,0,7,3,2";
  const std::string rest = " --thickness 8 --sigma_x 1";
  const std::string dose = " --default_dosage 1000";
  const struct {
    std::string arguments;
    std::string missing;
  } cases[] = {{out + sub + rest + dose, "sinofile"},
               {in + sub + rest + dose, "outputfile"},
               {in + out + rest + dose, "subvolume"},
               {in + out + sub + " --sigma_x 1" + dose, "thickness"},
               {in + out + sub + " --thickness 8" + dose, "sigma_x"},
               {in + out + sub + rest, "default_dosage"}};
  for (const auto& c : cases) {
    const ProcessResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.missing;
    EXPECT_NE(r.err.find("Required argument missing: " + c.missing), std::string::npos)
        << c.missing << ": " << r.err;
    EXPECT_FALSE(fs::exists(outDir())) << c.missing;
  }
}

// Every refusal names the option, ends with the parse-error line and status
// 1, and makes nothing: not even the output folder.
TEST_F(BrightFieldReconOptions, MeaninglessValuesAreRefusedBeforeAnythingIsMade) {
  const struct {
    std::string extra;
    std::string message;
  } cases[] = {
      {"--bragg_T 0", "--bragg_T must be a finite number above 0"},
      {"--bragg_T -3", "--bragg_T must be a finite number above 0"},
      {"--bragg_T 1e39", "--bragg_T must be a finite number above 0 within single precision"},
      {"--bragg_delta 0", "--bragg_delta must be a finite number above 0"},
      {"--bragg_delta -0.5", "--bragg_delta must be a finite number above 0"},
      {"--bragg_delta 1e39", "--bragg_delta must be a finite number above 0"},
      {"--bf_offset -1e39", "--bf_offset must be a finite number within single precision"},
      {"--bf_offset -1000", "--default_dosage (1000) and --bf_offset (-1000) must add up to"},
      {"--bf_offset -1500", "the default offset is -ln(default_dosage + bf_offset)"},
      {"--bragg_T ''", "The value of --bragg_T is empty"},
      {"--diffuseness 2", "--diffuseness must be a number from 0 to 1"},
      {"--target_gain 0", "--target_gain must be a finite number above 0"},
      {"--outer_iterations 40000", "--outer_iterations must be a whole number from 1 to 32767"},
      {"--default_variance -1", "--default_variance must be a finite number above 0"},
      {"--exclude_views 0,300", "Error Parsing the Tilt Mask Values"},
      {"--exclude_views 5", "--exclude_views must name images of the tilt series"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(args(c.extra));
    EXPECT_EQ(r.status, 1) << c.extra << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.extra << "\n" << r.out;
    EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << c.extra;
    EXPECT_FALSE(fs::exists(outDir())) << c.extra;
  }
}

// The dosage alone can be meaningless too, a number may be empty or not
// readable, and the sub-volume is a list whose values must fit and lie
// inside the series.
TEST_F(BrightFieldReconOptions, DosagesAndRegionsWithoutMeaningAreRefused) {
  const std::string in = "-s " + shellQuote(input()) + " --outputfile " + shellQuote(output()) +
                         " --thickness 8 --sigma_x 1 ";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage 0", "must add up to a finite number"},
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage -5", "must add up to a finite number"},
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage 1e309", "Couldn't read argument value"},
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage ''",
       "The value of --default_dosage is empty"},
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage 1e39 --bf_offset -1e39",
       "--bf_offset must be a finite number"},
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage 10 --bf_offset -10",
       "their sum is 0"},
      {required("''", "1000"), "The value of --sigma_x is empty"},
      {in + "--subvolume 0,0,0,70000,3,2 --default_dosage 1000",
       "Error Parsing the Subvolume Dimensions: item 4 of --subvolume '0,0,0,70000,3,2' is "
       "'70000', not a whole number from 0 to 65535"},
      {in + "--subvolume 0,0,0,7,x,2 --default_dosage 1000", "item 5 of --subvolume"},
      // Every item whole: 1e3 is not read as 1, 2.9 not as 2, "3;2" not as 3.
      {in + "--subvolume 0,0,0,7,3,1e3 --default_dosage 1000",
       "item 6 of --subvolume '0,0,0,7,3,1e3' is '1e3', not a whole number"},
      {in + "--subvolume 0,0,0,7,3,2.9 --default_dosage 1000", "item 6 of --subvolume"},
      {in + "--subvolume '0,0,0,7,3;2' --default_dosage 1000", "item 5 of --subvolume"},
      {in + "--subvolume 0,0,0,7,3,2 --exclude_views '0;1' --default_dosage 1000",
       "item 1 of --exclude_views '0;1' is '0;1', not a whole number from 0 to 255"},
      // The region is required: given empty, it is refused, not the whole series.
      {in + "--subvolume '' --default_dosage 1000", "The value of --subvolume is empty"},
      // An empty last item is refused as an empty first or middle one is.
      {in + "--subvolume 0,0,0,7,3,2, --default_dosage 1000",
       "item 7 of --subvolume '0,0,0,7,3,2,' is '', not a whole number from 0 to 65535"},
      {in + "--subvolume 0,0,0,7,3,2 --exclude_views 1, --default_dosage 1000",
       "item 2 of --exclude_views '1,' is '', not a whole number from 0 to 255"},
      {in + "--subvolume 5,0,0,2,3,2 --default_dosage 1000",
       "--subvolume must give each minimum not above its maximum"},
      {in + "--subvolume 0,0,0,8,3,2 --default_dosage 1000",
       "--subvolume must lie inside the tilt series"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.out;
    // A number TCLAP cannot read is its parse error, on the error stream.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.arguments << "\n" << r.out;
    EXPECT_FALSE(fs::exists(outDir())) << c.arguments;
  }
}

TEST_F(BrightFieldReconOptions, InputsThatCannotBeReconstructedAreRefused) {
  // Without FEI records the series has no tilt angles.
  ProcessResult r = run(args("", dir.file("nofei.mrc")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FEI"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kParseFailed), std::string::npos);
  EXPECT_FALSE(fs::exists(outDir()));

  // Too few FEI records for the images: both counts are named.
  const std::string shortRecords = dir.file("short-records.mrc");
  ASSERT_TRUE(writeTestMrc(shortRecords, 8, 4, 3, 2, std::vector<float>(8 * 4 * 3, 50.0f),
                           {-30, 0, 30}));
  ASSERT_TRUE(cutExtendedHeader(shortRecords, 300));
  r = run(args("", shortRecords));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("has 3 images but its extended header (next = 300 bytes) holds 2 FEI "
                       "records of 128 bytes; one record per image (3 records, 384 bytes)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(kParseFailed), std::string::npos);
  EXPECT_FALSE(fs::exists(outDir()));

  // An output that is the input file would overwrite the series.
  const std::string sameAsInput = "-s " + shellQuote(input()) + " --outputfile " +
                                  shellQuote(input()) +
                                  " --subvolume 0,0,0,7,3,2 --thickness 8 --sigma_x 1"
                                  " --default_dosage 1000";
  const uintmax_t before = fs::file_size(input());
  r = run(sameAsInput);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("is the same file as the output"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(input()), before);
  EXPECT_FALSE(fs::exists(dir.file("1x")));
}

// The default offset is -ln(default_dosage + bf_offset), narrowed to float;
// a run of one outer iteration estimates no offset, so the final offsets are
// the start values. Without use_default_dosage the offsets are estimated
// from the data instead.
TEST_F(BrightFieldReconOptions, TheDefaultOffsetComesFromTheDosage) {
  const struct {
    std::string extra;
    double offset;
  } cases[] = {
      {"--use_default_dosage", static_cast<double>(static_cast<float>(-std::log(1000.0)))},
      {"--use_default_dosage --bf_offset 24",
       static_cast<double>(static_cast<float>(-std::log(1024.0)))},
  };
  for (const auto& c : cases) {
    fs::remove_all(outDir());
    const ProcessResult r = run(quickRun(c.extra));
    ASSERT_EQ(r.status, 0) << c.extra << "\n" << r.out;
    const std::vector<double> offsets = finalOffsets();
    ASSERT_EQ(offsets.size(), 3u) << c.extra;
    for (double offset : offsets) EXPECT_EQ(offset, c.offset) << c.extra;
  }
  EXPECT_NEAR(cases[0].offset, -6.9078, 1e-4);
  EXPECT_NEAR(cases[1].offset, -6.9315, 1e-4);

  fs::remove_all(outDir());
  const ProcessResult r = run(quickRun(""));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> estimated = finalOffsets();
  ASSERT_EQ(estimated.size(), 3u);
  for (double offset : estimated) EXPECT_NE(offset, cases[0].offset);
}

// The object is always extended in x: extend_object is accepted and changes
// nothing, and every level's record says so.
TEST_F(BrightFieldReconOptions, EveryLevelExtendsTheObjectWithOrWithoutTheSwitch) {
  for (const char* extra : {"", "--extend_object"}) {
    fs::remove_all(outDir());
    const ProcessResult r =
        run(args(std::string("--num_resolutions 2 --outer_iterations 1 --inner_iterations 1 ") +
                 extra));
    ASSERT_EQ(r.status, 0) << extra << "\n" << r.out;
    size_t records = 0;
    for (size_t at = r.out.find("extendObject: 1\n"); at != std::string::npos;
         at = r.out.find("extendObject: 1\n", at + 1))
      ++records;
    EXPECT_EQ(records, 2u) << extra;
    EXPECT_EQ(r.out.find("extendObject: 0"), std::string::npos) << extra;
    EXPECT_NE(r.out.find("Completed Qarv Reconstruction Run"), std::string::npos);
  }
}

namespace {
// The fields of the first record printed after "Sinogram Inputs", label -> value.
std::map<std::string, std::string> firstRecord(const std::string& out) {
  std::map<std::string, std::string> fields;
  const size_t start = out.find("Sinogram Inputs -----------------------------------------\n");
  const size_t end = out.find("------------------ TomoInputs End", start);
  if (start == std::string::npos || end == std::string::npos) return fields;
  std::istringstream lines(out.substr(start, end - start));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}
}  // namespace

// The values reach the first level's record in the bright-field text form
// (no target gain, default offset or variance: the model holds those); a
// level that fails (its gains file cannot be named: a full disk) stops the
// run with status 1 and leaves no final file.
TEST_F(BrightFieldReconOptions, ValuesReachTheRecordAndAFailedLevelStopsTheRun) {
  const ProcessResult r =
      run("-s " + shellQuote(input()) + " --outputfile " + shellQuote(output()) +
              " --subvolume 1,2,0,6,3,2 --thickness 8 --sigma_x 0.25 --default_dosage 500"
              " --diffuseness 0.4 --num_resolutions 2 --outer_iterations 4 --inner_iterations 6"
              " --stop_threshold 0.003 --default_recon_value 0.75 --interpolate_initial_recon"
              " --exclude_views 0",
          faultEnvironment("linkat 2x/.FinalGainParameters.bin. 28"));
  EXPECT_EQ(r.status, 1) << r.out;
  const double sigma = std::pow(2.0, 1.0 - 3.0 / double(0.4f + 1.0f)) * double(0.25f);
  std::ostringstream sigmaText;
  sigmaText << sigma;
  const std::map<std::string, std::string> expected = {
      {"NumIter", "6"},         {"NumOuterIter", "4"},      {"SigmaX", sigmaText.str()},
      {"p", "1.4"},             {"StopThreshold", "0.003"}, {"InterpFlag", "1"},
      {"useSubvolume", "1"},    {"xStart", "1"},            {"xEnd", "6"},
      {"yStart", "2"},          {"yEnd", "3"},              {"zStart", "0"},
      {"zEnd", "2"},            {"LengthZ", "8"},           {"delta_xz", "2"},
      {"extendObject", "1"},    {"interpolateFactor", "2"}, {"defaultInitialRecon", "0.75"},
      {"sinoFile", input()},    {"tempDir", outDir() + "/2x"}};
  const std::map<std::string, std::string> record = firstRecord(r.out);
  for (const auto& field : expected) {
    ASSERT_TRUE(record.count(field.first)) << field.first << "\n" << r.out;
    EXPECT_EQ(record.at(field.first), field.second) << field.first;
  }
  for (const char* absent : {"targetGain", "useDefaultOffset", "defaultOffset", "defaultVariance"})
    EXPECT_EQ(record.count(absent), 0u) << absent;
  EXPECT_NE(r.out.find("The reconstruction at resolution 2x (level 1 of 2) failed"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Error Reconstructing the Data\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Completed Qarv Reconstruction Run"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(outDir() + "/2x"));
  EXPECT_FALSE(fs::exists(outDir() + "/1x"));
  EXPECT_FALSE(fs::exists(output()));
}

// What the inputs already show is refused before anything is made: no usable
// count, a dosage beyond single precision, a region that keeps no column once
// symmetric about the centre, one image, an initial volume of another size.
TEST_F(BrightFieldReconOptions, RunsThatCannotGiveAResultAreRefusedUpFront) {
  const std::string in = "-s " + shellQuote(input()) + " --outputfile " + shellQuote(output()) +
                         " --thickness 8 --sigma_x 1 ";
  std::ofstream(dir.file("start.bin"), std::ios::binary) << std::string(16, '\0');
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {in + "--subvolume 0,0,0,7,3,2 --bf_offset -1e6 --default_dosage 2e6",
       "holds no usable count: with --bf_offset -1e+06 every count"},
      {in + "--subvolume 0,0,0,7,3,2 --bf_offset -56 --default_dosage 100",
       "holds no usable count: with --bf_offset -56"},
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage 1e300",
       "--default_dosage must be a finite number within single precision (at most 3.40282e+38)"},
      {in + "--subvolume 0,0,0,3,3,2 --default_dosage 1000",
       "ends right before the centre of rotation, column 4"},
      {in + "--subvolume 0,0,1,7,3,1 --default_dosage 1000", "--subvolume keeps one image (z 1..1)"},
      {in + "--subvolume 0,0,0,7,3,2 --default_dosage 1000 -i " + shellQuote(dir.file("start.bin")),
       "holds 16 bytes; at resolution 4x the run reads"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << c.arguments;
    EXPECT_FALSE(fs::exists(outDir())) << c.arguments;
  }
}

// The region the run uses is printed at default verbosity when it differs
// from the one given: 0..1 of 8 columns (centre 4) becomes 2..5.
TEST_F(BrightFieldReconOptions, TheWidenedRegionIsPrinted) {
  const ProcessResult r =
      run("-s " + shellQuote(input()) + " --outputfile " + shellQuote(output()) +
          " --subvolume 0,0,0,1,3,2 --thickness 8 --sigma_x 1 --default_dosage 1000"
          " --num_resolutions 1 --outer_iterations 1 --inner_iterations 1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the region x 0..1 is widened to 2..5 to keep it symmetric about the "
                       "centre of rotation\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("xStart: 0\n"), std::string::npos);
}

// Runs that could not deliver a volume are refused before anything is made.
// Before the mend a series of counts 1 (log data 0 everywhere) ran to an
// all-zero volume with status 0, mirrored images were refused only after the
// first level folder and its CostFunc.bin were made, and 32768 levels
// overflowed a 64-bit integer (undefined behaviour).
TEST_F(BrightFieldReconOptions, RunsThatCannotDeliverAreRefusedBeforeAnythingIsMade) {
  const std::string ones = dir.file("ones.mrc");
  ASSERT_TRUE(writeTestMrc(ones, 8, 4, 3, 2, std::vector<float>(8 * 4 * 3, 1.0f), {-30, 0, 30}));
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {args("", ones),
       "The tilt series '" + ones + "' holds no usable count: every count of the images and "
       "region the run uses is 1, so the log data -ln(count + bf_offset) are the same everywhere"},
      {args("--exclude_views 1"),
       "(-30, 30 degrees) leave the first level's offset estimate without a solution: the "
       "offsets fit is singular or not finite"},
      {args("--num_resolutions 32768"), "The value of --num_resolutions must be at most 16"},
      {args("--num_resolutions 65536"), "(it is 65536)"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << c.arguments;
    EXPECT_FALSE(fs::exists(outDir())) << c.arguments;
  }
}
