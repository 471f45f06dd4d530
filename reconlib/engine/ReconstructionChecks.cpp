#include "engine/ReconstructionChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <sstream>

#include "common/FilePlacement.h"
#include "common/Observer.h"
#include "common/RunFolder.h"
#include "common/TyqFileIO64.h"
#include "common/TyqFileSystem.h"
#include "io/MRCSinogramInitializer.h"
#include "io/TiltSeriesCheck.h"
#include "model/ComputeInitialOffsets.h"

namespace {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

template <typename T>
std::string refusal(const char* option, const T& value, const char* expected) {
  std::ostringstream text;
  text << "The value of --" << option << " must be " << expected << " (it is " << value << ").";
  return text.str();
}

bool fitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

// A number the pipeline can hold as a float and that stays above 0 there.
bool positiveFloat(double v) { return fitsFloat(v) && static_cast<float>(v) > 0.0f; }

// The output file names a file in a folder that exists or can be made: not
// a folder itself, and no ".." that follows a folder that does not exist
// (the system would not find the path; taken apart as text it would name
// another folder).
void checkOutputFile(const std::string& file, std::vector<std::string>& refused) {
  const std::string path = FS::toForwardSlashes(file);
  const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (path.empty() || name.empty() || name == "." || name == ".." || FS::isDirectory(path)) {
    refused.push_back("The output file " + quoted(file) +
                      " names a folder; it must name the volume to write, such as "
                      "out/vol.rec.");
    return;
  }
  for (size_t pos = path.find("/.."); pos != std::string::npos; pos = path.find("/..", pos + 1)) {
    const bool component = pos + 3 == path.size() || path[pos + 3] == '/';
    if (!component) continue;
    const std::string before = path.substr(0, pos);
    if (!before.empty() && !FS::isDirectory(before)) {
      refused.push_back("The output file " + quoted(file) + " climbs out of the folder " +
                        quoted(before) + ", which does not exist.");
      return;
    }
  }
}

// The level folders of the run below the output folder (none when the
// level options are refused elsewhere).
std::string runFolderOf(const ReconstructionOptions& o) {
  return o.outputDirectory.empty() ? FS::parentDirectory(o.outputFile)
                                   : FS::toForwardSlashes(FS::toAbsolutePath(o.outputDirectory));
}

std::vector<std::string> levelFolders(const ReconstructionOptions& o) {
  std::vector<std::string> folders;
  const std::string outputFolder = runFolderOf(o);
  if (outputFolder.empty() || o.numResolutions < 1 ||
      o.numResolutions > ReconstructionChecks::kMaxResolutions || o.finalResolution < 1 ||
      o.finalResolution > ReconstructionChecks::kMaxFinalResolution)
    return folders;
  for (int64_t l = 0; l < o.numResolutions; ++l) {
    const std::string name = EngineCore::levelFolderName(
        ReconstructionChecks::levelNumbers(o.numResolutions, o.finalResolution, l));
    folders.push_back(FS::joinPath(outputFolder, name));
  }
  return folders;
}

// An input that is a file the run writes (by device and inode, so whatever
// the spelling or link) would be replaced: one of the final files, or a file
// of a program file name in one of the run's level folders.
void checkInputsAreNotOutputs(const ReconstructionOptions& o, std::vector<std::string>& refused) {
  std::vector<std::pair<std::string, std::string>> outputs;  // path, how the run writes it
  for (const std::string& output : ReconstructionChecks::finalOutputNames(o.outputFile))
    outputs.emplace_back(output, "the output " + quoted(output));
  for (const std::string& folder : levelFolders(o)) {
    for (const std::string& name : FS::listEntries(folder)) {
      if (!EngineCore::isLevelFileName(name)) continue;
      const std::string path = FS::joinPath(folder, name);
      outputs.emplace_back(path, quoted(path) + ", which the run writes in its level folder");
    }
  }
  std::vector<std::pair<const char*, std::string>> inputs = {
      {"input series", o.inputFile},
      {"bright-field series", o.brightFieldFile},
      {"initial volume", o.initialReconFile}};
  // The bright-field model reads the offsets of this file in the working folder.
  if (o.brightFieldData) inputs.emplace_back("offsets file", "RaDEDOffsets.bin");
  for (const auto& input : inputs) {
    for (const auto& output : outputs) {
      if (sameFile(input.second, output.first)) {
        refused.push_back(std::string("The ") + input.first + " " + quoted(input.second) +
                          " is the same file as " + output.second +
                          ": the run would overwrite it. Choose another output file or folder.");
      }
    }
  }
}

std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

// 0 when the folder can take new files, else the system's error number. An
// unnamed file asks the file system itself and leaves nothing behind.
int folderTakesFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// A folder the run puts files in, with the names it writes there: every
// name and path fits the system's limits (with the hidden temporary names),
// and the folder is one that takes files or can be made where a folder takes
// files. False after a refusal.
bool checkRunFolder(const std::string& folder, const std::vector<std::string>& names,
                    const std::string& outputFile, std::vector<std::string>& refused) {
  // The nearest folder that exists, and the names still to be made below it.
  std::string existing = folder;
  std::vector<std::string> toMake;
  struct stat st;
  int error = 0;
  while (existing.size() < PATH_MAX && ::stat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
      error = errno;
      break;
    }
    toMake.push_back(FS::fileName(existing));
    const std::string parent = FS::parentDirectory(existing);
    if (parent.empty() || parent == existing) break;
    existing = parent;
  }

  const size_t limit = static_cast<size_t>(FilePlacement::nameLimit(existing));
  std::vector<std::string> all(toMake.rbegin(), toMake.rend());
  all.insert(all.end(), names.begin(), names.end());
  size_t longest = 0;
  for (const std::string& name : all) {
    // A level file's name follows its folder's: only the last part is a name.
    const std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (last.size() > limit) {
      std::ostringstream text;
      text << "The output file " << quoted(outputFile) << " holds a name of " << last.size()
           << " characters; the file system takes names of at most " << limit << " characters.";
      refused.push_back(text.str());
      return false;
    }
    longest = std::max(longest, name.size() - last.size() +
                                    std::min(limit, last.size() + FilePlacement::kHiddenNameRoom));
  }
  if (folder.size() + 1 + longest >= PATH_MAX) {
    std::ostringstream text;
    text << "The output file " << quoted(outputFile) << " gives paths of up to "
         << folder.size() + 1 + longest
         << " characters (with the level folders' files and the temporary names); the system "
            "takes paths of at most "
         << PATH_MAX - 1 << " characters. Choose a shorter output path.";
    refused.push_back(text.str());
    return false;
  }

  if (error == 0 && ::stat(existing.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) error = ENOTDIR;
  if (error == 0) error = folderTakesFiles(existing);
  if (error == 0) return true;
  const std::string reason = std::strerror(error);
  refused.push_back(existing == folder
                        ? "The output folder " + quoted(folder) + " cannot take the run's files: " +
                              reason + "."
                        : "The output folder " + quoted(folder) + " cannot be made in " +
                              quoted(existing) + ": " + reason + ".");
  return false;
}

// A name the run writes in a level folder that is held by a folder (or a
// pipe, a device): the run would fail at that file, at the finest level
// after the whole run, so it is refused as the final names are.
void checkLevelFilePlaces(const std::vector<std::string>& levels,
                          std::vector<std::string>& refused) {
  struct stat st;
  for (const std::string& level : levels) {
    if (::lstat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (const std::string& name : FS::listEntries(level)) {
      if (!EngineCore::isLevelFileName(name)) continue;
      const std::string path = FS::joinPath(level, name);
      if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) continue;
      refused.push_back("The level file " + quoted(path) + " is " + kindOf(st.st_mode) +
                        "; the run writes a regular file of that name. Move it or choose "
                        "another output folder.");
    }
  }
}

// Where the run puts its files, checked before anything is made: the folder
// of the final files and the folder of the level folders (one folder for the
// console programs) pass checkRunFolder; the final names are free or regular
// files (or links, which are replaced); the level folders are folders that
// take files, or free names.
void checkOutputPlaces(const ReconstructionOptions& o, std::vector<std::string>& refused) {
  const std::string finalsFolder = FS::parentDirectory(o.outputFile);
  if (finalsFolder.empty()) return;
  const std::vector<std::string> finals = ReconstructionChecks::finalOutputNames(o.outputFile);
  const std::vector<std::string> levels = levelFolders(o);
  const std::string runFolder = runFolderOf(o);

  std::vector<std::string> finalNames, levelNames;
  for (const std::string& final : finals) finalNames.push_back(FS::fileName(final));
  const std::string levelFile(
      EngineCore::longestLevelFileName(o.outerIterations, o.innerIterations), 'x');
  for (const std::string& level : levels) levelNames.push_back(FS::fileName(level) + "/" + levelFile);
  if (runFolder == finalsFolder) {
    finalNames.insert(finalNames.end(), levelNames.begin(), levelNames.end());
    if (!checkRunFolder(finalsFolder, finalNames, o.outputFile, refused)) return;
  } else if (!checkRunFolder(finalsFolder, finalNames, o.outputFile, refused) ||
             !checkRunFolder(runFolder, levelNames, o.outputFile, refused)) {
    return;
  }

  struct stat st;
  for (const std::string& final : finals) {
    if (final == o.outputFile && FS::isDirectory(final)) continue;  // refused as a folder
    if (::lstat(final.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      refused.push_back("The output " + quoted(final) + " is " + kindOf(st.st_mode) +
                        "; the run writes the volume as a regular file of that name. Choose "
                        "another output file.");
    }
  }
  for (const std::string& level : levels) {
    if (::lstat(level.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;  // links: refused by the run
    const int error = S_ISDIR(st.st_mode) ? folderTakesFiles(level) : ENOTDIR;
    if (error == 0) continue;
    refused.push_back("The level folder " + quoted(level) +
                      (S_ISDIR(st.st_mode) ? " cannot take the run's files: "
                                           : " is taken by " + kindOf(st.st_mode) + ": ") +
                      std::strerror(error) + ". Move it or choose another output folder.");
  }
  checkLevelFilePlaces(levels, refused);
}

// A raw volume of doubles: a regular file of whole doubles, every one finite.
void checkInitialVolume(const std::string& file, std::vector<std::string>& refused) {
  if (FS::extension(file) != "bin") {
    refused.push_back("The initial reconstruction file " + quoted(file) +
                      " must be a raw volume of doubles with the extension .bin.");
    return;
  }
  TyqFileReader64 reader(file);
  if (!reader.open()) {
    refused.push_back("The initial reconstruction file cannot be read: " + reader.lastError() +
                      ".");
    return;
  }
  if (reader.size() % 8 != 0) {
    std::ostringstream text;
    text << "The initial reconstruction file " << quoted(file) << " holds " << reader.size()
         << " bytes, which is not a whole number of doubles.";
    refused.push_back(text.str());
    return;
  }
  std::vector<double> block(1 << 16);
  int64_t index = 0;
  for (;;) {
    const int64_t got = reader.read(block.data(), static_cast<int64_t>(block.size() * 8)) / 8;
    for (int64_t k = 0; k < got; ++k, ++index) {
      if (std::isfinite(block[static_cast<size_t>(k)])) continue;
      std::ostringstream text;
      text << "The initial reconstruction file " << quoted(file) << " holds the value "
           << block[static_cast<size_t>(k)] << " at value " << index
           << "; every start value must be finite.";
      refused.push_back(text.str());
      return;
    }
    if (got < static_cast<int64_t>(block.size())) break;
  }
}

// The Bragg rejector compares e^2 W with braggT^2 and widens by braggDelta:
// both must be positive numbers. The offset of the counts must be finite,
// and a dosage must leave a positive sum for the logarithm.
void checkBrightFieldValues(const ReconstructionOptions& o, std::vector<std::string>& refused) {
  const char* positiveReal = "a finite number above 0 within single precision";
  if (!positiveFloat(o.braggT)) refused.push_back(refusal("bragg_T", o.braggT, positiveReal));
  if (!positiveFloat(o.braggDelta))
    refused.push_back(refusal("bragg_delta", o.braggDelta, positiveReal));
  if (!fitsFloat(o.bfOffset))
    refused.push_back(refusal("bf_offset", o.bfOffset, "a finite number within single precision"));
  if (!o.offsetFromDosage || !fitsFloat(o.bfOffset)) return;
  if (!fitsFloat(o.defaultDosage)) {
    refused.push_back(refusal("default_dosage", o.defaultDosage,
                              "a finite number within single precision (at most 3.40282e+38)"));
    return;
  }
  if (!std::isfinite(bfDefaultOffset(o.defaultDosage, o.bfOffset))) {
    std::ostringstream text;
    text << "The values of --default_dosage (" << o.defaultDosage << ") and --bf_offset ("
         << o.bfOffset << ") must add up to a finite number above 0: the default offset is "
         << "-ln(default_dosage + bf_offset) (their sum is " << o.defaultDosage + o.bfOffset
         << ").";
    refused.push_back(text.str());
  }
}

void checkValues(const ReconstructionOptions& o, std::vector<std::string>& refused) {
  const char* positiveReal = "a finite number above 0 within single precision";
  const char* finiteReal = "a finite number within single precision";
  // Bounded before any level's numbers are derived from them (2^(levels-1)
  // x final resolution, and three times that for the slice count).
  if (o.numResolutions < 1) refused.push_back(refusal("num_resolutions", o.numResolutions, "at least 1"));
  if (o.numResolutions > ReconstructionChecks::kMaxResolutions) {
    refused.push_back(refusal("num_resolutions", o.numResolutions,
                              "at most 16: the coarsest level's voxels are 2^(num_resolutions-1) "
                              "x final_resolution pixels wide, and a series holds at most 65535 "
                              "columns and slices"));
  }
  if (o.finalResolution < 1)
    refused.push_back(refusal("final_resolution", o.finalResolution, "at least 1"));
  if (o.finalResolution > ReconstructionChecks::kMaxFinalResolution) {
    refused.push_back(refusal("final_resolution", o.finalResolution,
                              "at most 65535: its voxels are final_resolution pixels wide, and a "
                              "series holds at most 65535 columns and slices"));
  }
  if (!positiveFloat(o.thickness)) refused.push_back(refusal("thickness", o.thickness, positiveReal));
  if (!positiveFloat(o.targetGain))
    refused.push_back(refusal("target_gain", o.targetGain, positiveReal));
  if (!positiveFloat(o.sigmaX)) refused.push_back(refusal("sigma_x", o.sigmaX, positiveReal));
  const char* iterationRange = "a whole number from 1 to 32767";
  if (o.outerIterations < 1 || o.outerIterations > ReconstructionChecks::kMaxIterations)
    refused.push_back(refusal("outer_iterations", o.outerIterations, iterationRange));
  if (o.innerIterations < 1 || o.innerIterations > ReconstructionChecks::kMaxIterations)
    refused.push_back(refusal("inner_iterations", o.innerIterations, iterationRange));
  // q = 1 + diffuseness: from 1 (edges kept sharpest) to 2 (Gaussian). Above
  // 2 the prior's derivative is not finite at a zero difference, below 1 the
  // prior is not convex and the scaled sigma-x of the coarse levels collapses.
  if (!(std::isfinite(o.diffuseness) && o.diffuseness >= 0.0 && o.diffuseness <= 1.0))
    refused.push_back(refusal("diffuseness", o.diffuseness, "a number from 0 to 1"));
  if (!fitsFloat(o.stopThreshold))
    refused.push_back(refusal("stop_threshold", o.stopThreshold, finiteReal));
  // A default offset taken from a dosage is refused through the dosage.
  if (!o.offsetFromDosage && !fitsFloat(o.defaultOffset))
    refused.push_back(refusal("default_offset", o.defaultOffset, finiteReal));
  if (!positiveFloat(o.defaultVariance))
    refused.push_back(refusal("default_variance", o.defaultVariance, positiveReal));
  if (!fitsFloat(o.defaultInitialRecon))
    refused.push_back(refusal("default_recon_value", o.defaultInitialRecon, finiteReal));
  if (o.brightFieldData) checkBrightFieldValues(o, refused);
}

// The sub-volume lies inside the series with each bound not below its
// partner; the excluded views are images of the series and leave at least
// one image.
void checkRegion(const ReconstructionOptions& o, const TiltSeriesInfo& series, int64_t lo[3],
                 int64_t hi[3], std::vector<int32_t>& kept, std::vector<std::string>& refused) {
  const int64_t sizes[3] = {series.nx, series.ny, series.nz};
  const char* axis[3] = {"x (columns)", "y (slices)", "z (images)"};
  for (int a = 0; a < 3; ++a) {
    lo[a] = 0;
    hi[a] = sizes[a] - 1;
  }
  if (!o.subvolume.empty()) {
    if (o.subvolume.size() != 6) {
      refused.push_back("The value of --subvolume must hold six bounds "
                        "xmin,ymin,zmin,xmax,ymax,zmax.");
      return;
    }
    for (int a = 0; a < 3; ++a) {
      const int64_t first = o.subvolume[static_cast<size_t>(a)];
      const int64_t last = o.subvolume[static_cast<size_t>(a) + 3];
      std::ostringstream text;
      if (first > last) {
        text << "The value of --subvolume must give each minimum not above its maximum (along "
             << axis[a] << " it is " << first << " to " << last << ").";
      } else if (first < 0 || last >= sizes[a]) {
        text << "The value of --subvolume must lie inside the tilt series " << quoted(o.inputFile)
             << " (along " << axis[a] << " it is " << first << " to " << last
             << ", the series holds 0 to " << sizes[a] - 1 << ").";
      }
      if (!text.str().empty()) {
        refused.push_back(text.str());
        continue;
      }
      lo[a] = first;
      hi[a] = last;
    }
  }
  for (int64_t view : o.excludedViews) {
    if (view < 0 || view >= series.nz) {
      std::ostringstream text;
      text << "The value of --exclude_views must name images of the tilt series "
           << quoted(o.inputFile) << ", 0 to " << series.nz - 1 << " (it names " << view << ").";
      refused.push_back(text.str());
    }
  }
  for (int64_t z = lo[2]; z <= hi[2]; ++z) {
    if (std::find(o.excludedViews.begin(), o.excludedViews.end(), z) == o.excludedViews.end())
      kept.push_back(static_cast<int32_t>(z));
  }
  if (kept.empty() && refused.empty()) {
    refused.push_back("The value of --exclude_views leaves no image of " + quoted(o.inputFile) +
                      " to reconstruct from.");
  }
}

// The x region as the sinogram initialiser will make it: symmetric about the
// centre of rotation, with the slice count fitted to the resolution levels.
// A change of the x region is a note of the plan.
bool settleRegion(const ReconstructionOptions& o, const TiltSeriesInfo& series, int64_t lo[3],
                  int64_t hi[3], ReconstructionPlan& plan, std::vector<std::string>& refused) {
  if (o.subvolume.empty()) return true;
  const ReconstructionChecks::LevelNumbers numbers =
      ReconstructionChecks::levelNumbers(o.numResolutions, o.finalResolution, 0);
  SubvolumeBox box{lo[0], hi[0], lo[1], hi[1]};
  std::string why;
  if (!settleSubvolumeBox(series.nx, series.ny, numbers.interpolateFactor, box, nullptr, &why)) {
    refused.push_back("The value of --subvolume cannot be used with " + quoted(o.inputFile) +
                      ": " + why + ".");
    return false;
  }
  if (box.xStart != lo[0] || box.xEnd != hi[0]) {
    const bool wider = box.xEnd - box.xStart > hi[0] - lo[0];
    std::ostringstream text;
    text << "the region x " << lo[0] << ".." << hi[0] << " is " << (wider ? "widened" : "narrowed")
         << " to " << box.xStart << ".." << box.xEnd
         << " to keep it symmetric about the centre of rotation";
    plan.notes.push_back(text.str());
  }
  lo[0] = box.xStart;
  hi[0] = box.xEnd;
  lo[1] = box.yStart;
  hi[1] = box.yEnd;
  return true;
}

// A reconstruction needs at least two images at two different tilt angles.
void checkViews(const ReconstructionOptions& o, const TiltSeriesInfo& series,
                const std::vector<int32_t>& kept, std::vector<std::string>& refused) {
  if (kept.size() == 1) {
    std::ostringstream text;
    if (series.nz == 1) {
      text << "The tilt series " << quoted(o.inputFile)
           << " holds one image; a reconstruction needs at least two images at different tilt "
              "angles.";
    } else if (!o.subvolume.empty() && o.subvolume[2] == o.subvolume[5]) {
      text << "The value of --subvolume keeps one image (z " << o.subvolume[2] << ".."
           << o.subvolume[5] << ") of " << quoted(o.inputFile)
           << "; a reconstruction needs at least two images at different tilt angles.";
    } else {
      text << "The value of --exclude_views leaves one image (" << kept[0] << ") of "
           << quoted(o.inputFile)
           << "; a reconstruction needs at least two images at different tilt angles.";
    }
    refused.push_back(text.str());
    return;
  }
  if (kept.empty()) return;
  for (int32_t z : kept) {
    if (o.tilts[static_cast<size_t>(z)] != o.tilts[static_cast<size_t>(kept[0])]) return;
  }
  std::ostringstream text;
  if (o.tiltSelection >= 0) {
    text << "The value of --tilt_selection (" << o.tiltSelection << ") takes the "
         << (o.tiltSelection != 0 ? "B" : "A") << " tilt angles of " << quoted(o.inputFile)
         << ", which are all " << o.tilts[static_cast<size_t>(kept[0])]
         << " degrees for the images the run uses; a reconstruction needs at least two "
            "different tilt angles.";
  } else {
    text << "The tilt angles of the images of " << quoted(o.inputFile)
         << " that the run uses are all " << o.tilts[static_cast<size_t>(kept[0])]
         << " degrees; a reconstruction needs at least two different tilt angles.";
  }
  refused.push_back(text.str());
}

// The bright-field co-series is read with the box of the HAADF series: it
// must have the same sizes.
void checkCoSeriesSizes(const ReconstructionOptions& o, const TiltSeriesInfo& series,
                        const TiltSeriesInfo& bright, std::vector<std::string>& refused) {
  if (series.nx == bright.nx && series.ny == bright.ny && series.nz == bright.nz) return;
  std::ostringstream text;
  text << "The bright-field file " << quoted(o.brightFieldFile) << " holds " << bright.nx << " x "
       << bright.ny << " x " << bright.nz << " (columns x rows x images), the tilt series "
       << quoted(o.inputFile) << " " << series.nx << " x " << series.ny << " x " << series.nz
       << "; the bright-field series must have the sizes of the tilt series.";
  refused.push_back(text.str());
}

// The physical memory of the machine in bytes (0 when unknown).
double physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0.0;
  return static_cast<double>(pages) * static_cast<double>(pageSize);
}

std::string levelName(const LevelPlan& level, int64_t index, int64_t count) {
  std::ostringstream text;
  text << "At resolution " << level.name << " (level " << index + 1 << " of " << count << ")";
  return text.str();
}

// Every level's sizes and prior, coarsest first.
void planLevels(const ReconstructionOptions& o, double pixelNm, double maxTilt, int64_t columns,
                int64_t slices, const std::vector<double>& angles, ReconstructionPlan& plan,
                std::vector<std::string>& refused) {
  const uint64_t views = angles.size();
  // The coarsest voxel may not be wider than the region: this also bounds
  // the number of levels before any is planned.
  const ReconstructionChecks::LevelNumbers coarsest =
      ReconstructionChecks::levelNumbers(o.numResolutions, o.finalResolution, 0);
  if (!(coarsest.interpolateFactor <= static_cast<double>(std::min(columns, slices)))) {
    std::ostringstream text;
    text << "The values of --num_resolutions (" << o.numResolutions << ") and --final_resolution ("
         << o.finalResolution << ") give the coarsest level voxels of "
         << coarsest.interpolateFactor << " pixels, wider than the " << columns << " columns or "
         << slices << " slices to reconstruct; use fewer resolutions or a smaller final "
         << "resolution.";
    refused.push_back(text.str());
    return;
  }
  const double p = static_cast<double>(static_cast<float>(o.diffuseness) + 1.0f);
  const double q = p;
  for (int64_t l = 0; l < o.numResolutions; ++l) {
    const ReconstructionChecks::LevelNumbers numbers =
        ReconstructionChecks::levelNumbers(o.numResolutions, o.finalResolution, l);
    LevelPlan level;
    level.name = EngineCore::levelFolderName(numbers);
    level.voxelSize = numbers.voxelSize;
    level.N_r = static_cast<uint64_t>(columns);
    level.N_t = static_cast<uint64_t>(slices);
    level.N_theta = views;
    level.brightField = !o.brightFieldFile.empty() || o.brightFieldData;
    level.brightFieldEngine = o.brightFieldData;
    level.sigmaX = ReconstructionChecks::levelSigmaX(
        o.numResolutions, l, p, static_cast<double>(static_cast<float>(o.sigmaX)));

    VolumeGeometryInputs in;
    in.N_r = static_cast<double>(columns);
    in.slices = static_cast<double>(slices);
    in.delta_r = pixelNm;
    in.delta_t = pixelNm;
    in.maxTilt = maxTilt;
    in.voxelSize = numbers.voxelSize;
    in.thickness = static_cast<double>(static_cast<float>(o.thickness));
    in.interpolateFactor = numbers.interpolateFactor;
    in.extendObject = o.extendObject;
    in.xShrinkFactor = o.xShrinkFactor;
    in.zStretchFactor = o.zStretchFactor;
    level.volume = planVolumeGeometry(in);
    std::string why;
    if (!checkVolumeGeometry(level.volume, &why)) {
      std::ostringstream text;
      text << levelName(level, l, o.numResolutions) << " " << why << ". Check --thickness ("
           << o.thickness << " nm), the pixel size of " << quoted(o.inputFile) << " (" << pixelNm
           << " nm) and the resolutions.";
      refused.push_back(text.str());
      return;
    }
    // The prior's powers of sigma-x: sigma^2, sigma^q and sigma^(2-q).
    const double s = level.sigmaX;
    const double powers[3] = {s * s, std::pow(s, q), std::pow(s, 2.0 - q)};
    bool finitePrior = std::isfinite(s) && s > 0.0;
    for (double v : powers) finitePrior = finitePrior && std::isfinite(v) && v > 0.0;
    if (!finitePrior) {
      std::ostringstream text;
      text << levelName(level, l, o.numResolutions) << " the prior's sigma-x would be " << s
           << " (from --sigma_x " << o.sigmaX << " and --diffuseness " << o.diffuseness
           << "); its powers must be finite and above 0.";
      refused.push_back(text.str());
      return;
    }
    // Bounds first; the projector entries are counted one by one only when
    // the limit lies between them (or the count is quick).
    const double limit = o.memoryLimitBytes > 0.0 ? o.memoryLimitBytes : physicalMemoryBytes();
    double needed = 0.0;
    if (!EngineCore::settleLevelMemory(level, pixelNm, angles, limit, &needed,
                                       [](const std::string& line) { tyqPrintLine(line); })) {
      std::ostringstream text;
      text << levelName(level, l, o.numResolutions) << " the run needs an estimated "
           << needed / 1e9 << " GB of memory, more than the " << limit / 1e9
           << " GB of physical memory of this machine; reconstruct a smaller --subvolume or use "
              "a larger --final_resolution.";
      refused.push_back(text.str());
      return;
    }
    plan.levels.push_back(level);
  }
}

// The initial volume is read as the first level's volume, doubles in the
// order [y][x][z] (z fastest), at half its size in every direction (rounded
// down) with interpolateInitialRecon: the file must hold exactly that many.
void checkInitialVolumeSize(const ReconstructionOptions& o, const LevelPlan& first,
                            std::vector<std::string>& refused) {
  uint64_t n[3] = {static_cast<uint64_t>(first.volume.Nx), static_cast<uint64_t>(first.volume.Ny),
                   static_cast<uint64_t>(first.volume.Nz)};
  if (o.interpolateInitialRecon)
    for (uint64_t& count : n) count /= 2;
  const uint64_t expected = n[0] * n[1] * n[2] * 8;
  TyqFileReader64 reader(o.initialReconFile);
  if (!reader.open()) return;  // refused by checkInitialVolume
  const uint64_t size = static_cast<uint64_t>(reader.size());
  if (size == expected) return;
  std::ostringstream text;
  text << "The initial reconstruction file " << quoted(o.initialReconFile) << " holds " << size
       << " bytes; at resolution " << first.name << " the run reads " << n[0] << " x " << n[1]
       << " x " << n[2] << " (x y z) doubles"
       << (o.interpolateInitialRecon ? ", half the level's volume (--interpolate_initial_recon)"
                                     : "")
       << ", " << expected << " bytes, z fastest, then x, then y.";
  refused.push_back(text.str());
}

// The counts of the images and region the run uses must give the model
// something to fit. Bright-field data (BrightFieldRecon's series): some
// count + bfOffset above 0, which its logarithm needs, and not every count
// alike (a series of counts 1 gives log data of 0 everywhere, flat counts
// give flat log data: nothing to reconstruct). A HAADF series: not every
// count alike (a series without signal is fitted by the offsets alone and
// gives a volume of zeros). A bright-field co-series of a HAADF run: some
// count above 0, since it multiplies the modelled projection. The scan stops
// once it has its answers.
void checkUsableCounts(const ReconstructionOptions& o, const std::string& file,
                       const TiltSeriesInfo& series, const int64_t lo[3], const int64_t hi[3],
                       const std::vector<int32_t>& kept, bool coSeries,
                       std::vector<std::string>& refused) {
  TiltSeriesCheck::CountScan scan;
  std::string why;
  const bool haadf = !coSeries && !o.brightFieldData;
  // A HAADF series only needs counts that differ: every finite count is
  // above the threshold, so the scan stops at the first two that differ.
  const double threshold = haadf ? -std::numeric_limits<double>::infinity()
                           : coSeries ? 0.0
                                      : -static_cast<double>(static_cast<float>(o.bfOffset));
  if (!TiltSeriesCheck::scanCounts(file, series, lo[0], hi[0], lo[1], hi[1], kept, threshold,
                                   &scan, &why)) {
    refused.push_back(why + ".");
    return;
  }
  std::ostringstream text;
  if (haadf && !scan.any) {
    text << "The tilt series " << quoted(file) << " holds no usable count: no count of the "
         << "images and region the run uses is a finite number.";
  } else if (haadf && !scan.varies) {
    text << "The tilt series " << quoted(file) << " holds no usable count: every count of the "
         << "images and region the run uses is " << scan.first << ", a series without signal "
         << "that holds nothing to reconstruct.";
  } else if (haadf) {
    return;
  } else if (coSeries && !scan.above) {
    text << "The bright-field file " << quoted(file)
         << " holds no usable count: every count of the images and region the run uses is 0 or "
            "less (or not finite); the model multiplies the projection by the bright-field "
            "count, so some count must be above 0.";
  } else if (!coSeries && !scan.above) {
    text << "The tilt series " << quoted(file) << " holds no usable count: with --bf_offset "
         << o.bfOffset
         << " every count of the images and region the run uses plus the offset is 0 or less; a "
            "bright-field count needs count + bf_offset above 0 for its logarithm.";
  } else if (!coSeries && !scan.varies) {
    text << "The tilt series " << quoted(file) << " holds no usable count: every count of the "
         << "images and region the run uses is " << scan.first << ", so the log data "
         << "-ln(count + bf_offset) are the same everywhere and hold nothing to reconstruct.";
  } else {
    return;
  }
  refused.push_back(text.str());
}

// The first level fits one offset to the view means as a / cos(tilt) + b
// unless every view starts from the default offset: the tilts the run uses
// must make that fit regular (the engine's own test, before anything is made).
void checkOffsetFit(const ReconstructionOptions& o, const std::vector<double>& angles,
                    std::vector<std::string>& refused) {
  if (o.useDefaultOffset || !offsetFitIsSingular(angles)) return;
  std::ostringstream text;
  text << "The tilt angles of the images of " << quoted(o.inputFile) << " that the run uses (";
  for (size_t i = 0; i < angles.size() && i < 8; ++i) text << (i > 0 ? ", " : "") << angles[i];
  if (angles.size() > 8) text << ", ...";
  text << " degrees) leave the first level's offset estimate without a solution: "
       << kSingularOffsetFitMessage
       << "; it fits a / cos(tilt) + b, so tilts t and -t, +90 and -90, or tilts a few 1e-6 "
          "degrees apart count as one. Use other images, or start every tilt from a default "
          "offset (--use_default_offset, BrightFieldRecon's --use_default_dosage).";
  refused.push_back(text.str());
}

}  // namespace

ReconstructionOptions pipelineOptions(const EngineCore::PipelineProperties& p) {
  ReconstructionOptions o;
  o.inputFile = p.getInputFile();
  o.outputFile = p.getOutputFile();
  o.outputDirectory = p.getOutputDirectory();
  o.brightFieldFile = p.getBrightFieldFile();
  o.initialReconFile = p.getInitialReconstructionFile();
  o.numResolutions = p.getNumResolutions();
  o.finalResolution = p.getFinalResolution();
  o.outerIterations = p.getOuterIterations();
  o.innerIterations = p.getInnerIterations();
  o.thickness = p.getSampleThickness();
  o.targetGain = p.getTargetGain();
  o.sigmaX = p.getSigmaX();
  o.diffuseness = p.getDiffuseness();
  o.stopThreshold = p.getStopThreshold();
  o.defaultOffset = p.getDefaultOffset();
  o.useDefaultOffset = p.getUseDefaultOffset();
  o.defaultVariance = p.getDefaultVariance();
  o.defaultInitialRecon = p.getDefaultInitialRecon();
  o.extendObject = p.getExtendObject();
  o.pixelSize = p.getPixelSize();
  o.tilts = p.getTilts();
  o.interpolateInitialRecon = p.getInterpolateInitialRecon();
  const std::vector<uint16_t> subvolume = p.getSubvolume();
  o.subvolume.assign(subvolume.begin(), subvolume.end());
  const std::vector<uint8_t> views = p.getViewMask();
  o.excludedViews.assign(views.begin(), views.end());
  AdvancedParameters::Pointer params = p.getAdvancedParameters();
  if (!params) {
    params.reset(new AdvancedParameters);
    initializeAdvancedParameters(params);
  }
  o.xShrinkFactor = params->xShrinkFactor;
  o.zStretchFactor = params->zStretchFactor;
  return o;
}

float bfDefaultOffset(double dosage, double bfOffset) {
  const double sum = dosage + bfOffset;
  if (!(sum > 0.0) || !std::isfinite(sum)) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(-std::log(sum));
}

bool checkReconstructionOptions(const ReconstructionOptions& o, ReconstructionPlan* planOut,
                                std::string* why) {
  std::vector<std::string> refused;
  ReconstructionPlan plan;
  checkValues(o, refused);
  const size_t refusedBefore = refused.size();
  checkOutputFile(o.outputFile, refused);
  if (refused.size() == refusedBefore) checkOutputPlaces(o, refused);
  if (refused.size() == refusedBefore) checkInputsAreNotOutputs(o, refused);

  TiltSeriesInfo series;
  std::string reason;
  // The engines take a ".bin" input as a raw sinogram that the caller fills;
  // a run fills none.
  const bool rawName = FS::extension(o.inputFile) == "bin";
  if (rawName) {
    refused.push_back("The tilt series " + quoted(o.inputFile) +
                      " has the extension .bin, which is read as a raw sinogram that a run does "
                      "not fill; the tilt series must be an MRC file (.mrc or .ali).");
  }
  const bool seriesRead =
      !rawName && TiltSeriesCheck::readTiltSeriesInfo(o.inputFile, &series, &reason);
  if (!seriesRead && !rawName) refused.push_back(reason + ".");
  if (!series.warning.empty()) plan.warnings.push_back(series.warning);

  TiltSeriesInfo bright;
  bool brightRead = false;
  if (!o.brightFieldFile.empty()) {
    const std::string extension = FS::extension(o.brightFieldFile);
    if (extension != "mrc" && extension != "ali") {
      refused.push_back("The bright-field file " + quoted(o.brightFieldFile) +
                        " must be an MRC tilt series (.mrc or .ali).");
    } else if (!TiltSeriesCheck::readTiltSeriesInfo(o.brightFieldFile, &bright, &reason)) {
      const std::string series = "The tilt series";
      if (reason.compare(0, series.size(), series) == 0)
        reason.replace(0, series.size(), "The bright-field tilt series");
      refused.push_back(reason + ".");
    } else {
      brightRead = true;
      if (!bright.warning.empty()) plan.warnings.push_back(bright.warning);
      if (seriesRead) checkCoSeriesSizes(o, series, bright, refused);
    }
  }
  if (!o.initialReconFile.empty()) checkInitialVolume(o.initialReconFile, refused);

  if (seriesRead) {
    int64_t lo[3];
    int64_t hi[3];
    std::vector<int32_t> kept;
    checkRegion(o, series, lo, hi, kept, refused);
    if (refused.empty()) settleRegion(o, series, lo, hi, plan, refused);
    const double pixelNm = series.hasFeiRecords
                               ? static_cast<double>(static_cast<float>(series.pixelSizeMetres)) * 1.0e9
                               : o.pixelSize;
    const bool anglesOk = TiltSeriesCheck::checkTiltAngles(o.tilts, kept, o.inputFile, &reason);
    if (!anglesOk) refused.push_back(reason + ".");
    if (anglesOk && refused.empty()) checkViews(o, series, kept, refused);
    const bool pixelOk = TiltSeriesCheck::checkPixelSize(pixelNm, o.inputFile, &reason);
    if (!pixelOk) refused.push_back(reason + ".");
    std::vector<double> angles;
    if (refused.empty()) {
      double maxTilt = 0.0;
      for (int32_t z : kept) {
        angles.push_back(static_cast<double>(o.tilts[size_t(z)]));
        maxTilt = std::max(maxTilt, std::fabs(angles.back()));
      }
      planLevels(o, pixelNm, maxTilt, hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, angles, plan,
                 refused);
    }
    if (refused.empty() && !o.initialReconFile.empty())
      checkInitialVolumeSize(o, plan.levels.front(), refused);
    if (refused.empty()) checkUsableCounts(o, o.inputFile, series, lo, hi, kept, false, refused);
    if (refused.empty() && brightRead)
      checkUsableCounts(o, o.brightFieldFile, bright, lo, hi, kept, true, refused);
    if (refused.empty()) checkOffsetFit(o, angles, refused);
  }

  if (why != nullptr) {
    why->clear();
    for (const std::string& line : refused) *why += (why->empty() ? "" : "\n") + line;
  }
  if (!refused.empty()) return false;
  if (planOut != nullptr) *planOut = plan;
  return true;
}
