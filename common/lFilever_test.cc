/*
 * Tests the version reader against the test binary itself, which carries a version note of its
 * own, and against damaged copies of it, an ELF file without the note, a non-ELF file and a
 * missing file; it also tests how version texts are parsed and compared.
 */
#include "common/lFilever.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace {

// The same note the build puts into every program, with a version of its own.
struct VersionNote {
  // The fields follow the note layout the reader walks. Three 32-bit words come first, in host
  // order. Then come the 8-byte name "FileVer\0" and the 32-byte description, both multiples of
  // four, so no padding is needed.
  std::uint32_t name_size;
  std::uint32_t desc_size;
  std::uint32_t type;
  char name[8];
  char desc[32];
};
// used and retain keep this otherwise unreferenced object, and its section, in the linked program;
// alignas(4) matches the 4-byte alignment of notes.
[[gnu::used, gnu::retain, gnu::section(".note.fileversion")]] alignas(4)
const VersionNote kTestNote = {8, 32, 1, "FileVer", "FileVersion=9.8.7.6"};

}  // namespace

namespace vek {
namespace {

using ::vek::testing::TempSystemRoot;

std::string OwnHostPath() {
  char buf[PATH_MAX] = {};
  // readlink writes no terminating NUL, so the length comes from its result; a failure gives an
  // empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileVersionTest, ReadsTheNoteFromFilesAndFromTheRunningProgram) {
  TempSystemRoot root;
  EXPECT_EQ(GetOwnFileVersion(), "9.8.7.6");
  EXPECT_EQ(GetFileVersion(platform::ToWindowsPath(OwnHostPath())), "9.8.7.6");
  EXPECT_EQ(GetFileVersion(platform::ToWindowsPath("/bin/sh")), "");  // ELF without the note
  EXPECT_EQ(GetFileVersion(platform::ToWindowsPath(root.dir().Write("plain.exe", "MZ text"))), "");
  EXPECT_EQ(GetFileVersion(platform::ToWindowsPath(root.dir().Sub("absent.exe"))), "");
}

TEST(FileVersionTest, DamagedImagesGiveNoVersion) {
  const std::string image = ReadHost(OwnHostPath());
  ASSERT_EQ(GetFileVersionFromImage(image), "9.8.7.6");
  size_t owner = image.find(std::string("FileVer\0", 8) + "FileVersion=");
  ASSERT_NE(owner, std::string::npos);
  // The search text starts at the owner name, so the note header lies 12 bytes before it.
  const size_t header = owner - 12;  // name size, description size, type

  auto with_word = [&](size_t at, std::uint32_t value) {
    std::string copy = image;
    // Words are written in host order, the byte order of this program's own file.
    std::memcpy(copy.data() + at, &value, sizeof value);
    return copy;
  };
  struct Case {
    const char* what;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"cut after the ELF header", image.substr(0, 64)},
      {"description runs past the end", with_word(header + 4, 0xFFFFFFF0u)},
      {"owner name runs past the end", with_word(header, 0xFFFFFFF0u)},
      {"other note type", with_word(header + 8, 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileVersionFromImage(c.image), "") << c.what;
  }
}

TEST(VersionTextTest, ParsesDottedNumbers) {
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(ParseVersion("1.93.2.0"), (V{1, 93, 2, 0}));
  EXPECT_EQ(ParseVersion("7"), (V{7}));
  // Empty parts, trailing blanks, signs, letters and a ten-digit part are all rejected.
  for (const char* bad : {"", "1..2", "1.2.", ".1", "1.a", "1.2 ", "-1.0", "1.9999999999"}) {
    EXPECT_FALSE(ParseVersion(bad).has_value()) << bad;
  }
}

TEST(VersionTextTest, ComparesNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.93.2.0", "1.93.2.0", 0},
      {"1.93", "1.93.0.0", 0},
      {"1.90.0.5", "1.93.2.0", -1},
      {"1.94.0.1", "1.93.2.0", 1},
      {"1.100.0.0", "1.93.2.0", 1},  // numbers, not text
      {"10.0", "9.99", 1},
      {"garbage", "0", 0},
      {"garbage", "0.0.0.1", -1},
  };
  for (const Case& c : cases) {
    int got = CompareVersions(c.a, c.b);
    // Only the sign of the result is checked, and each pair is also compared the other way round,
    // which must give the opposite sign.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    int back = CompareVersions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace vek
