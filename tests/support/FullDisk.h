#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

// A folder that can be made full: after fill() no further byte can be
// written below path(), as on a disk without free space. Where this process
// may mount, the folder lies on a small tmpfs of its own and fill() takes
// the last free byte with a filler file outside path() (writes then fail
// with ENOSPC); elsewhere fill() sets the process's file-size limit to 0
// (writes then fail with EFBIG). release() or the destructor frees the disk.
class FullDisk {
 public:
  FullDisk() {
    const std::string mountPoint = m_Dir.file("disk");
    std::filesystem::create_directory(mountPoint);
    m_Mounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                        "size=2m,mode=0755") == 0;
    std::filesystem::create_directory(path());
  }
  ~FullDisk() {
    release();
    if (m_Mounted) {
      std::error_code ec;
      std::filesystem::remove_all(m_Dir.file("disk/out"), ec);
      ::umount2(m_Dir.file("disk").c_str(), MNT_DETACH);
    }
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  std::string path() const { return m_Dir.file("disk/out"); }
  std::string file(const std::string& name) const { return path() + "/" + name; }
  bool onTmpfs() const { return m_Mounted; }

  void fill() {
    if (m_Full) return;
    m_Full = true;
    if (m_Mounted) {
      FILE* filler = std::fopen(m_Dir.file("disk/filler").c_str(), "wb");
      if (filler == nullptr) return;
      std::setvbuf(filler, nullptr, _IONBF, 0);
      const std::vector<char> block(4096, 'f');
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
      }
      while (std::fwrite(block.data(), 1, 1, filler) == 1) {
      }
      std::fclose(filler);
    } else {
      ::getrlimit(RLIMIT_FSIZE, &m_SavedLimit);
      struct rlimit none = m_SavedLimit;
      none.rlim_cur = 0;
      m_SavedSignal = ::signal(SIGXFSZ, SIG_IGN);
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
  }

  void release() {
    if (!m_Full) return;
    m_Full = false;
    if (m_Mounted) {
      ::unlink(m_Dir.file("disk/filler").c_str());
    } else {
      ::setrlimit(RLIMIT_FSIZE, &m_SavedLimit);
      ::signal(SIGXFSZ, m_SavedSignal);
    }
  }

  // The names in path(), sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir m_Dir;
  bool m_Mounted = false;
  bool m_Full = false;
  struct rlimit m_SavedLimit {};
  sighandler_t m_SavedSignal = SIG_DFL;
};
