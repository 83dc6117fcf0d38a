/*
 * Round-trip and damage tests for the compound-file writer and reader, the mail-item writer and
 * reader, and the compressed-RTF decoder. Each round-trip test builds a structure in memory,
 * writes it to bytes, reads the bytes back and compares the result with the input. The damage
 * tests start from a good file, change a few bytes, and expect an error status rather than a
 * crash.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailbox/cfb.h"
#include "mailbox/msg.h"
#include "mailbox/rtf.h"
#include "mailbox/testing/sample_msg.h"

namespace vek::mailbox {
namespace {

using testing::MailBytes;
using testing::MakeMail;
using testing::SampleMail;

// Returns a byte pattern that does not repeat every 256 bytes. Without the i / 251 term, two
// 512-byte sectors would be identical, so a sector read from the wrong place could still match.
// With it, byte 1 is 7 and byte 251 is (1757 + 1) & 0xFF = 222.
std::string Pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

TEST(CompoundFile, StreamsOfEverySizeComeBackAsWritten) {
  // Mini stream, the cut-off itself, regular sectors, and a size that needs
  // the larger sectors.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4095},
                           std::size_t{4096}, std::size_t{70000}, std::size_t{8u << 20}}) {
    CfbStorage root;
    root.streams["data"] = Pattern(size);
    root.streams["small"] = "abc";
    // The inner stream is a third of the size, so for some sizes the two streams of one file fall
    // on different sides of the cut-off. For example, size 64 puts "data" at the cut-off and
    // "inner" (21 bytes) below it.
    root.storages["sub"].streams["inner"] = Pattern(size / 3);
    root.storages["sub"].storages["deeper"].streams["x"] = "y";
    Result<std::string> file = WriteCfb(root);
    ASSERT_TRUE(file.ok()) << size;
    Result<CfbStorage> back = ReadCfb(*file);
    ASSERT_TRUE(back.ok()) << size << ": " << back.status().message();
    EXPECT_EQ(*back->Stream("data"), root.streams["data"]) << size;
    EXPECT_EQ(*back->Stream("small"), "abc");
    ASSERT_NE(back->Storage("sub"), nullptr);
    EXPECT_EQ(*back->Storage("sub")->Stream("inner"), Pattern(size / 3)) << size;
    EXPECT_EQ(*back->Storage("sub")->Storage("deeper")->Stream("x"), "y");
  }
}

TEST(CompoundFile, DamagedFilesAreErrorsNotCrashes) {
  CfbStorage root;
  root.streams["big"] = Pattern(9000);
  root.streams["small"] = Pattern(100);
  // The good file is written once. put32 takes the string by value, so each case changes its own
  // copy and good stays intact.
  const std::string good = *WriteCfb(root);
  // Writes v little-endian at byte at. For example, 0x00FFFFFF gives the bytes FF FF FF 00.
  auto put32 = [](std::string s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  // The table's first entries: 0 the table itself, 1 the directory, 2 the
  // mini table, 3 the mini stream, 4.. the big stream.
  const std::size_t fat = 512;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 512)},
      {"cut short in the big stream", good.substr(0, good.size() - 1000)},
      {"bad signature", std::string("XX") + good.substr(2)},
      {"unknown sector size", put32(good, 0x1C, 0x000AFFFE)},
      {"table sector past the end", put32(good, 0x4C, 0x00FFFFFF)},
      {"huge table sector count", put32(good, 0x2C, 0x7FFFFFFF)},
      {"chain in a circle", put32(good, fat + 4 * 5, 4)},
      {"chain leaves the table", put32(good, fat + 4 * 5, 0x00ABCDEF)},
      {"directory in a circle", put32(good, fat + 4 * 1, 1)},
      {"directory sector past the end", put32(good, 0x30, 0x00FFFFFF)},
      {"mini table in a circle", put32(good, fat + 4 * 2, 2)},
  };
  // Every case must fail. c.what names the failing case in the test output.
  for (const auto& c : cases) {
    Result<CfbStorage> read = ReadCfb(c.file);
    EXPECT_FALSE(read.ok()) << c.what;
  }
  // The unchanged file must still read, which shows the failures above come from the changes and
  // not from the file itself.
  ASSERT_TRUE(ReadCfb(good).ok());
}

TEST(MsgItem, PropertiesRecipientsAndAttachmentsComeBack) {
  SampleMail s;
  s.cc_address = "carol@example.org";
  s.attachment_name = "figures.xlsx";
  s.attachment_data = Pattern(5000);
  // The subject holds non-ASCII letters, a dash and a check mark, so the comparison fails if any
  // of them is lost or altered by writing and reading.
  s.subject = "Zahlen für Q3 – ✓";
  MsgItem item = MakeMail(s);
  MsgAttachment inner;
  SampleMail forwarded;
  forwarded.subject = "Original";
  // The forwarded mail is held through a shared pointer and written as a nested item; its subject
  // is checked one level down.
  inner.embedded = std::make_shared<MsgItem>(MakeMail(forwarded));
  inner.properties.SetInt32(kPidAttachMethod, kAttachEmbeddedMessage);
  inner.properties.SetText(kPidDisplayName, "Original");
  item.attachments.push_back(inner);

  Result<std::string> bytes = WriteMsg(item);
  ASSERT_TRUE(bytes.ok());
  Result<MsgItem> back = ReadMsg(*bytes);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back->properties.Text(kPidSubject), s.subject);
  EXPECT_EQ(back->properties.Text(kPidBody), s.body);
  EXPECT_EQ(back->properties.UnixTime(kPidClientSubmitTime), s.sent);
  // Index 1 is the Cc set above, so the order of recipients must survive the write and the read.
  ASSERT_EQ(back->recipients.size(), 2u);
  EXPECT_EQ(back->recipients[1].Text(kPidSmtpAddress), "carol@example.org");
  EXPECT_EQ(back->recipients[1].Integer(kPidRecipientType), kCc);
  // Attachment 0 comes from the sample data; attachment 1 is the embedded message pushed after it.
  ASSERT_EQ(back->attachments.size(), 2u);
  EXPECT_EQ(back->attachments[0].properties.Binary(kPidAttachData), s.attachment_data);
  ASSERT_NE(back->attachments[1].embedded, nullptr);
  EXPECT_EQ(back->attachments[1].embedded->properties.Text(kPidSubject), "Original");
}

TEST(MsgItem, ACompoundFileWithoutPropertiesIsRefused) {
  CfbStorage root;
  root.streams["other"] = "x";
  Result<MsgItem> read = ReadMsg(*WriteCfb(root));
  EXPECT_FALSE(read.ok());
  // The error text is matched as a substring, so the message may carry more detail around "damaged
  // message".
  EXPECT_NE(read.status().message().find("damaged message"), std::string::npos);
}

TEST(CompressedRtf, StoredAndCompressedBodies) {
  // Builds the 16-byte header: compressed size and raw size, each little-endian, then the
  // four-letter kind, then four zero bytes.
  auto header = [](std::uint32_t comp, std::uint32_t raw, std::string_view kind) {
    std::string h;
    for (std::uint32_t v : {comp, raw}) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
    }
    h += kind;
    h.append(4, '\0');
    return h;
  };
  // The compressed size 12 + 5 counts from byte 4, so the text ends at byte 21, exactly after the
  // five bytes of "{\rtf".
  const std::string stored = header(12 + 5, 5, "MELA") + "{\\rtf";
  EXPECT_EQ(*DecompressRtf(stored), "{\\rtf");
  // Eight literals "{\rtf1 ab", then a reference to the dictionary's
  // preset start: offset 0, length 2 + 8, "{\rtf1\ans".
  std::string body;
  // Control byte 0 makes all eight following items literals: the eight characters of "{\rtf1 a".
  body.push_back('\0');
  body += "{\\rtf1 a";
  // Control byte 1 makes only the first item a reference. The bytes 0x00 0x08 read as 0x0008,
  // which is offset 0 and length 8 + 2 = 10, copying "{\rtf1\ans" from the preset.
  body.push_back('\x01');
  body.push_back('\x00');
  body.push_back('\x08');
  // Raw size 18 = 8 literals + 10 copied bytes, so the output stops exactly at the end of the
  // reference.
  const std::string compressed = header(static_cast<std::uint32_t>(12 + body.size()), 18, "LZFu") + body;
  EXPECT_EQ(*DecompressRtf(compressed), "{\\rtf1 a{\\rtf1\\ans");
  // Fewer than 16 bytes cannot hold a header.
  EXPECT_FALSE(DecompressRtf("short").ok());
  // A raw size above the decoder's limit is refused before any decoding, whatever the compressed
  // size says.
  EXPECT_FALSE(DecompressRtf(header(100, 0xFFFFFFF0, "LZFu")).ok());
}

}  // namespace
}  // namespace vek::mailbox
