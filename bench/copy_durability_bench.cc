// What it costs to know, after a power failure, which store copies reached
// the disk whole. Copies N files of one size into a store folder three ways
// and prints the time per copy:
//   plain   the copy alone (no record, no flush: what a crash may cut short
//           without a trace)
//   record  the copy with the record of its bytes (size and check sum in an
//           extended attribute), as a backup run makes its copies
//   flush   the copy flushed to the disk before the next one starts (the
//           volume flush after each copy), the other way to prove a copy
//           whole before its old version moves to History
//
//   copy_durability_bench [--files N] [--size BYTES] [--dir DIR]
//
// --dir puts the work folder on the volume to measure (default: the
// temporary folder's volume); it is removed at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  long files = 2000;
  std::size_t size = 16 * 1024;
  std::string dir = fs::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--files") files = std::atol(argv[i + 1]);
    else if (option == "--size") size = static_cast<std::size_t>(std::atol(argv[i + 1]));
    else if (option == "--dir") dir = argv[i + 1];
  }
  std::string templ = (fs::path(dir) / "vekbench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path top(templ);
  fs::create_directories(top / "root");
  ::setenv("VEK_SYSTEM_ROOT", (top / "root").c_str(), 1);
  vek::platform::Registry::Default().WriteString(vek::platform::Hive::kLocalMachine, vek::platform::kDosDevicesKey,
                                                 "E:", (top / "drive").string());
  fs::create_directories(top / "drive" / "src");
  for (long i = 0; i < files; ++i) {
    std::ofstream out(top / "drive" / "src" / ("f" + std::to_string(i)), std::ios::binary);
    std::string bytes(size, static_cast<char>('a' + i % 26));
    out << bytes;
  }
  vek::platform::SyncVolume("E:\\");

  std::printf("%ld copies of %zu bytes in %s\n", files, size, top.c_str());
  std::printf("%-8s %12s %14s\n", "way", "seconds", "ms per copy");
  for (const char* way : {"plain", "record", "flush"}) {
    const std::string store = std::string("E:\\Backup-") + way + "\\";
    vek::platform::CreateFolders(store);
    vek::platform::SyncVolume("E:\\");
    if (std::string(way) == "record") vek::platform::DeferFlushesBelow(store);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < files; ++i) {
      const std::string name = "f" + std::to_string(i);
      if (!vek::platform::CopyFileEx("E:\\src\\" + name, store + name, vek::platform::Overwrite::kYes, nullptr,
                                     nullptr)
               .ok()) {
        std::fprintf(stderr, "copy failed: %s\n", name.c_str());
        return 1;
      }
      if (std::string(way) == "flush") vek::platform::SyncVolume(store);
    }
    // Every way ends with the run's one flush of the volume.
    vek::platform::SyncVolume(store);
    const double seconds = Seconds(start);
    vek::platform::ClearDeferredFlushes();
    std::printf("%-8s %12.3f %14.4f\n", way, seconds, seconds * 1000.0 / static_cast<double>(files));
  }
  fs::remove_all(top);
  return 0;
}
