#pragma once

#include <QtCore/QDir>
#include <QtCore/QString>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/TestMrcFile.h"

// Writes a small MRC file for the viewer tests with the header's value range
// (amin, amax) set, which the viewer takes as its default grey window.
template <typename T>
bool writeViewerMrc(const QString& path, int nx, int ny, int nz, int mode, const std::vector<T>& voxels, float amin,
                    float amax) {
  const std::string file = QDir::toNativeSeparators(path).toStdString();
  if (!writeTestMrc(file, nx, ny, nz, mode, voxels)) return false;
  std::FILE* f = std::fopen(file.c_str(), "r+b");
  if (f == nullptr) return false;
  const float range[2] = {amin, amax};
  const bool ok = std::fseek(f, 76, SEEK_SET) == 0 && std::fwrite(range, sizeof(float), 2, f) == 2;
  return std::fclose(f) == 0 && ok;
}
