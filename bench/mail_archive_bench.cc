// The mail archive build on a folder of generated mail items: each ".msg"
// read, converted to a message and appended to the archive, as a restore
// into a new mail archive does, beside `cat` of the same bytes into one
// file. Prints items per second for both and the peak memory after a fifth
// of the items and at the end (flat when memory does not grow with the
// count).
//
//   build/bench/mail_archive_bench [--items N] [--seed S] [--work DIR]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "mailbox/mail_archive.h"
#include "mailbox/mime.h"
#include "mailbox/msg.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace vek::mailbox;

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string Text(std::mt19937_64& random, std::size_t bytes) {
  static const char* words[] = {"backup ", "mail ", "figures ", "report ", "meeting ", "quarter ", "the ", "and\n"};
  std::string out;
  while (out.size() < bytes) out += words[random() % 8];
  out.resize(bytes);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t items = 10000;
  unsigned long seed = 1;
  std::string work;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--items") items = std::strtoul(argv[i + 1], nullptr, 10);
    if (arg == "--seed") seed = std::strtoul(argv[i + 1], nullptr, 10);
    if (arg == "--work") work = argv[i + 1];
  }
  if (work.empty()) work = (fs::temp_directory_path() / ("mail_bench_" + std::to_string(::getpid()))).string();
  fs::create_directories(work + "/items");

  // Items of 2 to 50 KB: a text body, every third with an attachment.
  std::mt19937_64 random(seed);
  std::uint64_t item_bytes = 0;
  for (std::size_t n = 0; n < items; ++n) {
    const std::size_t size = 2048 + random() % (48 * 1024);
    MsgItem item;
    item.properties.SetText(kPidMessageClass, "IPM.Note");
    item.properties.SetText(kPidSubject, "Item " + std::to_string(n));
    item.properties.SetText(kPidSenderName, "Ann");
    item.properties.SetText(kPidSenderSmtpAddress, "ann@example.org");
    item.properties.SetUnixTime(kPidClientSubmitTime, 1700000000 + static_cast<std::int64_t>(n));
    if (n % 3 == 0) {
      item.properties.SetText(kPidBody, Text(random, size / 4));
      MsgAttachment a;
      a.properties.SetText(kPidAttachLongFilename, "data.bin");
      a.properties.SetBinary(kPidAttachData, Text(random, size / 2));
      item.attachments.push_back(a);
    } else {
      item.properties.SetText(kPidBody, Text(random, size / 2));
    }
    const std::string bytes = *WriteMsg(item);
    item_bytes += bytes.size();
    char name[32];
    std::snprintf(name, sizeof name, "/items/%06zu.msg", n);
    std::ofstream(work + name, std::ios::binary) << bytes;
  }
  std::printf("%zu items, %.1f MB\n", items, static_cast<double>(item_bytes) / 1048576.0);
  (void)std::system("sync");

  // cat of the same bytes into one file.
  auto start = std::chrono::steady_clock::now();
  (void)std::system(("cd '" + work + "/items' && find . -name '*.msg' -print0 | sort -z | xargs -0 cat > '" + work +
                     "/all.cat'")
                        .c_str());
  const double cat_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The archive build.
  start = std::chrono::steady_clock::now();
  auto archive = MailArchive::Open(vek::platform::ToWindowsPath(work + "/archive"));
  if (!archive.ok()) {
    std::fprintf(stderr, "cannot open the archive: %s\n", archive.status().message().c_str());
    return 1;
  }
  vek::Result<MailFolder*> folder = FindOrCreateFolder((*archive)->root(), "Mailbox\\Inbox", "Mailbox\\Inbox", 6);
  long peak_fifth = 0;
  std::size_t failed = 0;
  const std::string items_folder = vek::platform::ToWindowsPath(work + "/items") + "\\";
  for (std::size_t n = 0; n < items; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.msg", n);
    auto bytes = vek::platform::ReadWholeFile(items_folder + name);
    auto message = bytes.ok() ? MsgFileToMime(*bytes, name) : vek::Result<std::string>(bytes.status());
    if (!message.ok() || !(*archive)->Append(*folder, *message).ok()) ++failed;
    if (n + 1 == items / 5) peak_fifth = PeakKb();
  }
  (void)(*archive)->Finish();
  const double build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("cat:     %8.3f s  %10.0f items/s\n", cat_s, static_cast<double>(items) / cat_s);
  std::printf("archive: %8.3f s  %10.0f items/s  (%.2f x cat, %zu failed, archive %.1f MB)\n", build_s,
              static_cast<double>(items) / build_s, build_s / cat_s, failed,
              static_cast<double>((*archive)->size()) / 1048576.0);
  std::printf("peak memory: %ld KB after %zu items, %ld KB after %zu\n", peak_fifth, items / 5, PeakKb(), items);
  archive->reset();
  fs::remove_all(work);
  return failed == 0 ? 0 : 1;
}
