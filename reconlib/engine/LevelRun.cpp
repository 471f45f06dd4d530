#include "engine/LevelRun.h"

#include <sstream>

#include "common/TyqFileSystem.h"
#include "engine/LevelPlan.h"

namespace EngineCore {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

std::string LevelFolders::checkLinks(const std::string& outputDirectory, int32_t numLevels,
                                     int32_t finalResolution) const {
  for (int32_t level = 0; level < numLevels; ++level) {
    const std::string folder = FS::joinPath(
        outputDirectory, levelFolderName(levelNumbers(numLevels, finalResolution, level)));
    const std::string problem = levelFolderLinkProblem(folder);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

std::string LevelFolders::prepare(int32_t level, const std::string& outputDirectory,
                                  const std::string& levelFolder) {
  if (level == 0) {
    if (!FS::isDirectory(outputDirectory)) FS::makeDirectory(outputDirectory, true);
    if (!FS::isDirectory(outputDirectory)) return "Could not create path: " + levelFolder + "\n";
    const std::string lockProblem = m_Lock.acquire(outputDirectory);
    if (!lockProblem.empty()) return lockProblem;
  }
  return m_Folders.prepare(levelFolder);
}

std::string levelFailureMessage(const std::string& levelName, int32_t level, int32_t numLevels,
                                int errorCondition) {
  std::ostringstream ss;
  ss << "The reconstruction at resolution " << levelName << " (level " << (level + 1) << " of "
     << numLevels << ") failed with error condition " << errorCondition
     << ". The run stops here and the temporary files are kept.";
  return ss.str();
}

}  // namespace EngineCore
