// A backup drive mapped to a share reached over SMB (a private smbd on
// 127.0.0.1), with nothing mounted: the store, its locks and its markers
// live on the share.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/run.h"
#include "engine/store_guard.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/run_clock.h"
#include "engine/testing/share_drive.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/smb_files.h"
#include "platform/system.h"
#include "testing/smb_server.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using testing::ProgramFolder;
using testing::RunClock;
using vek::testing::Has;
using vek::testing::ReadHostFile;
using vek::testing::SmbServer;

platform::Registry& Reg() { return platform::Registry::Default(); }

constexpr const char* kRoot = "E:\\Backup\\";
constexpr const char* kDaily = "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n";

class SmbStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = server_.Start();
    if (!why.empty()) GTEST_SKIP() << "no private SMB server: " << why;
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "S:", source_.path());
    fs::create_directories(program_.Host("sessions"));
    testing::MapBackupDriveToShare(server_, program_.windows(), 1);
    program_.dir().Write("sessions/sessions.vek",
                         "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n" +
                             std::string(kDaily));
  }
  void TearDown() override { platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo); }

  // This process's own session with the share (the engine runs make their
  // own).
  void Connect() const {
    ASSERT_EQ(platform::AddConnection(SmbServer::Unc(), SmbServer::kUser, SmbServer::kPassword), 0u);
  }
  void RunAt(const platform::Clock& clock, const std::string& session = "Daily") const {
    EngineEnvironment environment;
    environment.clock = &clock;
    environment.program_folder = program_.windows();
    RunEngine({session}, environment);
  }
  std::string Log(const std::string& session = "Daily") const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(" " + session + ".log")) newest = name;
    }
    return newest.empty() ? "" : program_.dir().Read("Logs/" + newest);
  }
  std::string Store(const std::string& rel) const { return server_.ShareFolder() + "/Backup/" + rel; }
  std::string Current(const std::string& rel) const {
    return Store("Current/" + HostLabelOf(platform::ComputerName()) + "/S/Data/" + rel);
  }

  SmbServer server_;
  // The engine that can be killed at a chosen file operation (it runs as
  // `vek` otherwise).
  ProgramFolder program_{"crashing_vek"};
  vek::testing::TempDir source_;
};

TEST_F(SmbStoreTest, ShareMappedBackupDriveBacksUpAndRestores) {
  source_.Write("Data/a.txt", "first a");
  source_.Write("Data/sub/b.txt", "b");
  source_.Write("Data/gone.txt", "soon gone");
  RunClock clock;
  RunAt(clock.Next());
  std::string log = Log();
  EXPECT_FALSE(Has(log, "backup drive is not available")) << log;
  EXPECT_FALSE(Has(log, "Disk Free Space: 0kb")) << log;
  EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
  EXPECT_EQ(ReadHostFile(Current("a.txt")), "first a");
  EXPECT_EQ(ReadHostFile(Current("sub/b.txt")), "b");
  // The run's claim names its computer; its lock files and marker are gone.
  ASSERT_TRUE(fs::exists(Store("Runs")));
  EXPECT_FALSE(fs::is_empty(Store("Runs")));
  EXPECT_FALSE(fs::exists(Store("vek.lock")));
  for (const auto& entry : fs::recursive_directory_iterator(Store("Unfinished"))) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }

  // A changed file keeps its old version in History; a deleted one leaves
  // its ghost.
  source_.Write("Data/a.txt", "second a");
  fs::last_write_time(source_.Sub("Data/a.txt"), fs::file_time_type::clock::now() + std::chrono::seconds(10));
  fs::remove(source_.Sub("Data/gone.txt"));
  RunAt(clock.Next());
  log = Log();
  EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
  EXPECT_EQ(ReadHostFile(Current("a.txt")), "second a");
  EXPECT_TRUE(fs::exists(Current("-=DELETED=-gone.txt"))) << log;

  // The whole folder comes back from the share, as it is now.
  vek::testing::TempDir target;
  Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "T:", target.path());
  program_.dir().Write(
      "sessions/sessions.vek",
      "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\All\r\nItems_Number=1\r\nItem1=" +
          std::string(kRoot) + "Current\\" + HostLabelOf(platform::ComputerName()) + "\\S\\Data\\\r\n");
  RunAt(clock.Next(), "VEK_Restore");
  const std::string restore_log = Log("Restore");
  EXPECT_TRUE(Has(restore_log, "Restore finished successfully!")) << restore_log;
  EXPECT_EQ(ReadHostFile(target.Sub("All/a.txt")), "second a") << restore_log;
  EXPECT_EQ(ReadHostFile(target.Sub("All/sub/b.txt")), "b");

  // Ten days on, the daily clean-up expires the run that kept the old
  // versions, on the share as on a local drive.
  ASSERT_TRUE(fs::exists(Store("History")));
  ASSERT_FALSE(fs::is_empty(Store("History")));
  program_.dir().Write("sessions/sessions.vek",
                       "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\nHistoryDays=1\r\n" +
                           std::string(kDaily));
  clock.Advance(10 * 24 * RunClock::kHourNs);
  RunAt(clock, "VEK_Delete");
  const std::string cleanup_log = Log("VEK_Delete");
  EXPECT_TRUE(Has(cleanup_log, "\" was erased")) << cleanup_log;
  EXPECT_FALSE(Has(cleanup_log, "cannot be locked")) << cleanup_log;
  for (const auto& run : fs::directory_iterator(Store("History"))) {
    EXPECT_FALSE(fs::exists(run.path() / HostLabelOf(platform::ComputerName()) / "S")) << run.path() << "\n"
                                                                                        << cleanup_log;
  }
  EXPECT_EQ(ReadHostFile(Current("a.txt")), "second a");
  // The deleted file's ghost went with its last version.
  EXPECT_FALSE(fs::exists(Current("-=DELETED=-gone.txt"))) << cleanup_log;
}

// The figures of a share-mapped drive are those of the volume behind the
// share, in bytes (the log's free space and every size check use them).
TEST_F(SmbStoreTest, ShareMappedDriveHasTheSpaceOfTheVolumeBehindTheShare) {
  Connect();
  const Result<platform::VolumeSpace> share = platform::GetVolumeSpace("E:\\");
  ASSERT_TRUE(share.ok()) << share.status().message();
  struct statvfs host {};
  ASSERT_EQ(::statvfs(server_.ShareFolder().c_str(), &host), 0);
  const std::uint64_t total = static_cast<std::uint64_t>(host.f_blocks) * host.f_frsize;
  // Others may write to the volume meanwhile: its size is the figure to
  // match, the free space only roughly.
  EXPECT_EQ(share->total_bytes / (1 << 20), total / (1 << 20));
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(host.f_bavail) * host.f_frsize;
  EXPECT_LT(share->free_bytes, free_bytes + free_bytes / 10 + (64 << 20));
  EXPECT_GT(share->free_bytes + free_bytes / 10 + (64 << 20), free_bytes);
}

// Another computer holds the store on the share: the engine waits, naming
// it, for as long as its heartbeat goes on (well past the time a dead
// holder is given), and backs up once it lets go.
TEST_F(SmbStoreTest, RunWaitsForTheHolderOfTheStoreOnAnotherComputer) {
  source_.Write("Data/a.txt", "a");
  Connect();
  StoreLock other;
  ASSERT_EQ(other.Acquire(kRoot, StoreLockHolder{"PC2", "Nightly", 4711, ""}, nullptr, nullptr,
                          std::chrono::seconds(0)),
            StoreLock::Outcome::kHeld);
  int code = -1;
  std::thread run([&] { code = program_.Run({"Daily"}); });
  // Waiting, and still waiting after six heartbeats.
  bool waiting = false;
  for (int i = 0; i < 300 && !waiting; ++i) {
    waiting = Has(Log(), "Another run is using the backup store E:\\Backup\\ (computer PC2, session \"Nightly\", "
                         "process 4711, since ");
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(waiting) << Log();
  // The holder's heartbeat goes on in its lock file.
  const std::string before = ReadHostFile(Store("vek.lock"));
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const std::string after = ReadHostFile(Store("vek.lock"));
  EXPECT_NE(before, after);
  EXPECT_TRUE(Has(after, "\r\nHeartbeat=")) << after;
  ASSERT_TRUE(ParseStoreLockHolder(after).has_value()) << after;
  EXPECT_EQ(ParseStoreLockHolder(after)->computer, "PC2");
  EXPECT_FALSE(fs::exists(Current("a.txt"))) << Log();
  EXPECT_FALSE(Has(Log(), "gives no sign of life")) << Log();
  other.Release();
  run.join();
  EXPECT_EQ(code, 0);
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "The backup store is free again: the run goes on.")) << log;
  EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
  EXPECT_EQ(ReadHostFile(Current("a.txt")), "a");
}

// A holder killed on another computer leaves its lock file on the share:
// once its heartbeat has stopped for long enough, the lock is taken over
// and the log names whose it was.
TEST_F(SmbStoreTest, KilledHolderOfTheStoreIsRecognisedByItsStoppedHeartbeat) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The holder is a process of its own, forked before this one reaches the
  // share (so that no connection is shared).
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    if (platform::AddConnection(SmbServer::Unc(), SmbServer::kUser, SmbServer::kPassword) != 0) ::_exit(1);
    StoreLock lock;
    if (lock.Acquire(kRoot, StoreLockHolder{"PC9", "Nightly", 99, ""}, nullptr, nullptr, std::chrono::seconds(0)) !=
        StoreLock::Outcome::kHeld) {
      ::_exit(2);
    }
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(held) << "the holder could not take the lock";
  ASSERT_TRUE(fs::exists(Store("vek.lock")));

  Connect();
  StoreLock taker;
  std::vector<std::string> lines;
  const StoreLock::Outcome outcome =
      taker.Acquire(kRoot, StoreLockHolder{"PC1", "Daily", 7, ""},
                    [&lines](const std::string& line) { lines.push_back(line); }, nullptr, std::chrono::seconds(60));
  EXPECT_EQ(outcome, StoreLock::Outcome::kHeld);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines[0], "(computer PC9, session \"Nightly\", process 99, since ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("The run holding the backup store E:\\Backup\\ (computer PC9, session \"Nightly\", "
                                   "process 99, since "))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(") gives no sign of life any more: its lock is taken over.")) << lines[1];
  EXPECT_EQ(lines[2], "The backup store is free again: the run goes on.");
  const std::optional<StoreLockHolder> now = ParseStoreLockHolder(ReadHostFile(Store("vek.lock")));
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->computer, "PC1");
}

// A run killed on the way leaves its marker on the share; the next run
// finds it no longer held and repairs what the killed run left.
TEST_F(SmbStoreTest, KilledRunIsRepairedOnTheShare) {
  for (int i = 0; i < 6; ++i) source_.Write("Data/f" + std::to_string(i) + ".txt", "first " + std::to_string(i));
  ASSERT_EQ(program_.Run({"Daily"}), 0);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "Data/f" + std::to_string(i) + ".txt";
    source_.Write(name, "second " + std::to_string(i));
    fs::last_write_time(source_.Sub(name), fs::file_time_type::clock::now() + std::chrono::seconds(10));
  }
  ::setenv("VEK_TEST_KILL_AT", "rename 3", 1);
  const int killed = program_.Run({"Daily"});
  ::unsetenv("VEK_TEST_KILL_AT");
  ASSERT_EQ(killed, 137) << "the run was not killed";
  std::string killed_run;
  for (const std::string& name : program_.List("Logs")) {
    if (name.ends_with(" Daily.log")) killed_run = name.substr(0, name.size() - 4);
  }
  const std::string marker = Store("Unfinished/" + HostLabelOf(platform::ComputerName()) + "/" + killed_run + ".vek");
  ASSERT_TRUE(fs::exists(marker));

  ASSERT_EQ(program_.Run({"Daily"}), 0);
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Repaired the backup store after the unfinished run \"" + killed_run + "\"")) << log;
  EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
  EXPECT_FALSE(fs::exists(marker));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ReadHostFile(Current("f" + std::to_string(i) + ".txt")), "second " + std::to_string(i)) << i;
  }
}

// A store whose lock cannot be taken at all (a folder stands at the lock
// file's name) is refused with a line saying why, never used unlocked.
TEST_F(SmbStoreTest, StoreThatCannotBeLockedIsRefused) {
  vek::testing::TempDir local_drive;
  const struct {
    const char* what;
    std::string drive;       // E:'s drive-table value
    std::string lock_folder;  // host path of the folder in the lock file's place
  } cases[] = {
      {"share", SmbServer::Unc(), Store("vek.lock")},
      {"local drive", local_drive.path(), local_drive.Sub("Backup/vek.lock")},
  };
  source_.Write("Data/a.txt", "a");
  RunClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", c.drive);
    fs::create_directories(c.lock_folder);
    RunAt(clock.Next());
    const std::string log = Log();
    EXPECT_TRUE(Has(log, "The backup store E:\\Backup\\ cannot be locked (")) << log;
    EXPECT_TRUE(Has(log, "): the backup did not go on.")) << log;
    EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
    EXPECT_FALSE(fs::exists(fs::path(c.lock_folder).parent_path() / "Current")) << log;
  }
}

// A run's marker is held on the share against every other opener: none
// can hold it too, write it or remove it while it is held; all can read it.
TEST_F(SmbStoreTest, HeldMarkerExcludesOthersOnTheShare) {
  Connect();
  const std::string marker = std::string(kRoot) + "held.vek";
  ASSERT_TRUE(platform::CreateFolders(kRoot).ok());
  ASSERT_TRUE(platform::WriteFileAtomic(marker, "[Run]\r\n").ok());
  Result<platform::ExclusiveFile> held = platform::ExclusiveFile::Open(marker);
  ASSERT_TRUE(held.ok()) << held.status().message();
  EXPECT_EQ(platform::ExclusiveFile::Open(marker).status().code(), kErrorSharingViolation);
  EXPECT_FALSE(platform::DeleteFile(marker).ok());
  const Result<std::string> read = platform::ReadWholeFile(marker);
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(*read, "[Run]\r\n");
  held->Close();
  EXPECT_TRUE(platform::ExclusiveFile::Open(marker).ok());
  EXPECT_TRUE(platform::DeleteFile(marker).ok());
}

// A run that ends its connections to a server (its items' shares there)
// keeps the one through which it holds the store: its lock stays held and
// alive.
TEST_F(SmbStoreTest, CancellingTheShareKeepsTheLockHeldThroughIt) {
  Connect();
  StoreLock lock;
  ASSERT_EQ(lock.Acquire(kRoot, StoreLockHolder{"PC1", "Daily", 7, ""}, nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kHeld);
  platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo);
  const std::string before = ReadHostFile(Store("vek.lock"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_NE(ReadHostFile(Store("vek.lock")), before) << "the heartbeat stopped";
  lock.Release();
  EXPECT_FALSE(fs::exists(Store("vek.lock")));
}

// The connection of a holder is dropped (the server's process serving it
// ends) and made again: the heartbeat goes on in the same lock file, so the
// lock never looks dead while its holder runs, and it is let go as before.
// A lock file another run made its own in the meantime is left to it.
TEST_F(SmbStoreTest, HeartbeatGoesOnAfterTheConnectionIsMadeAgain) {
  Connect();
  for (const bool taken_over : {false, true}) {
    SCOPED_TRACE(taken_over ? "taken over meanwhile" : "still its own");
    StoreLock lock;
    ASSERT_EQ(lock.Acquire(kRoot, StoreLockHolder{"PC1", "Daily", 7, ""}, nullptr, nullptr, std::chrono::seconds(0)),
              StoreLock::Outcome::kHeld);
    ASSERT_GT(server_.DropConnections(), 0);
    const std::string others = "[Holder]\r\nComputer=PC2\r\nSession=Daily\r\nProcess=8\r\nSince=x\r\n";
    if (taken_over) {
      std::ofstream(Store("vek.lock.new"), std::ios::binary) << others;
      fs::rename(Store("vek.lock.new"), Store("vek.lock"));
    }
    // Four unchanged heartbeats make a dead holder: look over five.
    std::string last = ReadHostFile(Store("vek.lock"));
    int changes = 0;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::string now = ReadHostFile(Store("vek.lock"));
      if (now != last) ++changes;
      last = now;
    }
    if (taken_over) {
      EXPECT_EQ(last, others);
      lock.Release();
      EXPECT_EQ(ReadHostFile(Store("vek.lock")), others);
      fs::remove(Store("vek.lock"));
      continue;
    }
    EXPECT_GE(changes, 3) << "the heartbeat stopped";
    const std::optional<StoreLockHolder> holder = ParseStoreLockHolder(last);
    ASSERT_TRUE(holder.has_value()) << last;
    EXPECT_EQ(holder->computer, "PC1");
    lock.Release();
    EXPECT_FALSE(fs::exists(Store("vek.lock")));
  }
}

// Waiters read a lock file all the time, and the server refuses to remove
// a file that is open: a lock let go while another computer reads it is
// removed all the same, never left behind to look held by a dead holder
// until its heartbeat is judged stopped.
TEST_F(SmbStoreTest, LockLetGoWhileOthersReadItIsRemoved) {
  const std::string lock_file = std::string(kRoot) + "busy.lock";
  // The reader: another process, with its own connection.
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    if (platform::AddConnection(SmbServer::Unc(), SmbServer::kUser, SmbServer::kPassword) != 0) ::_exit(1);
    for (int i = 0; i < 200000; ++i) (void)platform::ReadWholeFile(lock_file);
    ::_exit(0);
  }
  Connect();
  ASSERT_TRUE(platform::CreateFolders(kRoot).ok());
  int left_behind = 0;
  for (int i = 0; i < 40; ++i) {
    Result<platform::LockFile> lock = platform::LockFile::AcquireAt(lock_file, platform::LockMode::kExclusive);
    ASSERT_TRUE(lock.ok()) << lock.status().message();
    lock->Release();
    if (fs::exists(Store("busy.lock"))) {
      ++left_behind;
      fs::remove(Store("busy.lock"));
    }
  }
  ::kill(reader, SIGKILL);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(left_behind, 0);
}

// A file on the share is appended to, entry by entry (as the FTP transfer
// stages a download into a store there) and line by line.
TEST_F(SmbStoreTest, FileOnTheShareIsAppendedTo) {
  Connect();
  ASSERT_TRUE(platform::CreateFolders(kRoot).ok());
  Result<platform::AppendingFile> file = platform::AppendingFile::Open(std::string(kRoot) + "staged.tmp");
  ASSERT_TRUE(file.ok()) << file.status().message();
  EXPECT_TRUE(fs::exists(Store("staged.tmp")));
  EXPECT_TRUE(file->is_open());
  const std::string big(300000, 'b');
  for (const std::string& part : {std::string("first "), big, std::string(" last")}) {
    ASSERT_TRUE(file->Append(part).ok());
  }
  file->Close();
  EXPECT_FALSE(file->Append("more").ok());
  EXPECT_EQ(ReadHostFile(Store("staged.tmp")), "first " + big + " last");
  ASSERT_TRUE(platform::AppendToFile(std::string(kRoot) + "staged.tmp", "\r\n").ok());
  ASSERT_TRUE(platform::AppendToFile(std::string(kRoot) + "new.log", "line\r\n").ok());
  EXPECT_EQ(ReadHostFile(Store("staged.tmp")), "first " + big + " last\r\n");
  EXPECT_EQ(ReadHostFile(Store("new.log")), "line\r\n");
}

// Runs of two computers holding their own parts of the store on the share
// go on together; one wanting the whole store waits for them.
TEST_F(SmbStoreTest, PartsOfAStoreOnAShareAreHeldByOneRunEach) {
  Connect();
  auto holder = [](const char* computer) { return StoreLockHolder{computer, "Daily", 7, ""}; };
  StoreLock first;
  ASSERT_EQ(first.AcquireParts(kRoot, {"PC1"}, holder("PC1"), nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kHeld);
  StoreLock second;
  EXPECT_EQ(second.AcquireParts(kRoot, {"PC2"}, holder("PC2"), nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kHeld);
  StoreLock same_part;
  EXPECT_EQ(same_part.AcquireParts(kRoot, {"pc1"}, holder("PC3"), nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kTimedOut);
  StoreLock whole;
  EXPECT_EQ(whole.Acquire(kRoot, holder("PC4"), nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kTimedOut);
  first.Release();
  second.Release();
  EXPECT_EQ(whole.Acquire(kRoot, holder("PC4"), nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kHeld);
  EXPECT_EQ(same_part.AcquireParts(kRoot, {"pc1"}, holder("PC3"), nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kTimedOut);
}

}  // namespace
}  // namespace vek::engine
