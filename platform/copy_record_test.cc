#include "platform/copy_record.h"

#include <gtest/gtest.h>
#include <nettle/sha1.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs_volume.h"

namespace vek::platform {
namespace {

using ::vek::testing::TempDir;
using ::vek::testing::TempSystemRoot;

struct DeferredFlushesCleared {
  ~DeferredFlushesCleared() { ClearDeferredFlushes(); }
};

// Overwrites bytes in place, as a crash that lost some of them leaves the
// file: same name, same size.
void Scribble(const std::string& host, std::size_t offset, const std::string& bytes) {
  std::fstream file(host, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(CopyRecordTest, CopiesBelowTheDeferredFolderTellWhetherTheirBytesAreWhole) {
  TempSystemRoot root;
  TempDir dir;
  std::filesystem::create_directories(dir.Sub("c/Backup/Current"));
  ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "C:", dir.Sub("c")).ok());
  const std::string contents = std::string(3 << 20, 'v') + "end";  // more than one read
  dir.Write("c/src/a.txt", contents);
  dir.Write("c/Backup/Current/old.txt", "replaced");

  DeferredFlushesCleared cleared;
  ASSERT_TRUE(DeferFlushesBelow("C:\\Backup\\").ok());
  // A new copy (an unnamed file linked at the end) and one that replaces a
  // file (a temporary name renamed at the end).
  for (const char* target : {"C:\\Backup\\Current\\new.txt", "C:\\Backup\\Current\\old.txt"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(CopyFileEx("C:\\src\\a.txt", target, Overwrite::kYes, nullptr, nullptr).ok());
    EXPECT_EQ(CheckCopyRecord(target).value(), CopyCheck::kWhole);
  }
  // A copy elsewhere is flushed by its caller as it needs: no record.
  ASSERT_TRUE(CopyFileEx("C:\\src\\a.txt", "C:\\src\\b.txt", Overwrite::kYes, nullptr, nullptr).ok());
  EXPECT_EQ(CheckCopyRecord("C:\\src\\b.txt").value(), CopyCheck::kNoRecord);

  // What a power failure may leave of a copy: its name and record, with
  // its bytes empty, cut short or partly zero.
  struct Case {
    const char* name;
    void (*damage)(const std::string& host);
  } cases[] = {
      {"emptied", [](const std::string& host) { std::filesystem::resize_file(host, 0); }},
      {"cut short", [](const std::string& host) { std::filesystem::resize_file(host, 4096); }},
      {"zeros, same size", [](const std::string& host) { Scribble(host, 1 << 20, std::string(4096, '\0')); }},
      {"last byte", [](const std::string& host) { Scribble(host, (3 << 20) + 2, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "C:\\Backup\\Current\\" + std::string(c.name) + ".txt";
    ASSERT_TRUE(CopyFileEx("C:\\src\\a.txt", target, Overwrite::kYes, nullptr, nullptr).ok());
    c.damage(*ToHostPath(target));
    EXPECT_EQ(CheckCopyRecord(target).value(), CopyCheck::kDamaged);
  }
  EXPECT_FALSE(CheckCopyRecord("C:\\Backup\\Current\\missing.txt").ok());
}

// A read-only file copied below the deferred folder by a run that is not
// root's: the copy keeps its record as well as the source's mode. Run as
// root, the copy is made by "nobody", for whom the mode is binding.
TEST(CopyRecordTest, AReadOnlyFileIsCopiedWithItsRecordByAPlainUser) {
  TempSystemRoot root;
  TempDir dir;
  std::filesystem::create_directories(dir.Sub("c/Backup/Current"));
  ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "C:", dir.Sub("c")).ok());
  const std::string source = dir.Write("c/src/read-only.txt", "kept whole");
  ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
  const bool root_run = ::geteuid() == 0;
  if (root_run) {
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }

  DeferredFlushesCleared cleared;
  const std::string target = "C:\\Backup\\Current\\read-only.txt";
  auto copy = [&] {
    if (!DeferFlushesBelow("C:\\Backup\\").ok()) return 2;
    const Status copied = CopyFileEx("C:\\src\\read-only.txt", target, Overwrite::kNo, nullptr, nullptr);
    if (!copied.ok()) {
      std::fprintf(stderr, "%s\n", copied.message().c_str());
      return 3;
    }
    return 0;
  };
  ASSERT_EQ(root_run ? vek::testing::RunAs(65534, 65534, copy) : copy(), 0);
  EXPECT_EQ(dir.Read("c/Backup/Current/read-only.txt"), "kept whole");
  EXPECT_EQ(std::filesystem::status(dir.Sub("c/Backup/Current/read-only.txt")).permissions(),
            std::filesystem::perms(0444));
  EXPECT_EQ(CheckCopyRecord(target).value(), CopyCheck::kWhole);
}

// Copies into "C:\Backup\Current\", below the deferred folder "C:\Backup\".
class DeferredCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("c/Backup/Current"));
    std::filesystem::create_directories(dir_.Sub("c/src"));
    ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "C:", dir_.Sub("c")).ok());
    ASSERT_TRUE(DeferFlushesBelow("C:\\Backup\\").ok());
  }
  void TearDown() override { ClearDeferredFlushes(); }

  TempSystemRoot root_;
  TempDir dir_;
};

std::string RecordText(const std::string& host) {
  char text[128];
  const ssize_t n = ::getxattr(host.c_str(), kCopyRecordXattr, text, sizeof text);
  return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

// Every size a copy may take its way by: empty, one read, exactly the
// buffer, one byte more, several reads; with holes; from the same volume
// (the kernel's copy for large files) and from another one (the read/write
// loop throughout). Each copy keeps its source's bytes, mode, time and
// attribute bits, and carries the record of exactly those bytes.
TEST_F(DeferredCopyTest, CopiesOfEverySizeCarryTheRecordOfTheirBytes) {
  // Another volume, between which and this one the kernel refuses to copy.
  vek::testing::TmpfsVolume other(dir_.Sub("c/other"), "size=32m");

  struct Case {
    const char* name;
    std::size_t size;
    bool sparse;
  } cases[] = {
      {"empty", 0, false},          {"one byte", 1, false},        {"small", 4097, false},
      {"buffer", 1 << 20, false},   {"buffer+1", (1 << 20) + 1, false}, {"several reads", (3 << 20) + 3, false},
      {"holes", 3 << 20, true},
  };
  for (const char* folder : {"src", "other"}) {
    if (std::string(folder) == "other" && !other.mounted()) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(folder) + ": " + c.name);
      const std::string file = std::string(folder) + "-" + c.name;
      std::string bytes(c.size, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
      if (c.sparse) std::fill(bytes.begin() + (1 << 20), bytes.begin() + (2 << 20), '\0');
      const std::string host = dir_.Sub("c/" + std::string(folder) + "/" + file);
      if (c.sparse) {
        std::ofstream(host, std::ios::binary).write(bytes.data(), 1 << 20);
        Scribble(host, 2 << 20, bytes.substr(2 << 20));
      } else {
        dir_.Write("c/" + std::string(folder) + "/" + file, bytes);
      }
      ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
      const std::string source = "C:\\" + std::string(folder) + "\\" + file;
      ASSERT_TRUE(SetAttributes(source, kAttrHidden | kAttrArchive).ok());
      ASSERT_TRUE(SetFileTimes(source, 1'234'567'890'123'456'789, kKeepTime).ok());

      const std::string target = "C:\\Backup\\Current\\" + file;
      ASSERT_TRUE(CopyFileEx(source, target, Overwrite::kNo, nullptr, nullptr).ok());
      const std::string copy = dir_.Sub("c/Backup/Current/" + file);
      EXPECT_EQ(dir_.Read("c/Backup/Current/" + file), bytes);
      EXPECT_EQ(RecordText(copy).substr(0, std::to_string(c.size).size() + 6), std::to_string(c.size) + " xxh3:");
      EXPECT_EQ(CheckCopyRecord(target).value(), CopyCheck::kWhole);
      struct stat st;
      ASSERT_EQ(::stat(copy.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                1'234'567'890'123'456'789);
      EXPECT_EQ(GetFileInfo(target)->attributes, kAttrHidden | kAttrArchive);
      // A byte changed is told from the record.
      if (c.size > 0) {
        Scribble(copy, c.size - 1, "#");
        EXPECT_EQ(CheckCopyRecord(target).value(), CopyCheck::kDamaged);
      }
    }
  }
}

// A source written to while it is copied: the copy has the size the
// source had when the copy began, and its record is that of what the copy
// holds, so the repair of a killed run takes it for whole.
TEST_F(DeferredCopyTest, ASourceThatChangesSizeDuringTheCopyGetsARecordOfTheCopy) {

  struct Case {
    const char* name;
    std::size_t size;
    std::size_t size_during;
  } cases[] = {
      {"small, shrinks", 5000, 100},
      {"small, grows", 5000, 9000},
      {"large, shrinks", 3 << 20, 1 << 20},
      {"large, grows", 3 << 20, 4 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes(c.size, 'o');
    const std::string source_host = dir_.Write("c/src/" + std::string(c.name), bytes);
    const std::string target = "C:\\Backup\\Current\\" + std::string(c.name);
    bool changed = false;
    const Status copied = CopyFileEx("C:\\src\\" + std::string(c.name), target, Overwrite::kNo,
                                     [&](const CopyProgress& progress) {
                                       if (!changed) {
                                         EXPECT_EQ(progress.copied_bytes, 0u);
                                         std::filesystem::resize_file(source_host, c.size_during);
                                         changed = true;
                                       }
                                       return true;
                                     },
                                     nullptr);
    ASSERT_TRUE(copied.ok()) << copied.message();
    ASSERT_TRUE(changed);
    const std::string copy = dir_.Read("c/Backup/Current/" + std::string(c.name));
    ASSERT_EQ(copy.size(), c.size);
    const std::size_t kept = std::min(c.size, c.size_during);
    EXPECT_EQ(copy.substr(0, kept), bytes.substr(0, kept));
    EXPECT_EQ(copy.substr(kept), std::string(c.size - kept, '\0'));
    EXPECT_EQ(CheckCopyRecord(target).value(), CopyCheck::kWhole);
  }
}

// Copies made by earlier versions carry the SHA-1 of their bytes: they are
// still checked by it.
TEST(CopyRecordTest, RecordsOfEarlierCopiesAreCheckedByTheirSha1) {
  TempSystemRoot root;
  TempDir dir;
  ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "C:", dir.Sub("c")).ok());
  const std::string bytes = "an earlier copy";
  const std::string host = dir.Write("c/Backup/Current/old.txt", bytes);
  struct sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  std::string record = std::to_string(bytes.size()) + " ";
  char hex[3];
  for (std::uint8_t byte : digest) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    record += hex;
  }
  ASSERT_EQ(::setxattr(host.c_str(), kCopyRecordXattr, record.data(), record.size(), 0), 0);
  EXPECT_EQ(CheckCopyRecord("C:\\Backup\\Current\\old.txt").value(), CopyCheck::kWhole);
  Scribble(host, 3, "X");
  EXPECT_EQ(CheckCopyRecord("C:\\Backup\\Current\\old.txt").value(), CopyCheck::kDamaged);
}

}  // namespace
}  // namespace vek::platform
