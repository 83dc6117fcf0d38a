// Mail over SMTP against a real server on 127.0.0.1, through the export's
// dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "send/report_sender.h"
#include "send/testing_servers.h"
#include "testing/temp_dir.h"

namespace vek::send {
namespace {

using testing::SmtpServer;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The value of a header line of the message's top part.
std::string Header(const std::string& data, const std::string& name) {
  std::string head = data.substr(0, data.find("\r\n\r\n"));
  size_t pos = ("\r\n" + head).find("\r\n" + name + ": ");
  if (pos == std::string::npos) return "<missing>";
  size_t start = pos + name.size() + 2;
  return head.substr(start, head.find("\r\n", start) - start);
}

class SmtpSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions_host_ = root_.dir().Sub("sessions");
    std::filesystem::create_directories(sessions_host_);
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes",
                                              platform::ToWindowsPath(sessions_host_));
  }

  void UseServer(int port, const std::string& user = "", const std::string& password = "") {
    std::string ini = "[General]\r\nSmtpServer=127.0.0.1\r\nSmtpPort=" + std::to_string(port) + "\r\n";
    if (!user.empty()) ini += "SmtpUser=" + user + "\r\nSmtpPass=" + password + "\r\n";
    root_.dir().Write("sessions/sessions.vek", ini);
  }

  // A file to attach, as the Windows-form path the engine hands over.
  std::string Attachment(const std::string& name, const std::string& contents) {
    return platform::ToWindowsPath(files_.Write(name, contents));
  }

  int Send(const std::string& to, const std::string& list, const std::string& subject = "VEK logfile [PC1]") {
    std::memset(result_, '#', sizeof result_);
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
  const std::string binary("\x00\x01\xFF\r\n\x80 end", 10);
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
  ASSERT_TRUE(server.Start({"--refuse", "x@y"}));
  UseServer(server.port());
  EXPECT_EQ(Send("x@y", ""), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <x@y>Error: Sending mail");
  EXPECT_TRUE(server.Received().empty());
}

TEST_F(SmtpSendTest, ServerDownIsAConnectError) {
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
  ASSERT_TRUE(server.Start({"--bad-quit"}));
  UseServer(server.port());
  EXPECT_EQ(Send("ann@example.com", ""), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Quit mail");
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(SmtpSendTest, LogsInWhenAUserIsSet) {
  SmtpServer server;
  ASSERT_TRUE(server.Start({"--login", "mailer:s3cret"}));
  struct Case {
    const char* user;
    const char* password;
    const char* status;
  } cases[] = {
      {"mailer", "s3cret", "Message sent!"},
      {"mailer", "wrong", "Error: Connect"},
  };
  for (const Case& c : cases) {
    UseServer(server.port(), c.user, c.password);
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
  EXPECT_EQ(Header(mails[0].data, "Bcc"), "<missing>");
}

TEST_F(SmtpSendTest, OfferedTlsIsUsedAndItsCertificateChecked) {
  // The server insists on STARTTLS (a client that skipped it would be
  // refused at MAIL FROM: "Sending mail") and shows a certificate nobody
  // vouches for (a client that did not check it would deliver).
  std::string cert = files_.Sub("cert.pem"), key = files_.Sub("key.pem");
  ASSERT_EQ(testing::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                 "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"}),
            0);
  SmtpServer server;
  ASSERT_TRUE(server.Start({"--tls", cert, key}));
  UseServer(server.port());
  EXPECT_EQ(Send("ann@example.com", ""), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Connect");
  EXPECT_TRUE(server.Received().empty());
}

TEST_F(SmtpSendTest, NonAsciiSubjectIsEncoded) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  EXPECT_EQ(Send("ann@example.com", "", "Gr\xC3\xBC\xC3\x9F" "e"), 0);
  auto mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Header(mails[0].data, "Subject"), "=?UTF-8?B?R3LDvMOfZQ==?=");
}

TEST_F(SmtpSendTest, UnreadableAttachmentIsASendingError) {
  SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseServer(server.port());
  EXPECT_EQ(Send("ann@example.com", platform::ToWindowsPath(files_.Sub("missing.log"))), -1);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Error: Sending mail");
  EXPECT_TRUE(server.Received().empty());
}

}  // namespace
}  // namespace vek::send
