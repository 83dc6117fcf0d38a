// The mail exporter with the real engine: a Maildir and an mbox tree made
// by the test are exported by `vekshadow sync` as the shadow session's
// "RunBefore", backed up, changed, backed up again, restored to their
// original place and taken back into the client's folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/run.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/restore_drives.h"
#include "engine/testing/run_clock.h"
#include "mailbox/testing/tools.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "testing/bounded_run.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vek::mailbox::shadow {
namespace {

namespace fs = std::filesystem;

std::string Mail(const std::string& id, const std::string& subject, const std::string& body) {
  return "From: Ann Smith <ann@example.org>\nTo: bob@example.org\nSubject: " + subject +
         "\nDate: Tue, 14 Nov 2023 22:13:20 +0000\nMessage-ID: <" + id + "@example.org>\n\n" + body;
}

// Each test gets its own source, store and target folders mapped as restore drives, a program
// folder holding the built exporter, and a run clock that starts one hour before the system time.
class ShadowEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps the three folders as drives, so the sessions' "S:\..." and "E:\Backup" paths land in
    // them; this is why later checks read source_ under "home/..." and "Shadow/..." and store_
    // under "Backup/Current/...".
    engine::testing::MapRestoreDrives(source_.path(), store_.path(), target_.path());
    // The shadow session's RunBefore calls "vekshadow sync" from the program folder, so the binary
    // must be copied there before any Backup().
    fs::copy_file(fs::path(VEK_BINARY_DIR) / "mailbox" / "vekshadow", program_.Host("vekshadow"));
    // The second level of the shadow tree is "<user>-<kind>", so every expected path below is
    // built from this name.
    user_ = platform::UserName();
  }
  // Two sources with no ShadowSourceName, so each second-level name is the folder's own name:
  // "Maildir" and "Local Folders". The session keeps five versions of everything under S:\Shadow.
  // Restore() appends its request as extra.
  void WriteSessions(const std::string& extra = "") const {
    program_.dir().Write(
        "sessions/sessions.vek",
        "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\nShadowFolder=S:\\Shadow\r\n"
        "ShadowSources Number=2\r\nShadowSource1=S:\\home\\Maildir\r\nShadowSourceType1=Maildir\r\n"
        "ShadowSource2=S:\\home\\tb\\Local Folders\r\nShadowSourceType2=mbox\r\n"
        "[-=OutlookShadow=-]\r\nItems Number=1\r\nItem1=S:\\Shadow\\*.*\r\nKeep1=5\r\nRunBefore=" +
            program_.windows() + "\\vekshadow sync\r\n" + extra);
  }
  void Backup() {
    WriteSessions();
    engine::EngineEnvironment environment;
    // Each run takes the run clock's next value instead of the system time.
    environment.clock = &clock_.Next();
    environment.program_folder = program_.windows();
    // Runs only the shadow session; its RunBefore exports both sources into S:\Shadow before the
    // files are copied.
    engine::RunEngine({"-=OutlookShadow=-"}, environment);
  }
  void Restore(const std::string& folder, bool overwrite) const {
    // Original_Location=1 sends the restored items back into the shadow folder, where the exporter
    // looks for RestoreInfo.vek; the one item is the stored folder under E:\Backup\Current.
    WriteSessions("[VEK_Restore]\r\nOriginal_Location=1\r\nOutlookOverWrite=" + std::string(overwrite ? "1" : "0") +
                  "\r\nDuplicate=1\r\nItems_Number=1\r\nItem1=E:\\Backup\\Current\\-=Outlook Shadow=-\\" + folder +
                  "\\\r\n");
    ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  }
  int Shadow(const std::string& command) const {
    // The command is "import" or "sync", and the result is the exporter's exit code under a time
    // bound.
    return vek::testing::RunBounded(program_.Host("vekshadow"), {command});
  }
  // Relative host path of a store folder of the shadow tree.
  std::string Stored(const std::string& rel) const { return "Backup/Current/-=Outlook Shadow=-/" + rel; }
  std::vector<std::string> Names(const vek::testing::TempDir& dir, const std::string& rel) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error_code, a folder that does not exist yields an empty list instead of throwing;
    // the "emptied" checks rely on this.
    for (const auto& e : fs::directory_iterator(dir.Sub(rel), ec)) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The messages of a Maildir folder's cur/ and new/, sorted.
  std::vector<std::string> Messages(const std::string& rel) const {
    std::vector<std::string> out;
    // Contents are compared rather than names, because restored messages get new file names in
    // new/.
    for (const char* sub : {"/cur", "/new"}) {
      for (const std::string& n : Names(source_, rel + sub)) out.push_back(source_.Read(rel + sub + "/" + n));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  engine::testing::ProgramFolder program_;
  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
  vek::testing::TempDir target_;
  engine::testing::RunClock clock_{platform::SystemClock().NowUnixNs() - engine::testing::RunClock::kHourNs};
  vek::testing::TempDir temp_;
  // TMP points to a per-test folder for as long as the fixture lives.
  vek::testing::ScopedEnvironment tmp_{"TMP", temp_.path().c_str()};
  std::string user_;
};

TEST_F(ShadowEngineTest, BackedUpChangedRestoredAndBackInTheClient) {
  // Alpha's body has a line starting with "From ", and the later checks expect it back byte for
  // byte.
  const std::string a = Mail("a", "Alpha", "first\nFrom the top\n");
  const std::string b = Mail("b", "Bravo", "second\n");
  const std::string c = Mail("c", "Charlie", "third\n");
  source_.Write("home/Maildir/cur/1.h:2,S", a);
  source_.Write("home/Maildir/cur/2.h:2,S", b);
  // ".Lists" is a Maildir++ folder, so it is stored as "Inbox\Lists". Empty new/ and cur/ are
  // created so that both folders are complete Maildirs.
  source_.Write("home/Maildir/.Lists/new/3.h", c);
  fs::create_directories(source_.Sub("home/Maildir/new"));
  fs::create_directories(source_.Sub("home/Maildir/.Lists/cur"));
  const std::string m1 = Mail("m1", "Mbox one", "one\n");
  const std::string m2 = Mail("m2", "Mbox two", "two\n");
  // One mbox file with two messages, each opened by a "From - " separator line.
  source_.Write("home/tb/Local Folders/Inbox", "From - x\n" + m1 + "\nFrom - y\n" + m2 + "\n");

  Backup();
  const std::string box = user_ + "-Maildir/Maildir/Mailbox/";
  const std::string tbox = user_ + "-mbox/Local Folders/Mailbox/";
  std::vector<std::string> inbox = Names(store_, Stored(box + "Inbox"));
  // The items are named after their subjects ("Alpha...", "Bravo..."), and uppercase letters sort
  // before "i", so info.vek comes last and inbox[0] and inbox[1] are the two items.
  ASSERT_EQ(inbox.size(), 3u) << "two items and info.vek";
  EXPECT_EQ(inbox.back(), "info.vek");
  // One item (Charlie) and info.vek.
  EXPECT_EQ(Names(store_, Stored(box + "Inbox/Lists")).size(), 2u);
  EXPECT_EQ(Names(store_, Stored(tbox + "Inbox")).size(), 3u);
  // The shadow folder was an outbox: emptied by the backup, but for the record.
  EXPECT_TRUE(Names(source_, "Shadow/" + box + "Inbox").empty());
  EXPECT_EQ(Names(source_, "Shadow/" + box + "vekoutlookshadowlogs"), (std::vector<std::string>{"exported.vek", "vekshadow.log"}));
  // The stored items are read by the independent reader.
  if (mailbox::testing::HavePythonModule("olefile")) {
    // This check runs only when the Python olefile module is present. The summary must list the
    // named stream of the stored item.
    const std::string streams = mailbox::testing::Summary("ole", store_.Sub(Stored(box + "Inbox/" + inbox[0])));
    EXPECT_NE(streams.find("__substg1.0_0037001F\t"), std::string::npos) << streams;
  }

  // Bravo deleted, Delta new: only Delta goes, Bravo is marked deleted.
  const std::string bravo_item = inbox[0].starts_with("Bravo") ? inbox[0] : inbox[1];
  fs::remove(source_.Sub("home/Maildir/cur/2.h:2,S"));
  const std::string d = Mail("d", "Delta", "fourth\n");
  source_.Write("home/Maildir/new/4.h", d);
  Backup();
  inbox = Names(store_, Stored(box + "Inbox"));
  // Exactly one Delta item, so only the new message was exported.
  EXPECT_EQ(std::count_if(inbox.begin(), inbox.end(), [](const std::string& n) { return n.starts_with("Delta"); }), 1);
  // The "<name>.del" marker is stored under the item's name prefixed with "-=DELETED=-".
  EXPECT_NE(std::find(inbox.begin(), inbox.end(), "-=DELETED=-" + bravo_item), inbox.end()) << ::testing::PrintToString(inbox);
  EXPECT_TRUE(Names(source_, "Shadow/" + box + "Inbox").empty()) << "the marker went too";

  // The client's mail is lost; a restore puts the items back, and the
  // exporter takes them into the client.
  fs::remove_all(source_.Sub("home/Maildir"));
  fs::create_directories(source_.Sub("home/Maildir/cur"));
  Restore(user_ + "-Maildir\\Maildir\\Mailbox\\Inbox", false);
  EXPECT_TRUE(fs::exists(source_.Sub("Shadow/" + box + "RestoreInfo.vek")));
  ASSERT_EQ(Shadow("import"), 0);
  // Restoring Inbox brings back Inbox\Lists too, and Bravo stays gone. Sorted by content, a comes
  // before d because "Alpha" < "Delta".
  EXPECT_EQ(Messages("home/Maildir"), (std::vector<std::string>{a, d}));
  EXPECT_EQ(Messages("home/Maildir/.Lists"), (std::vector<std::string>{c}));
  // The import took the request away (renamed into the logs folder), so the next restore starts a
  // new one.
  EXPECT_FALSE(fs::exists(source_.Sub("Shadow/" + box + "RestoreInfo.vek")));

  // Restored again: "OverWrite=False" keeps what is there, "True" replaces it.
  Restore(user_ + "-Maildir\\Maildir\\Mailbox\\Inbox", false);
  ASSERT_EQ(Shadow("import"), 0);
  EXPECT_EQ(Messages("home/Maildir"), (std::vector<std::string>{a, d}));
  const std::vector<std::string> before = Names(source_, "home/Maildir/new");
  Restore(user_ + "-Maildir\\Maildir\\Mailbox\\Inbox", true);
  ASSERT_EQ(Shadow("import"), 0);
  EXPECT_EQ(Messages("home/Maildir"), (std::vector<std::string>{a, d}));
  // Same contents, but OverWrite=True replaced the messages with new files, so the names in new/
  // differ.
  EXPECT_NE(Names(source_, "home/Maildir/new"), before);

  // The mbox client gets its messages in "Restored items".
  fs::remove(source_.Sub("home/tb/Local Folders/Inbox"));
  Restore(user_ + "-mbox\\Local Folders\\Mailbox\\Inbox", false);
  ASSERT_EQ(Shadow("sync"), 0);
  // "sync" also delivers restored items. An mbox client's messages land in the mirror below
  // "Restored items", not in the live Inbox, so the test only searches for each message within the
  // file.
  const std::string restored = source_.Read("home/tb/Local Folders/Restored items.sbd/Inbox");
  EXPECT_NE(restored.find(m1), std::string::npos) << restored;
  EXPECT_NE(restored.find(m2), std::string::npos) << restored;
}

}  // namespace
}  // namespace vek::mailbox::shadow
