// End-to-end runs of the real `vek` program against a local user who tries
// to read, redirect or hang another user's backups: copies and store folders
// grant no more than their sources, no link that another user made is
// followed, and the store's own folders keep their modes whatever the mask.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ini.h"
#include "engine/testing/program_folder.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/window_messages.h"
#include "engine/run_status.h"
#include "engine/testing/test_monitor.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

using platform::Hive;

struct stat StatOf(const std::string& host) {
  struct stat st {};
  st.st_mode = 0;
  ::lstat(host.c_str(), &st);
  return st;
}

// A program folder, a source tree and a store drive E: in temporary
// folders that every user can traverse, an administrators group of its own,
// the owner of the private files (ann) and another local user (eve).
class StoreAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!admins_.ok() || !ann_.ok() || !eve_.ok()) GTEST_SKIP() << vek::testing::TestUser::SkipMessage();
    for (const std::string& dir : {program_.dir().path(), source_.path(), store_.path(), platform::SystemRoot()}) {
      ::chmod(dir.c_str(), 0755);
    }
    // Root's layer makes the window folder, open to every user's windows.
    const std::string windows = platform::SystemRoot() + "/windows";
    ::mkdir(windows.c_str(), 01777);
    ::chmod(windows.c_str(), 01777);
    platform::Registry& reg = platform::Registry::Default();
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_.path()).ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kLayerSettingsKey,
                                platform::kAdministratorsGroupValue, admins_.name())
                    .ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine,
                                "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName",
                                "PC1")
                    .ok());
  }

  // A session "Daily" backing up the folders below the source root.
  void WriteSession(const std::vector<std::string>& relative_items) {
    std::string text = "[General]\r\nBackupDrive=E\r\nHistoryDays=30\r\nBackupPercent=100\r\n[Daily]\r\nItems Number=" +
                       std::to_string(relative_items.size()) + "\r\n";
    for (size_t i = 0; i < relative_items.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      text += "Item" + n + "=" + SourceWindows(relative_items[i]) + "\\*.*\r\nSub" + n + "=Yes\r\nKeep" + n + "=5\r\n";
    }
    program_.dir().Write("sessions/sessions.vek", text);
  }
  std::string SourceWindows(const std::string& relative) const {
    return platform::ToWindowsPath(source_.Sub(relative));
  }
  // The host path of a source folder's copy in the Current tree.
  std::string CurrentOf(const std::string& relative) const {
    std::string windows = SourceWindows(relative);  // "C:\tmp\vektest-x\..."
    std::string host = store_.path() + "/Backup/Current/PC1/C";
    for (char& c : windows) if (c == '\\') c = '/';
    return host + windows.substr(2);
  }
  // A file or folder owned by `user`, with `mode`.
  std::string Make(const std::string& relative, const vek::testing::TestUser& user, mode_t mode,
                   const char* contents = nullptr) {
    const std::string host = source_.Sub(relative);
    if (contents != nullptr) {
      source_.Write(relative, contents);
    } else {
      std::filesystem::create_directories(host);
    }
    ::chown(host.c_str(), user.uid(), user.gid());
    ::chmod(host.c_str(), mode);
    return host;
  }
  bool CanRead(const vek::testing::TestUser& user, const std::string& host) const {
    return user.Run([&] {
      int fd = ::open(host.c_str(), O_RDONLY);
      return fd >= 0 ? 0 : 1;
    }) == 0;
  }
  int RunDaily() { return program_.Run({"Daily"}); }

  testing::ProgramFolder program_;
  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
  vek::testing::TestGroup admins_;
  vek::testing::TestUser ann_;
  vek::testing::TestUser eve_;
};

// A private file in a closed folder of one user, backed up at a mask that
// opens everything: neither its copy nor its old version is open to another
// user, and the engine's own folders are not open to writes by anyone.
TEST_F(StoreAccessTest, CopiesAndFoldersGrantNoMoreThanTheirSources) {
  Make("home", ann_, 0755);
  Make("home/ann", ann_, 0700);
  Make("home/ann/private.txt", ann_, 0644, "salary");
  Make("home/ann/shared", ann_, 0755);
  Make("home/ann/shared/notes.txt", ann_, 0640, "notes");
  WriteSession({"home"});
  const mode_t old_mask = ::umask(0);
  ASSERT_EQ(RunDaily(), 0);
  Make("home/ann/private.txt", ann_, 0644, "salary v2");
  ASSERT_EQ(RunDaily(), 0);
  ::umask(old_mask);

  std::vector<std::string> history_runs;
  for (const auto& e : std::filesystem::directory_iterator(store_.Sub("Backup/History"))) {
    history_runs.push_back(e.path().string());
  }
  ASSERT_EQ(history_runs.size(), 1u);

  struct {
    const char* what;
    std::string host;
    mode_t mode;
    uid_t uid;
    bool eve_reads;
  } cases[] = {
      {"closed folder's copy", CurrentOf("home/ann"), 0700, ann_.uid(), false},
      {"private file's copy", CurrentOf("home/ann") + "/private.txt", 0644, ann_.uid(), false},
      {"group-only file's copy", CurrentOf("home/ann/shared") + "/notes.txt", 0640, ann_.uid(), false},
      {"store root", store_.Sub("Backup"), 0755, 0, true},
      {"Current tree", store_.Sub("Backup/Current"), 0755, 0, true},
      {"History tree", store_.Sub("Backup/History"), 0750, 0, false},
      {"Database tree", store_.Sub("Backup/Database"), 0750, 0, false},
  };
  for (const auto& c : cases) {
    struct stat st = StatOf(c.host);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(st.st_uid, c.uid) << c.what;
    EXPECT_EQ(CanRead(eve_, c.host + (S_ISDIR(st.st_mode) ? "/." : "")), c.eve_reads) << c.what;
  }
  EXPECT_EQ(StatOf(store_.Sub("Backup/History")).st_gid, admins_.gid());
  EXPECT_EQ(StatOf(store_.Sub("Backup/Database")).st_gid, admins_.gid());
  // The owner still reads her own copy; eve reads nothing of it anywhere.
  EXPECT_TRUE(CanRead(ann_, CurrentOf("home/ann") + "/private.txt"));
  const std::string old_version =
      history_runs[0] + "/PC1/C" + CurrentOf("home/ann").substr((store_.path() + "/Backup/Current/PC1/C").size()) +
      "/private.txt";
  ASSERT_TRUE(std::filesystem::exists(old_version)) << old_version;
  EXPECT_FALSE(CanRead(eve_, old_version));

  // The engine's folders below the program folder, made at mask 0.
  for (const char* folder : {"Logs", "Messages", "sessions/flags"}) {
    if (!std::filesystem::exists(program_.Host(folder))) continue;
    EXPECT_EQ(StatOf(program_.Host(folder)).st_mode & 0022, 0u) << folder;
  }
}

// Links that another user made on an item's path or inside the store lead
// nowhere; a link that root made on an item's path is followed.
TEST_F(StoreAccessTest, LinksOfAnotherUserAreNotFollowed) {
  Make("rootonly", ann_, 0700);
  ::chown(source_.Sub("rootonly").c_str(), 0, 0);
  source_.Write("rootonly/secret.txt", "root's");
  Make("items", eve_, 0755);

  struct {
    const char* name;
    uid_t link_owner;
    bool backed_up;
  } cases[] = {
      {"by-eve", eve_.uid(), false},
      {"by-root", 0, true},
  };
  std::vector<std::string> items;
  for (const auto& c : cases) {
    const std::string link = source_.Sub(std::string("items/") + c.name);
    ASSERT_EQ(::symlink(source_.Sub("rootonly").c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner == 0 ? 0 : eve_.gid()), 0);
    items.push_back(std::string("items/") + c.name);
  }
  WriteSession(items);
  ASSERT_EQ(RunDaily(), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(CurrentOf(std::string("items/") + c.name) + "/secret.txt"), c.backed_up)
        << c.name;
  }
}

// Eve owns her folder's copy in the store and swaps a subfolder of it for a
// link to another folder: the next run neither moves that folder's files
// into History nor writes into it.
TEST_F(StoreAccessTest, ALinkPlantedInTheStoreLeadsNowhere) {
  Make("eve", eve_, 0755);
  Make("eve/sub", eve_, 0755);
  Make("eve/sub/a.txt", eve_, 0644, "a");
  WriteSession({"eve"});
  ASSERT_EQ(RunDaily(), 0);
  const std::string planted = CurrentOf("eve/sub");
  ASSERT_TRUE(std::filesystem::exists(planted + "/a.txt"));

  vek::testing::TempDir victim;
  victim.Write("a.txt", "victim's a");
  victim.Write("keep.txt", "victim's keep");
  ASSERT_EQ(eve_.Shell("rm -rf '" + planted + "' && ln -s '" + victim.path() + "' '" + planted + "'"), 0);
  Make("eve/sub/a.txt", eve_, 0644, "a changed");

  ASSERT_EQ(RunDaily(), 0);
  EXPECT_EQ(victim.Read("a.txt"), "victim's a");
  EXPECT_EQ(victim.Read("keep.txt"), "victim's keep");
  EXPECT_FALSE(std::filesystem::exists(victim.Sub("-=DELETED=-keep.txt")));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(victim.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names.size(), 2u);
}

// A monitor window that eve plants in the window folder, open to every
// user, hears nothing of a run.
TEST_F(StoreAccessTest, APlantedMonitorHearsNothing) {
  Make("data", ann_, 0700);
  Make("data/a.txt", ann_, 0600, "a");
  WriteSession({"data"});
  platform::Registry::Default().WriteBool(Hive::kLocalMachine, platform::kKey180, "Monitor_On", true);
  vek::testing::TempDir talk;
  ::chmod(talk.path().c_str(), 0777);
  testing::PlantedMonitor planted(eve_, talk.path());
  ASSERT_TRUE(planted.ok());
  ASSERT_EQ(RunDaily(), 0);
  EXPECT_EQ(planted.StopAndCount(), 0);
}

// The store's own top folders swapped for links that another user owns
// (each pointing at a folder of that user's choosing): neither the
// self-backup nor the clean-up of "VEK_Delete" reads, writes or deletes
// anything through them.
TEST_F(StoreAccessTest, LinkedStoreFoldersLeadNowhere) {
  WriteSession({});
  std::filesystem::create_directories(store_.Sub("Backup"));
  struct {
    const char* store_folder;
    std::vector<std::string> victim_files;
  } cases[] = {
      {"Backup/Current", {"a.txt", "-=DELETED=-b.txt"}},
      {"Backup/History", {"2000-01-01 000000 Old/PC1/C/x.txt", "y.txt"}},
      {"Backup/Database", {"files.vek", "PC1/C/files.vek", "z.txt"}},
  };
  std::vector<std::unique_ptr<vek::testing::TempDir>> victims;
  for (const auto& c : cases) {
    victims.push_back(std::make_unique<vek::testing::TempDir>());
    for (const std::string& file : c.victim_files) victims.back()->Write(file, "victim's");
    const std::string link = store_.Sub(c.store_folder);
    std::filesystem::remove_all(link);
    ASSERT_EQ(::symlink(victims.back()->path().c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), eve_.uid(), eve_.gid()), 0);
  }
  // Old enough for the clean-up to expire, were it reached.
  const std::string old_run = victims[1]->Sub("2000-01-01 000000 Old");
  ASSERT_EQ(program_.Run({"VEK_Delete"}), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> now;
    for (const auto& e : std::filesystem::recursive_directory_iterator(victims[i]->path())) {
      if (e.is_regular_file()) now.push_back(std::filesystem::relative(e.path(), victims[i]->path()).string());
    }
    std::sort(now.begin(), now.end());
    std::vector<std::string> expected = cases[i].victim_files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected) << cases[i].store_folder;
    for (const std::string& file : expected) EXPECT_EQ(victims[i]->Read(file), "victim's") << file;
  }
  EXPECT_TRUE(std::filesystem::exists(old_run));
}

// A sessions.vek that keeps the mail password, left open to everyone: the
// next write of any setting closes it to root and the administrators, and
// the self-backup's copy of it is no more open than the file.
TEST_F(StoreAccessTest, TheMailPasswordIsClosedToOtherUsersAndSoIsItsCopy) {
  WriteSession({});
  const std::string sessions = program_.Host("sessions/sessions.vek");
  program_.dir().Write("sessions/sessions.vek", "[General]\r\nSmtpUser=mailer\r\nSmtpPass=s3cret\r\n" +
                                                    program_.dir().Read("sessions/sessions.vek").substr(11));
  ASSERT_EQ(::chmod(sessions.c_str(), 0644), 0);
  ASSERT_TRUE(CanRead(eve_, sessions));
  // What the service writes before the daily run.
  IniFile settings(program_.windows() + "\\sessions\\sessions.vek");
  ASSERT_TRUE(settings.WriteString("General", "LastDeleteStart", "20261213").ok());
  EXPECT_EQ(StatOf(sessions).st_mode & 07777, 0660u);
  EXPECT_EQ(StatOf(sessions).st_gid, admins_.gid());
  EXPECT_FALSE(CanRead(eve_, sessions));

  ASSERT_EQ(program_.Run({"VEK_Delete"}), 0);
  std::string copy;
  for (const auto& e : std::filesystem::recursive_directory_iterator(store_.Sub("Backup/Current"))) {
    if (e.path().filename() == "sessions.vek") copy = e.path().string();
  }
  ASSERT_FALSE(copy.empty()) << "no self-backup copy of sessions.vek";
  EXPECT_NE(vek::testing::ReadHostFile(copy).find("SmtpPass=s3cret"), std::string::npos);
  EXPECT_EQ(StatOf(copy).st_mode & 0007, 0u);
  EXPECT_FALSE(CanRead(eve_, copy));
}

}  // namespace
}  // namespace vek::engine
