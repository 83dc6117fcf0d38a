// The library as its users load it: the export found by name in
// libveksend.so.
#include "send/veksend.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::send {
namespace {

using Export = int (*)(const char*, const char*, const char*, int, const char*, char*);

// Each test loads the shared library afresh and resolves the export by name, as its users do.
// RTLD_NOW makes unresolved symbols fail at load time.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(VEKSEND_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    export_ = reinterpret_cast<Export>(dlsym(library_, "GetFProvider0"));
    ASSERT_NE(export_, nullptr) << dlerror();
    // The result buffer is filled with 'Z' so a test can tell whether the export wrote anything
    // and where its text ends.
    std::memset(result_, 'Z', sizeof result_);
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }
  // The export takes Windows-form paths, so host paths are converted before being passed.
  std::string Win(const std::string& host) { return platform::ToWindowsPath(host); }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
  void* library_ = nullptr;
  Export export_ = nullptr;
  char result_[256];
};

TEST_F(ExportTest, SaveReplacesAnExistingFile) {
  std::string source = dir_.Write("run.log", "new log\r\n");
  // The old contents are longer than the new ones, so the exact comparison below would catch a
  // copy that left stale bytes behind.
  std::string target = dir_.Write("saved/2024-05-07 220000 Daily.log", "old contents, longer than the new\r\n");
  EXPECT_EQ(export_("VEK", "VEK logfile [PC1]", Win(target).c_str(), 4, Win(source).c_str(), result_), 0);
  EXPECT_STREQ(result_, "Saved!");
  EXPECT_EQ(dir_.Read("saved/2024-05-07 220000 Daily.log"), "new log\r\n");
}

TEST_F(ExportTest, FailedSaveLeavesTheDestinationAlone) {
  std::string target = dir_.Write("saved.log", "kept\r\n");
  struct Case {
    std::string source;
    std::string target;
  } cases[] = {
      {Win(dir_.Sub("missing.log")), Win(target)},
      {"", Win(target)},
      {Win(dir_.Write("a.log", "x")), ""},
  };
  for (const Case& c : cases) {
    // The buffer is refilled each time so every case must write "Error saving!" itself. The export
    // still returns 0 on failure.
    std::memset(result_, 'Z', sizeof result_);
    EXPECT_EQ(export_("", "", c.target.c_str(), 4, c.source.c_str(), result_), 0);
    EXPECT_STREQ(result_, "Error saving!") << c.source << " -> " << c.target;
  }
  EXPECT_EQ(dir_.Read("saved.log"), "kept\r\n");
}

TEST_F(ExportTest, OtherModesDoNothing) {
  std::string source = dir_.Write("run.log", "log\r\n");
  std::string target = Win(dir_.Sub("copy.log"));
  for (int mode : {0, 2, 5, 7, -1}) {
    EXPECT_EQ(export_("VEK", "s", target.c_str(), mode, Win(source).c_str(), result_), 0) << mode;
    // All 256 bytes are compared, so even a lone NUL written by a mode that should do nothing
    // would fail the test.
    EXPECT_EQ(std::string(result_, sizeof result_), std::string(sizeof result_, 'Z')) << mode;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("copy.log")));
}

TEST_F(ExportTest, OnlyTheExportIsVisible) {
  // A mangled C++ name must not resolve, so internal functions stay hidden while GetFProvider0
  // resolves in SetUp.
  EXPECT_EQ(dlsym(library_, "_ZN3vek4send8DispatchEPKcS2_S2_iS2_Pc"), nullptr);
}

}  // namespace
}  // namespace vek::send
