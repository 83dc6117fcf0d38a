// Mail through the local mail system: msmtp as the sendmail program,
// relaying to a real server on 127.0.0.1.
#include "send/local_mail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/registry.h"
#include "send/report_sender.h"
#include "send/testing_servers.h"
#include "testing/temp_dir.h"

namespace vek::send {
namespace {

// Each test gets a fresh fixture, so root_ and files_ exist only for that one test.
class LocalMailTest : public ::testing::Test {
 protected:
  // Writes the command to the value that SendmailCommand reads, so the next Dispatch runs it.
  void UseSendmail(const std::string& command) {
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, kMailKey, kSendmailValue, command);
  }
  // The -t option makes msmtp take the recipients from the headers, and --read-envelope-from takes
  // the sender from From, as the header requires. Authentication and TLS are off for the local
  // plain test server.
  std::string MsmtpTo(int port) {
    return "msmtp --host=127.0.0.1 --port=" + std::to_string(port) +
           " --auth=off --tls=off --read-envelope-from -t";
  }
  // The '#' fill makes any byte that Dispatch leaves unwritten show up in result().
  int Send(const std::string& to, const std::string& list) {
    std::memset(result_, '#', sizeof result_);
    return Dispatch("vek@example.com", "VEK logfile [PC1]", to.c_str(), 1, list.c_str(), result_);
  }
  std::string result() const { return result_; }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir files_;
  char result_[256];
};

TEST_F(LocalMailTest, DefaultCommandIsSendmail) {
  EXPECT_EQ(SendmailCommand(), "/usr/sbin/sendmail -t -oi");
}

// The three files are listed in Windows form, one per CRLF-ended line, the same way a caller
// passes them.
TEST_F(LocalMailTest, MessageGoesThroughTheSendmailProgram) {
  testing::SmtpServer server;
  ASSERT_TRUE(server.Start());
  UseSendmail(MsmtpTo(server.port()));
  std::string list;
  for (const char* name : {"a.log", "b.log", "c.log"}) {
    list += platform::ToWindowsPath(files_.Write(name, std::string("contents of ") + name)) + "\r\n";
  }

  EXPECT_EQ(Send("ann@example.com", list), 0);
  EXPECT_EQ(result(), "Result sending e-mail to <ann@example.com>Message sent!");
  auto mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].sender, "vek@example.com");
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ann@example.com"});
  EXPECT_NE(mails[0].data.find("Subject: VEK logfile [PC1]"), std::string::npos);
  EXPECT_NE(mails[0].data.find("3 Files attached."), std::string::npos);
  size_t parts = 0;
  // The search restarts one byte past each match, so every attachment header is counted exactly
  // once.
  for (size_t p = mails[0].data.find("Content-Disposition: attachment"); p != std::string::npos;
       p = mails[0].data.find("Content-Disposition: attachment", p + 1)) {
    ++parts;
  }
  EXPECT_EQ(parts, 3u);
  // "contents of b.log" in base64.
  EXPECT_NE(mails[0].data.find("Y29udGVudHMgb2YgYi5sb2c="), std::string::npos);
}

// Each case must give the kLocalMailFailed text with return code 0; the failure is reported only
// in the result text.
TEST_F(LocalMailTest, FailuresReadAsSendErrorAndReturnZero) {
  testing::SmtpServer server;
  // The first case depends on the server refusing "x@y", so msmtp ends with a failing exit.
  ASSERT_TRUE(server.Start({"--refuse", "x@y"}));
  struct Case {
    std::string command;
    std::string to;
  } cases[] = {
      {MsmtpTo(server.port()), "x@y"},                 // the program fails
      {"/nonexistent/sendmail -t -oi", "ann@example.com"},  // no program
      {MsmtpTo(server.port()), "ann@example.com\nBcc: eve@example.com"},  // smuggled header
  };
  for (const Case& c : cases) {
    UseSendmail(c.command);
    EXPECT_EQ(Send(c.to, ""), 0) << c.command;
    EXPECT_EQ(result(), "Result sending e-mail to <" + c.to + ">Error sending message") << c.command;
  }
  // Checked once, after all three cases, so no case, including the smuggled Bcc, delivered
  // anything.
  EXPECT_TRUE(server.Received().empty());
}

}  // namespace
}  // namespace vek::send
