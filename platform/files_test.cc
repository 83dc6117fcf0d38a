/*
 * Tests of the files layer against a temporary drive C: that the registry maps to a host folder,
 * with the trash home moved by XDG_DATA_HOME. Each test lays out host files through the fixture's
 * helpers, calls the Windows-path API (listing, attributes, times, atomic writes, copies, moves,
 * shell trees, trash, exclusive files) and checks the host side with std::filesystem and raw
 * system calls. Fault hooks fail chosen operations or swap a folder for a link at a set moment, so
 * failure and race paths run too. Tests that need a second user, a tmpfs mount or setfacl skip
 * themselves without one. A second fixture covers listing detail and appending writers.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/file_reader.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs_volume.h"

namespace vek::platform {
namespace {

using ::vek::testing::TempDir;
using ::vek::testing::TempSystemRoot;

// Drive C: is a temporary folder; a trash home below it.
class FilesTest : public ::testing::Test {
 protected:
  // The host folder is made before the mapping is written, and the old XDG_DATA_HOME is saved
  // first so that TearDown can put it back for later tests in the same process.
  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("c"));
    Map("C:", dir_.Sub("c"));
    // getenv gives null when the variable is unset; old_xdg_ then stays empty and TearDown unsets
    // the variable rather than restoring a value.
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old != nullptr) old_xdg_ = old;
    ::setenv("XDG_DATA_HOME", dir_.Sub("xdg").c_str(), 1);
  }
  // The hook is cleared here as well as by the scoped fault objects, so a hook that a failed test
  // left set does not reach the next test.
  void TearDown() override {
    SetFileFaultHook(nullptr);
    if (old_xdg_) {
      ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // A fatal assertion inside a void helper only returns from the helper, so a failed mapping ends
  // Map but lets the calling test run on.
  void Map(const char* drive, const std::string& folder) {
    ASSERT_TRUE(
        Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, drive, folder).ok());
  }
  // The host path below the drive folder; C("") is the drive folder itself, which Names uses to
  // list the top of the drive.
  std::string C(const std::string& rel) { return dir_.Sub("c/" + rel); }
  // Returns the host path it wrote, so callers can chmod or stat it.
  std::string Write(const std::string& rel, const std::string& data) {
    return dir_.Write("c/" + rel, data);
  }
  // Names in a host folder, sorted.
  static std::vector<std::string> Names(const std::string& folder) {
    // directory_iterator yields names in no set order; the sort makes the result comparable with a
    // literal vector.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Follows links, as stat does. Example: tv_sec 1'234'567'890 and tv_nsec 123'456'789 give
  // 1'234'567'890'123'456'789, the value the copy test sets.
  static std::int64_t MtimeNs(const std::string& host) {
    struct stat st;
    EXPECT_EQ(::stat(host.c_str(), &st), 0) << host;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }

  TempSystemRoot root_;
  TempDir dir_;
  // Empty when the variable was unset before the test.
  std::optional<std::string> old_xdg_;
};

// On a failed listing the EXPECT records the failure and an empty map comes back, so the caller's
// comparison fails as well instead of reading a bad result.
std::map<std::string, std::uint32_t> AttributesByName(std::string_view folder) {
  Result<std::vector<FileInfo>> list = ListFolder(folder);
  EXPECT_TRUE(list.ok()) << list.status().message();
  std::map<std::string, std::uint32_t> out;
  if (list.ok()) {
    for (const FileInfo& f : *list) out[f.name] = f.attributes;
  }
  return out;
}

// One file per case the listing must map: a plain file, a dot name, flags set through the layer, a
// write-protected mode, a name with a backslash, a folder and a link.
TEST_F(FilesTest, ListsAttributes) {
  Write("d/plain.txt", "p");
  Write("d/.dot", "d");
  Write("d/hid.txt", "h");
  Write("d/sys.txt", "s");
  std::string ro = Write("d/ro.txt", "r");
  Write("d/back\\slash", "b");
  std::filesystem::create_directories(C("d/Sub"));
  ::chmod(ro.c_str(), 0444);
  // A relative link, resolved inside d; the listing must report it without following it.
  ASSERT_EQ(::symlink("Sub", C("d/link").c_str()), 0);
  ASSERT_TRUE(SetAttributes("C:\\d\\hid.txt", kAttrHidden | kAttrArchive).ok());
  ASSERT_TRUE(SetAttributes("C:\\d\\sys.txt", kAttrSystem | kAttrHidden).ok());

  std::map<std::string, std::uint32_t> expected = {
      {"plain.txt", kAttrArchive},
      {".dot", kAttrHidden | kAttrArchive},
      {"hid.txt", kAttrHidden | kAttrArchive},
      {"sys.txt", kAttrSystem | kAttrHidden},  // archive cleared as asked
      {"ro.txt", kAttrReadOnly | kAttrArchive},
      {"back\xEF\x81\x9Cslash", kAttrArchive},
      {"Sub", kAttrDirectory},
      {"link", kAttrReparsePoint | kAttrArchive},  // not followed: no directory bit
  };
  // "C:\\D" reaches the host folder "d": letter case is not matched when a path is resolved.
  EXPECT_EQ(AttributesByName("C:\\D"), expected);

  // Looked up in another case; the returned name is the host's own spelling.
  Result<FileInfo> info = GetFileInfo("C:\\d\\RO.TXT");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->name, "ro.txt");
  EXPECT_EQ(info->size, 1u);
}

// Clearing the archive flag holds while only times change, and a data write sets it again.
TEST_F(FilesTest, ArchiveComesBackWithAWriteButNotWithTimes) {
  Write("a.txt", "one");
  ASSERT_TRUE(SetAttributes("C:\\a.txt", kAttrNormal).ok());
  EXPECT_EQ(GetFileInfo("C:\\a.txt")->attributes, kAttrNormal);

  // 10^18 ns is 10^9 seconds after 1970; the access time is left as it was.
  ASSERT_TRUE(SetFileTimes("C:\\a.txt", 1'000'000'000'000'000'000, kKeepTime).ok());
  EXPECT_EQ(GetFileInfo("C:\\a.txt")->attributes, kAttrNormal);

  ASSERT_TRUE(AppendToFile("C:\\a.txt", "two").ok());
  EXPECT_EQ(GetFileInfo("C:\\a.txt")->attributes, kAttrArchive);

  // Read-only cleared by "normal", as the backup step's archive removal needs.
  std::string ro = Write("ro.txt", "r");
  ::chmod(ro.c_str(), 0444);
  ASSERT_TRUE(SetAttributes("C:\\ro.txt", kAttrNormal).ok());
  EXPECT_EQ(GetFileInfo("C:\\ro.txt")->attributes, kAttrNormal);
}

// Write and access times are set and read back to the nanosecond, including odd nanosecond parts
// and a time before the epoch.
TEST_F(FilesTest, TimesRoundTripInNanoseconds) {
  Write("t.txt", "x");
  static const struct {
    std::int64_t write_ns;
    std::int64_t access_ns;
  } kCases[] = {
      {1'000'000'000'123'456'789, 1'100'000'000'000'000'001},
      {946'684'800'000'000'000, 946'684'800'999'999'999},
      {-86'400'000'000'001, 1},  // before 1970
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(SetFileTimes("C:\\t.txt", c.write_ns, c.access_ns).ok());
    Result<FileInfo> info = GetFileInfo("C:\\t.txt");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->last_write_ns, c.write_ns);
    EXPECT_EQ(info->last_access_ns, c.access_ns);
  }
  // kKeepTime for the write time: it stays the last one set, kCases[2].write_ns, while only the
  // access time changes.
  ASSERT_TRUE(SetFileTimes("C:\\t.txt", kKeepTime, 5'000'000'000).ok());
  EXPECT_EQ(GetFileInfo("C:\\t.txt")->last_write_ns, kCases[2].write_ns);
}

// Each case pairs a failing operation with the numeric code the layer must report; a missing file
// and a missing folder on the way give different codes.
TEST_F(FilesTest, ErrorCodes) {
  Write("file.txt", "x");
  Write("full/x", "x");
  const struct {
    const char* what;
    std::function<Status()> op;
    std::uint32_t code;
  } kCases[] = {
      {"read missing file", [] { return ReadWholeFile("C:\\missing.txt").status(); }, 2},
      {"read in missing folder", [] { return ReadWholeFile("C:\\nodir\\x.txt").status(); }, 3},
      {"read a folder", [] { return ReadWholeFile("C:\\full").status(); }, 5},
      {"list missing folder", [] { return ListFolder("C:\\nodir").status(); }, 3},
      {"info missing file", [] { return GetFileInfo("C:\\missing.txt").status(); }, 2},
      {"delete missing file", [] { return DeleteFile("C:\\missing.txt"); }, 2},
      {"delete in missing folder", [] { return DeleteFile("C:\\nodir\\x"); }, 3},
      {"delete a folder", [] { return DeleteFile("C:\\full"); }, 5},
      {"remove full folder", [] { return RemoveFolder("C:\\full"); }, 145},
      {"copy into missing folder",
       [] { return CopyFileEx("C:\\file.txt", "C:\\nodir\\x", Overwrite::kYes, nullptr, nullptr); },
       3},
      {"copy missing source",
       [] { return CopyFileEx("C:\\missing", "C:\\y", Overwrite::kYes, nullptr, nullptr); }, 2},
      {"copy onto existing",
       [] { return CopyFileEx("C:\\file.txt", "C:\\full\\x", Overwrite::kNo, nullptr, nullptr); },
       80},
      {"move onto existing", [] { return MoveFile("C:\\file.txt", "C:\\full\\x"); }, 183},
      {"folder over a file", [] { return CreateFolders("C:\\file.txt"); }, 183},
      {"unmapped drive", [] { return ReadWholeFile("Q:\\x").status(); }, 3},
      {"append in missing folder", [] { return AppendToFile("C:\\nodir\\log", "x"); }, 3},
      {"atomic write in missing folder", [] { return WriteFileAtomic("C:\\nodir\\a", "x"); }, 3},
  };
  // After all the failures the files that the cases aimed at still hold what was written above.
  for (const auto& c : kCases) EXPECT_EQ(c.op().code(), c.code) << c.what;
  EXPECT_EQ(dir_.Read("c/file.txt"), "x");
  EXPECT_EQ(dir_.Read("c/full/x"), "x");
}

// The atomic write keeps the mode of the file it replaces, leaves nothing behind when placing
// fails, and gives a new file the mode asked for.
TEST_F(FilesTest, AtomicWriteReplacesWholeOrNothing) {
  std::string secret = Write("s.vek", "old");
  ::chmod(secret.c_str(), 0600);
  // "S.VEK" resolves to the existing "s.vek", which is replaced; no second file in upper case is
  // made.
  ASSERT_TRUE(WriteFileAtomic("C:\\S.VEK", "new contents").ok());
  EXPECT_EQ(dir_.Read("c/s.vek"), "new contents");
  struct stat st;
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  {
    // Only the rename fails, so the temporary has already been written when the write gives up;
    // the check below shows it is removed.
    ScopedFileFault fault([](FileOp op, std::string_view) {
      return op == FileOp::kRename ? Status::Error(kErrorAccessDenied, "refused") : Status::Ok();
    });
    EXPECT_EQ(WriteFileAtomic("C:\\s.vek", "lost").code(), kErrorAccessDenied);
  }
  EXPECT_EQ(dir_.Read("c/s.vek"), "new contents");
  EXPECT_EQ(Names(C("")), std::vector<std::string>{"s.vek"});  // no temporary left

  // Zero bytes with mode 0600: a new, empty file still gets the requested mode.
  ASSERT_TRUE(WriteFileAtomic("C:\\fresh.vek", "", 0600).ok());
  ASSERT_EQ(::stat(C("fresh.vek").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

// Clears the deferred folder however a test ends.
struct DeferredFlushesCleared {
  // Runs on every way out of a test, a failed ASSERT included, so no deferred folder leaks into
  // the next test.
  ~DeferredFlushesCleared() { ClearDeferredFlushes(); }
};

// The folder is given in lower case while the host folder is "Backup"; the cases show that
// deferral covers entries below it in any letter case, and neither the folder itself nor a sibling
// whose name merely starts the same.
TEST_F(FilesTest, DeferredFlushesCoverOnlyTheFolderBelow) {
  DeferredFlushesCleared cleared;
  std::filesystem::create_directories(C("Backup/Database"));
  ASSERT_TRUE(DeferFlushesBelow("C:\\backup\\").ok());
  const struct {
    const char* path;
    bool deferred;
  } cases[] = {
      {"C:\\Backup\\Database\\files.vek", true},
      {"C:\\BACKUP\\x.txt", true},  // letter case as the layer resolves it
      {"C:\\Backup", false},        // the folder itself
      {"C:\\Backup2\\files.vek", false},
      {"C:\\settings.ini", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FlushDeferredFor(c.path), c.deferred) << c.path;

  ClearDeferredFlushes();
  EXPECT_FALSE(FlushDeferredFor("C:\\Backup\\Database\\files.vek"));
  // An unmapped drive fails, and the check after it shows the failed call deferred nothing.
  EXPECT_FALSE(DeferFlushesBelow("Q:\\Backup\\").ok());  // no such drive: nothing deferred
  EXPECT_FALSE(FlushDeferredFor("C:\\Backup\\Database\\files.vek"));
}

// Writes below a deferred folder keep the whole-or-nothing rule: a failed rename leaves the old
// file, and later writes replace it without leaving temporaries.
TEST_F(FilesTest, WritesBelowTheDeferredFolderStillReplaceWhole) {
  DeferredFlushesCleared cleared;
  Write("Backup/Database/files.vek", "old index");
  Write("settings.ini", "old settings");
  ASSERT_TRUE(DeferFlushesBelow("C:\\Backup\\").ok());
  // The fault lives in the loop body, so each path gets its own and the successful writes after
  // the loop run without it.
  for (const char* path : {"C:\\Backup\\Database\\files.vek", "C:\\settings.ini"}) {
    ScopedFileFault fault([](FileOp op, std::string_view) {
      return op == FileOp::kRename ? Status::Error(kErrorAccessDenied, "refused") : Status::Ok();
    });
    EXPECT_EQ(WriteFileAtomic(path, "lost").code(), kErrorAccessDenied) << path;
  }
  EXPECT_EQ(dir_.Read("c/Backup/Database/files.vek"), "old index");
  EXPECT_EQ(dir_.Read("c/settings.ini"), "old settings");

  ASSERT_TRUE(WriteFileAtomic("C:\\Backup\\Database\\files.vek", "new index").ok());
  ASSERT_TRUE(WriteFileAtomic("C:\\Backup\\Database\\new.vek", "fresh").ok());
  ASSERT_TRUE(WriteFileAtomic("C:\\settings.ini", "new settings").ok());
  EXPECT_EQ(dir_.Read("c/Backup/Database/files.vek"), "new index");
  EXPECT_EQ(dir_.Read("c/Backup/Database/new.vek"), "fresh");
  EXPECT_EQ(dir_.Read("c/settings.ini"), "new settings");
  // No temporary file left beside either.
  EXPECT_EQ(Names(C("Backup/Database")), (std::vector<std::string>{"files.vek", "new.vek"}));
  EXPECT_EQ(Names(C("")), (std::vector<std::string>{"Backup", "settings.ini"}));
}

TEST_F(FilesTest, CopyKeepsDataTimesAndAttributes) {
  // 9 MiB; the single 'y' at offset 12345 makes a copy that lost or shifted a block differ from
  // the source.
  std::string data(9 << 20, 'x');  // more than one chunk
  data[12345] = 'y';
  std::string src = Write("src/big.bin", data);
  ::chmod(src.c_str(), 0640);
  ASSERT_TRUE(SetAttributes("C:\\src\\big.bin", kAttrHidden | kAttrArchive).ok());
  ASSERT_TRUE(SetFileTimes("C:\\src\\big.bin", 1'234'567'890'123'456'789, kKeepTime).ok());
  std::filesystem::create_directories(C("dst"));

  std::vector<std::uint64_t> seen;
  // The callback checks that every report carries the full size and returns true to let the copy
  // go on.
  Status s = CopyFileEx("C:\\src\\big.bin", "C:\\dst\\big.bin", Overwrite::kNo,
                        [&](const CopyProgress& p) {
                          EXPECT_EQ(p.total_bytes, data.size());
                          seen.push_back(p.copied_bytes);
                          return true;
                        },
                        nullptr);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(dir_.Read("c/dst/big.bin"), data);
  EXPECT_EQ(MtimeNs(C("dst/big.bin")), 1'234'567'890'123'456'789);
  EXPECT_EQ(GetFileInfo("C:\\dst\\big.bin")->attributes, kAttrHidden | kAttrArchive);
  struct stat st;
  ASSERT_EQ(::stat(C("dst/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // At least three reports: the first at 0, the last at the full size, none going backwards.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0u);
  EXPECT_EQ(seen.back(), data.size());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Only the copy itself in dst: no temporary left beside it.
  EXPECT_EQ(Names(C("dst")), std::vector<std::string>{"big.bin"});
}

// Both ways to cancel a copy: the callback returning false, or the cancel flag set while the
// callback still returns true.
TEST_F(FilesTest, CancelledCopyLeavesNothing) {
  Write("src.bin", std::string(3 << 20, 'a'));
  std::filesystem::create_directories(C("dst"));
  struct Case {
    const char* what;
    bool by_flag;
  } kCases[] = {{"callback says stop", false}, {"cancel flag set", true}};
  for (const auto& c : kCases) {
    std::atomic<bool> cancel{false};
    int calls = 0;
    Status s = CopyFileEx("C:\\src.bin", "C:\\dst\\out.bin", Overwrite::kYes,
                          [&](const CopyProgress&) {
                            ++calls;
                            // In the flag case the callback returns true, so it is the flag, not
                            // the return value, that stops the copy.
                            if (c.by_flag) cancel = true;
                            return c.by_flag;
                          },
                          &cancel);
    EXPECT_EQ(s.code(), kErrorCancelled) << c.what;
    // One call: the first progress report already stops the copy.
    EXPECT_EQ(calls, 1) << c.what;
    EXPECT_TRUE(Names(C("dst")).empty()) << c.what;
  }
}

// A shell copy takes the extended copy's cancel: the file being copied
// leaves nothing and the old target stays; no further entry is copied.
TEST_F(FilesTest, CancelledShellCopyStopsWhereItIs) {
  // 20 MiB, several chunks, so the cancel lands with the copy of this file unfinished.
  Write("src/big.bin", std::string(20 << 20, 'n'));
  Write("dst/big.bin", "old copy");
  std::atomic<bool> cancel{false};
  // Sets the flag only once some bytes are copied, so the stop falls inside the file's copy, not
  // before it.
  auto after_first_chunk = [&](const CopyProgress& p) {
    if (p.copied_bytes > 0) cancel = true;
    return true;
  };
  // With kRename the copy would go to a free name such as "big (2).bin"; none may stay behind.
  for (ShellCollision collision : {ShellCollision::kOverwrite, ShellCollision::kRename}) {
    cancel = false;
    EXPECT_EQ(ShellCopy("C:\\src\\big.bin", "C:\\dst\\big.bin", collision, after_first_chunk, &cancel).code(),
              kErrorCancelled);
    EXPECT_EQ(dir_.Read("c/dst/big.bin"), "old copy");
    EXPECT_EQ(Names(C("dst")), std::vector<std::string>{"big.bin"});
  }

  Write("tree/a.txt", "A");
  Write("tree/b.txt", "B");
  Write("tree/sub/c.txt", "C");
  int files_started = 0;
  cancel = false;
  auto at_second_file = [&](const CopyProgress& p) {
    // Every file's copy first reports 0 bytes, so counting those reports counts files started; the
    // flag is set when the second starts.
    if (p.copied_bytes == 0 && ++files_started == 2) cancel = true;
    return true;
  };
  EXPECT_EQ(ShellCopy("C:\\tree", "C:\\copy", ShellCollision::kOverwrite, at_second_file, &cancel).code(),
            kErrorCancelled);
  int copied = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(C("copy"))) {
    if (e.is_regular_file()) ++copied;
  }
  // One file copied, whichever order the folder walk takes: the second file's copy is abandoned
  // and no further entry is started.
  EXPECT_EQ(copied, 1);
}

TEST_F(FilesTest, FailedCopyKeepsTheOldTarget) {
  Write("src.bin", std::string(1 << 20, 'n'));
  Write("dst/out.bin", "old copy");
  // Only writes aimed at this one target fail, so reading the source and other calls go on as
  // usual.
  ScopedFileFault fault([](FileOp op, std::string_view path) {
    return op == FileOp::kWrite && path == "C:\\dst\\out.bin"
               ? Status::Error(kErrorDiskFull, "disk full")
               : Status::Ok();
  });
  EXPECT_EQ(CopyFileEx("C:\\src.bin", "C:\\dst\\out.bin", Overwrite::kYes, nullptr, nullptr).code(),
            kErrorDiskFull);
  EXPECT_EQ(dir_.Read("c/dst/out.bin"), "old copy");
  EXPECT_EQ(Names(C("dst")), std::vector<std::string>{"out.bin"});
}

TEST_F(FilesTest, SparseFileStaysSparse) {
  // 5 GiB of apparent size with three small writes at 0, 2 GiB and the last four bytes; everything
  // else is a hole.
  constexpr std::uint64_t kSize = 5ull << 30;
  std::string src = C("sparse.img");
  {
    int fd = ::open(src.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "mid", 3, 2ull << 30), 3);
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
    ::close(fd);
  }
  ASSERT_TRUE(CopyFileEx("C:\\sparse.img", "C:\\copy.img", Overwrite::kNo, nullptr, nullptr).ok());
  struct stat st;
  ASSERT_EQ(::stat(C("copy.img").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
  // st_blocks counts 512-byte units; under 64 MiB allocated for a 5 GiB file shows the holes were
  // not filled in.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 64ull << 20);
  int fd = ::open(C("copy.img").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Zeroed so that the four bytes read form a terminated string.
  char buf[5] = {};
  ASSERT_EQ(::pread(fd, buf, 4, 0), 4);
  EXPECT_STREQ(buf, "head");
  ASSERT_EQ(::pread(fd, buf, 3, 2ull << 30), 3);
  // "mid" is shorter than the "head" still in the buffer, so the terminator is set by hand.
  buf[3] = 0;
  EXPECT_STREQ(buf, "mid");
  ASSERT_EQ(::pread(fd, buf, 4, kSize - 4), 4);
  EXPECT_STREQ(buf, "tail");
  ::close(fd);
}

// A copy between two open folders goes by the names given in each, keeps data, size, times and
// flags, and refuses or replaces a target as its arguments ask.
TEST_F(FilesTest, CopyBetweenOpenFoldersGoesByName) {
  Write("src/full.bin", std::string(3 << 20, 'f'));
  Write("src/empty.bin", "");
  {
    // Data, then a hole up to the end: the copy needs its size set.
    int fd = ::open(C("src/tail-hole.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "data", 4, 0), 4);
    // ftruncate extends the file to 4 MiB with a hole after the four data bytes.
    ASSERT_EQ(::ftruncate(fd, 4 << 20), 0);
    ::close(fd);
  }
  ASSERT_TRUE(SetFileTimes("C:\\src\\full.bin", 1'500'000'000'000'000'001, kKeepTime).ok());
  ASSERT_TRUE(SetAttributes("C:\\src\\full.bin", kAttrSystem | kAttrArchive).ok());
  Write("dst/Old.txt", "kept");

  Result<OpenFolder> from = OpenFolder::Open("C:\\Src");  // resolved to "src" once
  Result<OpenFolder> to = OpenFolder::Open("C:\\dst\\");
  ASSERT_TRUE(from.ok() && to.ok());
  // The folder keeps the caller's spelling, with a trailing backslash added.
  EXPECT_EQ(from->windows_path(), "C:\\Src\\");
  EXPECT_EQ(OpenFolder::Open("C:\\nowhere").status().code(), kErrorPathNotFound);

  std::vector<std::string> faults;
  // Records the Windows path of each rename event and lets every operation go on; it shows that
  // each copy is placed with one rename of its target.
  ScopedFileFault seen([&faults](FileOp op, std::string_view path) {
    if (op == FileOp::kRename) faults.emplace_back(path);
    return Status::Ok();
  });
  for (const char* name : {"full.bin", "empty.bin", "tail-hole.bin"}) {
    ASSERT_TRUE(CopyFileEx(*from, name, *to, name, Overwrite::kNo, nullptr, nullptr).ok()) << name;
    EXPECT_EQ(dir_.Read(std::string("c/dst/") + name), dir_.Read(std::string("c/src/") + name)) << name;
  }
  EXPECT_EQ(faults, (std::vector<std::string>{"C:\\dst\\full.bin", "C:\\dst\\empty.bin",
                                              "C:\\dst\\tail-hole.bin"}));
  EXPECT_EQ(MtimeNs(C("dst/full.bin")), 1'500'000'000'000'000'001);
  EXPECT_EQ(GetFileInfo("C:\\dst\\full.bin")->attributes, kAttrSystem | kAttrArchive);

  // Names are taken as given: no other letter case is looked for.
  ASSERT_TRUE(CopyFileEx(*from, "empty.bin", *to, "old.txt", Overwrite::kNo, nullptr, nullptr).ok());
  // "old.txt" was made beside "Old.txt", whose contents stay as they were.
  EXPECT_EQ(dir_.Read("c/dst/Old.txt"), "kept");
  // In the exact case the name exists, so a copy without overwrite is refused.
  EXPECT_EQ(CopyFileEx(*from, "empty.bin", *to, "Old.txt", Overwrite::kNo, nullptr, nullptr).code(),
            kErrorFileExists);
  EXPECT_EQ(CopyFileEx(*from, "missing.bin", *to, "x.bin", Overwrite::kYes, nullptr, nullptr).code(),
            kErrorFileNotFound);
  EXPECT_EQ(Names(C("dst")), (std::vector<std::string>{"Old.txt", "empty.bin", "full.bin", "old.txt",
                                                       "tail-hole.bin"}));

  // A name the caller's listing said was free but that is taken after all
  // (the listing went stale): the existing file is replaced whole, or kept
  // without overwrite, and a folder of that name is never replaced.
  Write("dst/sub/in.txt", "in");
  static const struct {
    const char* target;
    Overwrite overwrite;
    std::uint32_t code;
    // A code of 1 stands for "any failure": the folder case checks only that the copy failed and
    // the folder's contents stayed.
    const char* left;  // the target's contents afterwards; nullptr: a folder
  } kStale[] = {
      {"Old.txt", Overwrite::kYes, 0, ""},
      {"full.bin", Overwrite::kNo, kErrorFileExists, nullptr},
      {"sub", Overwrite::kYes, 1, nullptr},
  };
  // full.bin gets known contents before the loop, so the check after it shows the kNo case kept
  // the file.
  Write("dst/full.bin", "kept too");
  for (const auto& c : kStale) {
    const Status copied =
        CopyFileEx(*from, "empty.bin", *to, c.target, c.overwrite, nullptr, nullptr, TargetName::kFree);
    if (c.code == 1) {
      EXPECT_FALSE(copied.ok()) << c.target;
      EXPECT_EQ(dir_.Read("c/dst/sub/in.txt"), "in");
    } else {
      EXPECT_EQ(copied.code(), c.code) << c.target;
    }
    if (c.left != nullptr) {
      EXPECT_EQ(dir_.Read(std::string("c/dst/") + c.target), c.left) << c.target;
    }
  }
  EXPECT_EQ(dir_.Read("c/dst/full.bin"), "kept too");
  // The failed and replaced cases left no temporary names behind.
  for (const std::string& name : Names(C("dst"))) EXPECT_FALSE(IsTemporaryName(name)) << name;
}

// Another user's link on the way to a path is not followed by any
// operation; root's is.
TEST_F(FilesTest, LinksOfOtherUsersOnTheWayAreNotFollowed) {
  // A second user for owning a link; without one the test is skipped.
  vek::testing::TestUser eve;
  if (!eve.ok()) GTEST_SKIP() << vek::testing::TestUser::SkipMessage();
  Write("real/f.txt", "f");
  Write("real/sub/g.txt", "g");
  for (const char* name : {"byroot", "byeve"}) {
    ASSERT_EQ(::symlink(C("real").c_str(), C(name).c_str()), 0);
  }
  // lchown changes the owner of the link itself, not of the folder it leads to.
  ASSERT_EQ(::lchown(C("byeve").c_str(), eve.uid(), eve.gid()), 0);

  struct {
    const char* what;
    std::function<Status(const std::string& via)> op;
  } cases[] = {
      {"list the folder", [](const std::string& via) { return ListFolder(via).status(); }},
      {"list a subfolder", [](const std::string& via) { return ListFolder(via + "\\sub").status(); }},
      {"open the folder", [](const std::string& via) { return OpenFolder::Open(via).status(); }},
      {"open a subfolder", [](const std::string& via) { return OpenFolder::Open(via + "\\sub").status(); }},
      {"read a file", [](const std::string& via) { return ReadWholeFile(via + "\\f.txt").status(); }},
      {"make a folder", [](const std::string& via) { return CreateFolders(via + "\\sub\\new"); }},
      {"write a file", [](const std::string& via) { return WriteFileAtomic(via + "\\sub\\w.txt", "w"); }},
      {"copy into it", [](const std::string& via) {
         return CopyFileEx("C:\\real\\f.txt", via + "\\sub\\c.txt", Overwrite::kYes, nullptr, nullptr);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.op("C:\\byroot").ok()) << c.what;
    // The same operation through the other user's link is refused with access denied, while
    // through root's link it succeeds.
    EXPECT_EQ(c.op("C:\\byeve").code(), kErrorAccessDenied) << c.what;
  }
}

// A file swapped for a link between the listing and its copy is not read
// through the link.
TEST_F(FilesTest, ASourceSwappedForALinkIsNotCopied) {
  Write("src/a.txt", "a");
  Write("secret.txt", "secret");
  std::filesystem::create_directories(C("dst"));
  // Both folders are opened before the swap, so the copy works from a state taken while a.txt was
  // a plain file.
  Result<OpenFolder> from = OpenFolder::Open("C:\\src");
  Result<OpenFolder> to = OpenFolder::Open("C:\\dst");
  ASSERT_TRUE(from.ok() && to.ok());
  ASSERT_EQ(::unlink(C("src/a.txt").c_str()), 0);
  // a.txt is now a link to a file outside src; the copy must fail rather than read the file behind
  // it.
  ASSERT_EQ(::symlink(C("secret.txt").c_str(), C("src/a.txt").c_str()), 0);
  EXPECT_FALSE(CopyFileEx(*from, "a.txt", *to, "a.txt", Overwrite::kYes, nullptr, nullptr).ok());
  EXPECT_FALSE(std::filesystem::exists(C("dst/a.txt")));
}

// Copies, store folders and restored entries keep owner, group and mode.
TEST_F(FilesTest, OwnerGroupAndModeGoWithTheCopies) {
  vek::testing::TestUser ann;
  if (!ann.ok()) GTEST_SKIP() << vek::testing::TestUser::SkipMessage();
  // Gives a host entry to the test user with the given mode.
  auto give = [&](const std::string& host, mode_t mode) {
    ::chown(host.c_str(), ann.uid(), ann.gid());
    ::chmod(host.c_str(), mode);
  };
  auto access_of = [](const std::string& host) {
    // Zeroed, so an entry lstat cannot reach compares as owner 0, group 0 and mode 0; lstat judges
    // a link itself.
    struct stat st {};
    ::lstat(host.c_str(), &st);
    return std::make_tuple(st.st_uid, st.st_gid, st.st_mode & 07777);
  };
  Write("home/ann/docs/report.txt", "r");
  give(C("home/ann"), 0700);
  give(C("home/ann/docs"), 0750);
  give(C("home/ann/docs/report.txt"), 0640);
  std::filesystem::create_directories(C("st/Current/PC1/C/home/ann/docs"));
  // Taken before the copies, to show below that the store folder at drive level is left as it was.
  const auto store_top = access_of(C("st/Current/PC1/C"));

  // The file's copy.
  ASSERT_TRUE(CopyFileEx("C:\\home\\ann\\docs\\report.txt", "C:\\st\\Current\\PC1\\C\\home\\ann\\docs\\report.txt",
                         Overwrite::kNo, nullptr, nullptr)
                  .ok());
  // The folders along the path, down from below the drive root.
  ASSERT_TRUE(CopyFolderAccessAlong("C:\\home\\ann\\docs\\", "C:\\st\\Current\\PC1\\C\\home\\ann\\docs\\").ok());
  struct {
    const char* source;
    const char* store;
  } pairs[] = {
      {"home/ann/docs/report.txt", "st/Current/PC1/C/home/ann/docs/report.txt"},
      {"home/ann/docs", "st/Current/PC1/C/home/ann/docs"},
      {"home/ann", "st/Current/PC1/C/home/ann"},
      {"home", "st/Current/PC1/C/home"},
  };
  // Each store entry carries its source's owner, group and mode, from the file up to the first
  // folder below the drive root.
  for (const auto& p : pairs) EXPECT_EQ(access_of(C(p.store)), access_of(C(p.source))) << p.store;
  EXPECT_EQ(access_of(C("st/Current/PC1/C")), store_top);  // the pairing stops at the drive root

  // A restore puts them back on what it wrote; a link at the target is refused.
  Write("restored/report.txt", "r");
  ::chmod(C("restored/report.txt").c_str(), 0666);
  // Owner and mode come from the store's copy and are put on a file that was written with mode
  // 0666.
  ASSERT_TRUE(PutBackOwnerAndMode("C:\\st\\Current\\PC1\\C\\home\\ann\\docs\\report.txt",
                                  "C:\\restored\\report.txt")
                  .ok());
  EXPECT_EQ(access_of(C("restored/report.txt")), access_of(C("home/ann/docs/report.txt")));
  ASSERT_TRUE(PutBackOwnerAndMode("C:\\home\\ann\\docs", "C:\\restored").ok());
  EXPECT_EQ(access_of(C("restored")), access_of(C("home/ann/docs")));
  ASSERT_EQ(::symlink(C("home/ann/docs/report.txt").c_str(), C("link.txt").c_str()), 0);
  // A link as the target is refused rather than followed to the file it names.
  EXPECT_FALSE(PutBackOwnerAndMode("C:\\restored\\report.txt", "C:\\link.txt").ok());
}

// A move between open folders replaces a file of the same name but never a folder; a refused or
// missing source stays where it was.
TEST_F(FilesTest, MoveBetweenOpenFoldersReplacesFilesOnly) {
  Write("cur/a.txt", "new");
  Write("cur/b.txt", "bee");
  Write("hist/a.txt", "older");
  std::filesystem::create_directories(C("hist/b.txt"));
  Result<OpenFolder> from = OpenFolder::Open("C:\\cur");
  Result<OpenFolder> to = OpenFolder::Open("C:\\hist");
  ASSERT_TRUE(from.ok() && to.ok());

  EXPECT_TRUE(MoveFileBetween(*from, "a.txt", *to, "a.txt").ok());
  EXPECT_EQ(dir_.Read("c/hist/a.txt"), "new");
  // The target b.txt is a folder, so the move is refused and the source keeps its contents.
  EXPECT_EQ(MoveFileBetween(*from, "b.txt", *to, "b.txt").code(), kErrorAccessDenied);
  EXPECT_EQ(dir_.Read("c/cur/b.txt"), "bee");
  EXPECT_EQ(MoveFileBetween(*from, "gone.txt", *to, "gone.txt").code(), kErrorFileNotFound);
  // a.txt moved and gone.txt never existed, so only b.txt is left in cur.
  EXPECT_EQ(Names(C("cur")), std::vector<std::string>{"b.txt"});
}

// A name made by someone else while the copy ran: kept without overwrite,
// replaced whole with it; nothing else is left in the folder.
TEST_F(FilesTest, NameMadeWhileTheCopyRan) {
  Write("src.bin", std::string(1 << 20, 's'));
  for (Overwrite overwrite : {Overwrite::kNo, Overwrite::kYes}) {
    std::filesystem::remove_all(C("dst"));
    std::filesystem::create_directories(C("dst"));
    // When the target is about to be placed, after the data is written, another file appears under
    // its name.
    ScopedFileFault meanwhile([this](FileOp op, std::string_view path) {
      if (op == FileOp::kRename && path == "C:\\dst\\out.bin") Write("dst/out.bin", "theirs");
      return Status::Ok();
    });
    const Status s = CopyFileEx("C:\\src.bin", "C:\\dst\\out.bin", overwrite, nullptr, nullptr);
    // Without overwrite the newcomer is kept and the copy reports that the file exists; with it
    // the copy replaces the newcomer whole.
    if (overwrite == Overwrite::kNo) {
      EXPECT_EQ(s.code(), kErrorFileExists);
      EXPECT_EQ(dir_.Read("c/dst/out.bin"), "theirs");
    } else {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(dir_.Read("c/dst/out.bin"), std::string(1 << 20, 's'));
    }
    // In both cases one name only: the copy's temporary is removed either way.
    EXPECT_EQ(Names(C("dst")), std::vector<std::string>{"out.bin"});
  }
}

// A child process that holds a file exclusively until told to stop.
class Holder {
 public:
  // The parent waits on the ready pipe, so the lock is held before the constructor returns; '0'
  // there means the child could not open the file.
  explicit Holder(const std::string& windows_path) {
    int ready[2];
    int stop[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(stop), 0);
    pid_ = ::fork();
    // The forked child uses _exit, so the test framework's exit handlers and stdio buffers copied
    // from the parent do not run again in it.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      Result<ExclusiveFile> held = ExclusiveFile::Open(windows_path);
      char ok = held.ok() ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      // Blocks until every write end of the stop pipe is closed or the process is killed; Kill
      // does not wait for that and sends SIGKILL.
      while (::read(stop[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char ok = 0;
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    ::close(ready[0]);
  }
  ~Holder() { Kill(); }
  // A second call does nothing, since pid_ is reset to -1; the destructor relies on that after an
  // explicit Kill.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(stop_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
};

// While another process holds the flag file exclusively, deleting, opening, copying, moving or
// trashing it, and deleting its folder as a tree, are all refused with a sharing violation.
TEST_F(FilesTest, ExclusiveFileAcrossProcesses) {
  std::filesystem::create_directories(C("sessions/flags"));
  const char* flag = "C:\\sessions\\flags\\Daily.4242";
  Holder holder(flag);
  const struct {
    const char* what;
    std::function<Status()> op;
  } kRefused[] = {
      {"delete", [flag] { return DeleteFile(flag); }},
      {"exclusive open", [flag] { return ExclusiveFile::Open(flag).status(); }},
      {"copy", [flag] { return CopyFileEx(flag, "C:\\copy", Overwrite::kYes, nullptr, nullptr); }},
      {"move", [flag] { return MoveFile(flag, "C:\\moved"); }},
      {"shell delete", [] { return ShellDelete("C:\\sessions"); }},
      {"trash", [flag] { return MoveToTrash(flag); }},
  };
  for (const auto& c : kRefused) EXPECT_EQ(c.op().code(), kErrorSharingViolation) << c.what;
  EXPECT_TRUE(FileExists(flag));

  holder.Kill();  // the lock dies with the process
  EXPECT_TRUE(DeleteFile(flag).ok());
  EXPECT_FALSE(FileExists(flag));
}

// Within one process a second exclusive open, in another letter case, and a delete are refused;
// moving the object hands the lock on, and Close gives it up.
TEST_F(FilesTest, ExclusiveFileWithinOneProcess) {
  Result<ExclusiveFile> first = ExclusiveFile::Open("C:\\flag");
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_EQ(ExclusiveFile::Open("C:\\FLAG").status().code(), kErrorSharingViolation);
  EXPECT_EQ(DeleteFile("C:\\flag").code(), kErrorSharingViolation);
  ExclusiveFile moved = std::move(*first);
  EXPECT_FALSE(first->is_open());
  EXPECT_TRUE(moved.is_open());
  moved.Close();
  EXPECT_TRUE(ExclusiveFile::Open("C:\\flag").ok());
  EXPECT_TRUE(DeleteFile("C:\\flag").ok());
}

// Trashed entries keep their data and gain an info file; a second entry of the same name is kept
// beside the first under another name.
TEST_F(FilesTest, TrashKeepsFilesWithInfo) {
  Write("docs/a b%.txt", "first");
  Write("docs/sub/x", "x");
  ASSERT_TRUE(MoveToTrash("C:\\docs\\a b%.txt").ok());
  Write("docs/a b%.txt", "second");
  // The same file name looked up in upper case; it collides with the first trashed "a b%.txt".
  ASSERT_TRUE(MoveToTrash("C:\\DOCS\\A B%.TXT").ok());
  ASSERT_TRUE(MoveToTrash("C:\\docs\\sub").ok());
  EXPECT_FALSE(FolderExists("C:\\docs\\sub"));

  std::string trash = dir_.Sub("xdg/Trash");
  // The second "a b%.txt" gets ".2" before its extension.
  EXPECT_EQ(Names(trash + "/files"), (std::vector<std::string>{"a b%.2.txt", "a b%.txt", "sub"}));
  EXPECT_EQ(dir_.Read("xdg/Trash/files/a b%.txt"), "first");
  EXPECT_EQ(dir_.Read("xdg/Trash/files/a b%.2.txt"), "second");
  EXPECT_EQ(dir_.Read("xdg/Trash/files/sub/x"), "x");

  std::string info = dir_.Read("xdg/Trash/info/a b%.2.txt.trashinfo");
  // The Path line escapes the space as %20 and the percent sign as %25.
  std::string head = "[Trash Info]\nPath=" + C("docs") + "/a%20b%25.txt\nDeletionDate=";
  ASSERT_EQ(info.substr(0, head.size()), head) << info;
  // The deletion date must be a date and time in this form, with nothing after but the newline.
  EXPECT_TRUE(std::regex_match(info.substr(head.size()),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
}

TEST_F(FilesTest, TrashOnAnotherVolume) {
  // Without a mounted tmpfs there is no second volume, so the test is skipped.
  vek::testing::TmpfsVolume volume(dir_.Sub("vol"), "size=16m");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Map("V:", dir_.Sub("vol"));
  dir_.Write("vol/d/one.txt", "1");
  dir_.Write("vol/d/two.txt", "2");
  std::string uid = std::to_string(::getuid());

  // No shared .Trash: the volume's own .Trash-<uid>, paths relative to the top.
  ASSERT_TRUE(MoveToTrash("V:\\d\\one.txt").ok());
  EXPECT_EQ(dir_.Read("vol/.Trash-" + uid + "/files/one.txt"), "1");
  std::string info = dir_.Read("vol/.Trash-" + uid + "/info/one.txt.trashinfo");
  // On another volume the info file gives the path relative to the volume's top, not the whole
  // host path.
  EXPECT_NE(info.find("\nPath=d/one.txt\n"), std::string::npos) << info;

  // A sticky .Trash is shared: <uid> below it.
  std::filesystem::create_directories(dir_.Sub("vol/.Trash"));
  ::chmod(dir_.Sub("vol/.Trash").c_str(), 01777);
  ASSERT_TRUE(MoveToTrash("V:\\d\\two.txt").ok());
  EXPECT_EQ(dir_.Read("vol/.Trash/" + uid + "/files/two.txt"), "2");
}

TEST_F(FilesTest, MovesAcrossVolumesAndChangesCase) {
  vek::testing::TmpfsVolume volume(dir_.Sub("vol"), "size=16m");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Map("V:", dir_.Sub("vol"));
  Write("m/file.txt", "data");
  Write("m/tree/a/b.txt", "b");
  ASSERT_TRUE(SetFileTimes("C:\\m\\file.txt", 1'500'000'000'000'000'007, kKeepTime).ok());

  // A move to the same name in another letter case changes the case rather than doing nothing.
  ASSERT_TRUE(MoveFile("C:\\m\\file.txt", "C:\\m\\FILE.txt").ok());
  EXPECT_EQ(Names(C("m")), (std::vector<std::string>{"FILE.txt", "tree"}));

  ASSERT_TRUE(MoveFile("C:\\m\\FILE.txt", "V:\\file.txt").ok());
  EXPECT_EQ(dir_.Read("vol/file.txt"), "data");
  // The move across volumes keeps the write time.
  EXPECT_EQ(MtimeNs(dir_.Sub("vol/file.txt")), 1'500'000'000'000'000'007);
  EXPECT_FALSE(FileExists("C:\\m\\file.txt"));

  // The tree moves to a volume where its target folder "new" did not exist yet.
  ASSERT_TRUE(ShellMove("C:\\m\\tree", "V:\\new\\tree").ok());
  EXPECT_EQ(dir_.Read("vol/new/tree/a/b.txt"), "b");
  EXPECT_FALSE(FolderExists("C:\\m\\tree"));
}

TEST_F(FilesTest, ShellOperationsOnTrees) {
  Write("src/a.txt", "A");
  Write("src/sub/b.txt", "B");
  ASSERT_EQ(::symlink("a.txt", C("src/link").c_str()), 0);
  Write("dst/tree/old.txt", "old");
  Write("dst/tree/a.txt", "replaced");

  // Into missing folders; merged into an existing one; links stay links.
  ASSERT_TRUE(ShellCopy("C:\\src", "C:\\dst\\tree").ok());
  EXPECT_EQ(dir_.Read("c/dst/tree/a.txt"), "A");
  EXPECT_EQ(dir_.Read("c/dst/tree/old.txt"), "old");
  EXPECT_EQ(dir_.Read("c/dst/tree/sub/b.txt"), "B");
  EXPECT_TRUE(std::filesystem::is_symlink(C("dst/tree/link")));
  ASSERT_TRUE(ShellCopy("C:\\src\\a.txt", "C:\\deep\\er\\a.txt").ok());
  EXPECT_EQ(dir_.Read("c/deep/er/a.txt"), "A");

  // Rename on collision.
  ASSERT_TRUE(ShellCopy("C:\\src\\a.txt", "C:\\deep\\er\\a.txt", ShellCollision::kRename).ok());
  ASSERT_TRUE(ShellCopy("C:\\src\\a.txt", "C:\\deep\\er\\a.txt", ShellCollision::kRename).ok());
  EXPECT_EQ(Names(C("deep/er")), (std::vector<std::string>{"a (2).txt", "a (3).txt", "a.txt"}));

  // A folder copied into itself would never end.
  EXPECT_EQ(ShellCopy("C:\\src", "C:\\src\\sub\\again").code(), kErrorInvalidParameter);

  // Moved into an existing folder: the two are merged, the source folder is removed and the
  // target's own files stay.
  ASSERT_TRUE(ShellMove("C:\\src", "C:\\dst\\tree").ok());
  EXPECT_FALSE(FolderExists("C:\\src"));
  EXPECT_EQ(dir_.Read("c/dst/tree/old.txt"), "old");

  ASSERT_TRUE(ShellDelete("C:\\dst").ok());
  EXPECT_FALSE(FolderExists("C:\\dst"));
  // A second delete of the same tree finds nothing and reports it as not found.
  EXPECT_EQ(ShellDelete("C:\\dst").code(), kErrorFileNotFound);
}

// A drive mapped to a folder that does not exist is not brought into being by making folders below
// it.
TEST_F(FilesTest, CreateFoldersNeverCreatesAMissingDrive) {
  Map("M:", dir_.Sub("medium"));
  EXPECT_EQ(CreateFolders("M:\\Backup\\Current").code(), kErrorPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("medium")));
  ASSERT_TRUE(CreateFolders("C:\\Backup\\Current\\PC1").ok());
  // Another letter case reaches the folders already made, so no second "BACKUP" appears beside
  // "Backup".
  ASSERT_TRUE(CreateFolders("C:\\BACKUP\\current\\PC1\\C").ok());  // existing case kept
  EXPECT_TRUE(std::filesystem::is_directory(C("Backup/Current/PC1/C")));
}

// Resolving a name in another case follows the layer's own deletes, moves and writes at once.
TEST_F(FilesTest, CaseLookUpFollowsTheLayersOwnChanges) {
  Write("x/a.txt", "lower");
  Write("x/A.TXT", "upper");
  // Of two names that differ only in case, the first in byte order is taken: 'A' sorts before 'a',
  // so A.TXT wins.
  EXPECT_EQ(*ReadWholeFile("C:\\x\\A.txt"), "upper");  // first twin in byte order
  ASSERT_TRUE(DeleteFile("C:\\x\\A.TXT").ok());
  EXPECT_EQ(*ReadWholeFile("C:\\x\\A.txt"), "lower");
  ASSERT_TRUE(MoveFile("C:\\x\\a.txt", "C:\\x\\b.txt").ok());
  EXPECT_EQ(ReadWholeFile("C:\\x\\A.txt").status().code(), kErrorFileNotFound);
  ASSERT_TRUE(WriteFileAtomic("C:\\x\\New.txt", "new").ok());
  EXPECT_EQ(*ReadWholeFile("C:\\x\\NEW.TXT"), "new");
  EXPECT_EQ(*ReadWholeFile("C:\\x\\B.TXT"), "lower");
}

TEST_F(FilesTest, FaultHookSeesWindowsPaths) {
  Write("d/vanishing.txt", "x");
  std::vector<std::string> seen;
  // Records every path the hook sees and fails each read, so the copy fails at reading its source.
  ScopedFileFault fault([&](FileOp op, std::string_view path) {
    seen.emplace_back(path);
    return op == FileOp::kRead ? Status::Error(kErrorFileNotFound, "vanished") : Status::Ok();
  });
  EXPECT_EQ(CopyFileEx("C:\\d\\vanishing.txt", "C:\\d\\copy", Overwrite::kYes, nullptr, nullptr).code(),
            kErrorFileNotFound);
  // One path, and in Windows form: after the failing read no write or rename event for the target
  // is reported.
  EXPECT_EQ(seen, std::vector<std::string>{"C:\\d\\vanishing.txt"});
  EXPECT_FALSE(FileExists("C:\\d\\copy"));
}

// A user who can write a folder on the way keeps swapping it for a link to
// a folder they cannot touch, while the layer works on a file below it. The
// swap is made at the worst moment: after the layer has checked the path,
// right before it acts. Whatever each operation does must stay in the folder
// it checked; the file behind the link is neither changed, nor read, nor
// removed.
TEST_F(FilesTest, AFolderSwappedForALinkAfterTheCheckLeadsNowhere) {
  // The victim is a read-only file in a folder the test user is kept away from; each case must
  // leave its contents, mode, owner, time, attributes and folder untouched.
  const std::string victim = C("secret/victim.txt");
  std::string xattr_before;
  struct Case {
    const char* what;
    std::function<Status(const std::string& path)> op;
  } cases[] = {
      {"set attributes", [](const std::string& p) { return SetAttributes(p, kAttrHidden); }},
      {"set times", [](const std::string& p) { return SetFileTimes(p, 1000000000, 1000000000); }},
      {"copy over it", [](const std::string& p) {
         return ShellCopy("C:\\src\\victim.txt", p, ShellCollision::kOverwrite);
       }},
      {"copy beside it", [](const std::string& p) {
         return ShellCopy("C:\\src\\victim.txt", p, ShellCollision::kRename);
       }},
      {"copy a folder into it", [](const std::string& p) {
         // Up to the last backslash: the folder C:\home\ann\docs\sub that the link takes over.
         return ShellCopy("C:\\src", p.substr(0, p.rfind('\\')), ShellCollision::kOverwrite);
       }},
      {"extended copy", [](const std::string& p) {
         return CopyFileEx("C:\\src\\victim.txt", p, Overwrite::kYes, nullptr, nullptr);
       }},
      {"put back owner and mode", [](const std::string& p) {
         return PutBackOwnerAndMode("C:\\src\\victim.txt", p);
       }},
      {"move over it", [](const std::string& p) { return ShellMove("C:\\src\\victim.txt", p); }},
      {"rename over it", [](const std::string& p) { return MoveFile("C:\\src\\victim.txt", p, Overwrite::kYes); }},
      {"move it away", [](const std::string& p) { return ShellMove(p, "C:\\away\\victim.txt"); }},
      {"rename it away", [](const std::string& p) { return MoveFile(p, "C:\\victim.txt", Overwrite::kYes); }},
      {"delete", [](const std::string& p) { return DeleteFile(p); }},
      {"delete to the trash", [](const std::string& p) { return MoveToTrash(p); }},
      {"delete as a tree", [](const std::string& p) { return ShellDelete(p); }},
      {"read for mail or upload", [](const std::string& p) {
         Result<FileReader> reader = FileReader::Open(p);
         if (!reader.ok()) return reader.status();
         Result<std::string> data = reader->ReadAll(1 << 20);
         if (!data.ok()) return data.status();
         // Reads succeed here; only reading the secret's contents turns into an error, whose
         // message the loop looks for.
         return *data == "secret" ? Status::Error(kErrorAccessDenied, "read the file behind the link")
                                  : Status::Ok();
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(C("home"));
    std::filesystem::remove_all(C("secret"));
    std::filesystem::remove_all(C("away"));
    std::filesystem::remove(C("victim.txt"));
    Write("home/ann/docs/sub/victim.txt", "ann's");
    Write("src/victim.txt", "ann's new");
    ::chmod(C("src/victim.txt").c_str(), 0666);
    Write("secret/victim.txt", "secret");
    ::chmod(victim.c_str(), 0400);
    const std::int64_t mtime = MtimeNs(victim);
    bool swapped = false;
    // Runs when the layer reports a checked host path; the first one below sub triggers one swap:
    // the real folder is renamed aside and a link to secret takes its place.
    SetPathCheckedHook([&](const std::string& host) {
      if (swapped || host.find("/home/ann/docs/sub") == std::string::npos) return;
      swapped = true;
      std::filesystem::rename(C("home/ann/docs/sub"), C("home/ann/docs/sub.real"));
      ASSERT_EQ(::symlink(C("secret").c_str(), C("home/ann/docs/sub").c_str()), 0);
      // The link is the user's, not root's.
      if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(C("home/ann/docs/sub").c_str(), 65534, 65534), 0);
      }
    });
    const Status done = c.op("C:\\home\\ann\\docs\\sub\\victim.txt");
    EXPECT_EQ(done.message().find("behind the link"), std::string::npos) << c.what;
    SetPathCheckedHook(nullptr);
    // Without the swap the case would prove nothing, so the hook must have fired.
    EXPECT_TRUE(swapped) << c.what;
    ASSERT_TRUE(std::filesystem::exists(victim)) << c.what;
    EXPECT_EQ(*ReadWholeFile("C:\\secret\\victim.txt"), "secret") << c.what;
    struct stat st {};
    ::lstat(victim.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0400u) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(MtimeNs(victim), mtime) << c.what;
    char value[64];
    // A negative result: the victim got no attribute extended attribute from the operation.
    EXPECT_LT(::lgetxattr(victim.c_str(), kAttribXattr, value, sizeof value), 0) << c.what;
    EXPECT_EQ(Names(C("secret")), std::vector<std::string>{"victim.txt"}) << c.what;
  }
}

// Access lists go with the copy and come back with the restore: a user the
// source's list shuts out cannot read the store's copy either.
TEST_F(FilesTest, AccessListsGoWithTheCopies) {
  // Needs a second user to be shut out and the setfacl tool to write access lists.
  vek::testing::TestUser eve;
  if (!eve.ok()) GTEST_SKIP() << vek::testing::TestUser::SkipMessage();
  if (std::system("command -v setfacl >/dev/null") != 0) GTEST_SKIP() << "setfacl (package acl) is missing";
  Write("docs/plan.txt", "plan");
  Write("docs/sub/x.txt", "x");
  ::chmod(C("docs/plan.txt").c_str(), 0644);
  // An entry giving the test user no rights at all; the same kind of entry is also made the
  // folder's default below.
  const std::string deny = "setfacl -m u:" + eve.name() + ":--- ";
  ASSERT_EQ(std::system((deny + C("docs/plan.txt")).c_str()), 0);
  ASSERT_EQ(std::system((deny + C("docs/sub")).c_str()), 0);
  ASSERT_EQ(std::system(("setfacl -d -m u:" + eve.name() + ":--- " + C("docs/sub")).c_str()), 0);
  // Empty when the entry has no such extended attribute.
  auto acl = [](const std::string& host, const char* name) {
    char value[512];
    const ssize_t n = ::getxattr(host.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
  };
  auto eve_reads = [&](const std::string& host) {
    // Runs access as the test user; 0 from the run means she could read the file.
    return eve.Run([&] { return ::access(host.c_str(), R_OK) == 0 ? 0 : 1; }) == 0;
  };
  ASSERT_FALSE(acl(C("docs/plan.txt"), "system.posix_acl_access").empty());
  std::filesystem::create_directories(C("st/sub"));
  // Opens every folder on the way to all, so a failed read can only come from the access list.
  for (const std::string& folder : {dir_.path(), C(""), C("docs"), C("st")}) ::chmod(folder.c_str(), 0755);
  Write("st/open.txt", "open");
  ::chmod(C("st/open.txt").c_str(), 0644);
  ASSERT_TRUE(eve_reads(C("st/open.txt")));  // the way is open to her: only a list can stop her
  ASSERT_TRUE(CopyFileEx("C:\\docs\\plan.txt", "C:\\st\\plan.txt", Overwrite::kNo, nullptr, nullptr).ok());
  EXPECT_EQ(acl(C("st/plan.txt"), "system.posix_acl_access"), acl(C("docs/plan.txt"), "system.posix_acl_access"));
  EXPECT_FALSE(eve_reads(C("st/plan.txt")));
  // Folders of the store and restored folders carry their lists too.
  Result<OpenFolder> from = OpenFolder::Open("C:\\docs\\sub");
  Result<OpenFolder> to = OpenFolder::Open("C:\\st\\sub");
  ASSERT_TRUE(from.ok() && to.ok());
  // Copies both the folder's access list and its default list, as the two checks below show.
  ASSERT_TRUE(CopyFolderAccess(*from, *to).ok());
  EXPECT_EQ(acl(C("st/sub"), "system.posix_acl_access"), acl(C("docs/sub"), "system.posix_acl_access"));
  EXPECT_EQ(acl(C("st/sub"), "system.posix_acl_default"), acl(C("docs/sub"), "system.posix_acl_default"));
  // The restore: a copy back and the access put back on it.
  ASSERT_TRUE(ShellCopy("C:\\st\\plan.txt", "C:\\back\\plan.txt").ok());
  EXPECT_EQ(acl(C("back/plan.txt"), "system.posix_acl_access"), acl(C("docs/plan.txt"), "system.posix_acl_access"));
  Write("back2/plan.txt", "old");
  ::chmod(C("back2/plan.txt").c_str(), 0644);
  // Putting access back on an existing file brings the list along with owner and mode.
  ASSERT_TRUE(PutBackOwnerAndMode("C:\\st\\plan.txt", "C:\\back2\\plan.txt").ok());
  EXPECT_EQ(acl(C("back2/plan.txt"), "system.posix_acl_access"), acl(C("docs/plan.txt"), "system.posix_acl_access"));
  EXPECT_FALSE(eve_reads(C("back2/plan.txt")));
}

}  // namespace
}  // namespace vek::platform

namespace vek::platform {
namespace {

// Maps C: below the temporary system root's own folder; unlike FilesTest it leaves XDG_DATA_HOME
// alone.
class FilesShortFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.dir().Sub("c"));
    ASSERT_TRUE(Registry::Default()
                    .WriteString(Hive::kLocalMachine, kDosDevicesKey, "C:", root_.dir().Sub("c"))
                    .ok());
  }
  testing::TempSystemRoot root_;
};

// The three listing details agree on kind, size and write time; only the full one reads the flags
// kept in the extended attribute.
TEST_F(FilesShortFormsTest, ListingDetailsAgreeOnWhatEachOneGives) {
  root_.dir().Write("c/d/f.txt", "12345");
  std::filesystem::create_directories(root_.dir().Sub("c/d/sub"));
  std::filesystem::create_symlink("sub", root_.dir().Sub("c/d/link"));
  ASSERT_TRUE(SetAttributes("C:\\d\\f.txt", kAttrSystem | kAttrHidden).ok());

  std::map<ListDetail, std::map<std::string, FileInfo>> listed;
  for (ListDetail detail : {ListDetail::kFull, ListDetail::kBasic, ListDetail::kNames}) {
    Result<std::vector<FileInfo>> entries = ListFolder("C:\\d\\", detail);
    ASSERT_TRUE(entries.ok());
    for (const FileInfo& info : *entries) listed[detail][info.name] = info;
    // Three entries at each detail: f.txt, sub and the link.
    ASSERT_EQ(listed[detail].size(), 3u);
  }
  const auto& full = listed[ListDetail::kFull];
  const auto& basic = listed[ListDetail::kBasic];
  const auto& names = listed[ListDetail::kNames];
  constexpr std::uint32_t kKinds = kAttrDirectory | kAttrReparsePoint;
  for (const auto& [name, info] : full) {
    SCOPED_TRACE(name);
    EXPECT_EQ(basic.at(name).attributes & kKinds, info.attributes & kKinds);
    EXPECT_EQ(names.at(name).attributes & kKinds, info.attributes & kKinds);
    EXPECT_EQ(basic.at(name).size, info.size);
    EXPECT_EQ(basic.at(name).last_write_ns, info.last_write_ns);
  }
  // Only the full listing reads the flags kept in the extended attribute.
  EXPECT_EQ(full.at("f.txt").attributes & (kAttrSystem | kAttrHidden), kAttrSystem | kAttrHidden);
  EXPECT_EQ(basic.at("f.txt").attributes & (kAttrSystem | kAttrHidden), 0u);
}

TEST_F(FilesShortFormsTest, EmptyMarkersAndFilesHeldOpenForAppending) {
  // An empty marker replaces what was there and carries the time it was made.
  root_.dir().Write("c/m.txt", "old contents");
  // 10^18 ns is set as an old write time so the marker's new time can be told apart from it.
  ASSERT_TRUE(SetFileTimes("C:\\m.txt", 1'000'000'000'000'000'000, kKeepTime).ok());
  ASSERT_TRUE(CreateEmptyFile("C:\\m.txt").ok());
  Result<FileInfo> marker = GetFileInfo("C:\\m.txt");
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(marker->size, 0u);
  // The marker's write time is later than the one set, so making it sets a new time.
  EXPECT_GT(marker->last_write_ns, 1'000'000'000'000'000'000);
  EXPECT_EQ(CreateEmptyFile("C:\\missing\\m.txt").code(), kErrorPathNotFound);

  Result<AppendingFile> log = AppendingFile::Open("C:\\log.csv");
  ASSERT_TRUE(log.ok());
  ASSERT_TRUE(log->Append("one\r\n").ok());
  // A separate writer appends between two appends of the open file; each piece still lands at the
  // end.
  ASSERT_TRUE(AppendToFile("C:\\log.csv", "two\r\n").ok());  // another writer in between
  ASSERT_TRUE(log->Append("three\r\n").ok());
  EXPECT_EQ(root_.dir().Read("c/log.csv"), "one\r\ntwo\r\nthree\r\n");
  {
    ScopedFileFault fault([](FileOp op, std::string_view) {
      return op == FileOp::kWrite ? Status::Error(kErrorDiskFull, "injected") : Status::Ok();
    });
    // The injected failure leaves the log without "four", as the final contents show.
    EXPECT_EQ(log->Append("four\r\n").code(), kErrorDiskFull);
  }
  log->Close();
  // After Close the handle is gone, so appending fails and nothing more is written.
  EXPECT_EQ(log->Append("five\r\n").code(), kErrorInvalidHandle);
  EXPECT_EQ(root_.dir().Read("c/log.csv"), "one\r\ntwo\r\nthree\r\n");
}

}  // namespace
}  // namespace vek::platform
