// Mail items of the shadow folder: backed up by real runs, restored by the
// real program into the shadow folder, into a new mail archive and by
// e-mail; the archive read back by Python's mailbox module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cipher/item_cipher.h"
#include "common/ini.h"
#include "engine/outlook_restore.h"
#include "engine/run.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/restore_drives.h"
#include "engine/testing/run_clock.h"
#include "mailbox/testing/sample_msg.h"
#include "mailbox/testing/tools.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

// Defined before the include below so that the test servers header sees the folder of its test
// data.
#define VEKSEND_TESTDATA VEK_SOURCE_DIR "/send/testdata"
#include "send/testing_servers.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using mailbox::testing::MailBytes;
using mailbox::testing::SampleMail;
using mailbox::testing::Summary;

// The test mailbox below the shadow folder, relative to the source folder: user, profile, then the
// mailbox folder, the three levels HandBackPlaceOf expects below the shadow root.
constexpr const char* kMailbox = "Shadow/ann-mail/Default/Mailbox/";
// The same mailbox as the backup store holds it on drive E, the backup drive the sessions file
// names; restore requests name their items by this path.
constexpr const char* kStoreMailbox = "E:\\Backup\\Current\\-=Outlook Shadow=-\\ann-mail\\Default\\Mailbox\\";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A folder description (info.vek) whose name and system path are both `path`; its type is what the
// archive build later maps, as the first archive test checks with types 1 and 6.
std::string InfoVek(int type, const std::string& path) {
  return "[General]\r\nFolderType=" + std::to_string(type) + "\r\nFolderName=" + path + "\r\nFolderSysPath=" + path +
         "\r\n";
}

// The lines of a text ending each in "\r\n", sorted.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Each piece before a "\r\n" becomes one line; `at` then moves past the two line-end bytes.
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  // Text after the last line end is kept with a marker, so a line missing its line end makes the
  // comparison fail instead of vanishing: "a\r\nb" gives {"(unterminated) b", "a"}.
  if (at != text.size()) lines.push_back("(unterminated) " + text.substr(at));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Sorted like SortedLines' result, so expected header lines and item lines can be compared with it
// directly.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

SampleMail Mail(const std::string& subject, const std::string& body) {
  SampleMail m;
  m.subject = subject;
  m.body = body;
  return m;
}

// Each test gets fresh source, store and target folders, mapped in SetUp to the shadow, backup and
// target drives that the paths S:, E: and T: below stand for.
class MailRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::MapRestoreDrives(source_.path(), store_.path(), target_.path()); }

  // Rewrites the whole sessions file on each call: the general section, then `text`, which must
  // start with its own section and can first add general keys.
  void WriteSessions(const std::string& text) const {
    program_.dir().Write("sessions/sessions.vek",
                         "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\nShadowFolder=S:\\Shadow\r\n" +
                             text);
  }
  // The mailbox of the tests: folders of several kinds, an encrypted item,
  // a folder without its description, and two damaged items.
  void FillShadowFolder() {
    const std::string m = kMailbox;
    source_.Write(m + "Inbox/info.vek", InfoVek(6, "Mailbox\\Inbox"));
    source_.Write(m + "Inbox/a.msg", MailBytes(Mail("Alpha", "first body\nFrom the start\n")));
    SampleMail with_file = Mail("Bravo", "see attachment");
    with_file.attachment_name = "notes.txt";
    with_file.attachment_data = "attached bytes";
    source_.Write(m + "Inbox/b.msg", MailBytes(with_file));
    source_.Write(m + "Inbox/c.msg.enc", cipher::EncryptBytes(MailBytes(Mail("Charlie", "was encrypted")), "KWTZ"));
    source_.Write(m + "Inbox/Sub/info.vek", InfoVek(6, "Mailbox\\Inbox\\Sub"));
    source_.Write(m + "Inbox/Sub/d.msg", MailBytes(Mail("Delta", "in a subfolder")));
    source_.Write(m + "Calendar/info.vek", InfoVek(1, "Mailbox\\Calendar"));
    SampleMail meeting = Mail("Meeting", "");
    meeting.message_class = "IPM.Appointment";
    source_.Write(m + "Calendar/meeting.msg", MailBytes(meeting));
    source_.Write(m + "NoInfo/e.msg", MailBytes(Mail("Echo", "no description here")));
  }
  void AddDamagedItems() {
    source_.Write(std::string(kMailbox) + "Inbox/broken.msg", "not a compound file at all");
    source_.Write(std::string(kMailbox) + "Inbox/broken.msg.enc", "not encrypted either, and not a message");
  }
  // A real backup run in this process of the whole shadow folder under the session
  // "-=OutlookShadow=-", taking its start time from the next value of the fixture's run clock.
  void Backup() {
    WriteSessions("[-=OutlookShadow=-]\r\nItems Number=1\r\nItem1=S:\\Shadow\\*.*\r\nKeep1=5\r\n");
    EngineEnvironment environment;
    environment.clock = &clock_.Next();
    environment.program_folder = program_.windows();
    RunEngine({"-=OutlookShadow=-"}, environment);
  }
  // Runs the real program as the restore session; a failing exit code ends only this helper, so
  // callers go on to check the log.
  void Restore(const std::string& request, const std::string& general = "") const {
    WriteSessions(general + "[VEK_Restore]\r\n" + request);
    ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  }
  // The last listed restore log; with none, `newest` stays empty and the read is of "Logs/"
  // itself.
  std::string Log() const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(" Restore.log")) newest = name;
    }
    return program_.dir().Read("Logs/" + newest);
  }
  // Pulls each value following "subject": " out of the Python summary of an mbox file; 12 is the
  // length of that key text, and the value ends at the next quote.
  std::vector<std::string> MboxSubjects(const std::string& rel) const {
    std::vector<std::string> subjects;
    const std::string summary = Summary("mbox", target_.Sub(rel));
    std::size_t at = 0;
    while ((at = summary.find("\"subject\": \"", at)) != std::string::npos) {
      at += 12;
      subjects.push_back(summary.substr(at, summary.find('"', at) - at));
    }
    return subjects;
  }

  testing::ProgramFolder program_;
  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
  vek::testing::TempDir target_;
  testing::RunClock clock_{platform::SystemClock().NowUnixNs() - testing::RunClock::kHourNs};
  // The restore's temporary folder (made after the others, which the
  // standard library would put into it).
  vek::testing::TempDir temp_;
  // TMP points at temp_ for the fixture's lifetime, so the restore's temporary files land there
  // and the e-mail test can check that none are left.
  vek::testing::ScopedEnvironment tmp_{"TMP", temp_.path().c_str()};
};

// The shadow prefix matches in any letter case and with or without its trailing backslash; the
// place needs user, profile and mailbox folders below it, so a path only two folders deep gives
// none.
TEST(MailRestoreRules, HandBackPlacesAndRebuiltNames) {
  const auto place = HandBackPlaceOf("S:\\Shadow\\u\\p\\M\\Inbox\\a.msg.rst", "s:\\shadow\\");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->mailbox_folder, "S:\\Shadow\\u\\p\\M");
  EXPECT_EQ(place->relative, "Inbox\\a.msg.rst");
  EXPECT_FALSE(HandBackPlaceOf("S:\\Shadow\\u\\p\\a.msg.rst", "S:\\Shadow"));
  EXPECT_FALSE(HandBackPlaceOf("S:\\Other\\u\\p\\M\\a.rst", "S:\\Shadow"));
  // With the first flag set, the two header lines come before the item's relative path; without it
  // only the path is written.
  EXPECT_EQ(RestoreInfoLines("Inbox\\a.msg.rst", true, false),
            "RestoreExists=True\r\nOverWrite=False\r\nInbox\\a.msg.rst\r\n");
  EXPECT_EQ(RestoreInfoLines("x.rst", false, true), "x.rst\r\n");
  // The folder name below the mailbox in either the Current store or a History run folder, without
  // its trailing backslash; the mailbox itself gives "".
  EXPECT_EQ(RebuiltFolderName("E:\\Backup\\Current\\-=Outlook Shadow=-\\u\\p\\M\\Inbox\\Old\\"), "Inbox\\Old");
  EXPECT_EQ(RebuiltFolderName("E:\\Backup\\History\\2024-01-01 000000 S\\-=Outlook Shadow=-\\u\\p\\M\\X\\"), "X");
  EXPECT_EQ(RebuiltFolderName("E:\\Backup\\Current\\-=Outlook Shadow=-\\u\\p\\M\\"), "");
}

TEST_F(MailRestoreTest, BackToTheShadowFolderAsHandBackFiles) {
  FillShadowFolder();
  Backup();
  // The backup empties the shadow folder of what it took.
  EXPECT_FALSE(fs::exists(source_.Sub(std::string(kMailbox) + "Inbox/a.msg")));
  // Original_Location=1 restores the Inbox item of the store, subfolders included, back into the
  // shadow folder.
  const std::string request = "Original_Location=1\r\nOutlookOverWrite=0\r\nDuplicate=1\r\nItems_Number=1\r\nItem1=" +
                              std::string(kStoreMailbox) + "Inbox\\\r\n";
  Restore(request);
  const std::string inbox = std::string(kMailbox) + "Inbox/";
  // Each item returns beside its old place with ".rst" appended, byte for byte; folder
  // descriptions are not handed back at all.
  EXPECT_EQ(source_.Read(inbox + "a.msg.rst"), MailBytes(Mail("Alpha", "first body\nFrom the start\n")));
  EXPECT_TRUE(fs::exists(source_.Sub(inbox + "c.msg.enc.rst")));
  EXPECT_TRUE(fs::exists(source_.Sub(inbox + "Sub/d.msg.rst")));
  EXPECT_FALSE(fs::exists(source_.Sub(inbox + "info.vek.rst")));
  EXPECT_FALSE(fs::exists(source_.Sub(inbox + "info.vek")));
  const std::vector<std::string> lines{"Inbox\\Sub\\d.msg.rst", "Inbox\\a.msg.rst", "Inbox\\b.msg.rst",
                                       "Inbox\\c.msg.enc.rst"};
  // RestoreInfo.vek sits in the mailbox folder and lists every hand-back file by its path relative
  // to that folder, after the two header lines.
  std::vector<std::string> info = SortedLines(source_.Read(std::string(kMailbox) + "RestoreInfo.vek"));
  EXPECT_EQ(info, Concat({"OverWrite=False", "RestoreExists=True"}, lines));
  EXPECT_TRUE(Has(Log(), "Restore finished successfully!")) << Log();
  // A second restore only adds its lines.
  Restore(request);
  const std::string again = source_.Read(std::string(kMailbox) + "RestoreInfo.vek");
  // The second restore keeps the header once at the start and appends its four lines, so each path
  // now appears twice.
  EXPECT_TRUE(again.starts_with("RestoreExists=True\r\nOverWrite=False\r\n")) << again;
  std::vector<std::string> twice = lines;
  twice.insert(twice.end(), lines.begin(), lines.end());
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(SortedLines(again), Concat({"OverWrite=False", "RestoreExists=True"}, twice));
}

TEST_F(MailRestoreTest, ANewArchiveHoldsEveryItemReadableByMailClients) {
  // The archive is checked through Python's mailbox module, so these tests are skipped without
  // python3.
  if (!mailbox::testing::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  FillShadowFolder();
  AddDamagedItems();
  Backup();
  // Original_Location=0 with an archive location builds a new archive from the whole store
  // mailbox; the damaged items are included on purpose.
  Restore("Original_Location=0\r\nOutlookMsg=0\r\nvekmailboxLoc=T:\\out\\mail.pst\r\nItems_Number=1\r\nItem1=" +
          std::string(kStoreMailbox) + "\r\n");
  const std::string log = Log();
  // The folder tree, named and typed as the items' descriptions say.
  EXPECT_TRUE(fs::is_regular_file(target_.Sub("out/mail/Mailbox"))) << log;
  EXPECT_EQ(MboxSubjects("out/mail/Mailbox.sbd/Inbox"), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  EXPECT_EQ(MboxSubjects("out/mail/Mailbox.sbd/Inbox.sbd/Sub"), std::vector<std::string>{"Delta"});
  EXPECT_EQ(MboxSubjects("out/mail/Mailbox.sbd/Calendar"), std::vector<std::string>{"Meeting"});
  EXPECT_EQ(MboxSubjects("out/mail/Mailbox.sbd/NoInfo"), std::vector<std::string>{"Echo"});
  IniFile types(platform::ToWindowsPath(target_.Sub("out/mail/.folders.vek")));
  // The Calendar folder's description type 1 is recorded as 9 in the folder list, while the
  // subfolder's type 6 stays 6.
  EXPECT_EQ(types.ReadInteger("Folders", "Calendar", 0), 9);
  EXPECT_EQ(types.ReadInteger("Folders", "Inbox/Sub", 0), 6);
  // Each message equals its item: sender, body, attachments.
  const std::string inbox = Summary("mbox", target_.Sub("out/mail/Mailbox.sbd/Inbox"));
  EXPECT_TRUE(Has(inbox, "\"text\": \"first body\\nFrom the start\"")) << inbox;
  EXPECT_TRUE(Has(inbox, "\"from\": [\"ann@example.org\"]")) << inbox;
  EXPECT_TRUE(Has(inbox, "[\"notes.txt\", \"")) << inbox;
  EXPECT_TRUE(Has(inbox, "\"text\": \"was encrypted\"")) << inbox;
  // The calendar item keeps its original file.
  EXPECT_TRUE(Has(Summary("mbox", target_.Sub("out/mail/Mailbox.sbd/Calendar")), "[\"meeting.msg\", \"")) << log;
  // The missing description is rebuilt, the damaged items are named, and
  // the build goes on.
  EXPECT_TRUE(Has(log, "Missing file \"info.vek\", file rebuilt. Folder : " + std::string(kStoreMailbox) + "NoInfo\\\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Error while inserting file into PST : " + std::string(kStoreMailbox) + "Inbox\\broken.msg\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Error while trying to decrypt MSG item : " + std::string(kStoreMailbox) +
                           "Inbox\\broken.msg.enc [Not an encrypted item]\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "\r\n       6      8.00KB  " + std::string(kStoreMailbox) + "\r\n")) << log;
  // The damaged items make the run end with errors, yet every readable item was written.
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
  EXPECT_FALSE(fs::exists(target_.Sub("out/mail/.vekappend.vek")));
}

TEST_F(MailRestoreTest, TheArchiveLimitWithAndWithoutOverflow) {
  if (!mailbox::testing::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string m = kMailbox;
  source_.Write(m + "Inbox/info.vek", InfoVek(6, "Mailbox\\Inbox"));
  for (const char* name : {"1", "2", "3", "4"}) {
    SampleMail big = Mail(std::string("Big ") + name, "large");
    big.attachment_name = "blob.bin";
    // Each attachment is 400 KiB (409600 bytes) of the message's digit, so two messages fit under
    // the 1 MB limit and the third does not.
    big.attachment_data = std::string(400 * 1024, name[0]);
    source_.Write(m + "Inbox/" + name + ".msg", MailBytes(big));
  }
  Backup();
  const std::string request = "Original_Location=0\r\nOutlookMsg=0\r\nvekmailboxLimit=1\r\nItems_Number=1\r\nItem1=" +
                              std::string(kStoreMailbox) + "Inbox\\\r\n";
  // With overflow on, the build goes on in a new archive named after the first with "_1" added,
  // next to it.
  Restore(request + "vekmailboxLoc=T:\\over.pst\r\nvekmailboxOverflow=1\r\n");
  std::string log = Log();
  // Each message takes about 550 KB in the archive: two fit under 1 MB.
  EXPECT_TRUE(Has(log, "The PST reached its limit. New PST was created : over_1.pst\r\n")) << log;
  EXPECT_FALSE(Has(log, "over_2.pst")) << log;
  EXPECT_EQ(MboxSubjects("over/Mailbox.sbd/Inbox"), (std::vector<std::string>{"Big 1", "Big 2"}));
  EXPECT_EQ(MboxSubjects("over_1/Mailbox.sbd/Inbox"), (std::vector<std::string>{"Big 3", "Big 4"}));
  EXPECT_TRUE(Has(log, "Restore finished successfully!")) << log;

  // With overflow off, the build stops at the limit: the first archive keeps two messages, no
  // second one is made, and the run ends with errors.
  Restore(request + "vekmailboxLoc=T:\\stop.pst\r\nvekmailboxOverflow=0\r\n");
  log = Log();
  EXPECT_TRUE(Has(log, "\r\nThe PST reached its limit.\r\n")) << log;
  EXPECT_EQ(MboxSubjects("stop/Mailbox.sbd/Inbox"), (std::vector<std::string>{"Big 1", "Big 2"}));
  EXPECT_FALSE(fs::exists(target_.Sub("stop_1")));
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
}

TEST_F(MailRestoreTest, MailedItemsAreMessagesAndEncryptedOnesAreDecryptedFirst) {
  FillShadowFolder();
  AddDamagedItems();
  Backup();
  send::testing::SmtpServer server;
  ASSERT_TRUE(server.Start());
  const std::string inbox = std::string(kStoreMailbox) + "Inbox\\";
  // One mail per item, each item as an attachment; the general section points the SMTP settings at
  // the local test server's port.
  Restore("Original_Location=0\r\nEmailAttachment=1\r\nSeperateEmail=1\r\nEmailAddress=ann@example.org\r\n"
          "Items_Number=3\r\nItem1=" + inbox + "a.msg\r\nItem2=" + inbox + "c.msg.enc\r\nItem3=" + inbox +
              "broken.msg.enc\r\n",
          "EmailMethod=SMTP\r\nEmailFrom=vek@pc1.example\r\nSmtpServer=127.0.0.1\r\nSmtpPort=" +
              std::to_string(server.port()) + "\r\n");
  const std::vector<send::testing::ReceivedMail> mails = server.Received();
  // Three items were asked for, but the damaged encrypted one cannot be decrypted, so only two
  // mails arrive.
  ASSERT_EQ(mails.size(), 2u) << Log();
  EXPECT_TRUE(Has(mails[0].data, "1_1_a.eml")) << mails[0].data;
  EXPECT_TRUE(Has(mails[1].data, "2_2_c.eml")) << mails[1].data;
  // The encrypted item's bytes never leave undecrypted, and its clear
  // copies do not outlive the run.
  EXPECT_FALSE(Has(mails[1].data, "VEKCIPH"));
  // Only regular files count: decrypted copies must be gone from the temporary folder once the run
  // ends, while folders may remain.
  for (const auto& left : fs::directory_iterator(temp_.path())) {
    if (left.is_regular_file()) ADD_FAILURE() << "left: " << left.path();
  }
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Error while trying to decrypt MSG item : " + inbox + "broken.msg.enc [Not an encrypted item]"))
      << log;
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
}

}  // namespace
}  // namespace vek::engine
