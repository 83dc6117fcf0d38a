/*
 * Tests the mail archive in a temporary folder, reached through the Windows-style paths that
 * ToWindowsPath gives. The tests check the layout on disk after a folder walk, and that failed
 * appends leave nothing behind, both with injected write faults and with a really full file
 * system. They also check that a leftover journal is replayed on open and how DiskName rewrites
 * names from items. The fixture's TreeBytes recounts the archive's regular files, skipping dot
 * files, so size() can be compared with the disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/ini.h"
#include "mailbox/mail_archive.h"
#include "mailbox/mime.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::mailbox {
namespace {

namespace fs = std::filesystem;

class MailArchiveTest : public ::testing::Test {
 protected:
  std::string Win(std::string_view rel) { return platform::ToWindowsPath(dir_.Sub(rel)); }
  std::uintmax_t TreeBytes() {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_.Sub("arch"))) {
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') total += e.file_size();
    }
    return total;
  }
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
};

TEST_F(MailArchiveTest, FoldersAreMboxFilesInTheLocalFoldersLayout) {
  Result<std::unique_ptr<MailArchive>> archive = MailArchive::Open(MailArchive::FolderOfLocation(Win("arch.PST")));
  ASSERT_TRUE(archive.ok()) << archive.status().message();
  EXPECT_TRUE(fs::is_regular_file(dir_.Sub("arch/Personal Folders")));
  // Code 2 means contacts, so each folder created gets kContacts. The first component renames the
  // root from "Personal Folders" to "Mailbox".
  Result<MailFolder*> sub = FindOrCreateFolder((*archive)->root(), "Mailbox\\Inbox\\Sub", "Mailbox\\Inbox\\Sub", 2);
  ASSERT_TRUE(sub.ok());
  // The rename moved the root mbox, so no file keeps the old name.
  EXPECT_FALSE(fs::exists(dir_.Sub("arch/Personal Folders")));
  EXPECT_TRUE(fs::is_regular_file(dir_.Sub("arch/Mailbox")));
  EXPECT_TRUE(fs::is_regular_file(dir_.Sub("arch/Mailbox.sbd/Inbox")));
  EXPECT_TRUE(fs::is_regular_file(dir_.Sub("arch/Mailbox.sbd/Inbox.sbd/Sub")));
  Result<std::uint64_t> appended = (*archive)->Append(*sub, "Subject: a\n\nFrom me\n");
  ASSERT_TRUE(appended.ok());
  // The body line "From me" appears in the file as ">From me".
  EXPECT_EQ(dir_.Read("arch/Mailbox.sbd/Inbox.sbd/Sub"), MboxEntry("Subject: a\n\nFrom me\n"));
  EXPECT_EQ((*archive)->size(), TreeBytes());
  ASSERT_TRUE((*archive)->Finish().ok());
  EXPECT_FALSE(fs::exists(dir_.Sub("arch/.vekappend.vek")));
  IniFile types(Win("arch/.folders.vek"));
  EXPECT_EQ(types.ReadString("Archive", "Root", ""), "Mailbox");
  // Only folders below the root have keys; Inbox/Sub was created with code 2, so its stored value
  // is kContacts, 10.
  EXPECT_EQ(types.ReadInteger("Folders", "Inbox/Sub", 0), 10);

  // Opened again, the archive finds its folders.
  archive->reset();
  // Opened this time without the ".PST" ending. The root's name comes from the types file, and the
  // children are found by listing, with letter case ignored.
  archive = MailArchive::Open(Win("arch"));
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ((*archive)->root().Name(), "Mailbox");
  MailFolder* inbox = (*archive)->root().FindChild("INBOX");
  ASSERT_NE(inbox, nullptr);
  EXPECT_NE(inbox->FindChild("sub"), nullptr);
  EXPECT_EQ((*archive)->size(), TreeBytes());
}

TEST_F(MailArchiveTest, AFailedAppendLeavesNothingOfTheMessage) {
  Result<std::unique_ptr<MailArchive>> archive = MailArchive::Open(Win("arch"));
  ASSERT_TRUE(archive.ok());
  MailFolder& root = (*archive)->root();
  ASSERT_TRUE((*archive)->Append(&root, "Subject: one\n\nbody\n").ok());
  const std::string before = dir_.Read("arch/Personal Folders");
  {
    // While in scope, every write to the root mbox fails, so any part of the second message that
    // was written must be truncated again.
    platform::ScopedFileFault full([](platform::FileOp op, std::string_view path) {
      return op == platform::FileOp::kWrite && path.ends_with("Personal Folders") ? Status::Error(kErrorDiskFull, "full")
                                                                                  : Status::Ok();
    });
    EXPECT_FALSE((*archive)->Append(&root, "Subject: two\n\nbody\n").ok());
  }
  EXPECT_EQ(dir_.Read("arch/Personal Folders"), before);
  // The folder still works after the failure: the next append reopens the file and writes right
  // after the first entry.
  ASSERT_TRUE((*archive)->Append(&root, "Subject: three\n\nbody\n").ok());
  EXPECT_EQ(dir_.Read("arch/Personal Folders"), before + MboxEntry("Subject: three\n\nbody\n"));
}

TEST_F(MailArchiveTest, AMessageThatFillsTheDiskIsCutOffAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  fs::create_directories(dir_.Sub("small"));
  if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + dir_.Sub("small") + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs mount here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { (void)std::system(("umount '" + path + "'").c_str()); }
  } unmount{dir_.Sub("small")};
  Result<std::unique_ptr<MailArchive>> archive = MailArchive::Open(Win("small/arch"));
  ASSERT_TRUE(archive.ok());
  MailFolder& root = (*archive)->root();
  ASSERT_TRUE((*archive)->Append(&root, "Subject: one\n\nbody\n").ok());
  const std::string before = dir_.Read("small/arch/Personal Folders");
  // Written in part before the disk is full: what was written goes again.
  EXPECT_FALSE((*archive)->Append(&root, "Subject: big\n\n" + std::string(400 * 1024, 'x') + "\n").ok());
  EXPECT_EQ(dir_.Read("small/arch/Personal Folders"), before);
  // Closes the archive and its open file before the guard unmounts the file system.
  archive->reset();
}

TEST_F(MailArchiveTest, AnInterruptedBuildIsUndoneWhenTheArchiveIsOpenedAgain) {
  {
    Result<std::unique_ptr<MailArchive>> archive = MailArchive::Open(Win("arch"));
    ASSERT_TRUE(archive.ok());
    ASSERT_TRUE((*archive)->Append(&(*archive)->root(), "Subject: kept\n\nbody\n").ok());
  }
  const std::string whole = dir_.Read("arch/Personal Folders");
  // What a killed build leaves: its journal, and a message cut short.
  dir_.Write("arch/.vekappend.vek", std::to_string(whole.size()) + "\tPersonal Folders\n" +
                                        "5\t..\\..\\elsewhere\n");
  // A partial entry after the noted size, as a kill in the middle of a write would leave.
  dir_.Write("arch/Personal Folders", whole + "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\nSubject: cut");
  Result<std::unique_ptr<MailArchive>> archive = MailArchive::Open(Win("arch"));
  ASSERT_TRUE(archive.ok()) << archive.status().message();
  EXPECT_EQ(dir_.Read("arch/Personal Folders"), whole);
  EXPECT_FALSE(fs::exists(dir_.Sub("arch/.vekappend.vek")));
}

TEST_F(MailArchiveTest, NamesFromItemsCannotLeaveTheArchive) {
  const struct {
    const char* name;
    const char* disk;
  } cases[] = {{"../up", "_._up"}, {"a/b", "a_b"}, {".hidden", "_hidden"}, {"x.sbd", "x.sbd_"},
               {"tail.", "tail_"}, {"", "_"},   {"Inbox", "Inbox"}};
  // Tracing "../up": '/' becomes '_', then the leading '.' becomes '_', giving "_._up".
  for (const auto& c : cases) EXPECT_EQ(MailArchive::DiskName(c.name), c.disk) << c.name;
}

}  // namespace
}  // namespace vek::mailbox
