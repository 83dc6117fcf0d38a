// Mail over SMTP against a real server on 127.0.0.1, through the export's
// dispatch.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "send/report_sender.h"
#include "send/smtp_settings.h"
#include "send/testing_servers.h"
#include "testing/temp_dir.h"

namespace vek::send {
namespace {

using testing::SmtpServer;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one past each match, so overlapping occurrences count too.
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The value of a header line of the message's top part.
std::string Header(const std::string& data, const std::string& name) {
  // Only the text before the first blank line counts, so headers of the attachment parts are not
  // found.
  std::string head = data.substr(0, data.find("\r\n\r\n"));
  // The leading CRLF lets the first header line match like the rest. A match in the prefixed text
  // starts at the header's own offset in head.
  size_t pos = ("\r\n" + head).find("\r\n" + name + ": ");
  if (pos == std::string::npos) return "<missing>";
  // The value starts after the name and its two characters ": ". A folded continuation line is not
  // included.
  size_t start = pos + name.size() + 2;
  return head.substr(start, head.find("\r\n", start) - start);
}

// Certificates for the test servers, made once: "self" is a self-signed
// certificate for 127.0.0.1 (its own authority), "other" one for another
// name. Made with openssl; empty when that failed.
struct TestCertificates {
  vek::testing::TempDir dir;
  bool ok = true;
  TestCertificates() {
    for (const auto& [name, alt] : {std::pair{"self", "IP:127.0.0.1"}, std::pair{"other", "DNS:other.example"}}) {
      // Once a run fails, ok stays false and the && skips the later openssl runs.
      ok = ok && testing::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Key(name), "-out",
                                      Cert(name), "-days", "2", "-subj", "/CN=vek test", "-addext",
                                      std::string("subjectAltName=") + alt}) == 0;
    }
  }
  std::string Cert(const std::string& name) const { return dir.Sub(name + ".pem"); }
  std::string Key(const std::string& name) const { return dir.Sub(name + ".key"); }
};

const TestCertificates& Certificates() {
  // Made once and never destroyed, so openssl runs once per process and the files outlive every
  // test.
  static const TestCertificates* certificates = new TestCertificates();
  return *certificates;
}

class SmtpSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions_host_ = root_.dir().Sub("sessions");
    std::filesystem::create_directories(sessions_host_);
    // The registry value points the code at this folder in Windows form, where UseServer writes
    // sessions.vek.
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes",
                                              platform::ToWindowsPath(sessions_host_));
  }

  // `more`: further lines of [General], each ending in "\r\n".
  void UseServer(int port, const std::string& user = "", const std::string& password = "",
                 const std::string& more = "") {
    std::string ini = "[General]\r\nSmtpServer=127.0.0.1\r\nSmtpPort=" + std::to_string(port) + "\r\n";
    if (!user.empty()) ini += "SmtpUser=" + user + "\r\nSmtpPass=" + password + "\r\n";
    // Each call rewrites the whole file, so a loop can change the settings between sends.
    root_.dir().Write("sessions/sessions.vek", ini + more);
  }
  // The "SmtpCaFile" line that trusts a test certificate.
  static std::string TrustLine(const std::string& name) {
    // Names the test certificate as the trusted authority file.
    return "SmtpCaFile=" + platform::ToWindowsPath(Certificates().Cert(name)) + "\r\n";
  }

  // A file to attach, as the Windows-form path the engine hands over.
  std::string Attachment(const std::string& name, const std::string& contents) {
    return platform::ToWindowsPath(files_.Write(name, contents));
  }

  int Send(const std::string& to, const std::string& list, const std::string& subject = "VEK logfile [PC1]") {
    // Filled with '#', so no text from an earlier Send can satisfy a later check.
    std::memset(result_, '#', sizeof result_);
    // Mode 6 with a fixed sender; from these tests it reaches the SMTP settings in sessions.vek.
    return Dispatch("VEK <vek@example.com>", subject.c_str(), to.c_str(), 6, list.c_str(), result_);
  }
  std::string result() const { return result_; }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir files_;
  std::string sessions_host_;
  char result_[256 + 16];
};

TEST_F(SmtpSendTest, ThreeAttachmentsArriveAsThreeParts) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  // The explicit length keeps the embedded NUL. CR, LF and high bytes test that binary data
  // survives.
  const std::string binary("\x00\x01\xFF\r\n\x80 end", 10);
  // Attachment paths are separated by CRLF, with a trailing CRLF.
  std::string list = Attachment("a.log", "first log\r\n") + "\r\n" + Attachment("b.log", "second") +
                     "\r\n" + Attachment("c.bin", binary) + "\r\n";

  EXPECT_EQ(Send("ann@example.com", list), 0);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Message sent!");

  auto mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].sender, "vek@example.com");
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ann@example.com"});
  const std::string& data = mails[0].data;
  EXPECT_EQ(Header(data, "From"), "VEK <vek@example.com>");
  EXPECT_EQ(Header(data, "To"), "ann@example.com");
  EXPECT_EQ(Header(data, "Subject"), "VEK logfile [PC1]");
  EXPECT_NE(Header(data, "Date"), "<missing>");
  EXPECT_NE(Header(data, "Message-ID"), "<missing>");
  // The body text states how many files are attached.
  EXPECT_NE(data.find("3 Files attached."), std::string::npos);
  EXPECT_EQ(Count(data, "Content-Disposition: attachment"), 3);
  for (const char* name : {"filename=\"a.log\"", "filename=\"b.log\"", "filename=\"c.bin\""}) {
    EXPECT_EQ(Count(data, name), 1) << name;
  }
  // The binary file survives the trip: base64 of its ten bytes.
  EXPECT_NE(data.find("AAH/DQqAIGVuZA=="), std::string::npos);
}

TEST_F(SmtpSendTest, NoAttachmentSaysZeroFiles) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  EXPECT_EQ(Send("ann@example.com", ""), 0);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Message sent!");
  auto mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].data.find("0 Files attached."), std::string::npos);
  EXPECT_EQ(Count(mails[0].data, "Content-Disposition: attachment"), 0);
}

TEST_F(SmtpSendTest, RefusedRecipientIsASendingError) {
  SmtpServer server;
  // The server refuses this recipient, which comes after MAIL FROM, so the failure counts as
  // sending.
  ASSERT_TRUE(server.Start({"--refuse", "x@y"}));
  UseServer(server.port());
  EXPECT_EQ(Send("x@y", ""), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <x@y>Error: Sending mail");
  EXPECT_TRUE(server.Received().empty());
}

TEST_F(SmtpSendTest, ServerDownIsAConnectError) {
  // Nothing listens on that port, so the failure comes before MAIL FROM and counts as connect.
  UseServer(testing::UnusedPort());
  EXPECT_EQ(Send("ann@example.com", ""), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Connect");
}

TEST_F(SmtpSendTest, NoSettingsAtAllIsAConnectError) {
  // No sessions.vek: the placeholder server cannot be reached.
  EXPECT_EQ(Send("ann@example.com", ""), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Connect");
}

TEST_F(SmtpSendTest, FailedQuitAfterHandOver) {
  SmtpServer server;
  // The server accepts the mail but answers QUIT badly, so the call fails even though one mail
  // arrived.
  ASSERT_TRUE(server.Start({"--bad-quit"}));
  UseServer(server.port());
  EXPECT_EQ(Send("ann@example.com", ""), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Quit mail");
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(SmtpSendTest, LogsInWhenAUserIsSet) {
  ASSERT_TRUE(Certificates().ok);
  SmtpServer server;
  ASSERT_TRUE(server.Start({"--login", "mailer:s3cret", "--tls", Certificates().Cert("self"),
                            Certificates().Key("self")}));
  struct Case {
    const char* user;
    const char* password;
    const char* status;
  } cases[] = {
      {"mailer", "s3cret", "Message sent!"},
      {"mailer", "wrong", "Error: Connect"},
  };
  // Both cases use one server. The wrong password fails at login, before the sender, so it counts
  // as connect, and only the first mail arrives.
  for (const Case& c : cases) {
    UseServer(server.port(), c.user, c.password, TrustLine("self"));
    Send("ann@example.com", "");
    EXPECT_EQ(result(), std::string("Result sending e-mail to <ann@example.com>") + c.status) << c.password;
  }
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(SmtpSendTest, LineBreaksCannotAddRecipientsOrHeaders) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  // A recipient that tries to smuggle in a second one is refused unsent.
  EXPECT_EQ(Send("ann@example.com>\r\nRCPT TO:<eve@example.com", ""), -1);
  EXPECT_NE(result().find("Error: Sending mail"), std::string::npos);
  EXPECT_TRUE(server.Received().empty());
  // A subject with a line break stays one header.
  EXPECT_EQ(Send("ann@example.com", "", "Report\r\nBcc: eve@example.com"), 0);
  auto mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ann@example.com"});
  // The line break did not start a separate Bcc header in the message.
  EXPECT_EQ(Header(mails[0].data, "Bcc"), "<missing>");
}

// "SmtpTls" against servers with and without STARTTLS: a password goes
// only over STARTTLS with a certificate that checks out for the server's
// name, and otherwise is not sent at all (the server's record of every AUTH
// it was given stays empty); without a login any certificate is accepted.
TEST_F(SmtpSendTest, TlsSettingDecidesWhatIsSentAndHow) {
  ASSERT_TRUE(Certificates().ok);
  enum class Server { kPlain, kStartTls, kStartTlsOptional, kStartTlsOtherName };
  // The stored password is in enciphered form. The expected AUTH record holds the plain one, so
  // the settings reader must decipher it.
  const std::string enciphered = EncipheredSmtpPass("s3cret");
  const struct Case {
    const char* name;
    Server server;
    const char* password;  // "SmtpPass" as stored; nullptr: no login
    std::string more;      // further [General] lines
    const char* status;
    const char* delivered;  // how the mail came: "tls", "plain", or "" for none
    const char* auth;       // what the server was given: "" for nothing
  } cases[] = {
      {"auto, no STARTTLS, login", Server::kPlain, "s3cret", "",
       "Error: Connect - the server offers no STARTTLS; the password is not sent in clear", "", ""},
      {"unknown value reads as auto", Server::kPlain, "s3cret", "SmtpTls=Sometimes\r\n",
       "Error: Connect - the server offers no STARTTLS; the password is not sent in clear", "", ""},
      {"auto, self-signed, login", Server::kStartTls, "s3cret", "",
       "Error: Connect - the server's certificate is not trusted (system authorities or SmtpCaFile)", "", ""},
      {"auto, self-signed trusted, login", Server::kStartTls, "s3cret", TrustLine("self"), "Message sent!", "tls",
       "mailer:s3cret tls"},
      {"auto, trusted for another name, login", Server::kStartTlsOtherName, "s3cret", TrustLine("other"),
       "Error: Connect - the server's certificate is not trusted (system authorities or SmtpCaFile)", "", ""},
      {"auto, enciphered password", Server::kStartTls, enciphered.c_str(), TrustLine("self"), "Message sent!",
       "tls", "mailer:s3cret tls"},
      {"auto, self-signed, no login", Server::kStartTls, nullptr, "", "Message sent!", "tls", ""},
      {"auto, no STARTTLS, no login", Server::kPlain, nullptr, "", "Message sent!", "plain", ""},
      {"require, no STARTTLS", Server::kPlain, nullptr, "SmtpTls=Require\r\n",
       "Error: Connect - the server offers no STARTTLS (SmtpTls=Require)", "", ""},
      {"require, self-signed", Server::kStartTlsOptional, nullptr, "SmtpTls=require\r\n",
       "Error: Connect - the server's certificate is not trusted (system authorities or SmtpCaFile)", "", ""},
      {"require, trusted", Server::kStartTlsOptional, nullptr, "SmtpTls=Require\r\n" + TrustLine("self"),
       "Message sent!", "tls", ""},
      {"off, STARTTLS offered", Server::kStartTlsOptional, nullptr, "SmtpTls=Off\r\n", "Message sent!", "plain",
       ""},
      {"off, login", Server::kPlain, "s3cret", "SmtpTls=Off\r\n",
       "Error: Connect - SmtpTls=Off: the password is not sent in clear", "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options;
    // The server demands this login only in cases where the client logs in.
    if (c.password) options = {"--login", "mailer:s3cret"};
    // The other-name certificate is used only for kStartTlsOtherName. It never matches 127.0.0.1.
    const std::string cert = c.server == Server::kStartTlsOtherName ? "other" : "self";
    if (c.server != Server::kPlain) {
      options.insert(options.end(), {"--tls", Certificates().Cert(cert), Certificates().Key(cert)});
    }
    if (c.server == Server::kStartTlsOptional) options.push_back("--tls-optional");
    SmtpServer server;
    ASSERT_TRUE(server.Start(options)) << c.name;
    // The user name is written only together with a password. Otherwise no login is attempted.
    UseServer(server.port(), c.password ? "mailer" : "", c.password ? c.password : "", c.more);

    // Only "Message sent!" returns 0. Every error status returns -1.
    EXPECT_EQ(Send("ann@example.com", ""), std::string(c.status) == "Message sent!" ? 0 : -1) << c.name;
    EXPECT_EQ(result(), std::string("Result sending e-mail to <ann@example.com>") + c.status) << c.name;
    auto mails = server.Received();
    // An empty delivered string means no mail may arrive. Otherwise exactly one arrives, over the
    // named kind of connection.
    if (*c.delivered) {
      ASSERT_EQ(mails.size(), 1u) << c.name;
      EXPECT_EQ(mails[0].connection, c.delivered) << c.name;
    } else {
      EXPECT_TRUE(mails.empty()) << c.name;
    }
    std::vector<std::string> auth;
    if (*c.auth) auth.push_back(c.auth);
    // The exact list of AUTH attempts is compared, so a password that reached the server by any
    // route shows up.
    EXPECT_EQ(server.AuthAttempts(), auth) << c.name;
  }
}

TEST_F(SmtpSendTest, NonAsciiSubjectIsEncoded) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  EXPECT_EQ(Send("ann@example.com", "", "Gr\xC3\xBC\xC3\x9F" "e"), 0);
  auto mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  // Non-ASCII subject bytes must come out as an encoded word, not as raw bytes.
  EXPECT_EQ(Header(mails[0].data, "Subject"), "=?UTF-8?B?R3LDvMOfZQ==?=");
}

// A stored copy swapped for a link to a file its user may not read is not
// mailed: nothing goes out.
TEST_F(SmtpSendTest, AnAttachmentThatIsALinkIsNotFollowed) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  files_.Write("secret.txt", "root's secret");
  // copy.txt becomes a symbolic link to secret.txt. Opening it as an attachment must fail, so
  // nothing is sent.
  ASSERT_EQ(::symlink(files_.Sub("secret.txt").c_str(), files_.Sub("copy.txt").c_str()), 0);
  EXPECT_EQ(Send("ann@example.com", platform::ToWindowsPath(files_.Sub("copy.txt"))), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Sending mail");
  EXPECT_TRUE(server.Received().empty());
}

TEST_F(SmtpSendTest, UnreadableAttachmentIsASendingError) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  // A missing attachment fails when it is opened, before any connection, so the server receives
  // nothing.
  EXPECT_EQ(Send("ann@example.com", platform::ToWindowsPath(files_.Sub("missing.log"))), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Sending mail");
  EXPECT_TRUE(server.Received().empty());
}

}  // namespace
}  // namespace vek::send
