// Whole-file access to a store index (files.vek) of 10,000 sections (about
// 1 MB) and of twice and four times that: load, change every section, save.
// The times per section should stay flat as the file grows.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "common/ini.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek {
namespace {

const char* const kRuns[] = {"2003-06-01 120000 Daily", "2003-06-02 120000 Daily", "2003-06-03 120000 Daily"};

// An index as the backup pass leaves it: one section per file with zero to
// three history entries.
std::string MakeIndex(int sections) {
  std::string text;
  for (int i = 0; i < sections; ++i) {
    const int histories = i % 4;
    text += "[Quarterly report " + std::to_string(i) + ".xls]\r\n";
    text += "Histories_Number=" + std::to_string(histories) + "\r\n";
    for (int k = 1; k <= histories; ++k) {
      text += "History" + std::to_string(k) + "=" + kRuns[k - 1] + "\r\n";
    }
  }
  return text;
}

class IndexFile {
 public:
  explicit IndexFile(int sections) : text_(MakeIndex(sections)) {
    path_ = platform::ToWindowsPath(dir_.Sub("files.vek"));
    Reset();
  }
  void Reset() const {
    if (!platform::WriteFileAtomic(path_, text_).ok()) std::abort();
  }
  const std::string& path() const { return path_; }
  std::size_t bytes() const { return text_.size(); }

 private:
  testing::TempSystemRoot root_;
  testing::TempDir dir_;
  std::string text_;
  std::string path_;
};

void SetCounters(benchmark::State& state, const IndexFile& index) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * index.bytes()));
  state.counters["file_MB"] = static_cast<double>(index.bytes()) / (1024.0 * 1024.0);
  state.counters["sections_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// Load and list the sections.
void BM_Load(benchmark::State& state) {
  IndexFile index(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BigIniFile ini(index.path());
    benchmark::DoNotOptimize(ini.ReadSections().size());
  }
  SetCounters(state, index);
}

// Load, rewrite the newest history entry of every section, save.
void BM_LoadChangeSave(benchmark::State& state) {
  IndexFile index(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    BigIniFile ini(index.path());
    const char* run = kRuns[++round % 3];
    for (const std::string& section : ini.ReadSections()) {
      const std::int64_t n = ini.ReadInteger(section, "Histories_Number", 0);
      if (n > 0) ini.WriteString(section, "History" + std::to_string(n), run);
    }
    if (!ini.Close().ok()) state.SkipWithError("write failed");
  }
  SetCounters(state, index);
}

// Load, record one new version in the last section (the worst place), save.
void BM_LoadRecordOneSave(benchmark::State& state) {
  IndexFile index(static_cast<int>(state.range(0)));
  const std::string last = "Quarterly report " + std::to_string(state.range(0) - 1) + ".xls";
  for (auto _ : state) {
    state.PauseTiming();
    index.Reset();
    state.ResumeTiming();
    BigIniFile ini(index.path());
    const std::int64_t n = ini.ReadInteger(last, "Histories_Number", 0) + 1;
    ini.WriteInteger(last, "Histories_Number", n);
    ini.WriteString(last, "History" + std::to_string(n), kRuns[0]);
    if (!ini.Close().ok()) state.SkipWithError("write failed");
  }
  SetCounters(state, index);
}

BENCHMARK(BM_Load)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadChangeSave)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRecordOneSave)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vek

BENCHMARK_MAIN();
