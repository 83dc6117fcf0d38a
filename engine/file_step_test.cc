#include "engine/file_step.h"

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/names.h"
#include "engine/run.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kBaseTime = 1'054'468'800 * kSecond;  // 2003-06-01
const char kMap[] = "PC1\\C\\Data\\";

std::string RunName(int run) { return RunLogName(platform::MakeDateTime(2003, 6, run, 12, 0, 0), "Daily"); }

std::string Slashes(std::string_view windows_rel) {
  std::string out(windows_rel);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// What one call of the step left behind.
struct Outcome {
  RunCounters run;
  BackupTally tally;
  bool no_copy_errors = true;
  std::vector<std::string> log;
  std::vector<std::string> reported_folders;
  // The log lines and, after each taken file, the run's totals then, in the
  // order the step produced them.
  std::vector<std::string> events;
};

// Source drive C: and store drive E: in a temporary folder; the source
// folder is C:\Data\ and maps to PC1\C\Data\.
// Every chunk written into the store's Current tree takes a while, so the
// copies are still under way when the run's thread first waits for one and
// pumps its messages.
platform::ScopedFileFault SlowStoreWrites() {
  return platform::ScopedFileFault([](platform::FileOp op, std::string_view path) {
    if (op == platform::FileOp::kWrite && path.starts_with("E:\\Backup\\Current\\")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Status::Ok();
  });
}

class FileStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.dir().Sub("c/Data"));
    fs::create_directories(root_.dir().Sub("e"));
    Registry& registry = Registry::Default();
    ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", root_.dir().Sub("c")).ok());
    ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", root_.dir().Sub("e")).ok());
  }

  std::string HostC(std::string_view rel) const { return root_.dir().Sub("c/" + Slashes(rel)); }
  std::string HostE(std::string_view rel) const { return root_.dir().Sub("e/Backup/" + Slashes(rel)); }
  std::string CurrentHost(std::string_view name) const { return HostE(std::string("Current\\") + kMap + std::string(name)); }
  std::string HistoryHost(int run, std::string_view name) const {
    return HostE("History\\" + RunName(run) + "\\" + kMap + std::string(name));
  }
  static std::string ReadHost(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Writes C:\Data\<name> with a modification time of kBaseTime + seconds.
  void WriteSource(std::string_view name, std::string_view contents, std::int64_t seconds) {
    root_.dir().Write("c/Data/" + std::string(name), contents);
    ASSERT_TRUE(platform::SetFileTimes("C:\\Data\\" + std::string(name), kBaseTime + seconds * kSecond,
                                       platform::kKeepTime)
                    .ok());
  }

  BigIniFile Index() const { return BigIniFile(layout_.IndexPath(kMap)); }

  // The versions the index records for an entry, oldest first.
  std::vector<std::string> Versions(std::string_view entry) const {
    BigIniFile index = Index();
    std::vector<std::string> runs;
    for (std::int64_t k = 1; k <= VersionCount(index, entry); ++k) {
      runs.push_back(index.ReadString(entry, "History" + std::to_string(k), "?"));
    }
    return runs;
  }

  // The step's view of a run whose log, totals and status records go to
  // `out`.
  FileStepEnv EnvFor(int run, Outcome& out) {
    FileStepEnv env;
    env.layout = &layout_;
    env.run_log_name = RunName(run);
    env.program_folder = "C:\\Program";
    env.fine_time_stamps = HasFineTimeStamps("E:\\");
    env.ops = &ops_;
    env.tracking = tracking_.get();
    env.log = [&out](const std::string& line) {
      out.log.push_back(line);
      out.events.push_back(line);
    };
    env.is_excluded = excluded_;
    env.progress = [&out](std::string_view folder) {
      out.reported_folders.emplace_back(folder);
      out.events.push_back("after a file: new " + std::to_string(out.run.new_files) + ", updated " +
                           std::to_string(out.run.updated) + ", retry " + std::to_string(out.run.retry_list.size()));
    };
    env.run = &out.run;
    env.no_copy_errors = &out.no_copy_errors;
    return env;
  }

  // One call of the step as the folder scan makes it: the source entry and
  // the store folder come from listings, the index is held open around it.
  Outcome Run(int run, const ItemOptions& item, std::string_view name = "a.txt",
              std::string_view source_folder = "C:\\Data\\") {
    Outcome out;
    const std::string source = std::string(source_folder) + std::string(name);
    EXPECT_TRUE(platform::CreateFolders(layout_.DatabaseFolder(kMap)).ok());
    BigIniFile index = Index();
    Result<StoreFolderListing> listing = StoreFolderListing::Read(layout_.CurrentFolder(kMap));
    EXPECT_TRUE(listing.ok());
    std::optional<platform::FileInfo> info;
    if (Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(source_folder, listing_detail_);
        entries.ok()) {
      for (const platform::FileInfo& entry : *entries) {
        if (entry.name == name) info = entry;
      }
    }

    FileStepEnv env = EnvFor(run, out);
    FileStep step(env, &out.tally);
    step.SetItem(item, regional_);
    FileJob job;
    job.source = source;
    job.current = layout_.CurrentPath(kMap, name);
    job.map = kMap;
    job.index = &index;
    job.store_listing = &*listing;
    // The folder scan opens the source and store folders once; the History
    // folder is made when the first version goes there.
    EXPECT_TRUE(platform::CreateFolders(layout_.CurrentFolder(kMap)).ok());
    Result<platform::OpenFolder> source_dir = platform::OpenFolder::Open(source_folder);
    Result<platform::OpenFolder> store_dir = platform::OpenFolder::Open(layout_.CurrentFolder(kMap));
    HistoryFolder history_dir(layout_.HistoryPath(RunName(run), kMap, ""));
    if (open_folders_ && source_dir.ok() && store_dir.ok()) {
      job.source_folder = &*source_dir;
      job.store_folder = &*store_dir;
      job.history_folder = &history_dir;
    }
    job.source_info = info ? &*info : nullptr;
    job.source_info_basic = listing_detail_ == platform::ListDetail::kBasic;
    step.BackUp(job);
    EXPECT_TRUE(index.Close().ok());
    return out;
  }

  enum class Through { kStep, kPipeline };
  // The files `names` of C:\Data\, in that order, as the folder scan hands
  // them over: one by one to the step, or through a pipeline of two copy
  // workers whose waits call `pump`.
  Outcome RunFolder(int run, const ItemOptions& item, const std::vector<std::string>& names, Through through,
                    std::function<void()> pump = {}) {
    Outcome out;
    EXPECT_TRUE(platform::CreateFolders(layout_.DatabaseFolder(kMap)).ok());
    EXPECT_TRUE(platform::CreateFolders(layout_.CurrentFolder(kMap)).ok());
    BigIniFile index = Index();
    Result<StoreFolderListing> listing = StoreFolderListing::Read(layout_.CurrentFolder(kMap));
    EXPECT_TRUE(listing.ok());
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder("C:\\Data\\", platform::ListDetail::kFull);
    EXPECT_TRUE(entries.ok());
    FileStepEnv env = EnvFor(run, out);
    FileStep step(env, &out.tally);
    step.SetItem(item, regional_);
    Result<platform::OpenFolder> source_dir = platform::OpenFolder::Open("C:\\Data\\");
    Result<platform::OpenFolder> store_dir = platform::OpenFolder::Open(layout_.CurrentFolder(kMap));
    EXPECT_TRUE(source_dir.ok() && store_dir.ok());
    HistoryFolder history_dir(layout_.HistoryPath(RunName(run), kMap, ""));
    SideWorker workers(2);
    std::optional<FilePipeline> pipeline;
    if (through == Through::kPipeline) pipeline.emplace(step, workers, pump);
    for (const std::string& name : names) {
      FileJob job;
      job.source = "C:\\Data\\" + name;
      job.current = layout_.CurrentPath(kMap, name);
      job.map = kMap;
      job.index = &index;
      job.store_listing = &*listing;
      job.source_folder = &*source_dir;
      job.store_folder = &*store_dir;
      job.history_folder = &history_dir;
      for (const platform::FileInfo& entry : *entries) {
        if (entry.name == name) job.source_info = &entry;
      }
      if (pipeline) {
        pipeline->Add(job);
      } else {
        step.BackUp(job);
      }
    }
    if (pipeline) pipeline->Drain();
    EXPECT_TRUE(index.Close().ok());
    return out;
  }

  // The names in the store's Current folder.
  std::set<std::string> CurrentNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(CurrentHost("x")).parent_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing::TempSystemRoot root_;
  platform::ListDetail listing_detail_ = platform::ListDetail::kFull;  // how Run lists the source
  bool open_folders_ = true;  // whether Run gives the step open folders, as the folder scan does
  StoreLayout layout_{'E'};
  StoreFileOps ops_;
  platform::RegionalSettings regional_;
  std::unique_ptr<TrackingLog> tracking_;
  std::function<bool(std::string_view)> excluded_;
};

TEST_F(FileStepTest, FirstBackupCreatesTheCopyAndItsIndexEntry) {
  WriteSource("a.txt", "first", 0);
  Outcome out = Run(1, ItemOptions{});

  EXPECT_EQ(ReadHost(CurrentHost("a.txt")), "first");
  EXPECT_EQ(Index().ReadString("a.txt", "Histories_Number", "missing"), "0");
  EXPECT_EQ(out.run.scanned, 1u);
  EXPECT_EQ(out.run.new_files, 1u);
  EXPECT_EQ(out.tally.item.new_files, 1u);
  EXPECT_EQ(out.run.updated, 0u);
  EXPECT_TRUE(out.log.empty());
  EXPECT_EQ(out.reported_folders, std::vector<std::string>{"C:\\Data\\"});
  Result<platform::FileInfo> copy = platform::GetFileInfo(layout_.CurrentPath(kMap, "a.txt"));
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->last_write_ns, kBaseTime);
}

// A file backed up in run 1 and changed before each of the runs 2..last.
TEST_F(FileStepTest, VersionsOfAChangingFile) {
  struct Case {
    const char* name;
    const char* keep;
    const char* not_update;
    int last_run;
    std::vector<int> recorded;       // runs named by History1..n
    std::set<int> version_files;     // runs whose History folder holds the file
    int current_version;             // the run whose contents Current holds
  } cases[] = {
      {"keep 3, five changes", "3", "", 6, {4, 5, 6}, {4, 5, 6}, 6},
      {"keep 2, four runs", "2", "", 4, {3, 4}, {3, 4}, 4},
      {"keep 0", "0", "", 3, {}, {}, 3},
      {"keep all", "", "", 3, {2, 3}, {2, 3}, 3},
      {"keep text not a number", "many", "", 3, {2, 3}, {2, 3}, 3},
      {"no update", "", "No", 3, {2, 3}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.dir().Sub("e/Backup"));
    ItemOptions item;
    item.keep = c.keep;
    item.not_update = c.not_update;
    Outcome out;
    for (int run = 1; run <= c.last_run; ++run) {
      WriteSource("a.txt", "v" + std::to_string(run), run * 10);
      out = Run(run, item);
    }
    std::vector<std::string> expected;
    for (int run : c.recorded) expected.push_back(RunName(run));
    EXPECT_EQ(Versions("a.txt"), expected);
    for (int run = 2; run <= c.last_run; ++run) {
      bool held = c.version_files.count(run) > 0;
      EXPECT_EQ(fs::exists(HistoryHost(run, "a.txt")), held) << "run " << run;
      // The version replaced by run k is the contents of run k - 1.
      if (held) {
        EXPECT_EQ(ReadHost(HistoryHost(run, "a.txt")), "v" + std::to_string(run - 1));
      }
    }
    EXPECT_EQ(ReadHost(CurrentHost("a.txt")), "v" + std::to_string(c.current_version));
    EXPECT_EQ(out.run.updated, std::string(c.not_update) == "No" ? 0u : 1u);
    EXPECT_EQ(out.reported_folders.size(), 1u);
  }
}

TEST_F(FileStepTest, TrimmingLogsEveryVersionFileItDeletes) {
  ItemOptions item;
  item.keep = "1";
  for (int run = 1; run <= 3; ++run) {
    WriteSource("a.txt", "v" + std::to_string(run), run * 10);
    Outcome out = Run(run, item);
    if (run == 3) {
      EXPECT_EQ(out.log, std::vector<std::string>{"File E:\\Backup\\History\\" + RunName(2) +
                                                  "\\PC1\\C\\Data\\a.txt was deleted. Its history number: 2"});
    }
  }
}

TEST_F(FileStepTest, UnchangedFileIsScannedAndReportedOnly) {
  WriteSource("a.txt", "same", 0);
  Run(1, ItemOptions{});
  std::string index_before = ReadHost(HostE(std::string("Database\\") + kMap + "files.vek"));
  Outcome out = Run(2, ItemOptions{});
  EXPECT_EQ(out.run.scanned, 1u);
  EXPECT_EQ(out.run.updated + out.run.new_files, 0u);
  EXPECT_EQ(out.reported_folders.size(), 1u);
  EXPECT_EQ(ReadHost(HostE(std::string("Database\\") + kMap + "files.vek")), index_before);
  EXPECT_FALSE(fs::exists(HostE("History")));
}

// A store copy that lost its end (a crash before the copies reached the
// disk) keeps the source's time; its size gives it away.
TEST_F(FileStepTest, CopyOfAnotherSizeIsReplaced) {
  for (bool open_folders : {true, false}) {
    SCOPED_TRACE(open_folders ? "open folders" : "by path");
    open_folders_ = open_folders;
    fs::remove_all(root_.dir().Sub("e/Backup"));
    WriteSource("a.txt", "the whole text", 0);
    Run(1, ItemOptions{});
    ::truncate(CurrentHost("a.txt").c_str(), 0);
    ASSERT_TRUE(platform::SetFileTimes(layout_.CurrentPath(kMap, "a.txt"), kBaseTime, platform::kKeepTime).ok());

    Outcome out = Run(2, ItemOptions{});
    EXPECT_EQ(out.run.updated, 1u);
    EXPECT_EQ(ReadHost(CurrentHost("a.txt")), "the whole text");
    EXPECT_EQ(ReadHost(HistoryHost(2, "a.txt")), "");
    EXPECT_EQ(Versions("a.txt"), std::vector<std::string>{RunName(2)});
    EXPECT_EQ(Run(3, ItemOptions{}).run.updated, 0u);
  }
}

// With Keep 1, a cut-short copy that is replaced goes to History but never
// makes the one genuine earlier version expire.
TEST_F(FileStepTest, CutShortCopyNeverTrimsAGenuineVersion) {
  ItemOptions item;
  item.keep = "1";
  WriteSource("a.txt", "first", 0);
  Run(1, item);
  WriteSource("a.txt", "the whole text", 10);
  Run(2, item);
  ASSERT_EQ(ReadHost(HistoryHost(2, "a.txt")), "first");
  // Cut short by a crash, with the source's time.
  ::truncate(CurrentHost("a.txt").c_str(), 3);
  ASSERT_TRUE(platform::SetFileTimes(layout_.CurrentPath(kMap, "a.txt"), kBaseTime + 10 * kSecond,
                                     platform::kKeepTime)
                  .ok());

  Outcome out = Run(3, item);
  EXPECT_EQ(out.run.updated, 1u);
  EXPECT_EQ(ReadHost(CurrentHost("a.txt")), "the whole text");
  EXPECT_EQ(ReadHost(HistoryHost(2, "a.txt")), "first");
  const std::vector<std::string> versions = Versions("a.txt");
  EXPECT_NE(std::find(versions.begin(), versions.end(), RunName(2)), versions.end());
}

TEST_F(FileStepTest, ForceCopiesAnUnchangedFile) {
  WriteSource("a.txt", "same", 0);
  Run(1, ItemOptions{});
  ItemOptions item;
  item.force = "yes";
  Outcome out = Run(2, item);
  EXPECT_EQ(out.run.updated, 1u);
  EXPECT_EQ(Versions("a.txt"), std::vector<std::string>{RunName(2)});
}

TEST_F(FileStepTest, FileThatComesBackReplacesItsGhost) {
  WriteSource("a.txt", "before", 0);
  Run(1, ItemOptions{});
  // Run 2 found the file deleted: its copy went to History and left a ghost.
  {
    BigIniFile index = Index();
    RecordVersion(index, "a.txt", RunName(2));
    ASSERT_TRUE(index.Close().ok());
    fs::create_directories(fs::path(HistoryHost(2, "a.txt")).parent_path());
    fs::rename(CurrentHost("a.txt"), HistoryHost(2, "a.txt"));
    std::ofstream(CurrentHost("-=DELETED=-a.txt")).close();
  }
  WriteSource("a.txt", "back", 30);
  Outcome out = Run(3, ItemOptions{});

  EXPECT_EQ(out.run.updated, 1u);
  EXPECT_EQ(ReadHost(CurrentHost("a.txt")), "back");
  EXPECT_FALSE(fs::exists(CurrentHost("-=DELETED=-a.txt")));
  EXPECT_EQ(Versions("a.txt"), (std::vector<std::string>{RunName(2), RunName(3)}));
  EXPECT_FALSE(fs::exists(HistoryHost(3, "a.txt")));  // recorded without a move
  EXPECT_EQ(ReadHost(HistoryHost(2, "a.txt")), "before");
}

TEST_F(FileStepTest, TwoSecondsOnFatStores) {
  struct Case {
    const char* file_system;  // override for E:, or "" for the real one
    std::int64_t store_offset_s;
    bool changed;
  } cases[] = {
      {"FAT", 2, false}, {"FAT", -2, false}, {"FAT", 3, true}, {"", 1, true}, {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file_system) + " " + std::to_string(c.store_offset_s));
    fs::remove_all(root_.dir().Sub("e/Backup"));
    Registry& registry = Registry::Default();
    if (*c.file_system) {
      ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, platform::kFileSystemsKey, "E:", c.file_system).ok());
    } else {
      registry.DeleteValue(Hive::kLocalMachine, platform::kFileSystemsKey, "E:");
    }
    WriteSource("a.txt", "x", 0);
    Run(1, ItemOptions{});
    ASSERT_TRUE(platform::SetFileTimes(layout_.CurrentPath(kMap, "a.txt"), kBaseTime + c.store_offset_s * kSecond,
                                       platform::kKeepTime)
                    .ok());
    Outcome out = Run(2, ItemOptions{});
    EXPECT_EQ(out.run.updated, c.changed ? 1u : 0u);
  }
}

TEST_F(FileStepTest, FilesThatAreNeverTaken) {
  WriteSource("a.txt", "x", 0);
  {
    excluded_ = [](std::string_view path) { return path == "C:\\Data\\a.txt"; };
    Outcome out = Run(1, ItemOptions{});
    excluded_ = nullptr;
    EXPECT_EQ(out.run.scanned, 1u);
    EXPECT_EQ(out.tally.skipped, 0u);
    EXPECT_TRUE(out.reported_folders.empty());
    EXPECT_FALSE(fs::exists(CurrentHost("a.txt")));
  }
  {
    Outcome out = Run(1, ItemOptions{}, "gone.txt");
    EXPECT_EQ(out.run.scanned, 1u);
    EXPECT_TRUE(out.log.empty());
    EXPECT_TRUE(out.reported_folders.empty());
  }
  {
    root_.dir().Write("c/Program/sessions/flags/Daily.42", "");
    Outcome out = Run(1, ItemOptions{}, "Daily.42", "C:\\PROGRAM\\Sessions\\Flags\\");
    EXPECT_EQ(out.run.scanned, 1u);
    EXPECT_EQ(out.run.new_files, 0u);
    EXPECT_FALSE(fs::exists(CurrentHost("Daily.42")));
  }
}

TEST_F(FileStepTest, FileThatVanishesAfterTheListingIsLogged) {
  WriteSource("a.txt", "x", 0);
  // The exclude test runs after the listing and before the copy: the file
  // goes away in between.
  excluded_ = [this](std::string_view) {
    fs::remove(root_.dir().Sub("c/Data/a.txt"));
    return false;
  };
  Outcome out = Run(1, ItemOptions{});
  EXPECT_EQ(out.run.scanned, 0u);
  EXPECT_EQ(out.run.new_files, 0u);
  EXPECT_TRUE(out.no_copy_errors);
  EXPECT_EQ(out.log, std::vector<std::string>{"File disappeared before it could be copied: C:\\Data\\a.txt"});
  EXPECT_FALSE(fs::exists(CurrentHost("a.txt")));
}

// A changed file that goes away before its copy is a deleted file: its last
// copy goes to History once, as the deleted-entry check would move it, and
// an empty ghost takes its place; no copy error, no retry.
TEST_F(FileStepTest, ChangedFileThatVanishesIsMarkedDeleted) {
  platform::FixedClock clock(platform::MakeDateTime(2003, 6, 2, 12, 0, 0));
  enum class When { kAfterTheListing, kDuringTheCopy };
  struct Case {
    const char* name;
    When when;
    const char* keep;
  } cases[] = {
      {"gone after the listing", When::kAfterTheListing, "3"},
      {"gone during the copy, after the move", When::kDuringTheCopy, "3"},
      {"gone during the copy, keep 0", When::kDuringTheCopy, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.dir().Sub("e/Backup"));
    // A tracking log of its own (the log keeps its file open).
    fs::remove(HostC("Logs\\TrackLogs\\2003-06-02 120000 Daily VEK Tracking Log.csv"));
    tracking_ = std::make_unique<TrackingLog>("C:\\Logs\\", "Daily", clock, regional_);
    WriteSource("a.txt", "v1", 0);
    Run(1, ItemOptions{});
    WriteSource("a.txt", "v2", 10);
    auto vanish = [this] { fs::remove(root_.dir().Sub("c/Data/a.txt")); };
    excluded_ = [&](std::string_view) {
      if (c.when == When::kAfterTheListing) vanish();
      return false;
    };
    platform::ScopedFileFault fault([&](platform::FileOp op, std::string_view path) {
      if (c.when == When::kDuringTheCopy && op == platform::FileOp::kRead && path == "C:\\Data\\a.txt") {
        vanish();
        return Status::Error(kErrorFileNotFound, "gone");
      }
      return Status::Ok();
    });
    Outcome out = Run(2, ItemOptions{.keep = c.keep});
    excluded_ = nullptr;

    EXPECT_TRUE(out.log.empty()) << out.log[0];
    EXPECT_TRUE(out.no_copy_errors);
    EXPECT_TRUE(out.run.retry_list.empty());
    EXPECT_EQ(out.run.scanned, 0u);
    EXPECT_EQ(out.run.updated, 0u);
    EXPECT_EQ(out.run.deleted, 1u);
    EXPECT_EQ(out.tally.item.deleted, 1u);
    EXPECT_FALSE(fs::exists(CurrentHost("a.txt")));
    EXPECT_EQ(ReadHost(HistoryHost(2, "a.txt")), "v1");
    ASSERT_TRUE(fs::exists(CurrentHost("-=DELETED=-a.txt")));
    EXPECT_EQ(fs::file_size(CurrentHost("-=DELETED=-a.txt")), 0u);
    EXPECT_EQ(Versions("a.txt"), std::vector<std::string>{RunName(2)});
    const std::string tracked = ReadHost(HostC("Logs\\TrackLogs\\2003-06-02 120000 Daily VEK Tracking Log.csv"));
    EXPECT_NE(tracked.find(",'delete','C:\\Data\\a.txt',0,2\r\n"), std::string::npos) << tracked;
  }
}

TEST_F(FileStepTest, DateAndSizeFilters) {
  WriteSource("a.txt", std::string(2048, 'x'), 0);  // 2 KB, 2003-06-01 00:00 UTC
  struct Case {
    const char* name;
    ItemOptions item;
    bool taken;
  } cases[] = {
      {"min below", {.size_min = "1KB"}, true},
      {"min above", {.size_min = "3KB"}, false},
      {"max below", {.size_max = "1KB"}, false},
      {"min without digits is off", {.size_min = "KB"}, true},
      {"before earlier", {.before_date = "01/01/2000"}, false},
      {"before later", {.before_date = "01/01/2010 10:00:00"}, true},
      {"after later", {.after_date = "01/01/2010"}, false},
      {"after earlier", {.after_date = "01/01/2000"}, true},
      {"unreadable date is off", {.after_date = "soon"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.dir().Sub("e/Backup"));
    Outcome out = Run(1, c.item);
    EXPECT_EQ(out.run.new_files, c.taken ? 1u : 0u);
    EXPECT_EQ(out.tally.skipped, c.taken ? 0u : 1u);
    EXPECT_EQ(out.tally.taken, c.taken);
    EXPECT_EQ(out.reported_folders.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(out.run.scanned, 1u);
  }
}

TEST_F(FileStepTest, CopyErrors) {
  const std::string long_name = std::string(221 - std::string("C:\\Data\\").size(), 'n');
  struct Case {
    const char* name;
    std::string file;
    std::uint32_t code;
    const char* hidden_files;
    std::vector<std::string> log;
    bool retried;
    std::uint32_t attributes = 0;  // set on the source besides its name
    platform::ListDetail listed = platform::ListDetail::kFull;
  } cases[] = {
      {"locked", "a.txt", 32, "", {"Error copying: C:\\Data\\a.txt (SHARING_VIOLATION)"}, true},
      {"cancelled", "a.txt", 1223, "", {"Error copying: C:\\Data\\a.txt (CANCELLED)"}, true},
      {"unnamed code", "a.txt", 5, "", {"Error copying: C:\\Data\\a.txt (5)"}, true},
      {"hidden, quiet", ".h.txt", 5, "No", {}, false},
      {"hidden, reported", ".h.txt", 5, "Yes", {"Error copying: C:\\Data\\.h.txt (5)"}, true},
      {"long path", long_name, 5, "", {"Error copying: length of file C:\\Data\\" + long_name + " >220"}, false},
      // A listing without the attribute look-up: the flags are found when
      // the error needs them.
      {"system, quiet, short listing", "s.txt", 5, "No", {}, false, platform::kAttrSystem,
       platform::ListDetail::kBasic},
      {"hidden flag, quiet, short listing", "h.txt", 5, "", {}, false, platform::kAttrHidden,
       platform::ListDetail::kBasic},
      {"system, reported, short listing", "s.txt", 5, "Yes", {"Error copying: C:\\Data\\s.txt (5)"}, true,
       platform::kAttrSystem, platform::ListDetail::kBasic},
      {"plain, short listing", "a.txt", 5, "", {"Error copying: C:\\Data\\a.txt (5)"}, true, 0,
       platform::ListDetail::kBasic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.dir().Sub("e/Backup"));
    WriteSource(c.file, "x", 0);
    if (c.attributes != 0) {
      ASSERT_TRUE(platform::SetAttributes("C:\\Data\\" + c.file, c.attributes).ok());
    }
    listing_detail_ = c.listed;
    std::uint32_t code = c.code;
    platform::ScopedFileFault fault([code](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kWrite && path.starts_with("E:\\Backup\\Current\\")) {
        return Status::Error(code, "injected");
      }
      return Status::Ok();
    });
    ItemOptions item;
    item.hidden_files = c.hidden_files;
    Outcome out = Run(1, item, c.file);
    EXPECT_EQ(out.log, c.log);
    EXPECT_EQ(out.run.retry_list.size(), c.retried ? 1u : 0u);
    EXPECT_EQ(out.no_copy_errors, !c.retried);
    EXPECT_EQ(out.run.new_files, 0u);
    EXPECT_FALSE(fs::exists(CurrentHost(c.file)));
    EXPECT_FALSE(Index().SectionExists(c.file));
    fs::remove(HostC("Data\\" + c.file));
  }
}

TEST_F(FileStepTest, NewCopyIsWholeBeforeTheOldOneLeavesCurrent) {
  for (bool open_folders : {true, false}) {
    SCOPED_TRACE(open_folders ? "open folders" : "by path");
    open_folders_ = open_folders;
    fs::remove_all(root_.dir().Sub("e/Backup"));
    WriteSource("a.txt", "version one", 0);
    Run(1, ItemOptions{});
    WriteSource("a.txt", "version two, longer", 10);
    // When the old copy is about to move to History, the new copy is in the
    // folder already, whole, under a temporary name.
    std::vector<std::string> staged_when_moving;
    const std::string current = layout_.CurrentPath(kMap, "a.txt");
    platform::ScopedFileFault watch([&](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kRename && path == current) {
        for (const auto& entry : fs::directory_iterator(fs::path(CurrentHost("a.txt")).parent_path())) {
          if (platform::IsTemporaryName(entry.path().filename().string())) {
            staged_when_moving.push_back(ReadHost(entry.path().string()));
          }
        }
      }
      return Status::Ok();
    });
    Outcome out = Run(2, ItemOptions{.keep = "3"});
    EXPECT_EQ(out.run.updated, 1u);
    EXPECT_EQ(staged_when_moving, std::vector<std::string>{"version two, longer"});
    EXPECT_EQ(ReadHost(CurrentHost("a.txt")), "version two, longer");
    EXPECT_EQ(ReadHost(HistoryHost(2, "a.txt")), "version one");
    EXPECT_EQ(Versions("a.txt"), std::vector<std::string>{RunName(2)});
  }
}

TEST_F(FileStepTest, FailedMoveKeepsTheOldCopyCurrent) {
  WriteSource("a.txt", "v1", 0);
  Run(1, ItemOptions{});
  WriteSource("a.txt", "v2", 10);
  // A file where the run's History folder belongs makes the move fail.
  root_.dir().Write("e/Backup/History/" + RunName(2), "in the way");
  Outcome out = Run(2, ItemOptions{.keep = "3"});
  ASSERT_EQ(out.log.size(), 1u);
  EXPECT_TRUE(out.log[0].starts_with("Error moving: E:\\Backup\\Current\\PC1\\C\\Data\\a.txt (")) << out.log[0];
  EXPECT_FALSE(out.no_copy_errors);
  // The old copy is not overwritten (it would be lost unrecorded); the file
  // is tried again by the retry pass.
  EXPECT_EQ(out.run.updated, 0u);
  EXPECT_EQ(out.run.retry_list, std::vector<std::string>{"C:\\Data\\a.txt"});
  EXPECT_EQ(ReadHost(CurrentHost("a.txt")), "v1");
  EXPECT_TRUE(Versions("a.txt").empty());
  for (const auto& entry : fs::directory_iterator(fs::path(CurrentHost("a.txt")).parent_path())) {
    EXPECT_EQ(entry.path().filename(), "a.txt");
  }
}

// A copy stopped halfway ("STOP-COPY" sets the cancel flag while the copy's
// progress pumps messages).
TEST_F(FileStepTest, CancelledCopyNeverLeavesAPartialFile) {
  const std::size_t size = 20u << 20;  // several chunks of the copy
  struct Case {
    const char* keep;
    std::vector<std::string> versions_after_retry;
  } cases[] = {{"0", {}}, {"3", {RunName(2)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    fs::remove_all(root_.dir().Sub("e/Backup"));
    WriteSource("big.bin", std::string(size, 'a'), 0);
    ops_ = StoreFileOps();
    Run(1, ItemOptions{}, "big.bin");

    WriteSource("big.bin", std::string(size, 'b'), 10);
    std::atomic<bool> cancel{false};
    int calls = 0;
    ops_ = StoreFileOps(StoreFileOps::Options{Recycle::kNo, &cancel, [&](const platform::CopyProgress& p) {
                                                if (++calls == 2) cancel = true;  // after the first chunk
                                                return true;
                                              }});
    Outcome out = Run(2, ItemOptions{.keep = c.keep}, "big.bin");
    EXPECT_EQ(out.log, std::vector<std::string>{"Error copying: C:\\Data\\big.bin (CANCELLED)"});
    EXPECT_EQ(out.run.retry_list, std::vector<std::string>{"C:\\Data\\big.bin"});
    EXPECT_EQ(out.run.updated, 0u);
    // Nothing but whole files in the Current folder.
    for (const auto& entry : fs::directory_iterator(fs::path(CurrentHost("big.bin")).parent_path())) {
      EXPECT_EQ(entry.path().filename(), "big.bin");
    }
    // The old copy stays current, with no version moved or recorded.
    EXPECT_EQ(ReadHost(CurrentHost("big.bin")), std::string(size, 'a'));
    EXPECT_TRUE(Versions("big.bin").empty());

    // The retry replaces it; with Keep the old copy becomes a version.
    ops_ = StoreFileOps();
    Outcome retry = Run(2, ItemOptions{.keep = c.keep}, "big.bin");
    EXPECT_EQ(retry.run.updated, 1u);
    EXPECT_EQ(ReadHost(CurrentHost("big.bin")), std::string(size, 'b'));
    EXPECT_EQ(Versions("big.bin"), c.versions_after_retry);
  }
}

// The monitor's stop message reaches the engine's hidden window while the
// copy pumps messages between chunks.
TEST_F(FileStepTest, StopCopyMessageAbortsACopyInProgress) {
  WriteSource("big.bin", std::string(20u << 20, 'a'), 0);
  EngineContext ctx;
  std::unique_ptr<platform::MessageWindow> window = CreateEngineWindow(&ctx.stop);
  ASSERT_NE(window, nullptr);
  ctx.window = window.get();
  StoreFileOps::Options options = StoreFileOptions(ctx);
  platform::CopyProgressFn engine_pump = options.progress;
  std::thread monitor;
  int calls = 0;
  options.progress = [&](const platform::CopyProgress& progress) {
    if (++calls == 2) {  // the first chunk is written
      monitor = std::thread([] {
        std::optional<platform::WindowHandle> engine =
            platform::FindWindow(kEngineWindowClass, kEngineWindowTitle, ::getpid());
        if (engine) platform::SendCopyData(*engine, 0, std::string(kStopCopyMessage) + '\0', 10000);
      });
      // Hold the copy here, letting only the engine's own pump read the
      // window, until it has taken the message (or a bound passes).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!ctx.stop.copy_cancel && std::chrono::steady_clock::now() < deadline) {
        engine_pump(progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    }
    return engine_pump(progress);
  };
  ops_ = StoreFileOps(options);
  Outcome out = Run(1, ItemOptions{}, "big.bin");
  monitor.join();

  EXPECT_TRUE(ctx.stop.stop);
  EXPECT_EQ(out.log, std::vector<std::string>{"Error copying: C:\\Data\\big.bin (CANCELLED)"});
  EXPECT_FALSE(fs::exists(fs::path(CurrentHost("big.bin")).parent_path()) &&
               !fs::is_empty(fs::path(CurrentHost("big.bin")).parent_path()));
}

// Copies made side by side by the copy workers finish in any order; the
// files are finished in the order they were handed over, exactly as one
// by one: the same log lines, totals after every file, retry list, index
// and tracking lines, whichever copy fails or takes longer.
TEST_F(FileStepTest, PipelineFinishesFilesAsOneByOne) {
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
  struct Case {
    const char* name;
    std::set<std::string> slow;     // copies held back, so later ones are done first
    std::set<std::string> failing;  // copies refused (a locked source)
    bool changed;                   // a second run over changed files (versions kept)
  } cases[] = {
      {"the first copy slow", {"a.bin"}, {}, false},
      {"the first copy fails while the second goes on", {"a.bin"}, {"a.bin"}, false},
      {"the second copy fails while the slow first goes on", {"a.bin"}, {"b.bin"}, false},
      {"a later copy fails, an earlier one slow", {"b.bin", "c.bin"}, {"d.bin"}, false},
      {"updates: the first slow, the second fails", {"a.bin"}, {"b.bin"}, true},
      {"updates: the first fails slowly", {"a.bin", "c.bin"}, {"a.bin", "e.bin"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<Through, Outcome> outcomes;
    std::map<Through, std::string> tracking;
    std::map<Through, std::string> index_text;
    std::map<Through, std::set<std::string>> stored;
    for (Through through : {Through::kStep, Through::kPipeline}) {
      fs::remove_all(root_.dir().Sub("e/Backup"));
      fs::remove_all(root_.dir().Sub("c/Logs"));
      for (std::size_t i = 0; i < names.size(); ++i) WriteSource(names[i], std::string(1000 * (i + 1), 'x'), 0);
      if (c.changed) {
        RunFolder(1, ItemOptions{}, names, Through::kStep);
        for (std::size_t i = 0; i < names.size(); ++i) WriteSource(names[i], std::string(900 * (i + 1), 'y'), 10);
      }
      platform::FixedClock clock(platform::MakeDateTime(2003, 6, 1, 12, 0, 0));
      tracking_ = std::make_unique<TrackingLog>("C:\\Logs\\", "Daily", clock, regional_);
      std::set<std::string> slow = c.slow;
      std::set<std::string> failing = c.failing;
      platform::ScopedFileFault fault([slow, failing](platform::FileOp op, std::string_view path) {
        if (op != platform::FileOp::kRead || !path.starts_with("C:\\Data\\")) return Status::Ok();
        const std::string name(path.substr(std::string_view("C:\\Data\\").size()));
        if (slow.count(name) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (failing.count(name) != 0) return Status::Error(32, "injected");
        return Status::Ok();
      });
      outcomes[through] = RunFolder(c.changed ? 2 : 1, ItemOptions{}, names, through);
      tracking_.reset();
      tracking[through] = ReadHost(HostC("Logs\\TrackLogs\\2003-06-01 120000 Daily VEK Tracking Log.csv"));
      index_text[through] = ReadHost(HostE(std::string("Database\\") + kMap + "files.vek"));
      stored[through] = CurrentNames();
    }
    const Outcome& one = outcomes[Through::kStep];
    const Outcome& two = outcomes[Through::kPipeline];
    EXPECT_EQ(two.events, one.events);
    EXPECT_EQ(two.run.retry_list, one.run.retry_list);
    EXPECT_EQ(two.run.new_files, one.run.new_files);
    EXPECT_EQ(two.run.updated, one.run.updated);
    EXPECT_EQ(two.run.scanned, one.run.scanned);
    EXPECT_EQ(two.run.size_kb, one.run.size_kb);
    EXPECT_EQ(two.no_copy_errors, one.no_copy_errors);
    EXPECT_EQ(tracking[Through::kPipeline], tracking[Through::kStep]);
    EXPECT_EQ(index_text[Through::kPipeline], index_text[Through::kStep]);
    // No staged copy is left behind, failed or not.
    EXPECT_EQ(stored[Through::kPipeline], stored[Through::kStep]);
    // The failures are reported, in the order handed over.
    EXPECT_EQ(one.log.size(), c.failing.size());
  }
}

// "STOP-COPY" arriving while the run waits for copies under way cancels
// every one of them: each is reported as cancelled in its turn and goes to
// the retry list, and none leaves a file under its name or a staged copy.
TEST_F(FileStepTest, StopCopyCancelsEveryCopyUnderWay) {
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  for (const std::string& name : names) WriteSource(name, std::string(20u << 20, 'a'), 0);
  std::atomic<bool> cancel{false};
  ops_ = StoreFileOps(StoreFileOps::Options{Recycle::kNo, &cancel, {}});
  platform::ScopedFileFault slow = SlowStoreWrites();
  int pumps = 0;
  Outcome out = RunFolder(1, ItemOptions{}, names, Through::kPipeline, [&] {
    // The message arrives with the first look at the window.
    if (++pumps == 1) cancel = true;
  });
  EXPECT_GE(pumps, 1);
  EXPECT_EQ(out.log, (std::vector<std::string>{"Error copying: C:\\Data\\a.bin (CANCELLED)",
                                              "Error copying: C:\\Data\\b.bin (CANCELLED)",
                                              "Error copying: C:\\Data\\c.bin (CANCELLED)"}));
  EXPECT_EQ(out.run.retry_list.size(), 3u);
  EXPECT_EQ(out.run.new_files, 0u);
  EXPECT_TRUE(CurrentNames().empty());
}

// The backup drive fills while two slow copies are under way: both fail
// with the full drive's code, as do the copies after them, and the folder
// ends with every failed file on the retry list, as one by one.
TEST_F(FileStepTest, DriveThatFillsUnderTwoCopiesEndsTheFolder) {
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
  std::map<Through, Outcome> outcomes;
  for (Through through : {Through::kStep, Through::kPipeline}) {
    fs::remove_all(root_.dir().Sub("e/Backup"));
    for (std::size_t i = 0; i < names.size(); ++i) WriteSource(names[i], std::string(1000 * (i + 1), 'x'), 0);
    // Every write to the drive takes a while; the first file's copy still
    // fits, every later one finds the drive full.
    platform::ScopedFileFault fault([](platform::FileOp op, std::string_view path) {
      if (op != platform::FileOp::kWrite || !path.starts_with("E:\\Backup\\Current\\")) return Status::Ok();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (path.ends_with("a.bin")) return Status::Ok();
      return Status::FromErrno(ENOSPC, std::string(path));
    });
    outcomes[through] = RunFolder(1, ItemOptions{}, names, through);
  }
  const Outcome& one = outcomes[Through::kStep];
  const Outcome& two = outcomes[Through::kPipeline];
  EXPECT_EQ(two.log, one.log);
  EXPECT_EQ(two.run.retry_list, one.run.retry_list);
  EXPECT_EQ(two.run.new_files, 1u);
  EXPECT_EQ(two.run.retry_list.size(), names.size() - 1);
  for (const std::string& line : two.log) EXPECT_TRUE(line.ends_with(" (112)")) << line;
}

// A run whose copies under way were cancelled by "STOP-COPY", then the next
// run: the cancelled run left the old copies current with no version
// recorded, and the next one copies every file once, keeping each old copy
// as its one version.
TEST_F(FileStepTest, RunAfterAStoppedCopyTakesEveryFile) {
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  for (bool updates : {false, true}) {
    SCOPED_TRACE(updates ? "updates" : "new files");
    fs::remove_all(root_.dir().Sub("e/Backup"));
    for (const std::string& name : names) WriteSource(name, "old " + name, 0);
    if (updates) RunFolder(1, ItemOptions{}, names, Through::kStep);
    for (const std::string& name : names) WriteSource(name, std::string(20u << 20, 'n'), 10);
    std::atomic<bool> cancel{false};
    ops_ = StoreFileOps(StoreFileOps::Options{Recycle::kNo, &cancel, {}});
    {
      platform::ScopedFileFault slow = SlowStoreWrites();
      Outcome stopped = RunFolder(2, ItemOptions{}, names, Through::kPipeline, [&] { cancel = true; });
      EXPECT_EQ(stopped.log.size(), names.size());
    }
    for (const std::string& name : names) {
      if (updates) {
        EXPECT_EQ(ReadHost(CurrentHost(name)), "old " + name);
      }
      EXPECT_EQ(Versions(name), std::vector<std::string>{}) << name;
    }
    EXPECT_EQ(CurrentNames().size(), updates ? names.size() : 0u);
    cancel = false;
    Outcome next = RunFolder(3, ItemOptions{}, names, Through::kPipeline);
    EXPECT_EQ(next.log, std::vector<std::string>{});
    EXPECT_EQ(CurrentNames(), std::set<std::string>(names.begin(), names.end()));
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadHost(CurrentHost(name)) == std::string(20u << 20, 'n')) << name;
      EXPECT_EQ(Versions(name), updates ? std::vector<std::string>{RunName(3)} : std::vector<std::string>{}) << name;
      if (updates) {
        EXPECT_EQ(ReadHost(HistoryHost(3, name)), "old " + name);
      }
    }
    ops_ = StoreFileOps();
  }
}

// Sources rewritten with another size while their copies are under way on
// the workers: whatever the first run kept, the next run over the files as
// they now stand leaves each Current copy equal to its source.
TEST_F(FileStepTest, SourceRewrittenDuringItsCopyIsCopiedAgain) {
  struct Case {
    const char* name;
    std::size_t rewritten_size;
  } cases[] = {{"shrinks", 3u << 20}, {"grows", 30u << 20}, {"same size", 20u << 20}};
  const std::vector<std::string> names = {"a.bin", "b.bin"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.dir().Sub("e/Backup"));
    for (const std::string& name : names) WriteSource(name, std::string(20u << 20, 'a'), 0);
    {
      // Each source is rewritten as its copy writes its second chunk: the
      // copy holds the old bytes, then the new ones.
      std::mutex mutex;
      std::map<std::string, int> chunks;
      platform::ScopedFileFault fault([&](platform::FileOp op, std::string_view path) {
        if (op != platform::FileOp::kWrite || !path.starts_with("E:\\Backup\\Current\\")) return Status::Ok();
        std::lock_guard<std::mutex> lock(mutex);
        const std::string name(path.substr(path.rfind('\\') + 1));
        if (++chunks[name] == 2) WriteSource(name, std::string(c.rewritten_size, 'b'), 10);
        return Status::Ok();
      });
      RunFolder(1, ItemOptions{}, names, Through::kPipeline);
      for (const std::string& name : names) EXPECT_GE(chunks[name], 2) << name;
    }
    RunFolder(2, ItemOptions{}, names, Through::kPipeline);
    for (const std::string& name : names) {
      const std::string copy = ReadHost(CurrentHost(name));
      EXPECT_EQ(copy.size(), c.rewritten_size) << name;
      EXPECT_TRUE(copy == std::string(c.rewritten_size, 'b')) << name;
    }
  }
}

TEST_F(FileStepTest, FiveGibibyteFileKeepsItsTrueSize) {
  const std::uint64_t size = 5ull << 30;
  WriteSource("huge.bin", "head", 0);
  fs::resize_file(HostC("Data\\huge.bin"), size);  // sparse
  ASSERT_TRUE(platform::SetFileTimes("C:\\Data\\huge.bin", kBaseTime, platform::kKeepTime).ok());
  platform::FixedClock clock(platform::MakeDateTime(2003, 6, 1, 12, 0, 0));
  tracking_ = std::make_unique<TrackingLog>("C:\\Logs\\", "Daily", clock, regional_);

  Outcome out = Run(1, ItemOptions{}, "huge.bin");

  EXPECT_EQ(fs::file_size(CurrentHost("huge.bin")), size);
  EXPECT_EQ(out.run.size_kb, size / 1024);
  EXPECT_EQ(out.tally.item.size_kb, 5242880u);
  std::string line = ReadHost(HostC("Logs\\TrackLogs\\2003-06-01 120000 Daily VEK Tracking Log.csv"));
  EXPECT_NE(line.find(",'new','C:\\Data\\huge.bin',5368709120,0"), std::string::npos) << line;
}

TEST_F(FileStepTest, TrackingEntriesOfNewAndUpdatedFiles) {
  platform::FixedClock clock(platform::MakeDateTime(2003, 6, 1, 12, 0, 0));
  tracking_ = std::make_unique<TrackingLog>("C:\\Logs\\", "Daily", clock, regional_);
  WriteSource("a.txt", "12345", 0);
  Run(1, ItemOptions{});
  WriteSource("a.txt", "1234567", 10);
  Run(2, ItemOptions{});
  EXPECT_EQ(ReadHost(HostC("Logs\\TrackLogs\\2003-06-01 120000 Daily VEK Tracking Log.csv")),
            "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:00:00#,'new','C:\\Data\\a.txt',5,0\r\n"
            "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:00:00#,'update','C:\\Data\\a.txt',7,5\r\n");
}

TEST_F(FileStepTest, RemoveArchiveResetsTheSourceAttributes) {
  for (platform::ListDetail listed : {platform::ListDetail::kFull, platform::ListDetail::kBasic}) {
    listing_detail_ = listed;
    WriteSource("a.txt", "x", 0);
    ASSERT_TRUE(platform::SetAttributes("C:\\Data\\a.txt", platform::kAttrReadOnly | platform::kAttrArchive).ok());
    Run(1, ItemOptions{.remove_archive = "Yes"});
    Result<platform::FileInfo> info = platform::GetFileInfo("C:\\Data\\a.txt");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->attributes & (platform::kAttrReadOnly | platform::kAttrArchive), 0u);
    EXPECT_TRUE(fs::exists(CurrentHost("a.txt")));
    // A cleared archive stays cleared: the short listing alone would say set.
    ASSERT_TRUE(platform::SetAttributes("C:\\Data\\a.txt", platform::kAttrHidden).ok());
    Run(1, ItemOptions{.remove_archive = "Yes"});
    info = platform::GetFileInfo("C:\\Data\\a.txt");
    ASSERT_TRUE(info.ok());
    EXPECT_NE(info->attributes & platform::kAttrHidden, 0u);
    fs::remove(HostC("Data\\a.txt"));
    fs::remove_all(root_.dir().Sub("e/Backup"));
  }
}

TEST_F(FileStepTest, OutlookSourcesGoOnceCopied) {
  struct Case {
    const char* file;
    bool deleted;
  } cases[] = {{"m.MSG", true}, {"x.enc", true}, {"Info.vek", true}, {"note.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteSource(c.file, "x", 0);
    Outcome out = Run(1, ItemOptions{.outlook_item = true}, c.file);
    EXPECT_EQ(out.run.new_files, 1u);
    EXPECT_EQ(fs::exists(HostC(std::string("Data\\") + c.file)), !c.deleted);
  }
}

TEST(FileStepPureTest, KeepCounts) {
  struct Case {
    const char* text;
    std::int64_t count;
  } cases[] = {{"3", 3}, {"0", 0}, {"", kKeepAll}, {"abc", kKeepAll}, {"3x", kKeepAll}, {" 7", 7}};
  for (const Case& c : cases) EXPECT_EQ(KeepCount(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace vek::engine
