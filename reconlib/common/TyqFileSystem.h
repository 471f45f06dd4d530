#pragma once

#include <string>
#include <vector>

// Stateless operations on path texts and on the file system. Both '\' and '/'
// are accepted as separators on input; results use the native separator '/'.
// A path that begins with '/' is absolute.
class TYQ_FILESYSTEM_BASE_CLASS {
 public:
  static std::string nativeSeparator();
  // folder + the native separator + name.
  static std::string joinPath(const std::string& folder, const std::string& name);
  static std::string toForwardSlashes(const std::string& path);
  static std::string toBackslashes(const std::string& path);
  static std::string normalizePath(const std::string& path);
  static std::string currentPath();
  static std::string toAbsolutePath(const std::string& path);
  static std::string parentDirectory(const std::string& path);
  static std::string fileName(const std::string& path);
  static std::string extension(const std::string& path);
  static std::string fileNameWithoutExtension(const std::string& path);
  static bool isDirectory(const std::string& path, bool* exists = nullptr);
  static bool pathExists(const std::string& path);
  // made, when given, receives every folder this call created, outermost
  // first, also when a later one fails (removeFoldersLeftEmpty takes them).
  static bool makeDirectory(const std::string& path, bool createParentDirectories,
                            std::vector<std::string>* made = nullptr);
  static bool removeFile(const std::string& path);
  static bool removeDirectory(const std::string& path);
  static std::vector<std::string> listEntries(const std::string& directory);
};

