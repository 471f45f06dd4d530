/*
 * Checks TyqFileReader64 and TyqFileWriter64 on real files in a temporary folder: the message
 * printed to standard output when an open fails, truncation when a file is opened for writing,
 * reading back what was written, and seeking past offsets that do not fit in 32 bits.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/TyqFileIO64.h"
#include "support/TempDir.h"

namespace {

TEST(FileIO64, MissingFileReportsErrorNumber) {
  TempDir tmp;
  const std::string path = tmp.file("missing.mrc");
  testing::internal::CaptureStdout();
  {
    TyqFileReader64 reader(path);
    EXPECT_FALSE(reader.open());
  }
  // The message ends with the errno value, which is ENOENT here because the file does not exist.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Failed to open file: " + path + " Error code:(" + std::to_string(ENOENT) +
                ")\n");
}

TEST(FileIO64, WriterTruncatesAndReaderReadsBack) {
  TempDir tmp;
  const std::string path = tmp.file("f.bin");
  std::ofstream(path) << "old contents that are long";
  {
    TyqFileWriter64 w(path);
    ASSERT_TRUE(w.open());
    EXPECT_EQ(w.write("abc", 3), 3);
    EXPECT_TRUE(w.close());
  }
  TyqFileReader64 r(path);
  ASSERT_TRUE(r.open());
  char buf[16] = {};
  // Opening for writing truncated the longer old contents, so a 16-byte read returns only the 3
  // bytes written; buf was zeroed, so the string is terminated.
  EXPECT_EQ(r.read(buf, 16), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(r.seek(0, SEEK_CUR), 3);
}

TEST(FileIO64, WriterToMissingFolderFails) {
  TempDir tmp;
  testing::internal::CaptureStdout();
  TyqFileWriter64 w(tmp.file("no/such/file"));
  EXPECT_FALSE(w.open());
  // Writing through a writer that failed to open returns 0 bytes.
  EXPECT_EQ(w.write("x", 1), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("could not be opened for writing"),
            std::string::npos);
}

TEST(FileIO64, SeekPastFourGigabytesOnSparseFile) {
  TempDir tmp;
  const std::string path = tmp.file("sparse.bin");
  // 5 GiB + 7 is above 2^32, so the offset survives only if seeks carry 64 bits; the file stays
  // sparse up to the single byte.
  const int64_t far = (int64_t(5) << 30) + 7;  // 5 GiB + 7
  {
    TyqFileWriter64 w(path);
    ASSERT_TRUE(w.open());
    ASSERT_EQ(w.seek(far, SEEK_SET), far);
    ASSERT_EQ(w.write("Z", 1), 1);
    ASSERT_TRUE(w.close());
  }
  TyqFileReader64 r(path);
  ASSERT_TRUE(r.open());
  EXPECT_EQ(r.seek(far, SEEK_SET), far);
  char c = 0;
  EXPECT_EQ(r.read(&c, 1), 1);
  EXPECT_EQ(c, 'Z');
  // Reading one byte at far moves the position to far + 1, so stepping back by one returns far.
  EXPECT_EQ(r.seek(-1, SEEK_CUR), far);
}

}  // namespace
