/*
 * LevelFolders guards the folders of a multi-level run. checkLinks records every level's folder
 * below the output directory and stops at the first folder with a link problem. prepare, at level
 * 0 only, makes the output directory, locks it (and locks the output file's own folder when that
 * is a different existing folder), finishes pending file placements there and clears stale
 * temporaries from those folders and the recorded level folders; at every level it then prepares
 * the level's folder. Unless the run is marked complete, the destructor removes folders it made
 * that were left empty.
 */
#include "engine/LevelRun.h"

#include <sstream>

#include "common/FilePlacement.h"
#include "common/TyqFileSystem.h"
#include "engine/LevelPlan.h"

namespace EngineCore {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

LevelFolders::~LevelFolders() {
  // A completed run keeps every folder; otherwise the level folders made by prepare go first, then
  // the output path made at level 0.
  if (m_Complete) return;
  removeFoldersLeftEmpty(m_Folders.made());
  removeFoldersLeftEmpty(m_MadeOutput);
}

std::string LevelFolders::checkLinks(const std::string& outputDirectory, int32_t numLevels,
                                     int32_t finalResolution) {
  // The list is rebuilt on each call, so a call that returns a problem leaves only the folders
  // checked before it.
  m_LevelFolders.clear();
  for (int32_t level = 0; level < numLevels; ++level) {
    const std::string folder = FS::joinPath(
        outputDirectory, levelFolderName(levelNumbers(numLevels, finalResolution, level)));
    const std::string problem = levelFolderLinkProblem(folder);
    if (!problem.empty()) return problem;
    m_LevelFolders.push_back(folder);
  }
  return std::string();
}

std::string LevelFolders::prepare(int32_t level, const std::string& outputDirectory,
                                  const std::string& levelFolder, const std::string& outputFile,
                                  std::vector<std::string>* tidied) {
  if (level == 0) {
    if (!FS::isDirectory(outputDirectory)) FS::makeDirectory(outputDirectory, true, &m_MadeOutput);
    if (!FS::isDirectory(outputDirectory)) return "Could not create path: " + levelFolder + "\n";
    const std::string lockProblem = m_Lock.acquire(outputDirectory);
    if (!lockProblem.empty()) return lockProblem;
    // The final files lie in the output folder, or (the desktop program) in
    // the folder of the output file.
    std::vector<std::string> finalsFolders{outputDirectory};
    const std::string finalsFolder = FS::parentDirectory(outputFile);
    if (!finalsFolder.empty() && FS::isDirectory(finalsFolder) &&
        !sameFile(finalsFolder, outputDirectory)) {
      // That folder is tidied and written too: the run is its only writer
      // as well.
      const std::string finalsLockProblem = m_FinalsLock.acquire(finalsFolder);
      if (!finalsLockProblem.empty()) return finalsLockProblem;
      finalsFolders.push_back(finalsFolder);
    }
    FilePlacement::TidyReport report;
    for (const std::string& folder : finalsFolders)
      if (report.problem.empty()) FilePlacement::finishPlacements(folder, report);
    // Stale temporaries are removed only when finishing placements reported no problem, but the
    // list of what was done is handed out either way.
    if (report.problem.empty()) {
      for (const std::string& folder : finalsFolders)
        FilePlacement::removeStaleTemporaries(folder, report);
      for (const std::string& folder : m_LevelFolders) {
        // Level folders with a link problem or not yet made are skipped.
        if (levelFolderLinkProblem(folder).empty() && FS::isDirectory(folder))
          FilePlacement::removeStaleTemporaries(folder, report);
      }
    }
    if (tidied != nullptr) *tidied = report.done;
    if (!report.problem.empty()) return report.problem;
  }
  return m_Folders.prepare(levelFolder);
}

std::string levelFailureMessage(const std::string& levelName, int32_t level, int32_t numLevels,
                                int errorCondition) {
  std::ostringstream ss;
  // level is zero-based, so level 0 of 3 prints "level 1 of 3".
  ss << "The reconstruction at resolution " << levelName << " (level " << (level + 1) << " of "
     << numLevels << ") failed with error condition " << errorCondition
     << ". The run stops here and the temporary files are kept.";
  return ss.str();
}

}  // namespace EngineCore
