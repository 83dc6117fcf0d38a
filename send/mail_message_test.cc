/*
 * Tests the message helpers and three sender helpers: MailResultText, CopyToBuffer and
 * ResolvePort. Table-driven cases stream their input into each failure message. DecodeBase64
 * reverses Nettle's encoding so that encoded header words can be compared byte for byte.
 */
#include "send/mail_message.h"

#include <gtest/gtest.h>
#include <nettle/base64.h>

#include <cstring>

#include <string>
#include <vector>

#include "send/report_sender.h"
#include "send/smtp_settings.h"
#include "testing/scoped_env.h"

namespace vek::send {
namespace {

// Returns a marker text on malformed input, so a comparison fails visibly instead of matching
// garbage.
std::string DecodeBase64(std::string_view text) {
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // BASE64_DECODE_LENGTH is an upper bound; the string is cut to the decoded count afterwards.
  std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
  size_t n = out.size();
  if (!base64_decode_update(&ctx, &n, reinterpret_cast<uint8_t*>(out.data()), text.size(), text.data()) ||
      !base64_decode_final(&ctx)) {
    return "<bad base64>";
  }
  out.resize(n);
  return out;
}

TEST(AttachmentListTest, OnePathPerLineBlankLinesDropped) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  } cases[] = {
      {"", {}},
      {"\r\n", {}},
      {"C:\\logs\\a.log", {"C:\\logs\\a.log"}},
      {"C:\\a.log\r\nC:\\b.log\r\n", {"C:\\a.log", "C:\\b.log"}},
      {"C:\\a.log\n\n  \nC:\\dir with space\\b.log\rC:\\c.log", {"C:\\a.log", "C:\\dir with space\\b.log", "C:\\c.log"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAttachmentList(c.list), c.paths) << c.list;
  }
}

// The "=?x?" case is plain ASCII yet is encoded, because a reader could take "=?" as the start of
// an encoded word. The CRLF case shows each control byte becoming one blank.
TEST(HeaderTextTest, PlainTextKeptOthersEncodedAsWords) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"VEK logfile [PC1] - Found Errors", "VEK logfile [PC1] - Found Errors"},
      {"two\r\nBcc: evil@x", "two  Bcc: evil@x"},  // never a second header line
      {"Gr\xC3\xBC\xC3\x9F" "e", "=?UTF-8?B?R3LDvMOfZQ==?="},
      {"Gr\xFC\xDF" "e", "=?ISO-8859-1?B?R3L832U=?="},  // not UTF-8: Latin-1
      {"=?x?", "=?UTF-8?B?PT94Pw==?="},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeHeaderText(c.in), c.out) << c.in;
}

// 40 two-byte characters make 80 bytes, more than one 45-byte word holds. Each word must stay
// within 75 characters, and the words decoded in order must rebuild the input exactly.
TEST(HeaderTextTest, LongTextSplitsIntoWordsWithoutBreakingCharacters) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xC3\xA9";  // 40 x e-acute
  std::string encoded = EncodeHeaderText(text);
  std::string decoded;
  size_t pos = 0;
  int words = 0;
  while ((pos = encoded.find("=?UTF-8?B?", pos)) != std::string::npos) {
    size_t end = encoded.find("?=", pos + 10);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 2 - pos, 75u);
    // The 10 skipped characters are the "=?UTF-8?B?" prefix.
    decoded += DecodeBase64(encoded.substr(pos + 10, end - pos - 10));
    pos = end + 2;
    ++words;
  }
  EXPECT_GT(words, 1);
  EXPECT_EQ(decoded, text);
}

TEST(EnvelopeAddressTest, TakesTheBracketedPart) {
  EXPECT_EQ(EnvelopeAddress("VEK <vek@example.com>"), "vek@example.com");
  EXPECT_EQ(EnvelopeAddress("  ann@example.com "), "ann@example.com");
  EXPECT_EQ(EnvelopeAddress(""), "");
}

// One instant is rendered in five zones, including negative and half-hour offsets. TZ is set only
// for each loop pass.
TEST(MailDateTest, RfcFormWithTheZonesOffset) {
  static const struct {
    const char* zone;
    const char* date;
  } kCases[] = {
      {"UTC", "Tue, 07 May 2024 14:03:09 +0000"},
      {"Europe/Berlin", "Tue, 07 May 2024 16:03:09 +0200"},
      {"America/New_York", "Tue, 07 May 2024 10:03:09 -0400"},
      {"Asia/Kolkata", "Tue, 07 May 2024 19:33:09 +0530"},
      {"America/St_Johns", "Tue, 07 May 2024 11:33:09 -0230"},
  };
  for (const auto& c : kCases) {
    vek::testing::ScopedEnvironment zone("TZ", c.zone);
    EXPECT_EQ(MailDate(1715090589), c.date) << c.zone;
  }
}

// Both ids use the same sender, so they can differ only in their time or random part.
TEST(MessageIdTest, UniqueAndInTheSendersDomain) {
  std::string a = MakeMessageId("VEK <vek@example.com>");
  std::string b = MakeMessageId("VEK <vek@example.com>");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.front(), '<');
  EXPECT_NE(a.find("@example.com>"), std::string::npos) << a;
}

// A path that does not exist must make the whole composition fail.
TEST(ComposeMessageTest, MissingAttachmentFails) {
  MailRequest request{"a@b.c", "d@e.f", "s", {"C:\\no\\such\\file.log"}};
  EXPECT_FALSE(ComposeMessage(request, 0).ok());
}

// The cut length is the buffer of 256 minus the 26-character "Result sending e-mail to <", the
// ">", the 14-character "Error: Connect" and the NUL, which leaves 214 'r's and 255 characters of
// text.
TEST(MailResultTextTest, RecipientCutSoTextAndNulFit) {
  struct Case {
    std::string to;
    std::string status;
    std::string expected;
  } cases[] = {
      {"x@y", "Error: Sending mail", "Result sending e-mail to <x@y>Error: Sending mail"},
      {"", "Message sent!", "Result sending e-mail to <>Message sent!"},
      {std::string(300, 'r'), "Error: Connect",
       "Result sending e-mail to <" + std::string(256 - 26 - 1 - 14 - 1, 'r') + ">Error: Connect"},
  };
  for (const Case& c : cases) {
    std::string text = MailResultText(c.to, c.status, 256);
    EXPECT_EQ(text, c.expected);
    EXPECT_LE(text.size(), 255u);
  }
}

// A size of 8 leaves room for 7 characters and the NUL; the 4 bytes beyond must keep their '#'.
TEST(CopyToBufferTest, NeverWritesPastTheBuffer) {
  char buffer[8 + 4];
  std::memset(buffer, '#', sizeof buffer);
  CopyToBuffer("a text longer than eight", buffer, 8);
  EXPECT_STREQ(buffer, "a text ");
  EXPECT_EQ(std::string(buffer + 8, 4), "####");
}

// Service names are accepted in either case, and surrounding blanks are allowed. Zero, values
// above 65535, digit runs too long to fit, empty text and trailing letters all give no port.
TEST(ResolvePortTest, NumbersAndServiceNames) {
  struct Case {
    const char* text;
    std::optional<int> port;
  } cases[] = {
      {"smtp", 25}, {"SMTP", 25}, {"submission", 587}, {"2525", 2525}, {" 25 ", 25},
      {"0", std::nullopt}, {"65536", std::nullopt}, {"99999999999", std::nullopt},
      {"", std::nullopt}, {"no-such-service", std::nullopt}, {"25x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePort(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace vek::send
