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

#include "common/FilePlacement.h"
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
  LevelFolders() = default;
  // A run that did not complete removes the folders it made that stayed
  // empty (the output folder and its missing parents, the level folders).
  ~LevelFolders();
  LevelFolders(const LevelFolders&) = delete;
  LevelFolders& operator=(const LevelFolders&) = delete;

  // "" when the run may start, else why not: a level folder of the run
  // exists as a symbolic link, which would send the run's files, and their
  // removal, into a folder elsewhere. Keeps the level folders' names.
  std::string checkLinks(const std::string& outputDirectory, int32_t numLevels,
                         int32_t finalResolution);
  // Makes the level's folder: "" on success, else the message. At the first
  // level the output folder is made when it is missing and locked first,
  // and stays locked until this object goes: two runs into one output
  // folder would share the level folders (the folder of outputFile, when it
  // is another, is locked too). Under the lock, before anything is made,
  // the run tidies what a stopped run left: it completes an interrupted
  // placement of final files (which may name files of a level folder too)
  // and removes the temporary files that the record of a stopped run names
  // in the output folder, the folder of outputFile and the level folders;
  // *tidied gets one line per thing done. A placement that cannot be
  // completed, or a hidden file that cannot be removed, stops the run.
  std::string prepare(int32_t level, const std::string& outputDirectory,
                      const std::string& levelFolder, const std::string& outputFile,
                      std::vector<std::string>* tidied);
  // The clean-up: only files this run wrote and folders it made.
  void removeListed(const std::vector<std::string>& entries, bool announceRemovals) const {
    m_Folders.removeListed(entries, announceRemovals);
  }
  // The run is complete: its folders stay.
  void markComplete() { m_Complete = true; }

 private:
  RunFolderLock m_Lock;
  RunFolderLock m_FinalsLock;  // the folder of the final files, when it is another
  RunFolders m_Folders;
  std::vector<std::string> m_MadeOutput;  // the output folder and parents made here
  std::vector<std::string> m_LevelFolders;
  bool m_Complete = false;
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
bool openRun(Pipeline& pipeline, ReconstructionPlan& plan, LevelFolders& folders) {
  const int32_t numLevels = pipeline.getNumResolutions();
  pipeline.pipelineMessage(std::string("MultiResolutionSOC::execute"));
  std::ostringstream ss;
  ss << "-- There are " << numLevels << " resolutions to reconstruct.";
  pipeline.pipelineMessage(ss.str());
  std::string why;
  if (pipeline.checkInputs(&plan, &why)) {
    for (const std::string& warning : plan.warnings) pipeline.pipelineWarningMessage(warning);
    for (const std::string& note : plan.notes) pipeline.pipelineMessage(note);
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
  std::vector<std::string> tidied;
  const std::string folderProblem =
      folders.prepare(level, run.outputDirectory, inputs.tempDir, pipeline.getOutputFile(), &tidied);
  for (const std::string& line : tidied) pipeline.pipelineWarningMessage(line);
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
// Names the hidden temporary files of this process that could not be
// removed (a later run into the folder removes them): true when there are
// any. A run that leaves one never ends as a success.
template <class Pipeline>
bool nameTemporariesLeft(Pipeline& pipeline) {
  const std::vector<std::string> left = FilePlacement::temporariesLeft();
  if (left.empty()) return false;
  std::string names;
  for (const std::string& path : left) names += (names.empty() ? "'" : ", '") + path + "'";
  pipeline.pipelineErrorMessage("The hidden temporary files " + names +
                                " could not be removed; the next run into the folder removes "
                                "them.");
  return true;
}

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
    nameTemporariesLeft(pipeline);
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
void closeRun(Pipeline& pipeline, LevelFolders& folders,
              const std::vector<std::string>& removalList, bool announceRemovals) {
  folders.markComplete();
  if (pipeline.getDeleteTempFiles()) folders.removeListed(removalList, announceRemovals);
  if (nameTemporariesLeft(pipeline)) {
    pipeline.setErrorCondition(-1);
    return;
  }
  pipeline.pipelineProgressMessage(std::string("MultiResolution SOC Complete"), 100);
  pipeline.setErrorCondition(0);
}

// What the level loop hands the pipeline's own part of a level: the
// level's index and folder name ("4x") and its records, the record filled
// and the sinogram and geometry fresh, their sample spacing the pixel size.
struct LevelRecords {
  int32_t level = 0;
  std::string name;
  TomoInputs::Pointer inputs;
  Sinogram::Pointer sinogram;
  Geometry::Pointer geometry;
};

// Gives a level's engine, in this order, the record, the sinogram, the
// geometry, the run's constants and the model, sets its diagnostic
// switches, registers the pipeline as its observer with the level's message
// prefix ("4x: ") and makes it the pipeline's current engine.
template <class Pipeline, class Engine, class Model>
void attachEngine(Pipeline& pipeline, CurrentEngine<Engine>& current,
                  const std::shared_ptr<Engine>& engine, const LevelRecords& records,
                  const std::shared_ptr<Model>& model, bool verbose) {
  engine->setTomoInputs(records.inputs);
  engine->setSinogram(records.sinogram);
  engine->setGeometry(records.geometry);
  engine->setAdvancedParameters(pipeline.getAdvancedParameters());
  engine->setForwardModel(model);
  engine->setVerbose(verbose);
  engine->setVeryVerbose(verbose);
  engine->addObserver(&pipeline);
  engine->setMessagePrefix(records.name + ": ");
  current.set(engine, pipeline.getCancel());
}

// The message with the text form of the level's record, sent before its
// engine runs.
template <class Pipeline>
void sendLevelInputs(Pipeline& pipeline, const std::string& heading,
                     const TomoInputs::Pointer& record) {
  std::ostringstream ss;
  ss << heading << " -----------------------------------------\n";
  Pipeline::printInputs(record, ss);
  pipeline.pipelineMessage(ss.str());
}

// The level loop of a pipeline, coarsest level first. The run opens with
// its refusals (openRun); then, per level:
//   prepare()                  what the pipeline makes before the cancel test;
//   the cancel test            -999, nothing removed, no completion;
//   the record                 reset by resetRecord, filled, its folder made
//                              and its files named (openLevel);
//   the sinogram and geometry  fresh, their spacing the pixel size;
//   the memory estimate;
//   runLevel(prepared, level)  the pipeline's model and engine, run: the
//                              engine's error condition;
// and the end of the level (closeLevel: a failed level stops the run). A
// complete run ends with the clean-up and the completion (closeRun).
template <class Pipeline, class Prepare, class RunLevel>
void runLevels(Pipeline& pipeline, void (*resetRecord)(TomoInputs::Pointer),
               bool announceRemovals, Prepare prepare, RunLevel runLevel) {
  ReconstructionPlan plan;
  LevelFolders folders;
  if (!openRun(pipeline, plan, folders)) return;

  TomoInputs::Pointer previous(new TomoInputs);
  resetRecord(previous);
  std::vector<std::string> removalList;
  const LevelParameters run = pipeline.levelParameters();
  for (int32_t level = 0; level < run.numResolutions; ++level) {
    auto prepared = prepare();
    if (pipeline.getCancel()) {
      pipeline.setErrorCondition(-999);
      return;
    }
    LevelRecords records;
    records.level = level;
    records.inputs.reset(new TomoInputs);
    resetRecord(records.inputs);
    if (!openLevel(pipeline, folders, run, level, *records.inputs, *previous, removalList,
                   &records.name))
      return;
    records.sinogram.reset(new Sinogram);
    initializeSinogram(records.sinogram);
    records.geometry.reset(new Geometry);
    initializeGeometry(records.geometry);
    records.sinogram->delta_r = pipeline.getPixelSize();
    records.sinogram->delta_t = pipeline.getPixelSize();
    Pipeline::printMemoryEstimate(plan.levels[static_cast<size_t>(level)]);

    const int errorCondition = runLevel(prepared, records);
    if (!closeLevel(pipeline, errorCondition, records.name, level, records.inputs, previous,
                    removalList))
      return;
  }
  closeRun(pipeline, folders, removalList, announceRemovals);
}

}  // namespace EngineCore
