/*
 * Tests DynamicLibrary against the C math library that the test binary already links. The tests
 * cover opening by Windows path, calling a found export and missing an absent one, a double Close,
 * the Windows code for each kind of load failure, opening by bare file name, and moving a handle.
 * Each test gets a fresh fixture with a temporary system root and a temporary folder.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

// The C math library this test is linked with, in Windows form.
std::string MathLibrary() {
  // dladdr finds the file that holds the loaded cos, so the tests open the same libm image the
  // process already uses, wherever it lies on this host; an empty result fails OpensCallsAndCloses
  // at its first assertion.
  Dl_info info{};
  double (*cosine)(double) = &::cos;
  if (::dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) return "";
  return ToWindowsPath(info.dli_fname);
}

class DynamicLibraryTest : public ::testing::Test {
 protected:
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
};

TEST_F(DynamicLibraryTest, OpensCallsAndCloses) {
  const std::string path = MathLibrary();
  ASSERT_FALSE(path.empty());
  Result<DynamicLibrary> library = DynamicLibrary::Open(path);
  ASSERT_TRUE(library.ok()) << library.status().message();
  Result<double (*)(double)> cosine = library->Function<double (*)(double)>("cos");
  ASSERT_TRUE(cosine.ok());
  // cos(0.0) is exactly 1.0, so an exact comparison is sound here.
  EXPECT_EQ((*cosine)(0.0), 1.0);

  // A name the math library does not export gives kErrorProcNotFound, which is told apart from a
  // failure to load.
  Result<void*> missing = library->Symbol("GetFProvider0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), kErrorProcNotFound);

  EXPECT_TRUE(library->Close().ok());
  EXPECT_FALSE(library->is_open());
  // The second Close is Ok because Close returns early when the handle is already null.
  EXPECT_TRUE(library->Close().ok());
  // With the handle gone, Symbol refuses with kErrorInvalidHandle instead of calling dlsym.
  EXPECT_EQ(library->Symbol("cos").status().code(), kErrorInvalidHandle);
}

TEST_F(DynamicLibraryTest, LoadFailuresCarryWindowsCodes) {
  const std::string text_file = ToWindowsPath(dir_.Write("notes.so", "not a library\n"));
  const std::string folder = ToWindowsPath(dir_.path());
  const struct {
    std::string path;
    std::uint32_t code;
  } cases[] = {
      {ToWindowsPath(dir_.path()) + "\\missing.so", kErrorModNotFound},
      {folder, kErrorModNotFound},
      {"Q:\\unmapped\\x.so", kErrorModNotFound},
      {text_file, kErrorBadExeFormat},
  };
  // The missing file and the folder fail Open's stat check, and the Q: path fails host conversion
  // when that drive is unmapped; all three give kErrorModNotFound. Only the text file reaches the
  // loader, whose refusal maps to kErrorBadExeFormat.
  for (const auto& c : cases) {
    Result<DynamicLibrary> library = DynamicLibrary::Open(c.path);
    ASSERT_FALSE(library.ok()) << c.path;
    EXPECT_EQ(library.status().code(), c.code) << c.path << ": " << library.status().message();
  }
}

// System libraries go by their bare file name through the loader's search.
TEST_F(DynamicLibraryTest, SystemLibrariesByFileName) {
  Result<DynamicLibrary> math = DynamicLibrary::OpenSystem("libm.so.6");
  ASSERT_TRUE(math.ok()) << math.status().message();
  EXPECT_TRUE(math->Function<double (*)(double)>("cos").ok());
  EXPECT_TRUE(DynamicLibrary::IsLoaded("libm.so.6"));
  EXPECT_FALSE(DynamicLibrary::IsLoaded("libvek-no-such-library.so.1"));
  // The unknown name fails inside the loader with its missing-file message, while the empty name
  // and the absolute path are stopped by OpenSystem's own check; all three end in
  // kErrorModNotFound.
  for (const char* name : {"libvek-no-such-library.so.1", "", "/usr/lib/x86_64-linux-gnu/libm.so.6"}) {
    Result<DynamicLibrary> library = DynamicLibrary::OpenSystem(name);
    ASSERT_FALSE(library.ok()) << name;
    EXPECT_EQ(library.status().code(), kErrorModNotFound) << name;
  }
}

TEST_F(DynamicLibraryTest, MovedHandleClosesOnce) {
  Result<DynamicLibrary> opened = DynamicLibrary::Open(MathLibrary());
  ASSERT_TRUE(opened.ok());
  // Moving out of the Result leaves its object with a null handle, so only target's Close unloads
  // the library and no destructor closes it a second time.
  DynamicLibrary moved = std::move(*opened);
  EXPECT_FALSE(opened->is_open());
  EXPECT_TRUE(moved.is_open());
  EXPECT_TRUE(moved.Function<double (*)(double)>("sqrt").ok());
  DynamicLibrary target;
  target = std::move(moved);
  EXPECT_TRUE(target.Close().ok());
}

}  // namespace
}  // namespace vek::platform
