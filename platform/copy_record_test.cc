#include "platform/copy_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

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

}  // namespace
}  // namespace vek::platform
