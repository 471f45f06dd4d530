#pragma once

#include <QtCore/QDir>
#include <QtCore/QString>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/TestMrcFile.h"

// Sets the value range (amin, amax) in the header of an MRC file, which the
// viewer takes as its default grey window.
inline bool setHeaderRange(const QString& path, float amin, float amax) {
  std::FILE* f = std::fopen(QDir::toNativeSeparators(path).toStdString().c_str(), "r+b");
  if (f == nullptr) return false;
  const float range[2] = {amin, amax};
  const bool ok = std::fseek(f, 76, SEEK_SET) == 0 && std::fwrite(range, sizeof(float), 2, f) == 2;
  return std::fclose(f) == 0 && ok;
}

// Writes a small MRC file for the viewer tests with the header's value range
// (amin, amax) set.
template <typename T>
bool writeViewerMrc(const QString& path, int nx, int ny, int nz, int mode, const std::vector<T>& voxels, float amin,
                    float amax) {
  return writeTestMrc(QDir::toNativeSeparators(path).toStdString(), nx, ny, nz, mode, voxels) &&
         setHeaderRange(path, amin, amax);
}
