#pragma once

// What the two multi-resolution pipelines do alike around the levels they
// run: the engine of the running level, reachable from another thread for
// a cancel; the level folders (none of them a link, the output folder
// locked from before the first one is made until the run ends, and a
// clean-up of only what the run wrote); and the message of a level that
// failed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/RunFolder.h"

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

}  // namespace EngineCore
