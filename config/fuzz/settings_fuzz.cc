// Fuzz target of the readers of files that can come from a foreign backup
// disk or from another user: a folder index (files.vek) with the version
// trimming that follows its records, the run histories (histories.vek), the
// schedule, a remote request, the window layout (position.vek), the restore
// request and restore locations (restore.vek), and the registry file. The
// first byte chooses the reader, the rest is the file. Every reader ends
// without a crash, and nothing outside the temporary store changes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/ini.h"
#include "config/layout.h"
#include "config/restore_options.h"
#include "engine/cleanup.h"
#include "engine/restore_request.h"
#include "engine/store.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/remote_requests.h"
#include "shared/schedule.h"

namespace {

namespace fs = std::filesystem;
using namespace vek;

// Aborts, so the fuzzer records a broken rule as a crash.
void Require(bool condition) {
  if (!condition) std::abort();
}

// A private system root with drive E: (the store) and P: (the program
// folder), and a file outside both that nothing may touch.
struct World {
  // The unique temporary folder that holds the system root, both drives and the victim file.
  std::string root;
  // Lies under victim/PC1/C/Data/, the same relative path as the index map, but outside E: and P:.
  // It must still exist after every input.
  std::string victim;
  // mkdtemp makes the folder name unique. VEK_SYSTEM_ROOT is set before the registry is written,
  // so the E: and P: mappings go into the private root.
  World() {
    char pattern[] = "/tmp/vek-settings-fuzz-XXXXXX";
    Require(::mkdtemp(pattern) != nullptr);
    root = pattern;
    ::setenv("VEK_SYSTEM_ROOT", (root + "/system").c_str(), 1);
    fs::create_directories(root + "/system");
    fs::create_directories(root + "/e");
    fs::create_directories(root + "/p/sessions");
    fs::create_directories(root + "/p/Logs");
    platform::Registry& registry = platform::Registry::Default();
    Require(registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", root + "/e").ok());
    Require(registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "P:", root + "/p").ok());
    victim = root + "/victim/PC1/C/Data/a.txt";
    fs::create_directories(fs::path(victim).parent_path());
    std::ofstream(victim) << "not the store's";
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Creates missing parent folders, then writes the bytes in binary mode with truncation, so each
  // input replaces the whole file unchanged.
  void Write(const std::string& host, std::string_view bytes) const {
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

// Built once per process and reused by every input. Each reader rewrites its own file before
// reading it.
World& TheWorld() {
  static World world;
  return world;
}

void Index(const World& world, std::string_view bytes) {
  const engine::StoreLayout layout('E');
  const std::string map = "PC1\\C\\Data\\";
  Result<std::string> host = platform::ToHostPath(layout.IndexPath(map));
  Require(host.ok());
  world.Write(*host, bytes);
  const std::string version = world.root + "/e/Backup/History/2003-06-01 120000 Daily/PC1/C/Data/a.txt";
  world.Write(version, "v");
  BigIniFile index(layout.IndexPath(map));
  engine::StoreFileOps ops;
  int sections = 0;
  for (const std::string& section : index.ReadSections()) {
    // At most 64 sections are handled, which bounds the time one input takes.
    if (++sections > 64) break;
    const std::int64_t count = engine::VersionCount(index, section);
    // A version count must never be negative, nor exceed the section's line count plus 4096.
    Require(count >= 0 && count <= static_cast<std::int64_t>(index.ReadSection(section).size()) + 4096);
    engine::HasVersionOf(index, section, "2003-06-01 120000 Daily");
    // Trims each section to one kept version through the store's file operations. Any erase
    // outside the store shows up in the victim check.
    engine::TrimVersions(index, section, 1, engine::TrimContext{&layout, map, &ops, nullptr});
  }
}

void Histories(const World& world, std::string_view bytes) {
  world.Write(world.root + "/p/sessions/histories.vek", bytes);
  const BigIniFile histories("P:\\sessions\\histories.vek");
  for (const std::string& section : histories.ReadSections()) {
    histories.ReadInteger(section, "Type", 0);
    histories.ReadString(section, "Total", "");
  }
  // Runs the cleanup of orphaned histories against the program folder's sessions and Logs folders
  // after the input has been read.
  engine::EraseOrphanedHistories("P:\\sessions\\", "P:\\Logs\\");
}

void Schedule(const World& world, std::string_view bytes) {
  world.Write(world.root + "/p/sessions/schedule.vek", bytes);
  const std::vector<SchRecord> jobs = ReadScheduleJobs("P:\\sessions\\schedule.vek");
  // Both the parsed job list and the slot table built from it must fit within kMaxScheduleSlots.
  Require(jobs.size() <= static_cast<std::size_t>(kMaxScheduleSlots));
  Require(BuildSlotTable(jobs).size() <= static_cast<std::size_t>(kMaxScheduleSlots));
  // A fixed time makes each input's run repeatable.
  const platform::CivilTime now = platform::MakeDateTime(2026, 12, 14, 9, 58, 0);
  FindNextJob(jobs, now);
  for (const SchRecord& job : jobs) RepeatingJobProblem(job.job_time, job.job_time_end, job.step, job.once_every);
  NextScheduledJob("P:\\sessions\\schedule.vek", 46370.5);
  SessionJobDate("P:\\sessions\\schedule.vek", "Daily", 46370.5);
}

void Layout(const World& world, std::string_view bytes) {
  world.Write(world.root + "/p/position.vek", bytes);
  // "P:" is the program folder, where position.vek was just written.
  config::ReadWindowLayout("P:");
  config::ReadStoreViewMode("P:");
}

void Restore(const World& world, std::string_view bytes) {
  // The same bytes are read both as a restore request in sessions.vek and as restore locations in
  // restore.vek.
  world.Write(world.root + "/p/sessions/sessions.vek", bytes);
  engine::ReadRestoreRequest("P:\\sessions\\sessions.vek");
  world.Write(world.root + "/p/sessions/restore.vek", bytes);
  config::ReadRestoreLocations("P:\\sessions\\restore.vek");
}

void RegistryFile(const World& world, std::string_view bytes) {
  world.Write(world.root + "/registry.reg", bytes);
  // A separate Registry read from the written file, not Registry::Default(), which holds the E:
  // and P: mappings.
  platform::Registry registry(world.root + "/registry.reg");
  for (std::string_view key : {platform::kKey180, platform::kKey190, platform::kDosDevicesKey}) {
    for (const std::string& name : registry.ValueNames(platform::Hive::kLocalMachine, key)) {
      registry.ReadString(platform::Hive::kLocalMachine, key, name);
      registry.ReadInteger(platform::Hive::kLocalMachine, key, name);
    }
    registry.SubKeyNames(platform::Hive::kLocalMachine, key);
  }
  registry.Warnings();
}

}  // namespace

// Empty input is skipped because the first byte chooses the reader. data[0] % 7 gives 0 index, 1
// histories, 2 schedule, 3 remote request, 4 layout, 5 restore, 6 registry; a first byte of 10
// gives 3. The remaining bytes are the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const World& world = TheWorld();
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      Index(world, bytes);
      break;
    case 1:
      Histories(world, bytes);
      break;
    case 2:
      Schedule(world, bytes);
      break;
    case 3:
      service::ParseRequestLines(bytes);
      break;
    case 4:
      Layout(world, bytes);
      break;
    case 5:
      Restore(world, bytes);
      break;
    default:
      RegistryFile(world, bytes);
      break;
  }
  // Whichever reader ran, the file outside the store must still be there.
  Require(fs::exists(world.victim));
  return 0;
}
