// Loads libvekshared.so the way the service and the configuration
// application do, and calls its exports by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "shared/vekshared.h"
#include "testing/temp_dir.h"

namespace {

using vek::platform::FromOleDate;
using vek::platform::MakeDateTime;

// Runs every test against the library as built, opened by file name and reached only through the
// exported symbol names.
class VeksharedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves all of the library's undefined symbols at load time, so a missing
    // dependency fails here rather than at the first call.
    handle_ = ::dlopen(VEKSHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    // Lookup by plain name works only because the exports are declared extern "C" and so are not
    // name-mangled.
    next_job_ = reinterpret_cast<GetFProvider0Fn>(::dlsym(handle_, "GetFProvider0"));
    session_time_ = reinterpret_cast<GetFProvider0_2Fn>(::dlsym(handle_, "GetFProvider0_2"));
    encipher_ = reinterpret_cast<GetFProvider1Fn>(::dlsym(handle_, "GetFProvider1"));
    decipher_ = reinterpret_cast<GetFProvider2Fn>(::dlsym(handle_, "GetFProvider2"));
    ASSERT_NE(next_job_, nullptr);
    ASSERT_NE(session_time_, nullptr);
    ASSERT_NE(encipher_, nullptr);
    ASSERT_NE(decipher_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // Writes the schedule under the temporary root and returns the Windows form of its path, which
  // is the form the exports take.
  std::string Schedule(const std::string& text) {
    root_.dir().Write("sessions/schedule.vek", text);
    return vek::platform::ToWindowsPath(root_.dir().Sub("sessions/schedule.vek"));
  }

  vek::testing::TempSystemRoot root_;
  void* handle_ = nullptr;
  GetFProvider0Fn next_job_ = nullptr;
  GetFProvider0_2Fn session_time_ = nullptr;
  GetFProvider1Fn encipher_ = nullptr;
  GetFProvider2Fn decipher_ = nullptr;
};

// Also verifies that the mangled names of the library's own namespace are absent from the dynamic
// symbol table, not just functions.
TEST_F(VeksharedTest, OnlyTheFourFunctionsOfOursAreExported) {
  // The static code linked in (cipher, schedule, INI, platform) must stay
  // hidden, or it would stand in for the programs' own copies. Weak
  // instantiations of the standard library are the toolchain's business.
  const std::string command = std::string("nm -D --defined-only ") + VEKSHARED_LIBRARY;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char type = 0;
    char name[400];
    // Skips the address column and reads the one-letter symbol type and the name; any line that
    // does not parse into both is ignored.
    if (std::sscanf(line, "%*s %c %399s", &type, name) != 2) continue;
    const std::string symbol = name;
    // Keeps text symbols and any symbol whose mangled name contains "3vek", the length-prefixed
    // form of the vek namespace in Itanium mangling, whatever its type.
    if (type == 'T' || symbol.find("3vek") != std::string::npos) functions.insert(symbol);
  }
  // A non-zero status means nm failed or was not found, and the symbol set would then be
  // meaningless.
  ASSERT_EQ(::pclose(pipe), 0);
  // The linker-provided _init and _fini are defined text symbols too, so they are removed before
  // the comparison.
  functions.erase("_init");
  functions.erase("_fini");
  EXPECT_EQ(functions, (std::set<std::string>{"GetFProvider0", "GetFProvider0_2", "GetFProvider1", "GetFProvider2"}));
}

TEST_F(VeksharedTest, CipherExports) {
  EXPECT_STREQ(encipher_("hello", "key"), "FQRIuZ0=");
  EXPECT_STREQ(decipher_("FQRIuZ0=", "key"), "hello");
  EXPECT_STREQ(encipher_("", "key"), "");
  EXPECT_STREQ(decipher_("", "key"), "");
  // A malformed cipher text is answered with the empty text, not with an error or a crash.
  EXPECT_STREQ(decipher_("FQRIu", "key"), "");  // 5 characters
  EXPECT_STREQ(encipher_(nullptr, "key"), "");
  EXPECT_STREQ(decipher_("FQRIuZ0=", nullptr), "");

  // A result stays valid until the same thread calls again; other threads
  // do not disturb it.
  const char* mine = encipher_("hello", "key");
  // The other thread's calls write its own thread-local result, including a longer one that would
  // need a new buffer if the result were shared.
  std::thread other([&] {
    EXPECT_STREQ(decipher_("HLpL", "key"), "abc");
    const std::string longer = encipher_("a much longer text than before, to move the buffer", "k");
    EXPECT_STREQ(decipher_(longer.c_str(), "k"), "a much longer text than before, to move the buffer");
  });
  other.join();
  // The pointer taken before the thread ran must still read the first result.
  EXPECT_STREQ(mine, "FQRIuZ0=");
}

TEST_F(VeksharedTest, NextJobExport) {
  char name[VEKSHARED_SESSION_BUFFER_SIZE] = "unchanged";
  double when = 45356.5;  // 2024-03-05 12:00
  // The "unchanged" preset shows that a missing file overwrites the name with the placeholder.
  next_job_(vek::platform::ToWindowsPath(root_.dir().Sub("missing.vek")).c_str(), name, &when);
  EXPECT_STREQ(name, "-=unknown=-");
  EXPECT_EQ(FromOleDate(when), MakeDateTime(1980, 1, 1, 12, 0, 0));

  // JobTime is in milliseconds here: 79200000 / 3600000 = 22 hours, so from 12:00 the next job is
  // 22:00 the same day.
  const std::string path = Schedule("[1]\r\nJobTime=79200000\r\nSession=Daily\r\n");
  when = 45356.5;
  next_job_(path.c_str(), name, &when);
  EXPECT_STREQ(name, "Daily");
  EXPECT_EQ(FromOleDate(when), MakeDateTime(2024, 3, 5, 22, 0, 0));

  const std::string never = Schedule("[1]\r\nJobTime=79200000\r\nDaysOfMonth=1073741824\r\nSession=Daily\r\n");
  when = 44958.0;  // 2023-02-01: no 31st within reach
  next_job_(never.c_str(), name, &when);
  EXPECT_STREQ(name, "-=undefined=-");
  EXPECT_EQ(when, 1.7E308);
}

TEST_F(VeksharedTest, LongSessionNameIsCutToTheBuffer) {
  const std::string long_name(700, 'n');
  const std::string path = Schedule("[1]\r\nJobTime=79200000\r\nSession=" + long_name + "\r\n");
  // Sixteen spare bytes filled with 'Z' detect any write past VEKSHARED_SESSION_BUFFER_SIZE.
  char buffer[VEKSHARED_SESSION_BUFFER_SIZE + 16];
  std::memset(buffer, 'Z', sizeof buffer);
  double when = 45356.5;
  next_job_(path.c_str(), buffer, &when);
  // 511 name characters plus the NUL fill exactly the 512-byte buffer.
  EXPECT_EQ(std::string(buffer), long_name.substr(0, VEKSHARED_SESSION_BUFFER_SIZE - 1));
  for (std::size_t i = VEKSHARED_SESSION_BUFFER_SIZE; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'Z') << i;
}

TEST_F(VeksharedTest, SessionTimeExport) {
  const std::string path = Schedule(
      "[4]\r\nJobTime=28800000\r\nSession=Other\r\n[9]\r\nJobTime=79200000\r\nSession=Daily\r\n");
  // 45356.9 is late on 2024-03-05; only its date is kept, and the job's 22:00 is put on it.
  double when = 45356.9;
  // "DAILY" matches "Daily" despite the case, and the earlier section for "Other" at 08:00 is
  // passed over.
  session_time_(path.c_str(), "DAILY", &when);
  EXPECT_EQ(FromOleDate(when), MakeDateTime(2024, 3, 5, 22, 0, 0));
  when = 45356.9;
  session_time_(path.c_str(), "Nobody", &when);
  EXPECT_EQ(FromOleDate(when), MakeDateTime(2024, 3, 5, 0, 0, 0));

  when = 45356.9;
  session_time_(vek::platform::ToWindowsPath(root_.dir().Sub("missing.vek")).c_str(), "Daily", &when);
  // 29221.5 is the OLE date of 1980-01-01 12:00:00, the answer for a missing file.
  EXPECT_EQ(when, 29221.5);
  session_time_(nullptr, "Daily", &when);  // nothing to read: nothing changes, nothing fails
  EXPECT_EQ(when, 29221.5);
}

}  // namespace
