#pragma once

// What the two multi-resolution pipelines do alike around the levels they
// run: the engine of the running level, reachable from another thread for
// a cancel; the level folders (none of them a link, the output folder
// locked from before the first one is made until the run ends, and a
// clean-up of only what the run wrote); the opening of a run with its
// refusals, the end of a level (a failed one stops the run) and the end of
// the run.

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunFolder.h"
#include "common/TomoRecords.h"
#include "engine/LevelPlan.h"

namespace EngineCore {

// The engine of the level being run, or of the last level run. A cancel
// may come from another thread at any time: the engine is replaced and
// read under one guard, so a cancel never reaches an engine being released.
template <class Engine>
class CurrentEngine {
 public:
  typedef std::shared_ptr<Engine> Pointer;

  // A cancel that arrived after the level's own cancel test but before this
  // engine became reachable must still stop it.
  void set(Pointer engine, bool cancelled) {
    std::lock_guard<std::mutex> lock(m_Guard);
    m_Engine = engine;
    if (m_Engine && cancelled) m_Engine->setCancel(true);
  }
  Pointer get() {
    std::lock_guard<std::mutex> lock(m_Guard);
    return m_Engine;
  }
  void setCancel(bool value) {
    std::lock_guard<std::mutex> lock(m_Guard);
    if (m_Engine) m_Engine->setCancel(value);
  }

 private:
  std::mutex m_Guard;
  Pointer m_Engine;
};

// The folders of one run below its output folder.
class LevelFolders {
 public:
  // "" when the run may start, else why not: a level folder of the run
  // exists as a symbolic link, which would send the run's files, and their
  // removal, into a folder elsewhere.
  std::string checkLinks(const std::string& outputDirectory, int32_t numLevels,
                         int32_t finalResolution) const;
  // Makes the level's folder: "" on success, else the message. At the first
  // level the output folder is made when it is missing and locked first,
  // and stays locked until this object goes: two runs into one output
  // folder would share the level folders.
  std::string prepare(int32_t level, const std::string& outputDirectory,
                      const std::string& levelFolder);
  // The clean-up: only files this run wrote and folders it made.
  void removeListed(const std::vector<std::string>& entries, bool announceRemovals) const {
    m_Folders.removeListed(entries, announceRemovals);
  }

 private:
  RunFolderLock m_Lock;
  RunFolders m_Folders;
};

// The error of a level whose engine failed: the run stops there and keeps
// its temporary files, since the next level would start from nothing.
std::string levelFailureMessage(const std::string& levelName, int32_t level, int32_t numLevels,
                                int errorCondition);

// The opening of a pipeline's run: its two messages, then every refusal
// that can be seen before anything is made (the pipeline's checkInputs, a
// level folder that is a link), reported as an error with the error
// condition -1. False when the run may not start; else plan holds the
// levels.
template <class Pipeline>
bool openRun(Pipeline& pipeline, ReconstructionPlan& plan, const LevelFolders& folders) {
  const int32_t numLevels = pipeline.getNumResolutions();
  pipeline.pipelineMessage(std::string("MultiResolutionSOC::execute"));
  std::ostringstream ss;
  ss << "-- There are " << numLevels << " resolutions to reconstruct.";
  pipeline.pipelineMessage(ss.str());
  std::string why;
  if (pipeline.checkInputs(&plan, &why)) {
    for (const std::string& warning : plan.warnings) pipeline.pipelineWarningMessage(warning);
    why = folders.checkLinks(pipeline.getOutputDirectory(), numLevels,
                             pipeline.getFinalResolution());
  }
  if (why.empty()) return true;
  pipeline.pipelineErrorMessage(why);
  pipeline.setErrorCondition(-1);
  return false;
}

// The start of level L of a run: the record (fresh from the pipeline's
// reset) filled from the run's parameters and the previous record, the
// level's folder made (the output folder locked at the first level), the
// level's file names set and their removal entries listed, with the
// messages "Extend Object Flag" and "SigmaX=". False when the folder cannot
// be made (reported as an error, error condition -1); else *levelName is
// the folder's name ("4x").
template <class Pipeline>
bool openLevel(Pipeline& pipeline, LevelFolders& folders, const LevelParameters& run,
               int32_t level, TomoInputs& inputs, const TomoInputs& previous,
               std::vector<std::string>& removalList, std::string* levelName) {
  fillLevelRecord(inputs, previous, run, level);
  {
    std::ostringstream ss;
    ss << "Extend Object Flag" << (inputs.extendObject ? 1 : 0) << "\n";
    pipeline.pipelineMessage(ss.str());
  }
  *levelName = levelFolderName(levelNumbers(run.numResolutions, run.finalResolution, level));
  const std::string folderProblem = folders.prepare(level, run.outputDirectory, inputs.tempDir);
  if (!folderProblem.empty()) {
    pipeline.pipelineErrorMessage(folderProblem);
    pipeline.setErrorCondition(-1);
    return false;
  }
  nameLevelFiles(inputs, level == run.numResolutions - 1, pipeline.getOutputFile(), removalList);
  std::ostringstream ss;
  ss << "SigmaX=" << inputs.SigmaX;
  pipeline.pipelineMessage(ss.str());
  return true;
}

// The end of a level after its engine ran. A level that failed or was
// cancelled leaves nothing the next level could start from: the run stops
// with the engine's error condition (a failure reported by name) and keeps
// every temporary file for inspection; false then. Otherwise the record
// becomes the previous one, and its temporary files, then its folder, join
// the removal list.
template <class Pipeline>
bool closeLevel(Pipeline& pipeline, int errorCondition, const std::string& levelName,
                int32_t level, const TomoInputs::Pointer& inputs, TomoInputs::Pointer& previous,
                std::vector<std::string>& removalList) {
  if (errorCondition < 0) {
    if (errorCondition != -999) {
      pipeline.pipelineErrorMessage(levelFailureMessage(
          levelName, level, pipeline.getNumResolutions(), errorCondition));
    }
    pipeline.setErrorCondition(errorCondition);
    return false;
  }
  previous = inputs;
  removalList.insert(removalList.end(), inputs->tempFiles.begin(), inputs->tempFiles.end());
  removalList.push_back(inputs->tempDir);
  return true;
}

// The end of a complete run: the clean-up of what the run wrote when the
// pipeline is asked to delete its temporary files, then the completion.
template <class Pipeline>
void closeRun(Pipeline& pipeline, const LevelFolders& folders,
              const std::vector<std::string>& removalList, bool announceRemovals) {
  if (pipeline.getDeleteTempFiles()) folders.removeListed(removalList, announceRemovals);
  pipeline.pipelineProgressMessage(std::string("MultiResolution SOC Complete"), 100);
  pipeline.setErrorCondition(0);
}

}  // namespace EngineCore
