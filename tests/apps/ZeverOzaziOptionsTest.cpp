// ZeverOzazi as a subprocess: banner and usage, TCLAP's parse errors, the
// list messages, refused values, the input file's header, the output folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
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

class ZeverOzaziOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tiny series with FEI records: 8 columns, 4 rows, 3 images at -30, 0, 30
    // (A) and 5, 6, 7 (B) degrees.
    const std::vector<float> voxels = nearlyFlat(8 * 4 * 3, 1.0f);
    ASSERT_TRUE(writeTestMrc(input(), 8, 4, 3, 2, voxels, {-30, 0, 30}, {5, 6, 7}));
    ASSERT_TRUE(writeTestMrc(dir.file("nofei.mrc"), 8, 4, 3, 2, voxels));
  }

  // A raw initial volume of `count` doubles, every one 0.5.
  std::string initialVolume(const std::string& name, size_t count) const {
    const std::vector<double> values(count, 0.5);
    std::ofstream(dir.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(double)));
    return dir.file(name);
  }

  std::string input() const { return dir.file("series.mrc"); }
  std::string output() const { return dir.file("out/deeper/vol.rec"); }

  // The required options with usable values, then the extra arguments.
  std::string args(const std::string& extra, const std::string& in = "") const {
    return "-s " + shellQuote(in.empty() ? input() : in) + " --outputfile " + shellQuote(output()) +
           " --thickness 8 --sigma_x 1 --target_gain 1 " + extra;
  }

  // The required options alone, with the three values as typed.
  std::string required(const std::string& thickness, const std::string& sigmaX,
                       const std::string& targetGain) const {
    return "-s " + shellQuote(input()) + " --outputfile " + shellQuote(output()) +
           " --thickness " + thickness + " --sigma_x " + sigmaX + " --target_gain " + targetGain;
  }

  ProcessResult run(const std::string& arguments, const std::string& cwd = "") {
    return runProgram("ZeverOzazi", arguments, capture.path(), cwd);
  }

  TempDir dir;
  TempDir capture;
};

}  // namespace

TEST_F(ZeverOzaziOptions, NoArgumentsPrintsBannerAndUsage) {
  const ProcessResult r = run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(kBanner + "Scale Offset Correction Command Line Version v2.34.6c2dd4c\n"),
            0u)
      << r.out;
  for (const char* text : {"USAGE:", "--sinofile", "--sigma_x <1.0>", "--exclude_views",
                           "--stop_threshold <0.005>", "Sigma X Value"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  EXPECT_EQ(r.err, "");
}

TEST_F(ZeverOzaziOptions, ParseErrorsGoToStandardError) {
  const std::string in = " -s " + shellQuote(input());
  const std::string outFile = " --outputfile " + shellQuote(output());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {outFile + " --thickness 8 --sigma_x 1 --target_gain 1", "sinofile"},
      {in + " --thickness 8 --sigma_x 1 --target_gain 1", "outputfile"},
      {in + outFile + " --sigma_x 1 --target_gain 1", "thickness"},
      {in + outFile + " --thickness 8 --target_gain 1", "sigma_x"},
      {in + outFile + " --thickness 8 --sigma_x 1", "target_gain"},
      {args("--no_such_option 3"), "no_such_option"},
      {args("--num_resolutions two"), "num_resolutions"},
      {args("--diffuseness inf"), "diffuseness"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.first);
    EXPECT_EQ(r.status, 1) << c.first;
    EXPECT_EQ(r.out.find(kBanner), 0u) << c.first;
    EXPECT_NE(r.err.find("PARSE ERROR"), std::string::npos) << c.first << "\n" << r.err;
    EXPECT_NE(r.err.find(c.second), std::string::npos) << c.first << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

TEST_F(ZeverOzaziOptions, VersionAndHelpEndWithZero) {
  ProcessResult r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("v2.34.6c2dd4c"), std::string::npos);
  r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("USAGE:"), std::string::npos);
}

// Lists that cannot be read whole, or whose values do not fit, fail with a
// line naming the item, the option with its value and what was expected,
// before anything is made. No item is cut short ("1e3" is not 1, "4;7" not 4).
TEST_F(ZeverOzaziOptions, BadListsFailNamingTheItem) {
  const std::string sub = "Error Parsing the Subvolume Dimensions: ";
  const std::string subEnd =
      ". They should be entered as --subvolume 64,128,256,80,150,280\n";
  const std::string views = "Error Parsing the Tilt Mask Values: ";
  const std::string viewsEnd = ". They should be entered as 4,7,12,34,67\n";
  const std::string bound = "not a whole number from 0 to 65535";
  const std::string view = "not a whole number from 0 to 255";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--subvolume x,2,0,3,4,1", sub + "item 1 of --subvolume 'x,2,0,3,4,1' is 'x', " + bound + subEnd},
      {"--subvolume 1,2,0,3,4,1,9", sub + "--subvolume '1,2,0,3,4,1,9' has more than 6 values" + subEnd},
      {"--subvolume 1,2,0,65536,4,1", sub + "item 4 of --subvolume '1,2,0,65536,4,1' is '65536', " + bound + subEnd},
      {"--subvolume -1,2,0,3,4,1", sub + "item 1 of --subvolume '-1,2,0,3,4,1' is '-1', " + bound + subEnd},
      {"--subvolume 0,0,0,7,3,1e3", sub + "item 6 of --subvolume '0,0,0,7,3,1e3' is '1e3', " + bound + subEnd},
      {"--subvolume 0,0,0,6.9,3,2", sub + "item 4 of --subvolume '0,0,0,6.9,3,2' is '6.9', " + bound + subEnd},
      {"--exclude_views 4,,7", views + "item 2 of --exclude_views '4,,7' is '', " + view + viewsEnd},
      {"--exclude_views 1,x", views + "item 2 of --exclude_views '1,x' is 'x', " + view + viewsEnd},
      {"--exclude_views 300", views + "item 1 of --exclude_views '300' is '300', " + view + viewsEnd},
      {"--exclude_views -1", views + "item 1 of --exclude_views '-1' is '-1', " + view + viewsEnd},
      {"--exclude_views '1;2'", views + "item 1 of --exclude_views '1;2' is '1;2', " + view + viewsEnd},
      {"--exclude_views 1e0", views + "item 1 of --exclude_views '1e0' is '1e0', " + view + viewsEnd},
      // An empty last item is refused as an empty first or middle one is
      // (before the mend "3," excluded view 3 and a seventh empty bound was
      // dropped), and so is a sub-volume given empty (it was the whole series).
      {"--exclude_views 3,", views + "item 2 of --exclude_views '3,' is '', " + view + viewsEnd},
      {"--subvolume 1,2,0,3,4,1,", sub + "item 7 of --subvolume '1,2,0,3,4,1,' is '', " + bound + subEnd},
      {"--subvolume ''",
       "The value of --subvolume is empty; it must be the region xmin,ymin,zmin,xmax,ymax,zmax "
       "as whole numbers (for the whole series 0,0,0,nx-1,ny-1,nz-1).\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(args(c.first));
    EXPECT_EQ(r.status, 1) << c.first;
    EXPECT_NE(r.out.find(c.second + kParseFailed), std::string::npos) << c.first << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir.file("out"))) << c.first;
  }
}

// Values without meaning are refused by name, with status 1, before the
// output folder or any file is made.
TEST_F(ZeverOzaziOptions, MeaninglessValuesAreRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* thickness;
    const char* sigmaX;
    const char* targetGain;
    const char* extra;
    const char* option;
  };
  const Case cases[] = {
      {"8", "1", "1", "--num_resolutions 0", "--num_resolutions"},
      {"8", "1", "1", "--final_resolution 0", "--final_resolution"},
      {"0", "1", "1", "", "--thickness"},
      {"-4", "1", "1", "", "--thickness"},
      {"1e300", "1", "1", "", "--thickness"},
      {"8", "1", "0", "", "--target_gain"},
      {"8", "-1", "1", "", "--sigma_x"},
      {"8", "1", "1", "--outer_iterations 0", "--outer_iterations"},
      {"8", "1", "1", "--inner_iterations 0", "--inner_iterations"},
      {"8", "1", "1", "--inner_iterations 70000", "--inner_iterations"},
      {"8", "1", "1", "--diffuseness 1e39", "--diffuseness"},
  };
  for (const Case& c : cases) {
    const std::string a = "-s " + shellQuote(input()) + " --outputfile " + shellQuote(output()) +
                          " --thickness " + c.thickness + " --sigma_x " + c.sigmaX +
                          " --target_gain " + c.targetGain + " " + c.extra;
    const ProcessResult r = run(a);
    EXPECT_EQ(r.status, 1) << a << "\n" << r.err;
    EXPECT_NE(r.out.find(std::string("The value of ") + c.option + " must be"), std::string::npos)
        << a << "\n"
        << r.out;
    EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << a;
    EXPECT_FALSE(fs::exists(dir.file("out"))) << a;
  }
}

// Series, files and combinations that cannot give a volume: each refused
// with a line that says what is wrong, status 1 and nothing made.
TEST_F(ZeverOzaziOptions, InputsThatCannotGiveAVolumeAreRefusedBeforeAnythingIsMade) {
  ASSERT_EQ(::mkfifo(dir.file("fifo.mrc").c_str(), 0600), 0);
  const std::vector<float> voxels = nearlyFlat(8 * 4 * 3, 1.0f);
  ASSERT_TRUE(writeTestMrc(dir.file("wide.mrc"), 8, 4, 3, 2, voxels, {-30, 180, 30}));
  ASSERT_TRUE(writeTestMrc(dir.file("nanpixel.mrc"), 8, 4, 3, 2, voxels, {-30, 0, 30}, {},
                           std::nanf("")));
  std::ofstream(dir.file("short.mrc")) << "not even a header";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {args("", dir.file("fifo.mrc")), "is not a regular file"},
      {args("", dir.path()), "is not a regular file"},
      {args("", dir.file("short.mrc")), "holds 17 bytes, fewer than the 1024 bytes"},
      {args("", dir.file("wide.mrc")), "The tilt angle of image 1 of"},
      {args("", dir.file("nanpixel.mrc")), "The pixel size of"},
      {required("8", "''", "1"), "The value of --sigma_x is empty"},
      {required("8", "1", "''"), "The value of --target_gain is empty"},
      {required("40000", "1", "1"), "At resolution 1x (level 3 of 3)"},
      {args("--num_resolutions 8"), "coarsest level voxels of 128 pixels"},
      {args("--final_resolution 2000000000"), "--final_resolution"},
      {args("--outer_iterations 40000"), "--outer_iterations must be a whole number from 1 to"},
      {args("--diffuseness -1"), "--diffuseness must be a number from 0 to 1"},
      {args("--default_recon_value 3.5e38"), "--default_recon_value must be"},
      {args("--default_offset 3.5e38 --use_default_offset"), "--default_offset must be"},
      {args("--default_variance -1"), "--default_variance must be"},
      {args("--subvolume 6,0,0,2,3,2"), "each minimum not above its maximum"},
      {args("--subvolume 40,0,0,45,3,2"), "along x (columns) it is 40 to 45"},
      {args("--exclude_views 1,200"), "--exclude_views must name images"},
      {args("-i " + shellQuote(dir.file("fifo.mrc"))), "must be a raw volume of doubles"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.first);
    EXPECT_EQ(r.status, 1) << c.first << "\n" << r.err;
    EXPECT_NE(r.out.find(c.second), std::string::npos) << c.first << "\n" << r.out;
    EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << c.first;
    EXPECT_FALSE(fs::exists(dir.file("out"))) << c.first;
  }
  // An output that names a folder, taken against the working folder.
  const ProcessResult r = run("-s " + shellQuote(input()) +
                                  " --outputfile . --thickness 8 --sigma_x 1 --target_gain 1",
                              dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("names a folder"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("1x")));
}

TEST_F(ZeverOzaziOptions, InputWithoutReadableHeaderOrTiltAngles) {
  ProcessResult r = run(args("", dir.file("missing.mrc")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << r.out;

  r = run(args("", dir.file("nofei.mrc")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("carries no FEI extended header with tilt angles"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(kParseFailed), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("out")));

  // An extended header one byte short of a record per image: how many
  // records it holds and how many the images need.
  const std::string shortRecords = dir.file("short-records.mrc");
  ASSERT_TRUE(writeTestMrc(shortRecords, 8, 4, 3, 2, std::vector<float>(8 * 4 * 3, 1.0f),
                           {-30, 0, 30}));
  ASSERT_TRUE(cutExtendedHeader(shortRecords, 3 * 128 - 1));
  r = run(args("", shortRecords));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The input file '" + shortRecords +
                       "' has 3 images but its extended header (next = 383 bytes) holds 2 FEI "
                       "records of 128 bytes; one record per image (3 records, 384 bytes) is "
                       "needed, and the tilt angle of every image is taken from there.\n" +
                       kParseFailed),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

// A missing output folder chain is made; a relative output file is taken
// against the working folder. The first level's record, printed before its
// engine runs, carries the sub-volume as given; the initial volume (2x:
// 3 x 1 x 8 doubles) starts the run.
TEST_F(ZeverOzaziOptions, OutputFolderIsMadeAndTheRecordCarriesTheSubvolume) {
  initialVolume("start.bin", 3 * 1 * 8);
  const std::string a = "-s " + shellQuote(input()) +
                        " --outputfile out/deeper/vol.rec --thickness 8 --sigma_x 1 "
                        "--target_gain 1 --num_resolutions 2 --subvolume 1,2,0,6,3,2 "
                        "-i start.bin";
  const ProcessResult r = run(a, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string folder = dir.file("out/deeper");
  EXPECT_NE(r.out.find("Output Directory '" + folder +
                       "' does NOT exist. Attempting to create it.\nOutput Directory Created.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_directory(folder + "/2x"));
  EXPECT_TRUE(fs::is_regular_file(folder + "/vol.rec"));
  for (const char* line : {"xStart: 1\n", "yStart: 2\n", "zStart: 0\n", "xEnd: 6\n", "yEnd: 3\n",
                           "zEnd: 2\n", "useSubvolume: 1\n", "extendObject: 0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  EXPECT_NE(r.out.find("2x: "), std::string::npos);
  EXPECT_NE(r.out.find("Completed Qarv Reconstruction Run"), std::string::npos);
}

namespace {
// The fields of the record printed after the given heading, label -> value.
std::map<std::string, std::string> printedRecord(const std::string& out,
                                                 const std::string& heading) {
  std::map<std::string, std::string> fields;
  const size_t start = out.find(heading + " -----------------------------------------\n");
  if (start == std::string::npos) return fields;
  std::istringstream lines(out.substr(start));
  std::string line;
  while (std::getline(lines, line) && line.find("TomoInputs End") == std::string::npos) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}
}  // namespace

// Every option reaches the first level's record (printed before its engine
// runs); the half-size initial volume of the 4x level is 2 x 1 x 2 doubles.
TEST_F(ZeverOzaziOptions, EveryOptionReachesTheFirstLevelRecord) {
  // 32 columns and 8 slices, so that the first level's half-size initial
  // volume needs values.
  const std::string tall = dir.file("tall.mrc");
  ASSERT_TRUE(writeTestMrc(tall, 32, 8, 3, 2, nearlyFlat(32 * 8 * 3, 1.0f),
                           {-30, 0, 30}, {5, 6, 7}));
  const std::string a =
      "-s " + shellQuote(tall) + " --brightfield " + shellQuote(tall) + " --outputfile " +
      shellQuote(output()) + " --subvolume 1,0,0,30,7,2 --thickness 7.5 --tilt_selection 1 --diffuseness 0.4"
      " --final_resolution 2 --sigma_x 0.25 --stop_threshold 0.003 --num_resolutions 2"
      " --target_gain 3 --interpolate_initial_recon --outer_iterations 4 --inner_iterations 6"
      " --default_offset -1.5 --use_default_offset --default_variance 2.5"
      " --default_recon_value 0.75 --extend_object --delete_tmp_files -i " +
      shellQuote(initialVolume("start.bin", 2 * 1 * 2)) +
      " --exclude_views 1";
  const ProcessResult r = run(a);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto record = printedRecord(r.out, "Sinogram Inputs");
  const double sigma = std::pow(2.0, 1.0 - 3.0 / double(0.4f + 1.0f)) * double(0.25f);
  std::ostringstream sigmaText;
  sigmaText << sigma;
  const std::map<std::string, std::string> expected = {
      {"NumIter", "6"},
      {"NumOuterIter", "4"},
      {"SigmaX", sigmaText.str()},
      {"p", "1.4"},
      {"StopThreshold", "0.003"},
      {"InterpFlag", "1"},
      {"useSubvolume", "1"},
      {"xStart", "1"},
      {"yStart", "0"},
      {"zStart", "0"},
      {"xEnd", "30"},
      {"yEnd", "7"},
      {"zEnd", "2"},
      {"LengthZ", "7.5"},
      {"delta_xz", "4"},
      {"delta_xy", "4"},
      {"extendObject", "1"},
      {"interpolateFactor", "4"},
      {"defaultInitialRecon", "0.75"},
      {"targetGain", "3"},
      {"useDefaultOffset", "1"},
      {"defaultOffset", "-1.5"},
      {"defaultVariance", "2.5"},
      {"sinoFile", tall},
      {"initialReconFile", dir.file("start.bin")},
      {"tempDir", dir.file("out/deeper/4x")},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(record.count(e.first)) << e.first << "\n" << r.out;
    EXPECT_EQ(record.at(e.first), e.second) << e.first;
  }
  const auto bright = printedRecord(r.out, "Bright Field Inputs");
  ASSERT_TRUE(bright.count("sinoFile")) << r.out;
  EXPECT_EQ(bright.at("sinoFile"), tall);
  EXPECT_EQ(bright.at("xEnd"), "30");
  EXPECT_EQ(bright.at("interpolateFactor"), "4");
}

TEST_F(ZeverOzaziOptions, OutputFolderThatCannotBeMade) {
  std::ofstream(dir.file("blocker")) << "a file where a folder should be";
  const ProcessResult r =
      run("-s " + shellQuote(input()) + " --outputfile " + shellQuote(dir.file("blocker/x/v.rec")) +
          " --thickness 8 --sigma_x 1 --target_gain 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The output folder '" + dir.file("blocker/x") + "' cannot be made in '" +
                       dir.file("blocker") + "': Not a directory.\nError Parsing the arguments."),
            std::string::npos)
      << r.out;
}

namespace {
// Overwrites the 32-bit value at the offset of the file.
void patch32(const std::string& path, int64_t offset, int32_t value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(&value), sizeof value);
}
}  // namespace

// What the inputs already show is refused before anything is made, naming the
// option or file, the value and what was expected.
TEST_F(ZeverOzaziOptions, RunsThatCannotGiveAResultAreRefusedUpFront) {
  const std::string other = dir.file("other.mrc");
  ASSERT_TRUE(writeTestMrc(other, 8, 4, 2, 2, std::vector<float>(8 * 4 * 2, 1.0f), {-30, 30}));
  fs::copy_file(input(), dir.file("series.bin"));
  // A series of 16384 x 16384 x 61 floats (a sparse file: nothing is
  // stored): every level needs far more memory than any machine has.
  const std::string huge = dir.file("huge.mrc");
  std::vector<float> tilts;
  for (int i = 0; i < 61; ++i) tilts.push_back(-60.0f + 2.0f * i);
  ASSERT_TRUE(writeTestMrc(huge, 1, 1, 61, 2, std::vector<float>(61, 1.0f), tilts));
  patch32(huge, 0, 16384);
  patch32(huge, 4, 16384);
  fs::resize_file(huge, 1024 + 128 * 61 + uintmax_t(16384) * 16384 * 61 * 4);
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {args("--brightfield " + shellQuote(other)),
       "The bright-field file '" + other + "' holds 8 x 4 x 2 (columns x rows x images), the tilt "
       "series '" + input() + "' 8 x 4 x 3"},
      {args("", dir.file("series.bin")), "has the extension .bin, which is read as a raw sinogram"},
      {args("--num_resolutions 2 --interpolate_initial_recon -i " +
            shellQuote(initialVolume("start.bin", 5))),
       "holds 40 bytes; at resolution 2x the run reads 2 x 1 x 4 (x y z) doubles, half the "
       "level's volume (--interpolate_initial_recon), 64 bytes"},
      {args("--exclude_views 0,1"), "--exclude_views leaves one image (2)"},
      {args("--num_resolutions 1", huge),
       "At resolution 1x (level 1 of 1) the run needs an estimated"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << c.arguments;
    EXPECT_FALSE(fs::exists(dir.file("out"))) << c.arguments;
  }
}

// Runs that could not deliver a volume are refused before anything is made.
// Before the mend the tilt sets that make the offset fit singular were
// refused only after the first level folder and its CostFunc.bin were made,
// a co-series of zeros ran to an all-zero volume with status 0, and 32768
// levels with a sub-volume overflowed a 64-bit integer (undefined behaviour:
// the sanitizer build ends the program with its own status).
TEST_F(ZeverOzaziOptions, RunsThatCannotDeliverAreRefusedBeforeAnythingIsMade) {
  const std::vector<float> ones = nearlyFlat(8 * 4 * 3, 1.0f);
  const std::string ninety = dir.file("ninety.mrc");
  ASSERT_TRUE(writeTestMrc(ninety, 8, 4, 3, 2, ones, {90, -90, 90}));
  const std::string close = dir.file("close.mrc");
  ASSERT_TRUE(writeTestMrc(close, 8, 4, 3, 2, ones, {20.0f, 20.000002f, 20.000004f}));
  const std::string zeros = dir.file("zeros.mrc");
  ASSERT_TRUE(writeTestMrc(zeros, 8, 4, 3, 2, std::vector<float>(8 * 4 * 3, 0.0f), {-30, 0, 30}));
  // Before the mend these two ran with status 0: tilts a few float steps
  // apart at 60 degrees, and a series without signal (to an all-zero volume).
  const std::string close60 = dir.file("close60.mrc");
  ASSERT_TRUE(writeTestMrc(close60, 8, 4, 3, 2, ones, {60.0f, 60.000004f, 60.000008f}));
  const std::string flat = dir.file("flat.mrc");
  ASSERT_TRUE(writeTestMrc(flat, 8, 4, 3, 2, std::vector<float>(8 * 4 * 3, 5.0f), {-30, 0, 30}));
  const std::string singular =
      "leave the first level's offset estimate without a solution: the offsets fit is singular "
      "or not finite (the views need at least two different tilt angles and finite counts)";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {args("--exclude_views 1"), "(-30, 30 degrees) " + singular},
      {args("", ninety), "(90, -90, 90 degrees) " + singular},
      {args("", close), singular},
      {args("", close60), singular},
      {args("", flat), "The tilt series '" + flat + "' holds no usable count: every count of the "
                       "images and region the run uses is 5, a series without signal that holds "
                       "nothing to reconstruct."},
      {args("--brightfield " + shellQuote(zeros)),
       "The bright-field file '" + zeros + "' holds no usable count: every count of the images "
       "and region the run uses is 0 or less"},
      {args("--subvolume 0,0,0,7,3,2 --num_resolutions 32768"),
       "The value of --num_resolutions must be at most 16"},
      {args("--subvolume 0,0,0,7,3,2 --num_resolutions 65536"), "(it is 65536)"},
      {args("--subvolume 0,0,0,7,3,2 --num_resolutions 16 --final_resolution 2000000000"),
       "The value of --final_resolution must be at most 65535"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(kParseFailed), std::string::npos) << c.arguments;
    EXPECT_FALSE(fs::exists(dir.file("out"))) << c.arguments;
  }
  // Mirrored images need no offset fit when every tilt starts from the
  // default offset.
  const ProcessResult r = run(
      args("--exclude_views 1 --use_default_offset --num_resolutions 1 --outer_iterations 1 "
           "--inner_iterations 1"));
  EXPECT_EQ(r.status, 0) << r.out;
}
