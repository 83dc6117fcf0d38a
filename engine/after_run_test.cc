/*
 * Tests the after-run actions at two levels. Table tests check ExpandMessage and PlanAfterRun
 * against the plain facts from SampleFacts. The AfterRunTest fixture runs RunAfterRunActions end
 * to end against the built report sender library. Its log writer both records each line and
 * appends it to the run's log file, and its fakes for messenger, beep and pause record events in
 * call order. The SMTP test also writes a registry value and a sessions file in temporary places
 * and runs a local SMTP server to receive the mail.
 */
#include "engine/after_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ini.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

// Defined before the include below so that header sees it.
#define VEKSEND_TESTDATA VEK_SOURCE_DIR "/send/testdata"
#include "send/testing_servers.h"

namespace vek::engine {
namespace {

// Shared facts for every test. Three retry entries make ERRORS 3, and the disk figures produce the
// used and free values checked in the placeholder cases.
AfterRunFacts SampleFacts() {
  AfterRunFacts facts;
  facts.session_name = "Daily";
  facts.computer_name = "PC7";
  facts.file_version = "1.93.2.0";
  facts.run_log_name = "2024-05-07 220000 Daily";
  facts.totals.scanned = 1234;
  facts.totals.new_files = 5;
  facts.totals.updated = 17;
  facts.totals.deleted = 2;
  facts.totals.retry_list = {"C:\\a", "C:\\b", "C:\\c"};
  facts.started = platform::MakeDateTime(2024, 5, 7, 22, 0, 0);
  facts.ended = platform::MakeDateTime(2024, 5, 7, 22, 5, 9);
  // With these figures the placeholder cases expect 2,500,000 used and 1,500,000 free.
  facts.disk = DriveFigures{1500000, 4000000, true};
  return facts;
}

TEST(ExpandMessageTest, Placeholders) {
  const AfterRunFacts facts = SampleFacts();
  const platform::RegionalSettings regional;  // dd/MM/yyyy HH:mm:ss, "," thousands
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%session% done: %Updated% updated", "Daily done: 17 updated"},
      {"%SCANNED%/%new%/%DeLeTeD%/%errors%", "1234/5/2/3"},
      {"%STARTED% - %ENDED%", "07/05/2024 22:00:00 - 07/05/2024 22:05:09"},
      {"used %DISKUSED%, free %DISKFREE%", "used 2,500,000 bytes, free 1,500,000 bytes"},
      {"%COPYRIGHT%", "VEK v. 1.93.2.0"},
      {"100% of %session%", "100% of Daily"},
      {"%%session%", "%Daily"},
      {"%unknown% %session", "%unknown% %session"},
      {"Session \"%session%\" ended, %scanned% files scanned and %updated% files updated.",
       "Session \"Daily\" ended, 1234 files scanned and 17 files updated."},
      {"", ""},
  };
  // Streaming the input text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(ExpandMessage(c.text, facts, regional), c.expanded) << c.text;
}

// Each case starts from a session with a save folder and one recipient. A case that wants neither
// must clear it, as "save without folder" and "message, nobody to tell" do.
TEST(PlanAfterRunTest, ErrorOnlySettingsWaitForAFailedRun) {
  struct Case {
    const char* what;
    void (*set)(SessionSettings&);
    bool failed;
    AfterRunPlan plan;
  };
  const Case cases[] = {
      {"nothing asked", [](SessionSettings&) {}, true, {}},
      {"save", [](SessionSettings& s) { s.save_log = true; }, false, {.save = true}},
      {"save without folder", [](SessionSettings& s) { s.save_log = true, s.save_log_to = ""; }, false, {}},
      // Copy errors alone leave the run successful: no save.
      {"save on error, copy errors only", [](SessionSettings& s) { s.save_log = s.save_log_error = true; }, false,
       {}},
      {"save on error, failed", [](SessionSettings& s) { s.save_log = s.save_log_error = true; }, true,
       {.save = true}},
      {"error flag alone", [](SessionSettings& s) { s.save_log_error = s.print_log_error = true; }, true, {}},
      {"print", [](SessionSettings& s) { s.print_log = true; }, false, {.print = true}},
      {"print on error", [](SessionSettings& s) { s.print_log = s.print_log_error = true; }, false, {}},
      {"message", [](SessionSettings& s) { s.send_message = true; }, false, {.message = true}},
      {"message, nobody to tell",
       [](SessionSettings& s) { s.send_message = true, s.message_recipients.clear(); }, true, {}},
      {"message on error", [](SessionSettings& s) { s.send_message = s.send_message_error = true; }, true,
       {.message = true}},
      {"mail on error", [](SessionSettings& s) { s.send_email = s.send_email_error = true; }, false, {}},
      {"mail", [](SessionSettings& s) { s.send_email = true; }, false, {.mail = true}},
      {"beep on error", [](SessionSettings& s) { s.beep = s.beep_error = true; }, true, {.beep = true}},
      {"no local log", [](SessionSettings& s) { s.dont_save_local = true; }, false, {.delete_log = true}},
  };
  for (const Case& c : cases) {
    // Fresh facts for each case keep one case's settings from leaking into the next.
    AfterRunFacts facts = SampleFacts();
    facts.session.save_log_to = "E:\\Logs\\";
    facts.session.message_recipients = {"PC1"};
    // The setter runs after the defaults, so it can override them.
    c.set(facts.session);
    facts.failed = c.failed;
    const AfterRunPlan plan = PlanAfterRun(facts);
    EXPECT_EQ(plan.save, c.plan.save) << c.what;
    EXPECT_EQ(plan.print, c.plan.print) << c.what;
    EXPECT_EQ(plan.message, c.plan.message) << c.what;
    EXPECT_EQ(plan.mail, c.plan.mail) << c.what;
    EXPECT_EQ(plan.beep, c.plan.beep) << c.what;
    EXPECT_EQ(plan.delete_log, c.plan.delete_log) << c.what;
  }
}

// A run's log in a temp folder, the real report sender of the build tree,
// and a log writer that appends to the log as the engine's does.
class AfterRunTest : public ::testing::Test {
 protected:
  // Stops early unless the library was built, because every fixture test loads the real sender.
  void SetUp() override {
    sender_ = VEK_BINARY_DIR "/send/libveksend.so";
    ASSERT_TRUE(std::filesystem::exists(sender_)) << "build the veksend target first";
    facts_ = SampleFacts();
    // The log starts with one line, so a test can tell the original content from lines the log
    // writer appends.
    facts_.log_path = platform::ToWindowsPath(dir_.Write("logs/2024-05-07 220000 Daily.log", "line 1\r\n"));
    std::filesystem::create_directories(dir_.Sub("saved"));
    std::filesystem::create_directories(dir_.Sub("sessions"));
    // Ends with a backslash because ReadEmailFrom appends the file name directly.
    sessions_ = platform::ToWindowsPath(dir_.Sub("sessions")) + "\\";
    lines_.clear();
  }

  AfterRunServices Services() {
    AfterRunServices services;
    services.report_sender = platform::ToWindowsPath(sender_);
    // Mirrors the engine's writer: each line is recorded and also appended to the log with CRLF.
    services.log = [this](const std::string& line) {
      lines_.push_back(line);
      platform::AppendToFile(facts_.log_path, line + "\r\n");
    };
    services.send_message = [this](std::string_view to, std::string_view text) {
      events_.push_back("message " + std::string(to) + ": " + std::string(text));
      // A recipient named "Offline" fails, which exercises the per-recipient error line.
      return to == "Offline" ? Status::Error(2273, "no terminal") : Status::Ok();
    };
    services.beep = [this] { events_.push_back("beep"); };
    services.pause = [this](int ms) { events_.push_back("pause " + std::to_string(ms)); };
    return services;
  }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
  std::string sender_;
  std::string sessions_;
  AfterRunFacts facts_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
};

// The folder has no trailing backslash, so the destination gains one. The copy holds only the
// original line, while the live log ends with the save line.
TEST_F(AfterRunTest, SavesThroughTheReportSenderBeforeLoggingIt) {
  facts_.session.save_log = true;
  facts_.session.save_log_to = platform::ToWindowsPath(dir_.Sub("saved"));  // no trailing "\"
  RunAfterRunActions(facts_, Services());

  const std::string saved = "saved/2024-05-07 220000 Daily.log";
  EXPECT_EQ(dir_.Read(saved), "line 1\r\n");  // the copy does not hold the save line
  const std::string destination = facts_.session.save_log_to + "\\2024-05-07 220000 Daily.log";
  EXPECT_EQ(lines_, std::vector<std::string>{"Saving log as <" + destination + ">: Saved!"});
  // The live log gained the save line only after the copy was made.
  EXPECT_EQ(dir_.Read("logs/2024-05-07 220000 Daily.log"), "line 1\r\n" + lines_[0] + "\r\n");
}

TEST_F(AfterRunTest, UnreachableSaveDestinationIsLoggedWithoutResult) {
  facts_.session.save_log = true;
  facts_.session.save_log_to = "Q:\\Logs\\";
  RunAfterRunActions(facts_, Services());
  EXPECT_EQ(lines_, std::vector<std::string>{"Saving log as <Q:\\Logs\\2024-05-07 220000 Daily.log>: "});
}

// Both recipients receive their message event, but only Offline adds an error line. The beep
// pattern follows, and the local log is deleted.
TEST_F(AfterRunTest, MessagesBeepsAndTheLocalLog) {
  facts_.session.send_message = true;
  facts_.session.send_this_message = "%session%: %errors% errors";
  facts_.session.message_recipients = {"PC1", "Offline"};
  facts_.session.beep = true;
  facts_.session.dont_save_local = true;
  RunAfterRunActions(facts_, Services());
  EXPECT_EQ(events_, (std::vector<std::string>{"message PC1: Daily: 3 errors", "message Offline: Daily: 3 errors",
                                               "beep", "beep", "pause 500", "beep", "beep"}));
  EXPECT_EQ(lines_, std::vector<std::string>{"Error - Send message - %session%: %errors% errors"});
  EXPECT_FALSE(platform::FileExists(facts_.log_path));
}

// The first call writes the only "Cannot load" line. The save and mail lines that follow carry the
// fallback text.
TEST_F(AfterRunTest, MissingReportSenderIsLoggedOnce) {
  facts_.session.save_log = true;
  facts_.session.save_log_to = platform::ToWindowsPath(dir_.Sub("saved")) + "\\";
  facts_.session.send_email = true;
  AfterRunServices services = Services();
  services.report_sender = platform::ToWindowsPath(dir_.Sub("nowhere/libveksend.so"));
  RunAfterRunActions(facts_, services);
  ASSERT_EQ(lines_.size(), 3u);
  // rfind at position 0 checks only the prefix, since the loader's own message follows it.
  EXPECT_EQ(lines_[0].rfind("Cannot load the report sender: ", 0), 0u) << lines_[0];
  EXPECT_EQ(lines_[1], "Saving log as <" + facts_.session.save_log_to +
                          "2024-05-07 220000 Daily.log>: Error: report sender not loaded");
  EXPECT_EQ(lines_[2], "Result sending e-mail to <" + facts_.session.send_to_email +
                          ">Error: report sender not loaded");
}

// The registry value and the sessions file's SmtpServer and SmtpPort are written so the real
// sender's mail reaches the local server.
TEST_F(AfterRunTest, MailsTheLogBySmtpAfterAFailedRun) {
  send::testing::SmtpServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(platform::Registry::Default()
                  .WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", sessions_)
                  .ok());
  IniFile sessions(sessions_ + "sessions.vek");
  ASSERT_TRUE(sessions.WriteString("General", "SmtpServer", "127.0.0.1").ok());
  ASSERT_TRUE(sessions.WriteInteger("General", "SmtpPort", server.port()).ok());

  facts_.failed = true;
  facts_.email_method = "SMTP";
  // EmailFrom is not written yet, so this falls back to "vek@PC7".
  facts_.email_from = ReadEmailFrom(sessions_, facts_.computer_name);
  facts_.session.send_email = true;
  facts_.session.send_email_error = true;
  facts_.session.send_to_email = "admin@example.com";
  facts_.session.dont_save_local = true;
  RunAfterRunActions(facts_, Services());

  EXPECT_EQ(lines_, std::vector<std::string>{"Result sending e-mail to <admin@example.com>Message sent!"});
  std::vector<send::testing::ReceivedMail> mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].sender, "vek@PC7");
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"admin@example.com"});
  EXPECT_NE(mails[0].data.find("Subject: VEK logfile [PC7] - Found Errors"), std::string::npos);
  EXPECT_NE(mails[0].data.find("2024-05-07 220000 Daily.log"), std::string::npos);  // the attachment
  EXPECT_FALSE(platform::FileExists(facts_.log_path));  // deleted after mailing

  // Once EmailFrom is written, it replaces the fallback.
  ASSERT_TRUE(sessions.WriteString("General", "EmailFrom", "backup@example.com").ok());
  EXPECT_EQ(ReadEmailFrom(sessions_, "PC7"), "backup@example.com");
}

}  // namespace
}  // namespace vek::engine
