/*
 * Pins the password cipher to fixed enciphered texts and checks its behaviour around them. The
 * cases cover every byte value in text and key, all three Base64 padding shapes for lengths 0 to
 * 40, rejected lengths, a wrong key, and the lenient decoding that stored texts rely on. Each
 * known value is both produced and deciphered back, so both directions are held to the same bytes.
 */
#include "shared/password_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace vek {
namespace {

// Expected values computed outside this code: Python's hashlib SHA-1 and
// base64 around OpenSSL's Blowfish (through the "cryptography" package), with
// the 8-bit feedback loop written out by hand. "hello" under "key" was also
// checked against a second library.
struct Vector {
  std::string text;
  std::string key;
  std::string enciphered;
};

// The one-, two- and three-byte texts under "key" give the three endings a Base64 text can have:
// two "=", one "=", or none. The "x" case covers the empty key.
const Vector kVectors[] = {
    {"hello", "key", "FQRIuZ0="},
    {"a", "key", "HA=="},
    {"ab", "key", "HLo="},
    {"abc", "key", "HLpL"},
    {"x", "", "1Q=="},
    {"Secret pass 123", "-=quillet j/w=-", "SPeYcBdXy58yrK8C2vo3"},
    {"General.Total=2", "-=quillet j/w=-", "XK+ExkJxcsnhAT8ba0//"},
    {"The quick brown fox jumps over the lazy dog", "-=plovern j/k=-",
     "CJ2mB5TA18xgH9FfNmJn/m46KHaOXI+PEYtlcCwsF1UrhQr7BoLbeQACRg=="},
};

TEST(PasswordCipherTest, MatchesIndependentlyComputedValues) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.text + " / " + v.key);
    EXPECT_EQ(EncipherPassword(v.text, v.key), v.enciphered);
    Result<std::string> plain = DecipherPassword(v.enciphered, v.key);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, v.text);
  }
}

// Bytes 1 to 255 and a key byte above 0x7F check that chars are taken as unsigned bytes whatever
// the sign of char. The 255 bytes make 85 full groups, so the expected text has no padding.
TEST(PasswordCipherTest, HighBytesAndKeyBytesAreTakenAsBytes) {
  std::string text;
  for (int c = 1; c < 256; ++c) text.push_back(static_cast<char>(c));
  const std::string key = "k\xe9y";
  const std::string expected =
      "cbC5xTKxiKLaYm+GYJMXHDJLLoRVUNqJkd11hR7UfXoLORGQFUtDQejLF9H1KxTHKkVPQanF3qcBgEyjP/oAG9qrPvnA/"
      "bkYjsZYkKFjotFv5bYsbpXIDFO4m0nGDSMlR7GtDp71u+8+TFhBk5wEQnYjv1T73FxykR7dNoccFGysQAJWNThygIDiiUe2"
      "iDUO3yWE9bBLk40ScHs3s/r2hJ3yUBXVUt7JD67MFfKsUZ9D66cEmQW8LHT34Bk9QhQktmno6qRFdMOj/HlW9BiGUndv706z"
      "6Oyb7bGxVfMlF5tAxyF7TlbpT7K8sn/KqF8h6rLWEsFhzwgep1G9af27";
  EXPECT_EQ(EncipherPassword(text, key), expected);
  EXPECT_EQ(*DecipherPassword(expected, key), text);
}

// Index in the standard alphabet. It is used only on characters the encoder wrote, to read the
// bits that a padded last character carries.
int Base64Value(char c) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return static_cast<int>(kAlphabet.find(c));
}

TEST(PasswordCipherTest, RoundTripsAndPaddingShapesForEveryLengthUpTo40) {
  std::string text;
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::string out = EncipherPassword(text, "-=quillet j/w=-");
    // This is checked before the next character is added, so text holds n bytes here; for example,
    // n = 4 gives (4 + 2) / 3 * 4 = 8 characters.
    ASSERT_EQ(out.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(out.find_first_of(" \r\n"), std::string::npos);
    // With n % 3 == 1 the last data character holds 2 bits of the final byte and 4 filler bits.
    // With n % 3 == 2 it holds 4 bits and 2 filler bits, hence the masks 0x0F and 0x03.
    if (n % 3 == 1) {
      EXPECT_EQ(out.substr(out.size() - 2), "==");
      EXPECT_EQ(Base64Value(out[out.size() - 3]) & 0x0F, 0) << out;  // unused bits are zero
    } else if (n % 3 == 2) {
      EXPECT_EQ(out.back(), '=');
      EXPECT_NE(out[out.size() - 2], '=');
      EXPECT_EQ(Base64Value(out[out.size() - 2]) & 0x03, 0) << out;
    } else {
      EXPECT_EQ(out.find('='), std::string::npos);
    }
    Result<std::string> back = DecipherPassword(out, "-=quillet j/w=-");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);
    EXPECT_EQ(EncipherPassword(text, "-=quillet j/w=-"), out);  // the same every time
    // The expression '!' + n * 7 % 90 stays within '!' to 'z'; for example, n = 1 adds '('.
    text.push_back(static_cast<char>('!' + n * 7 % 90));
  }
}

TEST(PasswordCipherTest, LengthNotMultipleOfFourFails) {
  // These are lengths 1, 2, 3, 5, 7 and 9; padding does not rescue a length that is not a multiple
  // of 4.
  for (const char* bad : {"H", "HA", "HA=", "HA==H", "FQRIuZ0", "FQRIuZ0=F"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecipherPassword(bad, "key").ok());
  }
  Result<std::string> empty = DecipherPassword("", "key");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST(PasswordCipherTest, WrongKeyGivesOtherBytesOfTheSameLength) {
  const std::string out = EncipherPassword("Secret pass 123", "-=quillet j/w=-");
  Result<std::string> wrong = DecipherPassword(out, "-=plovern j/k=-");
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(wrong->size(), 15u);
  EXPECT_NE(*wrong, "Secret pass 123");
}

TEST(PasswordCipherTest, StoredTextsWithForeignCharactersStayReadable) {
  // Any character outside "A-Za-z0-9+" decodes as 63, like "/"; "=" counts
  // as padding only in the last group.
  struct Case {
    std::string stored;
    std::string same_as;
  } cases[] = {
      {"XK+ExkJxcsnhAT8ba0!!", "XK+ExkJxcsnhAT8ba0//"},
      {"XK+ExkJxcsnhAT8ba0-_", "XK+ExkJxcsnhAT8ba0//"},
      {"=K+ExkJxcsnhAT8ba0//", "/K+ExkJxcsnhAT8ba0//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Result<std::string> got = DecipherPassword(c.stored, "-=quillet j/w=-");
    Result<std::string> want = DecipherPassword(c.same_as, "-=quillet j/w=-");
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(*got, *want);
  }
  EXPECT_EQ(*DecipherPassword("XK+ExkJxcsnhAT8ba0!!", "-=quillet j/w=-"), "General.Total=2");
}

TEST(PasswordCipherTest, LastGroupPaddingDecidesTheByteCount) {
  // "=" third means one byte whatever follows; "=" fourth means two.
  struct Case {
    const char* stored;
    const char* plain;
  } cases[] = {{"HA==", "a"}, {"HA=x", "a"}, {"HA=/", "a"}, {"HLo=", "ab"}, {"HLpL", "abc"}};
  for (const Case& c : cases) {
    Result<std::string> got = DecipherPassword(c.stored, "key");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.plain) << c.stored;
  }
}

}  // namespace
}  // namespace vek
