/*
 * Tests the conversion of .msg items to Internet messages and mbox entries. Unit tests build items
 * with the sample helpers and search the output for expected lines. A fixture with a temporary
 * directory checks the same four samples against the olefile Python module and the msgconvert
 * program, and each of its tests is skipped when its tool is not installed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailbox/cfb.h"
#include "mailbox/mime.h"
#include "mailbox/msg.h"
#include "mailbox/testing/sample_msg.h"
#include "mailbox/testing/tools.h"
#include "testing/temp_dir.h"

namespace vek::mailbox {
namespace {

using namespace vek::mailbox::testing;

// Two lowercase digits per byte, high nibble first: bytes 01 AB give "01ab".
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// One line per stream: its path from the root joined by "/", a tab, then its hex bytes.
// Sub-storages are walked recursively, and the lines are left unsorted.
void ListStreams(const CfbStorage& storage, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [name, data] : storage.streams) out.push_back(prefix + name + "\t" + Hex(data));
  for (const auto& [name, sub] : storage.storages) ListStreams(sub, prefix + name + "/", out);
}

struct Sample {
  const char* name;
  SampleMail mail;
};

// Each sample changes the default mail in one way: an HTML body with a Cc, a large attachment, or
// a non-ASCII subject and attachment name.
std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  SampleMail plain;
  samples.push_back({"plain", plain});
  SampleMail html = plain;
  html.html = "<html><body><p>Hello <b>Bob</b></p></body></html>";
  html.cc_address = "carol@example.org";
  samples.push_back({"html", html});
  SampleMail attached = plain;
  attached.attachment_name = "figures.csv";
  // 6000 bytes of filler, then a line beginning "From ".
  attached.attachment_data = std::string(6000, 'x') + "\nFrom here on\n";
  samples.push_back({"attachment", attached});
  SampleMail foreign = plain;
  foreign.subject = "Grüße aus Köln – ✓";
  // (msgconvert declares a UTF-8 body as CP1252: the body stays ASCII here.)
  foreign.body = "Greetings\n";
  foreign.attachment_name = "Übersicht.txt";
  foreign.attachment_data = "data";
  samples.push_back({"non-ascii", foreign});
  return samples;
}

TEST(MsgToMime, BuiltHeadersAndParts) {
  SampleMail s;
  s.html = "<p>hi</p>";
  s.attachment_name = "a.bin";
  s.attachment_data = "\x01\x02";
  // Copied verbatim, this CRLF would start a Bcc header line; the last check proves that it does
  // not.
  s.subject = "Line\r\nBcc: evil@example.org";
  const std::string mime = MsgToMime(MakeMail(s));
  EXPECT_NE(mime.find("From: \"Ann Smith\" <ann@example.org>\n"), std::string::npos) << mime;
  EXPECT_NE(mime.find("To: \"Bob Jones\" <bob@example.org>\n"), std::string::npos);
  EXPECT_NE(mime.find("Date: Tue, 14 Nov 2023 22:13:20 +0000\n"), std::string::npos);
  EXPECT_NE(mime.find("Message-ID: <q1@example.org>\n"), std::string::npos);
  EXPECT_NE(mime.find("multipart/mixed"), std::string::npos);
  EXPECT_NE(mime.find("multipart/alternative"), std::string::npos);
  // A property cannot add a header line of its own.
  EXPECT_EQ(mime.find("\nBcc:"), std::string::npos);
}

TEST(MsgToMime, TransportHeadersAreKeptAndTheBodyBuiltAnew) {
  MsgItem item = MakeMail(SampleMail{});
  item.properties.SetText(kPidTransportHeaders,
                          "Received: from mx by here\r\n\tfolded\r\nFrom: x@example.net\r\nSubject: kept\r\n"
                          "Content-Type: text/plain; charset=us-ascii\r\nMIME-Version: 1.0\r\n\r\n");
  const std::string mime = MsgToMime(item);
  // CRLFs become "\n" and the fold is kept. The item's own Content-Type and MIME-Version are
  // dropped and built anew, MIME-Version first, with a UTF-8 charset.
  EXPECT_TRUE(mime.starts_with("Received: from mx by here\n\tfolded\nFrom: x@example.net\nSubject: kept\n"
                               "MIME-Version: 1.0\nContent-Type: text/plain; charset=\"utf-8\"\n"))
      << mime;
}

TEST(MsgToMime, ItemsThatAreNotMailCarryTheOriginal) {
  SampleMail contact;
  contact.message_class = "IPM.Contact";
  contact.subject = "Bob Jones";
  const std::string bytes = MailBytes(contact);
  Result<std::string> mime = MsgFileToMime(bytes, "Bob Jones.msg");
  ASSERT_TRUE(mime.ok());
  EXPECT_NE(mime->find("Subject: Bob Jones\n"), std::string::npos);
  EXPECT_NE(mime->find("application/vnd.ms-outlook; name=\"Bob Jones.msg\""), std::string::npos);
  // The first Base64 line of the original file appears in the output, so the file itself is
  // attached.
  EXPECT_NE(mime->find(Base64Lines(bytes).substr(0, 76)), std::string::npos);
}

TEST(MsgToMime, MboxEntryEscapesFromLines) {
  // A line starting "From " or ">From " gains one ">", but "Fromage" lacks the space and stays as
  // it is. A fixed "From " line opens the entry and an empty line ends it.
  EXPECT_EQ(MboxEntry("Subject: x\n\nFrom here\n>From there\nFromage\n"),
            "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\nSubject: x\n\n>From here\n>>From there\nFromage\n\n");
}

class IndependentReaders : public ::testing::Test {
 protected:
  vek::testing::TempDir dir_;
};

TEST_F(IndependentReaders, OlefileReadsTheSameStreams) {
  if (!HavePythonModule("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
  for (const Sample& sample : Samples()) {
    const std::string bytes = MailBytes(sample.mail);
    const std::string path = dir_.Write(std::string(sample.name) + ".msg", bytes);
    std::vector<std::string> ours;
    ListStreams(*ReadCfb(bytes), "", ours);
    // Sorted, so the result does not depend on the order in which storages are walked.
    std::sort(ours.begin(), ours.end());
    std::string expected;
    for (const std::string& line : ours) expected += line + "\n";
    EXPECT_EQ(Summary("ole", path), expected) << sample.name;
  }
}

TEST_F(IndependentReaders, MessagesReadAsMsgconvertReadsTheItem) {
  if (!HaveProgram("/usr/bin/msgconvert")) GTEST_SKIP() << "libemail-outlook-message-perl is not installed";
  for (const Sample& sample : Samples()) {
    const std::string name = sample.name;
    const std::string msg = dir_.Write(name + ".msg", MailBytes(sample.mail));
    Result<std::string> ours = MsgFileToMime(dir_.Read(name + ".msg"), name + ".msg");
    ASSERT_TRUE(ours.ok());
    const std::string our_eml = dir_.Write(name + ".ours.eml", *ours);
    int status = 0;
    // Runs in the temporary directory with stderr merged into the captured output; only the exit
    // status is checked.
    RunCommand("cd '" + dir_.path() + "' && /usr/bin/msgconvert --outfile '" + name + ".theirs.eml' '" + msg +
                   "' 2>&1",
               &status);
    ASSERT_EQ(status, 0) << name;
    const std::string mine = Summary("eml", our_eml);
    const std::string theirs = Summary("eml", dir_.Sub(name + ".theirs.eml"));
    EXPECT_EQ(mine, theirs) << name;
    // And both say what the item holds.
    EXPECT_NE(mine.find("\"subject\": \"" + std::string(name == "non-ascii" ? "Gr\\u00fc\\u00dfe" : "Quarterly")),
              std::string::npos)
        << mine;
  }
}

}  // namespace
}  // namespace vek::mailbox
