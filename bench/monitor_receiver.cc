// A listening monitor for the backup benchmark: a window of the monitor's
// class and title that takes every status record and does nothing with it
// but count, with "Monitor_On" set while it runs. The benchmark starts it
// beside a vek run to measure what the records cost the run.
//
// Usage: vek_bench_monitor READY_FILE
//   Writes READY_FILE once the window takes messages; on SIGTERM or SIGINT
//   clears "Monitor_On", prints the number of records taken and ends.
#include <csignal>
#include <cstdio>
#include <fstream>

#include "platform/registry.h"
#include "platform/window_messages.h"

namespace {

volatile std::sig_atomic_t g_done = 0;

void OnSignal(int) { g_done = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s READY_FILE\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  long records = 0;
  auto window = vek::platform::MessageWindow::Create(
      "TfrmVekMonitor", "VEK - Monitor", [&records](std::uint32_t, std::string_view) { ++records; },
      vek::platform::MessageSenders::kAnyUser);
  if (!window.ok()) {
    std::fprintf(stderr, "cannot create the monitor window: %s\n", window.status().message().c_str());
    return 1;
  }
  vek::platform::Registry& registry = vek::platform::Registry::Default();
  registry.WriteBool(vek::platform::Hive::kLocalMachine, vek::platform::kKey180, "Monitor_On", true);
  std::ofstream(argv[1]) << "ready\n";

  while (!g_done) (*window)->Poll(100);

  registry.WriteBool(vek::platform::Hive::kLocalMachine, vek::platform::kKey180, "Monitor_On", false);
  std::printf("%ld\n", records);
  return 0;
}
