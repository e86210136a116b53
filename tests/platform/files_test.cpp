// File handles: creation and opening rules, the read-ahead of read-only handles under the
// upload's read-and-step-back pattern, offsets past 4 GiB, and handles that are not ours.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/win.h"
#include "tests/tools/tempdir.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

TEST(Files, CreateOpenAndTheirFailures) {
  TempDir dir;
  mode_t mask = umask(022);
  umask(mask);
  dir.write("old.txt", "previous contents");
  HFILE h = _lcreat(dir.file("old.txt").c_str(), 0);
  ASSERT_NE(h, HFILE_ERROR);
  EXPECT_GT(h, 2);  // never a standard stream
  EXPECT_EQ(_lwrite(h, "new", 3), 3);
  EXPECT_EQ(_lclose(h), 0);
  EXPECT_EQ(dir.read("old.txt"), "new");

  h = _lcreat(dir.file("ro.txt").c_str(), 1);  // read-only attribute: still writable now
  ASSERT_NE(h, HFILE_ERROR);
  EXPECT_EQ(_lwrite(h, "x", 1), 1);
  _lclose(h);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u & ~mask);
  h = _lcreat(dir.file("rw.txt").c_str(), 0);
  _lclose(h);
  ASSERT_EQ(stat(dir.file("rw.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  // A read-only file is neither emptied nor opened for writing, whoever we are.
  EXPECT_EQ(_lcreat(dir.file("ro.txt").c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(_lopen(dir.file("ro.txt").c_str(), OF_WRITE), HFILE_ERROR);
  EXPECT_EQ(dir.read("ro.txt"), "x");
  EXPECT_EQ(_lcreat(dir.path().c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(_lopen(dir.path().c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(_lopen(dir.file("missing").c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(_lcreat(dir.file("no/dir.txt").c_str(), 0), HFILE_ERROR);
}

TEST(Files, ReadWriteHandle) {
  TempDir dir;
  dir.write("f", "0123456789");
  HFILE h = _lopen(dir.file("f").c_str(), OF_READWRITE);
  ASSERT_NE(h, HFILE_ERROR);
  EXPECT_EQ(_llseek(h, 4, 0), 4);
  EXPECT_EQ(_lwrite(h, "ab", 2), 2);
  EXPECT_EQ(_llseek(h, -3, 1), 3);
  char buf[8] = {};
  EXPECT_EQ(_lread(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3ab6");
  EXPECT_EQ(_llseek(h, 0, 2), 10);
  EXPECT_EQ(_lread(h, buf, 4), 0);
  _lclose(h);
  EXPECT_EQ(dir.read("f"), "0123ab6789");
}

// Reads 512-byte blocks and steps back over the part a short send did not take, as an upload
// does, across several read-ahead refills; every byte must come out where it belongs.
TEST(Files, ReadAheadFollowsReadsAndStepsBack) {
  TempDir dir;
  const std::string data = Pattern(300 * 1024 + 77);
  dir.write("up", data);
  HFILE h = _lopen(dir.file("up").c_str(), OF_READ);
  ASSERT_NE(h, HFILE_ERROR);
  EXPECT_EQ(_lwrite(h, "x", 1), -1);  // opened for reading only

  std::string sent;
  char block[512];
  int round = 0;
  for (;;) {
    int n = _lread(h, block, sizeof block);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    ASSERT_EQ(std::string(block, n), data.substr(sent.size(), n));
    int taken = (round++ % 3 == 0) ? n / 3 : n;  // every third send is short
    sent.append(block, taken);
    if (taken < n) {
      ASSERT_EQ(_llseek(h, taken - n, 1), static_cast<int64_t>(sent.size()));
    }
  }
  EXPECT_EQ(sent, data);

  // Seeks out of the buffer, from the end, and before the start (refused, position kept).
  EXPECT_EQ(_llseek(h, 100, 0), 100);
  ASSERT_EQ(_lread(h, block, 10), 10);
  EXPECT_EQ(std::string(block, 10), data.substr(100, 10));
  EXPECT_EQ(_llseek(h, -5, 2), static_cast<int64_t>(data.size() - 5));
  EXPECT_EQ(_lread(h, block, sizeof block), 5);
  EXPECT_EQ(_llseek(h, -1, 0), -1);
  EXPECT_EQ(_llseek(h, 0, 1), static_cast<int64_t>(data.size()));
  EXPECT_EQ(_llseek(h, 0, 7), -1);

  // One read larger than the buffer, starting inside it.
  EXPECT_EQ(_llseek(h, 10, 0), 10);
  ASSERT_EQ(_lread(h, block, 2), 2);
  std::string big(200 * 1024, '\0');
  ASSERT_EQ(_lread(h, big.data(), static_cast<UINT>(big.size())), static_cast<int>(big.size()));
  EXPECT_EQ(big, data.substr(12, big.size()));
  EXPECT_EQ(_llseek(h, 0, 1), static_cast<int64_t>(12 + big.size()));
  EXPECT_EQ(_lclose(h), 0);
}

TEST(Files, OffsetsPastFourGiB) {
  TempDir dir;
  const int64_t marker = (int64_t{4} << 30) + 1000;
  const int64_t size = (int64_t{5} << 30);
  {
    int fd = open(dir.file("big").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);  // sparse: no real disk space
    ASSERT_EQ(pwrite(fd, "MARKER", 6, marker), 6);
    close(fd);
  }
  for (int mode : {OF_READ, OF_READWRITE}) {
    SCOPED_TRACE(mode);
    HFILE h = _lopen(dir.file("big").c_str(), mode);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(_llseek(h, 0, 2), size);
    EXPECT_EQ(_llseek(h, marker, 0), marker);
    char buf[6];
    ASSERT_EQ(_lread(h, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "MARKER");
    EXPECT_EQ(_llseek(h, -3, 1), marker + 3);
    ASSERT_EQ(_lread(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "KER");
    _lclose(h);
  }
}

TEST(Files, HandlesThatAreNotOursAreRefused) {
  TempDir dir;
  char buf[4];
  EXPECT_EQ(_lwrite(1, "x", 1), -1);  // standard output is no file handle
  EXPECT_EQ(_lread(0, buf, 1), -1);
  EXPECT_EQ(_lclose(HFILE_ERROR), HFILE_ERROR);
  HFILE h = _lcreat(dir.file("f").c_str(), 0);
  ASSERT_NE(h, HFILE_ERROR);
  EXPECT_EQ(_lclose(h), 0);
  EXPECT_EQ(_lclose(h), HFILE_ERROR);  // a second close is harmless
  EXPECT_EQ(_lwrite(h, "x", 1), -1);
}

}  // namespace
