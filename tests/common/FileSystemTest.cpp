/*
 * Checks the path helpers reached through the TYQ_FILESYSTEM_BASE_CLASS alias: normalizing,
 * splitting names, absolute and parent paths, the current folder, and creating, testing, listing
 * and removing entries. Table tests stream each row's input with its check, so a changed rule
 * fails on a row named by its input; the folder tests build their entries under a TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/TyqFileSystem.h"
#include "support/TempDir.h"

namespace {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

// The rows fix that a backslash becomes a slash, doubled and trailing slashes go, and "/" alone
// normalizes to the empty string.
TEST(FileSystem, NormalizePathTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"/a/./b/../c/", "/a/c"},
      {"a\\b", "a/b"},
      {"a/b", "a/b"},
      {"/", ""},
      {"dir/sub/..", "dir/sub/.."},
      {"dir/sub/.", "dir/sub/."},
      {"//server/share/dir/", "/server/share/dir"},
      {"/a//b", "/a/b"},
      {"/../x", "/x"},
      // A relative path stays relative when ".." consumes its first name.
      {"a/b/../../c", "c"},
      {"a/../..", ".."},
      {"../x", "../x"},
      {"c:/data", "c:/data"},
  };
  for (const Case& c : cases) EXPECT_EQ(FS::normalizePath(c.in), c.out) << c.in;
}

// The extension is what follows the last dot of the final name and the stem what precedes it:
// "vol.tar.rec" gives "rec" and "vol.tar", while a dot only at the front (".bashrc") gives no
// extension and a trailing dot ("file.") is dropped from the name.
TEST(FileSystem, NamePartsTable) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
    const char* stem;
  } cases[] = {
      {"a.b.c", "a.b.c", "c", "a.b"},
      {".bashrc", ".bashrc", "", ".bashrc"},
      {"/dir.x/file", "file", "", "file"},
      {"file.", "file", "", "file"},
      {"/dir.x/file.rec", "file.rec", "rec", "file"},
      {"/dir/name.", "name", "", "name"},
      {"/dir/", "dir", "", "dir"},
      {"/out/vol.tar.rec", "vol.tar.rec", "rec", "vol.tar"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FS::fileName(c.path), c.name) << c.path;
    EXPECT_EQ(FS::extension(c.path), c.ext) << c.path;
    EXPECT_EQ(FS::fileNameWithoutExtension(c.path), c.stem) << c.path;
  }
}

TEST(FileSystem, AbsoluteAndParentPaths) {
  EXPECT_EQ(FS::toAbsolutePath("/x/../y"), "/x/../y");  // absolute: unchanged
  const std::string cwd = FS::currentPath();
  ASSERT_FALSE(cwd.empty());
  // A relative path is joined to currentPath and normalized, so "sub/./f.rec" becomes cwd +
  // "/sub/f.rec".
  EXPECT_EQ(FS::toAbsolutePath("sub/./f.rec"), cwd + "/sub/f.rec");
  EXPECT_EQ(FS::parentDirectory("/out/vol.rec"), "/out");
  EXPECT_EQ(FS::parentDirectory("/vol.rec"), "/");
  EXPECT_EQ(FS::parentDirectory("/a/bc/"), "/a");
  EXPECT_EQ(FS::parentDirectory("f.rec"), cwd);
  EXPECT_EQ(FS::nativeSeparator(), "/");
  EXPECT_EQ(FS::toForwardSlashes("a\\b/c"), "a/b/c");
}

TEST(FileSystem, CurrentPathHasNoLengthLimit) {
  TempDir tmp;
  std::string deep = tmp.path();
  // Ten levels of 60-character names push the path past 600 characters before currentPath is read.
  while (deep.size() < 600) {
    deep += "/" + std::string(60, 'd');
    ASSERT_TRUE(FS::makeDirectory(deep, false));
  }
  // getcwd with a null buffer allocates the string freed below; the old folder is restored before
  // the comparison so a failure leaves later tests in their own folder.
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  const std::string cwd = FS::currentPath();
  ASSERT_EQ(::chdir(old), 0);
  free(old);
  EXPECT_EQ(cwd, deep);
}

TEST(FileSystem, ExistsDirectoriesAndRemoval) {
  TempDir tmp;
  const std::string base = tmp.path();
  EXPECT_FALSE(FS::pathExists(""));
  EXPECT_TRUE(FS::pathExists("/"));
  EXPECT_TRUE(FS::pathExists(base + "/"));
  bool exists = false;
  EXPECT_TRUE(FS::isDirectory(base, &exists));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(FS::isDirectory(base + "/missing", &exists));
  EXPECT_FALSE(exists);

  EXPECT_TRUE(FS::makeDirectory(base + "/out/4x", true));
  EXPECT_TRUE(FS::isDirectory(base + "/out/4x"));
  // With the parents flag true an existing folder counts as success; with it false the same call
  // fails.
  EXPECT_TRUE(FS::makeDirectory(base + "/out/4x", true));  // all there already
  EXPECT_FALSE(FS::makeDirectory(base + "/out/4x", false));

  std::ofstream(base + "/file") << "x";
  EXPECT_FALSE(FS::makeDirectory(base + "/file/4x", true));
  // A file in the way fails isDirectory, yet its out-parameter still reports that something exists
  // there.
  EXPECT_FALSE(FS::isDirectory(base + "/file", &exists));
  EXPECT_TRUE(exists);

  EXPECT_FALSE(FS::removeDirectory(base + "/out"));  // not empty
  EXPECT_TRUE(FS::removeDirectory(base + "/out/4x"));
  EXPECT_TRUE(FS::removeFile(base + "/file"));
  EXPECT_FALSE(FS::removeFile(base + "/file"));
}

TEST(FileSystem, ListEntriesLeavesOutOnlyDotNames) {
  TempDir tmp;
  for (const char* n : {"a.txt", ".hidden", "b", "x.y.z"}) std::ofstream(tmp.path() + "/" + n);
  std::vector<std::string> names = FS::listEntries(tmp.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b", "x.y.z"}));
  EXPECT_TRUE(FS::listEntries(tmp.path() + "/none").empty());
}

}  // namespace
