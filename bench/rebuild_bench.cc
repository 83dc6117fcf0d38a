// The database rebuild of vekconfig on a large store: builds a store of N
// files (folders of 100 files below PC1\S\, R history runs each holding
// versions of one file in ten, and deleted files, half of them with their
// ghosts), then times the
// ghost recovery, a whole rebuild from no indexes at all, a rebuild over
// existing indexes, a cancel, and the object count of the statistics.
//
//   rebuild_bench [--files N] [--runs R] [--keep DIR]
//
// Everything lives in a temporary system root and is removed at the end
// (unless --keep names a folder to build the store in).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/store_rebuild.h"
#include "config/store_statistics.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  long files = 100000;
  int runs = 5;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--files") files = std::atol(argv[i + 1]);
    else if (option == "--runs") runs = std::atoi(argv[i + 1]);
    else if (option == "--keep") keep = argv[i + 1];
  }
  std::string templ = (fs::temp_directory_path() / "vekbench-XXXXXX").string();
  const fs::path top = keep.empty() ? fs::path(::mkdtemp(templ.data())) : fs::path(keep);
  fs::create_directories(top / "root");
  ::setenv("VEK_SYSTEM_ROOT", (top / "root").c_str(), 1);
  vek::platform::Registry::Default().WriteString(vek::platform::Hive::kLocalMachine, vek::platform::kDosDevicesKey,
                                                 "E:", (top / "drive").string());
  const fs::path store = top / "drive" / "Backup";

  auto start = std::chrono::steady_clock::now();
  const long per_folder = 100;
  long ghosts = 0;
  for (long f = 0; f < files; ++f) {
    const std::string folder = "d" + std::to_string(f / per_folder / 100) + "/e" + std::to_string(f / per_folder);
    const std::string name = "f" + std::to_string(f % per_folder) + ".txt";
    const fs::path current = store / "Current" / "PC1" / "S" / folder;
    if (f % per_folder == 0) fs::create_directories(current);
    const bool deleted = f % 50 == 49;
    if (deleted) {
      // Every other ghost is lost, for the ghost recovery to put back.
      if (f % 100 != 99) WriteFile(current / ("-=DELETED=-" + name), 0);
      ++ghosts;
    } else {
      WriteFile(current / name, 100 + f % 900);
    }
    for (int r = 0; r < runs; ++r) {
      if ((f + r) % 10 != 0 && !(deleted && r == runs - 1)) continue;
      const fs::path version =
          store / "History" / ("2026-12-0" + std::to_string(r + 1) + " 120000 Daily") / "PC1" / "S" / folder;
      fs::create_directories(version);
      WriteFile(version / name, 50 + f % 500);
    }
  }
  std::printf("store: %ld files (%ld ghosts), %d runs, built in %.1f s\n", files, ghosts, runs, Seconds(start));

  const vek::engine::StoreLayout layout('E');
  vek::config::MaintenanceLock lock;
  if (lock.Acquire(layout) != vek::config::MaintenanceLock::Outcome::kHeld) {
    std::printf("cannot take the store lock\n");
    return 1;
  }
  std::uint64_t reports = 0;
  const vek::config::RebuildObserver count_reports = [&](const vek::config::RebuildProgress&) {
    ++reports;
    return true;
  };

  start = std::chrono::steady_clock::now();
  const vek::config::GhostRecoveryResult recovered = vek::config::RecoverGhosts(layout, lock, count_reports);
  std::printf("ghost recovery: %llu history entries scanned, %llu ghosts made, %.2f s\n",
              static_cast<unsigned long long>(recovered.scanned), static_cast<unsigned long long>(recovered.created),
              Seconds(start));

  for (const char* pass : {"rebuild without indexes", "rebuild over its own indexes"}) {
    reports = 0;
    start = std::chrono::steady_clock::now();
    const vek::config::RebuildResult result = vek::config::RebuildDatabase(layout, "", lock, count_reports);
    const double took = Seconds(start);
    std::printf("%s: %llu entries, %llu objects, %.2f s (%.0f entries/s), %llu progress reports\n", pass,
                static_cast<unsigned long long>(result.scanned), static_cast<unsigned long long>(result.objects), took,
                result.scanned / took, static_cast<unsigned long long>(reports));
  }

  // A cancel asked half-way: how soon the walk stops.
  std::chrono::steady_clock::time_point asked{};
  std::uint64_t seen = 0;
  start = std::chrono::steady_clock::now();
  vek::config::RebuildDatabase(layout, "", lock, [&](const vek::config::RebuildProgress& p) {
    if (asked == std::chrono::steady_clock::time_point{} && p.scanned >= static_cast<std::uint64_t>(files / 2)) {
      asked = std::chrono::steady_clock::now();
    }
    seen = p.scanned;
    return asked == std::chrono::steady_clock::time_point{};
  });
  std::printf("cancel half-way: stopped %.3f ms after it was asked, at entry %llu\n",
              asked == std::chrono::steady_clock::time_point{} ? 0.0 : Seconds(asked) * 1000.0,
              static_cast<unsigned long long>(seen));

  vek::config::StoreStatistics stats;
  start = std::chrono::steady_clock::now();
  vek::config::CountCurrentTree(layout, stats);
  vek::config::MeasureDatabase(layout, stats);
  std::printf("statistics: %lld objects, %lld MB, database %lld bytes, %.2f s\n", static_cast<long long>(stats.objects),
              static_cast<long long>(stats.backup_mb), static_cast<long long>(stats.database_bytes), Seconds(start));

  lock.Release();
  if (keep.empty()) fs::remove_all(top);
  return 0;
}
