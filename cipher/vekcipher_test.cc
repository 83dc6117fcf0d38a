/*
 * Tests the exported EncryptFile and DecryptFile through Windows-form paths in a temporary
 * directory: a round trip, a table of damaged or wrongly keyed items that must leave no output and
 * no temporary file, and the vekcrypt tool run through the shell.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cipher/item_cipher.h"
#include "cipher/vekcipher.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::cipher {
namespace {

class VekCipherTest : public ::testing::Test {
 protected:
  std::string Win(std::string_view rel) { return platform::ToWindowsPath(dir_.Sub(rel)); }
  // Converts both relative paths to Windows form and returns the status text; the buffer is filled
  // with 'x' first, so an expected status can only match text the call wrote.
  std::string Call(bool encrypt, std::string_view from, std::string_view to, const char* key, int* result = nullptr) {
    char status[kStatusBufferSize];
    std::memset(status, 'x', sizeof status);
    const int r = encrypt ? EncryptFile(Win(from).c_str(), Win(to).c_str(), key, status, 0, 1)
                          : DecryptFile(Win(from).c_str(), Win(to).c_str(), key, status, 0, 1);
    if (result) *result = r;
    return status;
  }
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
};

TEST_F(VekCipherTest, AnItemEncryptedWithTheKeyDecryptsWithIt) {
  const std::string plain = std::string(100000, 'm') + "end";
  dir_.Write("a.msg", plain);
  int result = 0;
  EXPECT_EQ(Call(true, "a.msg", "a.msg.enc", "KWTZ", &result), "Succeeded");
  EXPECT_EQ(result, 1);
  const std::string sealed = dir_.Read("a.msg.enc");
  EXPECT_TRUE(sealed.starts_with("VEKCIPH\x1a\x01"));
  // No run of the plain bytes may show in the sealed file.
  EXPECT_EQ(sealed.find("mmmmmmmm"), std::string::npos);
  EXPECT_EQ(Call(false, "a.msg.enc", "out.msg", "KWTZ", &result), "Succeeded");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(dir_.Read("out.msg"), plain);
  // Two encryptions of one item differ (salt and nonce are fresh).
  Call(true, "a.msg", "b.enc", "KWTZ");
  EXPECT_NE(dir_.Read("b.enc"), sealed);
}

TEST_F(VekCipherTest, NothingComesOutOfADamagedItemOrUnderAWrongKey) {
  dir_.Write("a.msg", "secret item");
  Call(true, "a.msg", "a.enc", "KWTZ");
  const std::string good = dir_.Read("a.enc");
  // Toggles bit 0x40 of one byte of a copy of the good file.
  auto flip = [&](std::size_t at) {
    std::string s = good;
    s[at] ^= 0x40;
    return s;
  };
  const struct {
    const char* what;
    std::string file;
    const char* key;
    const char* status;
  } cases[] = {
      {"wrong key", good, "KWTY", "Damaged or wrong password"},
      {"changed body", flip(kHeaderBytes + 2), "KWTZ", "Damaged or wrong password"},
      {"changed tag", flip(good.size() - 1), "KWTZ", "Damaged or wrong password"},
      {"changed salt", flip(20), "KWTZ", "Damaged or wrong password"},
      {"huge iteration count", flip(15), "KWTZ", "Damaged or wrong password"},
      {"cut short", good.substr(0, good.size() - 5), "KWTZ", "Damaged or wrong password"},
      {"unknown version", flip(8), "KWTZ", "Unknown version"},
      {"plain file", "just text, not encrypted at all....................................", "KWTZ",
       "Not an encrypted item"},
  };
  // Each bad input must give result 0, create no new target and leave an existing target with its
  // earlier bytes.
  for (const auto& c : cases) {
    dir_.Write("bad.enc", c.file);
    dir_.Write("kept.msg", "earlier");
    int result = 1;
    EXPECT_EQ(Call(false, "bad.enc", "new.msg", c.key, &result), c.status) << c.what;
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_.Sub("new.msg"))) << c.what;
    Call(false, "bad.enc", "kept.msg", c.key);
    EXPECT_EQ(dir_.Read("kept.msg"), "earlier") << c.what;
  }
  // Only the item file and its copies: no temporary file is left.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".~vek")) << entry.path();
  }
  int result = 1;
  // A missing source gives some failure text.
  EXPECT_NE(Call(false, "missing.enc", "x.msg", "KWTZ", &result), "Succeeded");
  EXPECT_EQ(result, 0);
}

// The tool gets host-form paths; the key comes from VEKCRYPT_KEY for encrypting and from standard
// input for decrypting, and a wrong key must give a nonzero exit.
TEST_F(VekCipherTest, TheToolTakesItsKeyFromTheEnvironmentOrInput) {
  dir_.Write("a.msg", "item");
  const std::string tool = VEK_BINARY_DIR "/cipher/vekcrypt";
  const std::string enc = "VEKCRYPT_KEY=KWTZ " + tool + " encrypt " + dir_.Sub("a.msg") + " " + dir_.Sub("a.enc") + " >/dev/null";
  ASSERT_EQ(std::system(enc.c_str()), 0);
  const std::string dec = "echo KWTZ | " + tool + " decrypt " + dir_.Sub("a.enc") + " " + dir_.Sub("b.msg") + " >/dev/null";
  ASSERT_EQ(std::system(dec.c_str()), 0);
  EXPECT_EQ(dir_.Read("b.msg"), "item");
  const std::string wrong = "echo nope | " + tool + " decrypt " + dir_.Sub("a.enc") + " " + dir_.Sub("c.msg") + " >/dev/null";
  EXPECT_NE(std::system(wrong.c_str()), 0);
}

}  // namespace
}  // namespace vek::cipher
