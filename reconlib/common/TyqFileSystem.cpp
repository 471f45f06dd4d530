/*
 * Path texts are handled as plain strings that results give with the separator '/', and the disk
 * is reached through the POSIX calls stat, getcwd, mkdir, unlink, rmdir and opendir. normalizePath
 * is at the centre: currentPath, toAbsolutePath, parentDirectory and makeDirectory pass their
 * texts through it, so its handling of ".", ".." and trailing separators reaches all of them.
 * Failures come back as an empty string, false or an empty list; only currentPath also prints a
 * message.
 */
#include "common/TyqFileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/Observer.h"

namespace {
const char kSep = '/';

// stat follows symbolic links, so a link is judged by its target.
bool statOk(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }
}  // namespace

std::string TYQ_FILESYSTEM_BASE_CLASS::nativeSeparator() { return std::string(1, kSep); }

std::string TYQ_FILESYSTEM_BASE_CLASS::joinPath(const std::string& folder,
                                                const std::string& name) {
  return folder + nativeSeparator() + name;
}

std::string TYQ_FILESYSTEM_BASE_CLASS::toForwardSlashes(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string TYQ_FILESYSTEM_BASE_CLASS::toBackslashes(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = kSep;
  }
  return out;
}

// Cleans a path: backslashes become '/', one trailing separator goes, "." and
// empty segments are dropped and ".." removes the segment kept before it. The
// last segment is kept as it stands. A relative path stays relative: when ".."
// consumes the leading name, the next kept segment loses its leading '/'.
std::string TYQ_FILESYSTEM_BASE_CLASS::normalizePath(const std::string& path) {
  if (path.empty()) return std::string();
  std::string p = toForwardSlashes(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return std::string();

  // Cut into a head (relative paths only) and '/'-led segments.
  std::string head;
  std::vector<std::string> segments;
  size_t pos = 0;
  const bool absolute = p[0] == '/';
  if (!absolute) {
    size_t first = p.find('/');
    head = p.substr(0, first);
    pos = first;
  }
  // A relative path with no '/' leaves pos at npos, so the whole text is the head and there are no
  // segments.
  while (pos != std::string::npos && pos < p.size()) {
    size_t next = p.find('/', pos + 1);
    // Each segment keeps its leading '/': "a/b/../c" gives the head "a" and the segments "/b",
    // "/.." and "/c".
    segments.push_back(p.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }

  bool haveHead = !absolute;
  std::vector<std::string> kept;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& s = segments[i];
    const bool last = (i + 1 == segments.size());
    if (!last) {
      if (s == "/..") {
        if (!kept.empty()) {
          kept.pop_back();
        } else if (haveHead) {
          // A ".." with nothing kept consumes the head; in an absolute path it is dropped, so
          // "/../x" becomes "/x".
          haveHead = false;
        }
        continue;
      }
      if (s == "/." || s == "/") continue;
    }
    kept.push_back(s);
  }

  std::string out = haveHead ? head : std::string();
  for (const std::string& s : kept) out += s;
  // For "a/../b" the head is consumed and out is "/b"; this turns it into "b".
  if (!absolute && !haveHead && !out.empty() && out[0] == '/') out.erase(0, 1);
  return toBackslashes(out);
}

std::string TYQ_FILESYSTEM_BASE_CLASS::currentPath() {
  struct stat st;
  if (!statOk(".", &st)) {
    tyqPrintLine("Error: TYQ_FILESYSTEM_BASE_CLASS::currentPath stat function failed.");
    return std::string();
  }
  // With a null buffer and size 0 getcwd allocates the text itself, so it is copied and then
  // released with free.
  char* buffer = ::getcwd(nullptr, 0);
  if (buffer == nullptr) {
    tyqPrintLine("Error: TYQ_FILESYSTEM_BASE_CLASS::currentPath result was NULL.");
    return std::string();
  }
  std::string cwd(buffer);
  std::free(buffer);
  // The root "/" normalises to an empty string, the same result as a failure.
  return normalizePath(cwd);
}

std::string TYQ_FILESYSTEM_BASE_CLASS::toAbsolutePath(const std::string& path) {
  const std::string native = toBackslashes(path);
  // An absolute path is returned as given, not normalised.
  if (!native.empty() && native[0] == kSep) return path;
  std::string cwd = currentPath();
  if (cwd.empty()) {
    // The working directory cannot be read (the root normalises to an empty
    // text too): anchor the path at the root only when getcwd says so.
    char* buffer = ::getcwd(nullptr, 0);
    const bool atRoot = buffer != nullptr && std::string(buffer) == "/";
    std::free(buffer);
    if (!atRoot) return normalizePath(path);
  }
  if (cwd.empty() || cwd.back() != kSep) cwd += kSep;
  // From "/data/run", "../x" becomes "/data/run/../x" and normalises to "/data/x".
  return normalizePath(cwd + path);
}

std::string TYQ_FILESYSTEM_BASE_CLASS::parentDirectory(const std::string& path) {
  // Relative paths are first anchored at the working directory; "/a/b" gives "/a", and "/a" gives
  // "/" through the k == 0 case.
  std::string p = toForwardSlashes(toAbsolutePath(path));
  if (!p.empty() && p.back() == '/') p.pop_back();
  const size_t k = p.rfind('/');
  if (k == std::string::npos) return std::string();
  if (k == 0) return nativeSeparator();  // directly below the root
  return toBackslashes(p.substr(0, k));
}

std::string TYQ_FILESYSTEM_BASE_CLASS::fileName(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == kSep) p.pop_back();
  if (p.empty()) return std::string();
  const size_t k = p.rfind(kSep);
  std::string name = (k == std::string::npos) ? p : p.substr(k + 1);
  // One trailing dot is dropped, so "a/b." gives "b".
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string TYQ_FILESYSTEM_BASE_CLASS::extension(const std::string& path) {
  const size_t d = path.rfind('.');
  // A dot at the start or right after a separator begins a name such as ".cfg" or "a/.cfg", which
  // has no extension.
  if (d == std::string::npos || d == 0) return std::string();
  if (path[d - 1] == kSep) return std::string();
  // A separator after the dot puts the dot in a folder name: "a.d/file" has no extension, while
  // "a/b.tar.gz" gives "gz".
  if (path.find(kSep, d) != std::string::npos) return std::string();
  return path.substr(d + 1);
}

std::string TYQ_FILESYSTEM_BASE_CLASS::fileNameWithoutExtension(const std::string& path) {
  const std::string name = fileName(path);
  const std::string ext = extension(path);
  if (ext.empty()) return name;
  // The extension and its dot come off the name: "a/b.tar.gz" gives "b.tar".
  return name.substr(0, name.size() - ext.size() - 1);
}

bool TYQ_FILESYSTEM_BASE_CLASS::isDirectory(const std::string& path, bool* exists) {
  struct stat st;
  const bool ok = !path.empty() && statOk(toBackslashes(path), &st);
  // exists lets a caller tell a missing path from one that is not a folder.
  if (exists != nullptr) *exists = ok;
  return ok && S_ISDIR(st.st_mode);
}

bool TYQ_FILESYSTEM_BASE_CLASS::pathExists(const std::string& path) {
  if (path.empty()) return false;
  std::string p = toBackslashes(path);
  // A lone "/" keeps its separator so that the root is still tested.
  if (p.size() > 1 && p.back() == kSep) p.pop_back();
  struct stat st;
  return statOk(p, &st);
}

bool TYQ_FILESYSTEM_BASE_CLASS::makeDirectory(const std::string& path,
                                              bool createParentDirectories,
                                              std::vector<std::string>* made) {
  if (!createParentDirectories) {
    // Without parents the path goes to mkdir unnormalised; the mode 0777 is reduced by the process
    // umask.
    if (::mkdir(path.c_str(), 0777) != 0) return false;
    if (made != nullptr) made->push_back(path);
    return true;
  }
  const std::string p = normalizePath(path);
  // A path that normalises to nothing, such as "/", fails here.
  if (p.empty()) return false;
  // Every prefix ending before a separator, then the whole path; the empty
  // prefix in front of a leading '/' is skipped.
  for (size_t pos = p.find(kSep, 1);; pos = p.find(kSep, pos + 1)) {
    const std::string prefix = (pos == std::string::npos) ? p : p.substr(0, pos);
    if (!pathExists(prefix)) {
      // A failure stops at once; the folders made so far stay on disk and in made.
      if (::mkdir(prefix.c_str(), 0777) != 0) return false;
      if (made != nullptr) made->push_back(prefix);
    }
    if (pos == std::string::npos) break;
  }
  return true;
}

bool TYQ_FILESYSTEM_BASE_CLASS::removeFile(const std::string& path) {
  return ::unlink(toBackslashes(path).c_str()) == 0;
}

bool TYQ_FILESYSTEM_BASE_CLASS::removeDirectory(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}

std::vector<std::string> TYQ_FILESYSTEM_BASE_CLASS::listEntries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;  // ".", ".." and hidden names
    names.emplace_back(name);
  }
  ::closedir(dir);
  // Bare names in the order readdir returns them, unsorted.
  return names;
}
