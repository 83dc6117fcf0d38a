// The mail exporter on a generated Maildir: the first export of every
// message, then an export with nothing changed, beside a bare walk of the
// same Maildir (every message file listed and read, as any reader must).
//
//   build/bench/shadow_export_bench [--messages N] [--seed S] [--work DIR]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "mailbox/shadow.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace vek::mailbox::shadow;

// The loop appends whole random words until the text reaches the requested length, then cuts it to
// exactly that many bytes. A given seed always yields the same text.
std::string Text(std::mt19937_64& random, std::size_t bytes) {
  static const char* words[] = {"backup ", "mail ", "figures ", "report ", "meeting ", "quarter ", "the ", "and\n"};
  std::string out;
  while (out.size() < bytes) out += words[random() % 8];
  out.resize(bytes);
  return out;
}

// User and system time of this process so far.
double CpuSeconds() {
  // Adds user and system time. The microsecond parts are summed before dividing, so any carry past
  // one second still counts.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lists cur/ and new/ and reads every message.
std::size_t BareWalk(const std::string& maildir) {
  std::size_t bytes = 0;
  // Backslash names are appended because the Maildir path is in Windows form.
  for (const char* sub : {"\\cur", "\\new"}) {
    auto list = vek::platform::ListFolder(maildir + sub, vek::platform::ListDetail::kBasic);
    // A missing or unreadable folder or file is skipped. The returned byte count then shows how
    // much was actually read.
    if (!list.ok()) continue;
    for (const auto& e : *list) {
      auto reader = vek::platform::FileReader::Open(maildir + sub + "\\" + e.name);
      if (!reader.ok()) continue;
      auto text = reader->ReadAll(64u << 20);
      if (text.ok()) bytes += text->size();
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t messages = 10000;
  unsigned long seed = 1;
  std::string work;
  // Options are read in pairs. A trailing option with no value is ignored, and unknown options are
  // ignored too.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--messages") messages = std::strtoul(argv[i + 1], nullptr, 10);
    if (arg == "--seed") seed = std::strtoul(argv[i + 1], nullptr, 10);
    if (arg == "--work") work = argv[i + 1];
  }
  if (work.empty()) work = (fs::temp_directory_path() / ("shadow_bench_" + std::to_string(::getpid()))).string();
  // All three Maildir subfolders are created, although messages are written only to cur/.
  fs::create_directories(work + "/Maildir/cur");
  fs::create_directories(work + "/Maildir/new");
  fs::create_directories(work + "/Maildir/tmp");

  // Messages of 1 to 30 KB of text, every fifth with a base64 attachment.
  std::mt19937_64 random(seed);
  std::uint64_t total = 0;
  for (std::size_t n = 0; n < messages; ++n) {
    // Each message body is between 1024 and 30719 bytes.
    const std::size_t size = 1024 + random() % (29 * 1024);
    std::string m = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Message " + std::to_string(n) +
                    "\nDate: Tue, 14 Nov 2023 22:13:20 +0000\nMessage-ID: <" + std::to_string(n) + "." +
                    std::to_string(seed) + "@example.org>\nMIME-Version: 1.0\n";
    if (n % 5 == 0) {
      m += "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n" + Text(random, size / 2) +
           "\n--b\nContent-Type: application/octet-stream; name=x.bin\nContent-Transfer-Encoding: base64\n\n";
      // This adds 76-character lines until they cover half of the size. For a size of 10000, i
      // runs from 0 up to 4940, giving 66 lines of about 5 KB.
      for (std::size_t i = 0; i < size / 2; i += 76) m += std::string(76, 'Q') + "\n";
      m += "--b--\n";
    } else {
      m += "Content-Type: text/plain\n\n" + Text(random, size);
    }
    total += m.size();
    // Each file is named after a distinct number, ending in ":2,S" so it sits in cur/ marked as
    // seen.
    std::ofstream(work + "/Maildir/cur/" + std::to_string(1700000000 + n) + ".M1P1.host:2,S", std::ios::binary) << m;
  }
  std::printf("%zu messages, %.1f MB\n", messages, static_cast<double>(total) / 1048576.0);
  (void)std::system("sync");

  ShadowSettings settings;
  settings.shadow_folder = vek::platform::ToWindowsPath(work + "/shadow");
  const ShadowSource source{SourceKind::kMaildir, vek::platform::ToWindowsPath(work + "/Maildir"), "bench"};
  // Discards the exporter's progress messages so that printing stays out of the timings.
  auto quiet = [](const std::string&) {};

  auto start = std::chrono::steady_clock::now();
  // Processor time is measured only for the first export, to set it beside the wall time.
  const double cpu_before = CpuSeconds();
  auto first = ExportSource(settings, source, "bench", quiet);
  const double first_s = Seconds(start);
  const double first_cpu = CpuSeconds() - cpu_before;
  // Every generated message must be exported once. Otherwise the timings after this point would
  // compare different amounts of work.
  if (!first.ok() || first->exported != messages) {
    std::fprintf(stderr, "first export failed: %s\n", first.ok() ? "not every message" : first.status().message().c_str());
    return 1;
  }
  // The engine takes the items away; then nothing changes.
  fs::remove_all(work + "/shadow/bench-Maildir/bench/Mailbox/Inbox");

  start = std::chrono::steady_clock::now();
  const std::size_t walked = BareWalk(source.folder);
  const double walk_s = Seconds(start);
  start = std::chrono::steady_clock::now();
  auto again = ExportSource(settings, source, "bench", quiet);
  const double again_s = Seconds(start);
  // The second export must report every message unchanged and none exported. This proves it
  // measured only the no-change path.
  if (!again.ok() || again->unchanged != messages || again->exported != 0) {
    std::fprintf(stderr, "no-change export exported something\n");
    return 1;
  }
  std::printf("first export:     %8.3f s  %10.0f messages/s  (%.3f s of processor time, %.0f messages/s)\n",
              first_s, static_cast<double>(messages) / first_s, first_cpu, static_cast<double>(messages) / first_cpu);
  std::printf("bare walk:        %8.3f s  (%.1f MB read)\n", walk_s, static_cast<double>(walked) / 1048576.0);
  // This ratio is the overhead of deciding that nothing changed, compared with the cost of just
  // reading every message.
  std::printf("no-change export: %8.3f s  (%.2f x the bare walk)\n", again_s, again_s / walk_s);
  // The work folder is removed even when --work named it.
  fs::remove_all(work);
  return 0;
}
