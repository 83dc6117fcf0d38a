// libvekevent.so searching the event log file of a temporary system root
// (no journal runs on a machine without systemd).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek {
namespace {

using Query = int (*)(int, const char*, int, int);

// Formats seconds since 1970 as the "yyyy-mm-ddThh:mm:ssZ" stamp the library parses at the start
// of each event log line.
std::string UtcText(std::int64_t unix_seconds) {
  const platform::CivilTime t = platform::UtcFromUnixNs(unix_seconds * 1000000000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

TEST(VekEventTest, FindsEntriesOfSourceAndIdInTheWindowOfK) {
  // The library reads eventlog.txt only when this socket is absent, so with a journal running the
  // file written below would never be searched.
  if (::access("/run/systemd/journal/socket", F_OK) == 0) GTEST_SKIP() << "a journal runs here";
  testing::TempSystemRoot root;
  const std::int64_t now_minutes = 29000000;  // a minute in 2025
  const std::int64_t now = now_minutes * 60;
  std::string log;
  // Appends one tab-separated line (time, type, source, id, text) dated `seconds_ago` before now.
  auto entry = [&](std::int64_t seconds_ago, const char* source, int id) {
    log += UtcText(now - seconds_ago) + "\tError\t" + source + "\t" + std::to_string(id) + "\tsome text\n";
  };
  entry(10 * 60, "disk", 7);         // 10 minutes ago
  entry(5 * 3600, "disk", 8);        // 5 hours ago
  // Three days ago lies in window 3, (now - 7 days, now - 24 h].
  entry(3 * 86400, "disk", 9);       // 3 days ago
  // A month ago lies before every window, so no k finds id 10.
  entry(30 * 86400, "disk", 10);     // a month ago
  entry(10 * 60, "VEK DiskAlive", 11);
  root.dir().Write("eventlog.txt", log);

  Result<platform::DynamicLibrary> library =
      platform::DynamicLibrary::Open(platform::ToWindowsPath(VEK_BINARY_DIR "/service/vekevent/libvekevent.so"));
  ASSERT_TRUE(library.ok()) << library.status().message();
  Result<void*> symbol = library->Symbol("GetFProvider0");
  ASSERT_TRUE(symbol.ok());
  const Query query = reinterpret_cast<Query>(*symbol);

  struct Case {
    int id;
    const char* source;
    int k;
    int found;
  };
  // Ten minutes ago is within (now - 60 min, now], so id 7 is found for k = 1 only. Five hours ago
  // is found for k = 2 only, because the windows do not overlap. The last two cases use k values
  // that have no window.
  const Case cases[] = {
      {7, "disk", 1, 1},  {7, "disk", 2, 0},  {7, "disk", 3, 0},  {8, "disk", 1, 0},
      {8, "disk", 2, 1},  {9, "disk", 3, 1},  {9, "disk", 2, 0},  {10, "disk", 3, 0},
      {7, "other", 1, 0}, {11, "VEK DiskAlive", 1, 1}, {7, "disk", 4, 0}, {7, "disk", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.id, c.source, c.k, static_cast<int>(now_minutes)), c.found)
        << c.id << " " << c.source << " k=" << c.k;
  }
  // A null source returns 0 before any file is read.
  EXPECT_EQ(query(7, nullptr, 1, static_cast<int>(now_minutes)), 0);
}

}  // namespace
}  // namespace vek
