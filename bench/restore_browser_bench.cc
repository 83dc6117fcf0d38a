// The restore browser's model on one store folder of N files, each with
// three earlier versions in three History runs and its index section:
// listing the folder with what the index says of every file (what the file
// list shows), and the version list of one file (what a click shows).
// Run by hand: restore_browser_bench [--benchmark_filter=...].
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/restore_model.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "PC1\\C\\data\\";
constexpr const char* kRuns[] = {"2026-12-01 220000 Daily", "2026-12-02 220000 Daily", "2026-12-03 220000 Daily"};

// A store of `files` files below a temporary system root, made once per size.
class BenchStore {
 public:
  explicit BenchStore(int files) {
    vek::platform::Registry& reg = vek::platform::Registry::Default();
    reg.WriteString(vek::platform::Hive::kLocalMachine, vek::platform::kDosDevicesKey, "C:", "/");
    reg.WriteString(vek::platform::Hive::kLocalMachine, vek::platform::kDosDevicesKey, "E:", drive_.path());
    const std::string tail = "PC1/C/data/";
    fs::create_directories(drive_.Sub("backup/current/" + tail));
    for (const char* run : kRuns) fs::create_directories(drive_.Sub("backup/history/" + std::string(run) + "/" + tail));
    fs::create_directories(drive_.Sub("backup/database/" + tail));
    std::string index;
    for (int i = 0; i < files; ++i) {
      const std::string name = "document " + std::to_string(i) + ".txt";
      std::ofstream(drive_.Sub("backup/current/" + tail + name)) << "current " << i;
      index += "[" + name + "]\r\nHistories_Number=3\r\n";
      for (int k = 0; k < 3; ++k) {
        std::ofstream(drive_.Sub("backup/history/" + std::string(kRuns[k]) + "/" + tail + name)) << "v" << k;
        index += "History" + std::to_string(k + 1) + "=" + kRuns[k] + "\r\n";
      }
    }
    std::ofstream(drive_.Sub("backup/database/" + tail + "files.vek"), std::ios::binary) << index;
  }

 private:
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir drive_;
};

BenchStore& StoreOf(int files) {
  static std::unique_ptr<BenchStore> store;
  static int size = 0;
  if (size != files) {
    store.reset();
    store = std::make_unique<BenchStore>(files);
    size = files;
  }
  return *store;
}

void BM_ListFolder(benchmark::State& state) {
  StoreOf(static_cast<int>(state.range(0)));
  const vek::config::StoreBrowser browser("E:\\backup\\");
  for (auto _ : state) {
    auto listed = browser.List(kFolder);
    if (!listed.ok() || listed->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("listing");
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_VersionsOfOneFile(benchmark::State& state) {
  StoreOf(static_cast<int>(state.range(0)));
  const vek::config::StoreBrowser browser("E:\\backup\\");
  auto listed = browser.List(kFolder);
  if (!listed.ok() || listed->empty()) {
    state.SkipWithError("listing");
    return;
  }
  const vek::config::StoreEntry entry = (*listed)[listed->size() / 2];
  const vek::platform::RegionalSettings settings;
  for (auto _ : state) {
    auto rows = browser.Versions(kFolder, entry, settings);
    if (rows.size() != 4) state.SkipWithError("versions");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_VersionsOfOneFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
