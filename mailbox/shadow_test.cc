// The mail exporter on real folders: Maildir and mbox trees made by the
// tests, the shadow folder they fill, and the restored items taken back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cipher/item_cipher.h"
#include "common/ini.h"
#include "mailbox/mime.h"
#include "mailbox/msg.h"
#include "mailbox/rfc822.h"
#include "mailbox/shadow.h"
#include "mailbox/testing/sample_msg.h"
#include "mailbox/testing/tools.h"
#include "platform/fault_injection.h"
#include "platform/mail_files.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::mailbox::shadow {
namespace {

namespace fs = std::filesystem;
using mailbox::testing::HaveProgram;
using mailbox::testing::RunCommand;

// Builds an LF-only test message with a fixed sender, a To line naming two addresses and a fixed
// date; extra header lines go in just before the MIME headers, which is how the mbox tests add a
// status header.
std::string Mail(const std::string& id, const std::string& subject, const std::string& body,
                 const std::string& extra = "") {
  return "Return-Path: <ann@example.org>\nFrom: \"Ann Smith\" <ann@example.org>\nTo: Bob Jones <bob@example.org>, "
         "carl@example.org\nSubject: " +
         subject + "\nDate: Tue, 14 Nov 2023 22:13:20 +0100\nMessage-ID: " + id + "\n" + extra +
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body;
}

// A CRLF message covering the hard cases: encoded-word From and Subject (the Subject joins an
// ISO-8859-1 Q word and a UTF-8 B word), a nested multipart/alternative holding quoted-printable
// Latin-1 text and UTF-8 HTML, and a base64 attachment; the date has no weekday and no seconds.
const std::string kMultipart =
    "From: =?UTF-8?B?w4RubmU=?= <aenne@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?IGF1cyBCZXJsaW4=?=\r\n"
    "Date: 1 Feb 2024 08:00 -0500\r\n"
    "Message-ID: <multi@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Sch=F6ne Gr=FC=DFe,=\r\n"
    " Anne\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer--\r\n";

// Each case goes MessageToMsg, WriteMsg, ReadMsg, and the item read back must hold the decoded
// properties and still give back the message it came from.
TEST(Rfc822, MessagesBecomeItemsThatOtherReadersRead) {
  struct Case {
    std::string message;
    std::string subject, sender, text, html;
    std::size_t recipients, attachments;
    // Unix seconds in UTC: 22:13:20 +0100 on 14 Nov 2023 is 21:13:20 UTC, giving 1699996400; 08:00
    // -0500 on 1 Feb 2024 is 13:00 UTC, giving 1706792400; 0 means no date property.
    std::int64_t sent;
  } cases[] = {
      {Mail("<a@example.org>", "Plain one", "Hello\nFrom the desk\n"), "Plain one", "ann@example.org",
       "Hello\nFrom the desk\n", "", 2, 0, 1699996400},
      {kMultipart, "Gr\xC3\xBC\xC3\x9F" "e aus Berlin", "aenne@example.org", "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e, Anne",
       "<p>Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e</p>", 1, 1, 1706792400},
      // No header block at all, and a header that never ends: kept, never a fault.
      {"just text", "", "", "", "", 0, 0, 0},
      {"Subject: cut", "cut", "", "", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    const MsgItem item = MessageToMsg(c.message);
    Result<std::string> bytes = WriteMsg(item);
    ASSERT_TRUE(bytes.ok());
    Result<MsgItem> back = ReadMsg(*bytes);
    ASSERT_TRUE(back.ok()) << back.status().message();
    const MsgProperties& p = back->properties;
    // The default "?" makes the headerless cases prove that an empty subject property exists, not
    // merely that none was set.
    EXPECT_EQ(p.Text(kPidSubject).value_or("?"), c.subject);
    EXPECT_EQ(p.Text(kPidSenderSmtpAddress).value_or(""), c.sender);
    // The plain part is decoded from quoted-printable and Latin-1 into UTF-8; the soft break "="
    // at the end of a line joins " Anne" onto the greeting, and the CRLF before "--inner" belongs
    // to the delimiter, so the text has no line end.
    EXPECT_EQ(p.Text(kPidBody).value_or(""), c.text);
    EXPECT_EQ(p.Binary(kPidHtml).value_or(""), c.html);
    // The first message's To line names two addresses, giving 2; the multipart one names a single
    // recipient.
    EXPECT_EQ(back->recipients.size(), c.recipients);
    EXPECT_EQ(back->attachments.size(), c.attachments);
    EXPECT_EQ(p.UnixTime(kPidClientSubmitTime).value_or(0), c.sent);
    // The message comes back whole.
    std::string lf = c.message;
    // MsgToMime gives the message back with LF line ends, so it is compared with a copy stripped
    // of CR.
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    EXPECT_EQ(MsgToMime(*back), lf);
    // OriginalMessage, in contrast, must return the exact bytes, CRLF included.
    EXPECT_EQ(OriginalMessage(*back).value_or(""), c.message);
  }
  // The attachment's base64 body must arrive decoded, and its long filename must come from the
  // part's headers.
  const MsgItem multi = MessageToMsg(kMultipart);
  ASSERT_EQ(multi.attachments.size(), 1u);
  EXPECT_EQ(multi.attachments[0].properties.Binary(kPidAttachData).value_or(""), "%PDF-1.4\n");
  EXPECT_EQ(multi.attachments[0].properties.Text(kPidAttachLongFilename).value_or(""), "report.pdf");
}

// The .msg bytes must also satisfy outside readers: olefile must list the expected streams, and
// msgconvert must turn the item back into an email whose decoded subject, text and attachment name
// match.
TEST(Rfc822, ItemsReadByOlefileAndMsgconvert) {
  if (!HaveProgram("/usr/bin/msgconvert") || !mailbox::testing::HavePythonModule("olefile")) {
    GTEST_SKIP() << "needs libemail-outlook-message-perl and python3-olefile";
  }
  vek::testing::TempDir dir;
  Result<std::string> bytes = WriteMsg(MessageToMsg(kMultipart));
  ASSERT_TRUE(bytes.ok());
  dir.Write("m.msg", *bytes);
  const std::string streams = mailbox::testing::Summary("ole", dir.Sub("m.msg"));
  // The summary lists one stream per line as name, tab, contents; these checks need the Unicode
  // text stream named here and the first attachment's binary data stream with its contents written
  // as hex digits.
  EXPECT_NE(streams.find("__substg1.0_0037001F\t"), std::string::npos) << streams;
  EXPECT_NE(streams.find("__attach_version1.0_#00000000/__substg1.0_37010102\t255044462d312e340a"), std::string::npos);
  int status = 0;
  // msgconvert writes m.eml into the working directory; status is pclose's wait status, so 0 means
  // a normal exit with code 0.
  RunCommand("cd '" + dir.path() + "' && /usr/bin/msgconvert --outfile m.eml m.msg 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::string summary = mailbox::testing::Summary("eml", dir.Sub("m.eml"));
  EXPECT_NE(summary.find("\"subject\": \"Gr\\u00fc\\u00dfe aus Berlin\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"text\": \"Sch\\u00f6ne Gr\\u00fc\\u00dfe, Anne\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("report.pdf"), std::string::npos) << summary;
}

TEST(Rfc822, Dates) {
  struct {
    const char* text;
    std::int64_t unix;
  } cases[] = {{"Tue, 14 Nov 2023 22:13:20 +0000", 1700000000}, {"14 Nov 2023 23:13:20 +0100", 1700000000},
               {"Tue, 14 Nov 23 17:13:20 -0500", 1700000000}, {"Thu, 29 Feb 2024 00:00 +0000", 1709164800}};
  // Every good case is 14 Nov 2023 22:13:20 UTC written another way (offset, no weekday, two-digit
  // year 23 read as 2023), or a leap day without seconds; value_or(-1) keeps a failed parse from
  // ever matching.
  for (const auto& c : cases) EXPECT_EQ(ParseMailDate(c.text).value_or(-1), c.unix) << c.text;
  // Rejected: empty text, a word, day 32, an unknown month name and a date with no time.
  for (const char* bad : {"", "yesterday", "32 Jan 2024 00:00", "1 Foo 2024 10:00", "1 Jan 2024"}) {
    EXPECT_FALSE(ParseMailDate(bad)) << bad;
  }
}

// Each test gets a temporary system root and test folder, a shadow folder inside it, and two
// sources: a Maildir named by an address and an mbox tree named "Local Folders". log_ gathers
// every line that export and import report, one per line, for substring checks.
class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.shadow_folder = Win("Shadow");
    maildir_ = ShadowSource{SourceKind::kMaildir, Win("home/Maildir"), "ann@example.org"};
    mbox_ = ShadowSource{SourceKind::kMbox, Win("home/tb/Local Folders"), "Local Folders"};
  }
  // The product is given Windows-style paths of entries in the test folder.
  std::string Win(std::string_view rel) const { return platform::ToWindowsPath(dir_.Sub(rel)); }
  // Host path of a source's mailbox folder, relative to the test folder.
  std::string Box(const ShadowSource& s) const {
    // MailboxFolder answers with a Windows path; it is mapped back to the host path and cut down
    // to the part below the test folder, with a trailing slash so callers can append names.
    // Returns "" when the mapping fails.
    std::string w = MailboxFolder(settings_, s, "ann");
    Result<std::string> host = platform::ToHostPath(w);
    // The +1 skips the separator after the test folder's own path.
    return host.ok() ? host->substr(dir_.path().size() + 1) + "/" : "";
  }
  Result<ExportCounts> Export(const ShadowSource& s) {
    return ExportSource(settings_, s, "ann", [this](const std::string& l) { log_ += l + "\n"; });
  }
  Result<ImportCounts> Import(const ShadowSource& s) {
    return ImportSource(settings_, s, "ann", [this](const std::string& l) { log_ += l + "\n"; });
  }
  // Files of a folder below the test folder whose names end so, sorted.
  std::vector<std::string> Files(const std::string& rel, const std::string& ending) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error_code a missing folder yields an empty list instead of an exception, which
    // tests use to check that a folder was never made.
    for (const auto& e : fs::directory_iterator(dir_.Sub(rel), ec)) {
      const std::string n = e.path().filename().string();
      // An empty ending matches every entry.
      if (n.ends_with(ending)) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes the restore list a backup engine hands back: RestoreExists and OverWrite flags, then
  // one item path per line relative to the mailbox folder, with CRLF line ends, as RestoreInfo.vek
  // in that folder.
  void Hand(const ShadowSource& s, const std::string& overwrite, const std::vector<std::string>& items) {
    std::string info = "RestoreExists=True\r\nOverWrite=" + overwrite + "\r\n";
    for (const std::string& i : items) info += i + "\r\n";
    dir_.Write(Box(s) + "RestoreInfo.vek", info);
  }
  // One file for each case: a read message in cur, a new one in new, one in tmp that must not be
  // exported, one in the dot-named folder ".Work.Projects", a file with no header that is skipped
  // as damaged, and a symlink to a system file that the export must leave out.
  void MakeMaildir() {
    dir_.Write("home/Maildir/cur/1.host:2,S", Mail("<a@example.org>", "Alpha", "first\n"));
    dir_.Write("home/Maildir/new/2.host", Mail("<b@example.org>", "Bravo", "second\nFrom here on\n"));
    dir_.Write("home/Maildir/tmp/3.host", Mail("<t@example.org>", "Half delivered", "never exported\n"));
    dir_.Write("home/Maildir/.Work.Projects/cur/4.host:2,", Mail("<c@example.org>", "Charlie", "deep\n"));
    // An empty new folder for the nested box, so that folder also has both cur and new.
    fs::create_directories(dir_.Sub("home/Maildir/.Work.Projects/new"));
    dir_.Write("home/Maildir/cur/5.host:2,", "no header at all, just text");
    fs::create_symlink("/etc/hostname", dir_.Sub("home/Maildir/cur/6.host:2,"));
  }
  // Inbox holds three entries split by "From -" lines: the first has a body line escaped as
  // ">From", the second has a status header that the export must treat as expunged. Inbox.msf is
  // not mail, Inbox.sbd/Sub is a subfolder and Trash is empty.
  void MakeMbox() {
    dir_.Write("home/tb/Local Folders/Inbox",
               "From - Tue Nov 14 22:13:20 2023\n" + Mail("<m1@example.org>", "One", "body one\n>From the start\n",
                                                          "X-Mozilla-Status: 0001\n") +
                   "\nFrom - Tue Nov 14 22:13:21 2023\n" +
                   Mail("<gone@example.org>", "Expunged", "deleted\n", "X-Mozilla-Status: 0009\n") +
                   "\nFrom - Tue Nov 14 22:13:22 2023\n" + Mail("<m2@example.org>", "Two", "body two\n") + "\n");
    dir_.Write("home/tb/Local Folders/Inbox.msf", "// index, not mail");
    dir_.Write("home/tb/Local Folders/Inbox.sbd/Sub", "From - x\n" + Mail("<m3@example.org>", "Three", "sub\n") + "\n");
    dir_.Write("home/tb/Local Folders/Trash", "");
  }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
  ShadowSettings settings_;
  ShadowSource maildir_, mbox_;
  std::string log_;
};

TEST_F(ShadowTest, MaildirAndMboxTreesFillTheShadowFolderOnce) {
  MakeMaildir();
  MakeMbox();
  Result<ExportCounts> m = Export(maildir_);
  ASSERT_TRUE(m.ok()) << m.status().message();
  // Alpha, Bravo and Charlie; the tmp file and the symlink count neither as exported nor as
  // skipped.
  EXPECT_EQ(m->exported, 3u);
  EXPECT_EQ(m->skipped, 1u);
  // The log names the skipped file by its Windows path below the source folder.
  EXPECT_NE(log_.find("Skipped " + maildir_.folder + "\\cur\\5.host:2,: damaged message: no header"), std::string::npos)
      << log_;
  const std::string box = Box(maildir_);
  EXPECT_EQ(box, "Shadow/ann-Maildir/ann@example.org/Mailbox/");
  // The Maildir root becomes Inbox, and each dot in a folder name makes one level below it.
  ASSERT_EQ(Files(box + "Inbox", ".msg").size(), 2u);
  ASSERT_EQ(Files(box + "Inbox/Work/Projects", ".msg").size(), 1u);
  // Every exported folder gets an info.vek with CRLF lines that give its path below Mailbox with
  // backslashes.
  EXPECT_EQ(dir_.Read(box + "Inbox/Work/Projects/info.vek"),
            "[General]\r\nFolderType=6\r\nFolderName=Mailbox\\Inbox\\Work\\Projects\r\n"
            "FolderSysPath=Mailbox\\Inbox\\Work\\Projects\r\n");
  // Each item holds its message whole.
  const std::string item = Files(box + "Inbox/Work/Projects", ".msg")[0];
  // An item's file name starts with the subject and a space.
  EXPECT_TRUE(item.starts_with("Charlie ")) << item;
  Result<std::string> mime = MsgFileToMime(dir_.Read(box + "Inbox/Work/Projects/" + item), item);
  ASSERT_TRUE(mime.ok());
  // The item converts back to exactly the bytes of the Maildir file.
  EXPECT_EQ(*mime, dir_.Read("home/Maildir/.Work.Projects/cur/4.host:2,"));

  Result<ExportCounts> t = Export(mbox_);
  ASSERT_TRUE(t.ok()) << t.status().message();
  EXPECT_EQ(t->exported, 3u);  // the expunged one is not mail any more
  const std::string tbox = Box(mbox_);
  ASSERT_EQ(Files(tbox + "Inbox", ".msg").size(), 2u);
  ASSERT_EQ(Files(tbox + "Inbox/Sub", ".msg").size(), 1u);
  EXPECT_TRUE(fs::exists(dir_.Sub(tbox + "Trash/")) == false);  // an empty folder leaves nothing to back up
  bool unescaped = false;
  for (const std::string& n : Files(tbox + "Inbox", ".msg")) {
    Result<std::string> text = MsgFileToMime(dir_.Read(tbox + "Inbox/" + n), n);
    ASSERT_TRUE(text.ok());
    // The ">From" escape of the mbox is undone on export, so the item holds the line as written.
    if (text->find("body one\nFrom the start\n") != std::string::npos) unescaped = true;
  }
  EXPECT_TRUE(unescaped);

  // The engine takes the items; the next export finds nothing new.
  fs::remove_all(dir_.Sub("Shadow/ann-Maildir/ann@example.org/Mailbox/Inbox"));
  m = Export(maildir_);
  ASSERT_TRUE(m.ok());
  // The export keeps its record of sent items apart from the Inbox folder that was taken, so all
  // three count as unchanged and no folder is made again.
  EXPECT_EQ(m->exported, 0u);
  EXPECT_EQ(m->unchanged, 3u);
  EXPECT_FALSE(fs::exists(dir_.Sub(box + "Inbox")));
}

TEST_F(ShadowTest, ChangedMessagesGoAgainUnderTheirNameAndDeletedOnesLeaveMarkers) {
  MakeMaildir();
  ASSERT_TRUE(Export(maildir_).ok());
  const std::string box = Box(maildir_);
  const std::vector<std::string> first = Files(box + "Inbox", ".msg");
  ASSERT_EQ(first.size(), 2u);
  // Picks the two names by subject prefix rather than by their place in the sorted list.
  const std::string alpha = first[0].starts_with("Alpha") ? first[0] : first[1];
  const std::string bravo = first[0].starts_with("Alpha") ? first[1] : first[0];
  fs::remove_all(dir_.Sub(box + "Inbox"));  // taken by a backup

  // A flag change renames the file only: nothing to export. Bravo is
  // deleted, Alpha edited (a draft keeps its Message-ID).
  fs::rename(dir_.Sub("home/Maildir/new/2.host"), dir_.Sub("home/Maildir/cur/2.host:2,S"));
  // Only the move into cur would count as unchanged; deleting it afterwards is what makes Bravo
  // gone.
  fs::remove(dir_.Sub("home/Maildir/cur/2.host:2,S"));
  dir_.Write("home/Maildir/cur/1.host:2,S", Mail("<a@example.org>", "Alpha", "first, edited\n"));
  Result<ExportCounts> again = Export(maildir_);
  ASSERT_TRUE(again.ok());
  // Alpha goes again under its old file name, Bravo leaves a marker named after its item plus
  // ".del", and Charlie in Work/Projects is unchanged.
  EXPECT_EQ(again->exported, 1u);
  EXPECT_EQ(again->deleted, 1u);
  EXPECT_EQ(again->unchanged, 1u);
  EXPECT_EQ(Files(box + "Inbox", ".msg"), std::vector<std::string>{alpha});
  EXPECT_EQ(Files(box + "Inbox", ".del"), std::vector<std::string>{bravo + ".del"});
  // A folder gone from the client: its messages are deleted.
  fs::remove_all(dir_.Sub("home/Maildir/.Work.Projects"));
  again = Export(maildir_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->deleted, 1u);
  EXPECT_EQ(Files(box + "Inbox/Work/Projects", ".msg.del").size(), 1u);
  // A deletion is reported once; a third run finds nothing more to mark.
  EXPECT_EQ(Export(maildir_)->deleted, 0u);
}

TEST_F(ShadowTest, AFullDiskStopsTheExportWithoutAHalfItem) {
  MakeMaildir();
  int writes = 0;
  platform::SetFileFaultHook([&](platform::FileOp op, std::string_view path) {
    // The counter rises only for .msg writes, so exactly the second item write fails.
    if (op == platform::FileOp::kWrite && path.ends_with(".msg") && ++writes == 2) {
      return Status::Error(kErrorDiskFull, "There is not enough space on the disk.");
    }
    return Status::Ok();
  });
  Result<ExportCounts> failed = Export(maildir_);
  // The hook is cleared before any assertion, so a failing check cannot leave it active for later
  // tests.
  platform::SetFileFaultHook(nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().code(), kErrorDiskFull);
  EXPECT_NE(log_.find("Export stopped: There is not enough space on the disk."), std::string::npos) << log_;
  std::size_t items = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.Sub("Shadow"))) {
    const std::string n = e.path().filename().string();
    // No temporary file with the ".~vek" prefix may be left behind.
    EXPECT_FALSE(n.starts_with(".~vek")) << n;
    if (n.ends_with(".msg")) ++items;
  }
  // Only the first item exists, and it is whole.
  EXPECT_EQ(items, 1u);
  // The next run exports the rest, and only that.
  Result<ExportCounts> rest = Export(maildir_);
  ASSERT_TRUE(rest.ok());
  // The item that made it is unchanged; the other two are exported now.
  EXPECT_EQ(rest->exported, 2u);
  EXPECT_EQ(rest->unchanged, 1u);
}

TEST_F(ShadowTest, EncryptedItemsDecryptWithTheItemKey) {
  MakeMaildir();
  settings_.encrypt = true;
  ASSERT_TRUE(Export(maildir_).ok());
  const std::string box = Box(maildir_);
  const std::vector<std::string> items = Files(box + "Inbox", ".msg.enc");
  ASSERT_EQ(items.size(), 2u);
  // With encryption on, every item is written as ".msg.enc" and no plain ".msg" exists.
  EXPECT_TRUE(Files(box + "Inbox", ".msg").empty());
  // Decrypting with the item key string given here must yield bytes ReadMsg accepts.
  Result<std::string> plain = cipher::DecryptBytes(dir_.Read(box + "Inbox/" + items[0]), "KWTZ");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(ReadMsg(*plain).ok());
  // Handed back encrypted, it reaches the Maildir as its message.
  fs::rename(dir_.Sub(box + "Inbox/" + items[0]), dir_.Sub(box + "Inbox/" + items[0] + ".rst"));
  fs::remove_all(dir_.Sub("home/Maildir/cur"));
  fs::remove_all(dir_.Sub("home/Maildir/new"));
  Hand(maildir_, "False", {"Inbox\\" + items[0] + ".rst"});
  Result<ImportCounts> in = Import(maildir_);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->delivered, 1u) << log_;
  // With cur and new removed, the message is missing, so it is delivered, and new is created again
  // for it.
  EXPECT_EQ(Files("home/Maildir/new", "").size(), 1u);
}

// Restored items reach the Maildir byte for byte; OverWrite decides about a
// message that is there already.
TEST_F(ShadowTest, RestoredItemsGoBackIntoTheMaildir) {
  MakeMaildir();
  ASSERT_TRUE(Export(maildir_).ok());
  const std::string box = Box(maildir_);
  for (const std::string& n : Files(box + "Inbox", ".msg")) {
    fs::rename(dir_.Sub(box + "Inbox/" + n), dir_.Sub(box + "Inbox/" + n + ".rst"));
  }
  const std::vector<std::string> rst = Files(box + "Inbox", ".rst");
  ASSERT_EQ(rst.size(), 2u);
  const std::string alpha = rst[0].starts_with("Alpha") ? rst[0] : rst[1];
  const std::string bravo = rst[0].starts_with("Alpha") ? rst[1] : rst[0];
  const std::string alpha_text = dir_.Read("home/Maildir/cur/1.host:2,S");
  const std::string bravo_text = dir_.Read("home/Maildir/new/2.host");
  fs::remove(dir_.Sub("home/Maildir/new/2.host"));  // Bravo was lost; Alpha is there

  // The items' bytes are kept because a successful import removes them, and each case must start
  // from the same items.
  std::map<std::string, std::string> saved;
  for (const std::string& n : {alpha, bravo}) saved[n] = dir_.Read(box + "Inbox/" + n);
  struct Case {
    const char* overwrite;
    std::size_t delivered, kept;
    bool alpha_file_kept;
  } cases[] = {{"False", 1, 1, true}, {"True", 2, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overwrite);
    // Each case starts with an empty new, Alpha back in cur and the restored items in place.
    fs::remove_all(dir_.Sub("home/Maildir/new"));
    fs::create_directories(dir_.Sub("home/Maildir/new"));
    dir_.Write("home/Maildir/cur/1.host:2,S", alpha_text);
    for (const std::string& n : {alpha, bravo}) dir_.Write(box + "Inbox/" + n, saved.at(n));
    // A path through folders whose shadow names stand for ".."; the file really exists, so only
    // the check on the listed names keeps it out.
    const std::string escaped_up = "-=ESC=-%2e%2e\\-=ESC=-%2e%2e\\evil.msg.rst";
    dir_.Write(box + "-=ESC=-%2e%2e/-=ESC=-%2e%2e/evil.msg.rst", saved.at(alpha));
    Hand(maildir_, c.overwrite,
         {"Inbox\\" + alpha, "Inbox\\" + bravo, "..\\..\\evil.rst", escaped_up, "Inbox\\gone.msg.rst"});
    Result<ImportCounts> in = Import(maildir_);
    ASSERT_TRUE(in.ok()) << in.status().message();
    EXPECT_EQ(in->delivered, c.delivered) << log_;
    EXPECT_EQ(in->kept, c.kept);
    EXPECT_NE(log_.find("Not a restored item, left out: ..\\..\\evil.rst"), std::string::npos) << log_;
    EXPECT_NE(log_.find("Not a restored item, left out: " + escaped_up), std::string::npos) << log_;
    // Nothing may land above the Maildir.
    EXPECT_FALSE(fs::exists(dir_.Sub("home/evil.msg")));
    EXPECT_EQ(fs::exists(dir_.Sub("home/Maildir/cur/1.host:2,S")), c.alpha_file_kept);
    std::vector<std::string> got;
    for (const std::string& n : Files("home/Maildir/new", "")) got.push_back(dir_.Read("home/Maildir/new/" + n));
    std::sort(got.begin(), got.end());
    std::vector<std::string> want{bravo_text};
    if (!c.alpha_file_kept) want.push_back(alpha_text);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Import writes only into new; tmp keeps just the file the client had there.
    EXPECT_TRUE(Files("home/Maildir/tmp", "").size() == 1);  // only the half-delivered one of the client
    // The list was taken, and every item that went is gone.
    EXPECT_FALSE(fs::exists(dir_.Sub(box + "RestoreInfo.vek")));
    EXPECT_TRUE(Files(box + "vekoutlookshadowlogs", ".vek").size() == 1) << "only the record stays";
    EXPECT_TRUE(Files(box + "Inbox", ".rst").empty());
  }
}

TEST_F(ShadowTest, MboxClientsGetARestoredItemsFolderAndTheirLiveFoldersStayAsTheyWere) {
  if (!mailbox::testing::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  MakeMbox();
  ASSERT_TRUE(Export(mbox_).ok());
  const std::string box = Box(mbox_);
  std::vector<std::string> hand;
  for (const std::string& folder : {std::string("Inbox"), std::string("Inbox/Sub")}) {
    for (const std::string& n : Files(box + folder, ".msg")) {
      fs::rename(dir_.Sub(box + folder + "/" + n), dir_.Sub(box + folder + "/" + n + ".rst"));
      std::string rel = folder + "\\" + n + ".rst";
      // Restore lists use backslashes, whatever the host separator.
      std::replace(rel.begin(), rel.end(), '/', '\\');
      hand.push_back(rel);
    }
  }
  ASSERT_EQ(hand.size(), 3u);
  std::map<std::string, std::string> saved;
  for (const std::string& h : hand) {
    std::string rel = box + h;
    // Turned back into host separators to read the files.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    saved[rel] = dir_.Read(rel);
  }
  const std::string live = dir_.Read("home/tb/Local Folders/Inbox");
  Hand(mbox_, "False", hand);
  Result<ImportCounts> in = Import(mbox_);
  ASSERT_TRUE(in.ok()) << in.status().message();
  // Every one of them is still in the live folders: nothing to add.
  EXPECT_EQ(in->kept, 3u) << log_;
  // The live mbox file keeps its exact bytes.
  EXPECT_EQ(dir_.Read("home/tb/Local Folders/Inbox"), live);

  // Lost from the client, they come back below "Restored items".
  dir_.Write("home/tb/Local Folders/Inbox", "");
  dir_.Write("home/tb/Local Folders/Inbox.sbd/Sub", "");
  ASSERT_TRUE(Export(mbox_).ok());  // their deletion noted
  for (const auto& [rel, bytes] : saved) dir_.Write(rel, bytes);  // restored again
  Hand(mbox_, "False", hand);
  in = Import(mbox_);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->delivered, 3u) << log_;
  // "Restored items" is itself an empty mbox file; each original folder path is rebuilt below it
  // through ".sbd" directories.
  EXPECT_EQ(dir_.Read("home/tb/Local Folders/Restored items"), "");
  EXPECT_EQ(dir_.Read("home/tb/Local Folders/Restored items.sbd/Inbox.sbd/Sub"),
            MboxEntry(Mail("<m3@example.org>", "Three", "sub\n")));
  const std::string summary = mailbox::testing::Summary("mbox", dir_.Sub("home/tb/Local Folders/Restored items.sbd/Inbox"));
  // The body line "From the start" stands escaped in the mbox, as mail clients write it.
  EXPECT_NE(summary.find("\"text\": \"body one\\n>From the start\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"subject\": \"Two\""), std::string::npos) << summary;
}

TEST_F(ShadowTest, AnAppendWaitsForTheClientsLockAndIsWhole) {
  const std::string file = dir_.Write("box", "From x\nSubject: a\n\nold\n\n");
  // The dot lock of a live writer: the append gives up and leaves the file.
  dir_.Write("box.lock", "");
  Status s = platform::AppendToMailFile(Win("box"), "From y\n\nnew\n\n");
  // A fresh lock file makes the append fail with a lock violation and leaves the mailbox
  // untouched.
  EXPECT_EQ(s.code(), kErrorLockViolation);
  EXPECT_EQ(dir_.Read("box"), "From x\nSubject: a\n\nold\n\n");
  // A dead writer's lock is taken over.
  fs::last_write_time(dir_.Sub("box.lock"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(platform::AppendToMailFile(Win("box"), "From y\n\nnew\n\n").ok());
  EXPECT_EQ(dir_.Read("box"), "From x\nSubject: a\n\nold\n\nFrom y\n\nnew\n\n");
  EXPECT_FALSE(fs::exists(dir_.Sub("box.lock")));
  // A link in the file's place is never followed.
  fs::create_symlink(dir_.Sub("box"), dir_.Sub("link"));
  // Appending through a symlink fails, and the file it points at keeps its bytes.
  EXPECT_FALSE(platform::AppendToMailFile(Win("link"), "x").ok());
  EXPECT_EQ(dir_.Read("box"), "From x\nSubject: a\n\nold\n\nFrom y\n\nnew\n\n");
}

// Another user's mail is never read, not even by root.
TEST_F(ShadowTest, AnotherUsersMailIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the Maildir to another user";
  MakeMaildir();
  // Gives the Maildir a different owner from the user running the test.
  ASSERT_EQ(::chown(dir_.Sub("home/Maildir").c_str(), 65534, 65534), 0);
  Result<ExportCounts> refused = Export(maildir_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().code(), kErrorAccessDenied);
  EXPECT_NE(log_.find("The mail source belongs to another user"), std::string::npos) << log_;
  // The refused export creates no Inbox folder.
  EXPECT_FALSE(fs::exists(dir_.Sub("Shadow/ann-Maildir/ann@example.org/Mailbox/Inbox")));
  Hand(maildir_, "False", {"Inbox\\x.msg.rst"});
  EXPECT_FALSE(Import(maildir_).ok());
  // The refused import leaves the restore list where it was.
  EXPECT_TRUE(fs::exists(dir_.Sub(Box(maildir_) + "RestoreInfo.vek")));
}

TEST(ShadowSettingsTest, ReadAndWrittenInSessionsVek) {
  vek::testing::TempSystemRoot root;
  vek::testing::TempDir dir;
  // ShadowFolder is empty, and three sources are listed: the first with a trailing backslash and
  // no type, the second an mbox with a name, the third empty.
  dir.Write("sessions.vek", "[General]\r\nShadowFolder=\r\nShadowSources Number=3\r\nShadowSource1=C:\\home\\ann\\Maildir\\\r\n"
                            "ShadowSource2=C:\\home\\ann\\tb\r\nShadowSourceType2=MBOX\r\nShadowSourceName2=Local\r\n"
                            "ShadowSource3=\r\n");
  IniFile file(platform::ToWindowsPath(dir.Sub("sessions.vek")));
  ShadowSettings s = ReadShadowSettings(file);
  // An empty ShadowFolder gives a fixed default path in lower case.
  EXPECT_EQ(s.shadow_folder, "c:\\outlook shadow");
  EXPECT_FALSE(s.encrypt);
  // The empty third source is dropped.
  ASSERT_EQ(s.sources.size(), 2u);
  // The trailing backslash is removed from the folder path.
  EXPECT_EQ(s.sources[0].folder, "C:\\home\\ann\\Maildir");
  // A source without a type line is read as a Maildir.
  EXPECT_EQ(s.sources[0].kind, SourceKind::kMaildir);
  EXPECT_EQ(s.sources[1].kind, SourceKind::kMbox);
  EXPECT_EQ(s.sources[1].name, "Local");
  s.sources.pop_back();
  s.encrypt = true;
  ASSERT_TRUE(WriteShadowSources(file, s).ok());
  const ShadowSettings back = ReadShadowSettings(file);
  EXPECT_TRUE(back.encrypt);
  ASSERT_EQ(back.sources.size(), 1u);
  // Writing fewer sources also removes the keys of the ones that were dropped.
  EXPECT_FALSE(file.ValueExists("General", "ShadowSourceType2"));
  // A source with no name takes its folder's last part, "Maildir", in the mailbox path.
  EXPECT_EQ(MailboxFolder(back, back.sources[0], "ann"), "c:\\outlook shadow\\ann-Maildir\\Maildir\\Mailbox\\");
}

TEST(ShadowNames, HostileNamesAreEscapedAndComeBack) {
  // Separators, dot names, reserved folder and suffix names, a leading space, UTF-8, a control
  // byte and characters Windows forbids.
  for (const char* name : {"Inbox", "Sent Items", "a\\b", "a/b", "..", ".hidden", "vekoutlookshadowlogs",
                           "Configuration Files", "x.rst", "y.del", " lead", "caf\xC3\xA9", "\x01ctl", "a:b*?"}) {
    const std::string s = ShadowName(name);
    // The escaping must decode back to the exact name.
    EXPECT_EQ(NameOfShadowName(s), name) << name;
    EXPECT_EQ(s.find_first_of("\\/:*?\"<>|"), std::string::npos) << name;
    EXPECT_FALSE(s.starts_with(".")) << name;
  }
  // Ordinary names stay as they are.
  EXPECT_EQ(ShadowName("Inbox"), "Inbox");
  EXPECT_EQ(ShadowName("Sent Items"), "Sent Items");
}

TEST(ShadowFind, TheUsualClientLocations) {
  vek::testing::TempSystemRoot root;
  vek::testing::TempDir home;
  home.Write("Maildir/cur/1.x", "Subject: a\n\nb\n");
  home.Write(".thunderbird/ab12.default-release/Mail/Local Folders/Inbox", "");
  home.Write(".thunderbird/ab12.default-release/ImapMail/imap.example.org/INBOX", "");
  home.Write("Mail/readme.txt", "not mail");
  // A Maildir in the home folder, a local mbox tree and an IMAP account in one profile; a Mail
  // folder holding no mail must not be found.
  std::vector<ShadowSource> found = FindMail(platform::ToWindowsPath(home.path()) + "\\");
  std::vector<std::string> seen;
  for (const ShadowSource& s : found) {
    // Written as kind, last part of the folder and name: a Maildir has no name, and mbox sources
    // are named by the profile folder's part after its first dot plus the account folder.
    seen.push_back(std::string(KindName(s.kind)) + " " + s.folder.substr(s.folder.rfind('\\') + 1) + " " + s.name);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Maildir Maildir ", "mbox Local Folders default-release Local Folders",
                                            "mbox imap.example.org default-release imap.example.org"}));
}

}  // namespace
}  // namespace vek::mailbox::shadow
