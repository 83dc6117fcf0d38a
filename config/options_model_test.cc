/*
 * Tests of the options model against real files, all in temporary folders. Each fixture test gets
 * a fresh system root, a sessions folder whose Windows path is written to the registry, and drive
 * E: mapped to a second temporary folder, so store folders made on E: show up under store_. Saved
 * files are compared as exact text with carriage returns removed, and the credential store is read
 * back through TCryptedFile as another program would read it. The mail tests load the build's
 * report sender library and send to a local SMTP test server. The plain TEST cases check the field
 * rules without touching any file.
 */
#include "config/options_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/ini.h"
#include "common/security.h"
#include "config/session_model.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "send/smtp_settings.h"
#include "send/veksend.h"
#include "shared/password_cipher.h"
#include "testing/temp_dir.h"

// Defined before the include below, so the macro is in effect while testing_servers.h is read.
#define VEKSEND_TESTDATA VEK_SOURCE_DIR "/send/testdata"
#include "send/testing_servers.h"

namespace vek::config {
namespace {

// A sessions folder with its registry value, drive E: on a temporary store
// folder, and the build's report sender.
class OptionsModelTest : public ::testing::Test {
 protected:
  // C: is mapped to the root and E: to the store folder, so backup folders made on E: land under
  // store_.
  void SetUp() override {
    platform::Registry& reg = platform::Registry::Default();
    ASSERT_TRUE(reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
    ASSERT_TRUE(reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_.path()).ok());
    std::filesystem::create_directories(dir_.Sub("sessions"));
    // Windows form with a trailing backslash, as the model's sessions_folder parameters expect;
    // Security() and SessionsPath() only append a file name.
    folder_ = platform::ToWindowsPath(dir_.Sub("sessions")) + "\\";
    ASSERT_TRUE(reg.WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", folder_).ok());
  }
  std::string Text(std::string_view name) const {
    std::string text = dir_.Read("sessions/" + std::string(name));
    // Files are written with "\r\n" line ends; dropping '\r' lets the expectations below use "\n"
    // only.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
  std::string Security() const { return folder_ + "security.vek"; }
  std::string SessionsPath() const { return folder_ + "sessions.vek"; }
  static std::string Sender() { return platform::ToWindowsPath(VEK_BINARY_DIR "/send/libveksend.so"); }
  // Reads a store value as a program other than this window would.
  std::string Stored(std::string_view section, std::string_view key) {
    // The "<missing>" default tells an absent key apart from a key stored empty.
    return TCryptedFile(Security()).ReadValue(section, key, "<missing>");
  }
  std::string PlainOf(const std::string& enciphered) {
    Result<std::string> plain = DecipherPassword(enciphered, ReadSecurityKeys().b);
    // A value that cannot be deciphered turns into a text the EXPECT shows, instead of ending the
    // test.
    return plain.ok() ? *plain : "<not deciphered>";
  }
  AccountOutcome Add(std::string_view name, std::string_view password, bool confirm = true) {
    // The password doubles as its own confirmation, and `confirm` is the answer to the
    // change-password question.
    return AddOrChangeAccount(Security(), name, password, password, [confirm] { return confirm; });
  }

  testing::TempSystemRoot root_;
  testing::TempDir dir_;
  testing::TempDir store_;
  std::string folder_;
};

TEST_F(OptionsModelTest, SaveWritesTheGeneralKeysInOrderWithTheMailPasswordEnciphered) {
  // BackupDrive and Sessions Number are already there; the save must keep them in place and append
  // its own keys after them.
  dir_.Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nSessions Number=0\r\n");
  GeneralOptions o;
  o.backup_drive = 'E';
  o.percent = "90";
  o.days = "14";
  o.hours = "22";
  o.minutes = "30";
  o.move_to_recycle = true;
  o.smtp_server = "mail.office.lan";
  o.default_email = "ann@office.lan";
  o.smtp_port = "587";
  o.smtp_user = "ann";
  o.smtp_password = "s3cret pass";
  ASSERT_TRUE(SaveGeneralOptions(folder_, o).status.ok());

  const std::string text = Text("sessions.vek");
  // The enciphered text is not known in advance, so it is read from the file and spliced into the
  // expected text.
  const std::string smtp_pass = IniFile(SessionsPath()).ReadString("General", "SmtpPass", "");
  ASSERT_TRUE(smtp_pass.starts_with(send::kEncipheredSmtpPassPrefix)) << smtp_pass;
  // DeleteSessionTime for 22:30 is (22*60+30)*60000 = 81000000 ms after midnight.
  EXPECT_EQ(text,
            "[General]\nBackupDrive=E\nSessions Number=0\nBackupPercent=90\nHistoryDays=14\nDeleteSessionTime=81000000\n"
            "MoveToRecycle=1\nHideMachine=0\nShowWizard=1\nSmtpServer=mail.office.lan\n"
            "DefaultEmail=ann@office.lan\nSmtpPort=587\nSmtpUser=ann\nSmtpPass=" +
                smtp_pass + "\nShadowFolder=C:\\Outlook Shadow\nRemovableDrive=0\n");
  // No part of the plain password may appear anywhere in the file.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // What the report sender reads is the password given.
  EXPECT_EQ(send::ReadSmtpSettings(SessionsPath()).password, "s3cret pass");
  // A file that holds a mail password is for root and administrators only.
  EXPECT_EQ(std::filesystem::status(dir_.Sub("sessions/sessions.vek")).permissions() &
                std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  // The store's first folders were made on the backup drive.
  EXPECT_TRUE(std::filesystem::is_directory(store_.Sub("backup/current")));

  // Loading gives back what was saved; saving that again changes nothing.
  GeneralOptions loaded = LoadGeneralOptions(folder_);
  // The comparison covers smtp_password too, so loading must decipher SmtpPass back to the text
  // given.
  EXPECT_EQ(loaded, o);
  // Saving what was loaded and loading it again must give the same options.
  ASSERT_TRUE(SaveGeneralOptions(folder_, loaded).status.ok());
  EXPECT_EQ(LoadGeneralOptions(folder_), o);
}

TEST_F(OptionsModelTest, ADriveChangeIsWrittenToSessionsAndPosition) {
  // No sessions.vek exists yet, so every field shows its default or placeholder.
  GeneralOptions o = LoadGeneralOptions(folder_);
  EXPECT_EQ(o.backup_drive, 'C');
  EXPECT_EQ(o.smtp_server, send::kSmtpServerPlaceholder);
  EXPECT_EQ(o.default_email, kPlaceholderDefaultEmail);
  EXPECT_EQ(o.hours + ":" + o.minutes, "04:00");
  // The drive is given in lower case; the files must hold "E".
  ASSERT_TRUE(ChangeBackupDrive(folder_, platform::ToWindowsPath(dir_.path()), o, 'e', true).status.ok());
  EXPECT_TRUE(Text("sessions.vek").starts_with("[General]\nBackupPercent=80\nHistoryDays=30\n"));
  // RemovableDrive is the last key the options save writes; BackupDrive comes after it because the
  // drive is written in a second step, once the save is done.
  EXPECT_TRUE(Text("sessions.vek").ends_with("RemovableDrive=1\nBackupDrive=E\n")) << Text("sessions.vek");
  EXPECT_TRUE(std::filesystem::is_directory(store_.Sub("backup/current")));
  EXPECT_EQ(Text("position.vek"), "[General]\nBackupDrive=E\n");
  EXPECT_EQ(LoadGeneralOptions(folder_).backup_drive, 'E');
  // No password given: "SmtpPass" stays empty.
  EXPECT_EQ(IniFile(SessionsPath()).ReadString("General", "SmtpPass", "<missing>"), "");
}

TEST_F(OptionsModelTest, ATimeThatIsNoTimeOfDayIsRefusedAndNothingWritten) {
  dir_.Write("sessions/sessions.vek", "[General]\r\nHistoryDays=30\r\n");
  struct {
    const char *hours, *minutes;
  } cases[] = {{"24", "00"}, {"12", "60"}, {"", "00"}, {"x", "5"}};
  for (const auto& c : cases) {
    GeneralOptions o;
    o.backup_drive = 'E';
    o.days = "5";
    o.hours = c.hours;
    o.minutes = c.minutes;
    SaveResult r = SaveGeneralOptions(folder_, o);
    EXPECT_FALSE(r.status.ok()) << c.hours << ":" << c.minutes;
    EXPECT_EQ(r.message, kMsgBadTime);
    // The refusal comes before any write: sessions.vek keeps its old text and position.vek is
    // never made.
    EXPECT_EQ(Text("sessions.vek"), "[General]\nHistoryDays=30\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.Sub("sessions/position.vek")));
  }
}

TEST(OptionsFields, NumberFieldRules) {
  struct {
    const char* text;
    std::string typing;
    int percent, days;
  } cases[] = {
      {"250", "100", 250, 250}, {"80", "80", 80, 80}, {"abc", "0", 80, 30},
      {"", "0", 80, 30},                          {"300", "100", 255, 255}, {"0", "0", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentWhileTyping(c.text), c.typing) << c.text;
    EXPECT_EQ(PercentValue(c.text), c.percent) << c.text;
    EXPECT_EQ(DaysValue(c.text), c.days) << c.text;
  }
  struct {
    const char *text, *remembered, *result;
  } exits[] = {{"100", "45", "45"}, {"", "45", "45"}, {"0099", "45", "45"}, {"99", "45", "99"}, {"0", "45", "0"}};
  for (const auto& e : exits) EXPECT_EQ(PercentOnExit(e.text, e.remembered), e.result) << e.text;
  EXPECT_EQ(IntegerOrZeros("7"), "7");
  EXPECT_EQ(IntegerOrZeros("7a"), "00");
  // A leading space is accepted: 8:05 is (8*60+5)*60000 = 29100000 ms.
  EXPECT_EQ(DeleteSessionTimeOf(" 8", "05"), 29100000);
  // Going back, each field is padded to two digits.
  EXPECT_EQ(TimeFieldsOf(29100000), std::make_pair(std::string("08"), std::string("05")));
}

TEST_F(OptionsModelTest, SwitchesWrittenAtOnceOnlyWhereThereIsASessionsFile) {
  // These three switches report success but write nothing while sessions.vek is missing.
  ASSERT_TRUE(WriteUseAutoRecovery(folder_, false).ok());
  ASSERT_TRUE(WriteHideMachine(folder_, true).ok());
  ASSERT_TRUE(WriteEmailMethod(folder_, MailMethod::kSmtp).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("sessions/sessions.vek")));
  // ShowWizard is written even on a fresh installation; this write creates sessions.vek.
  ASSERT_TRUE(WriteShowWizard(folder_, false).ok());
  EXPECT_EQ(Text("sessions.vek"), "[General]\nShowWizard=0\n");
  ASSERT_TRUE(WriteEmailMethod(folder_, MailMethod::kSmtp).ok());
  ASSERT_TRUE(WriteUseAutoRecovery(folder_, false).ok());
  ASSERT_TRUE(WriteHideMachine(folder_, true).ok());
  // Keys appear in the order they were first written.
  EXPECT_EQ(Text("sessions.vek"), "[General]\nShowWizard=0\nEmailMethod=SMTP\nUseAutoRecovery=0\nHideMachine=1\n");
  EXPECT_EQ(ReadEmailMethod(folder_), MailMethod::kSmtp);
  EXPECT_FALSE(ReadUseAutoRecovery(folder_));
  ASSERT_TRUE(WriteEmailMethod(folder_, MailMethod::kMapi).ok());
  EXPECT_EQ(ReadEmailMethod(folder_), MailMethod::kMapi);
}

TEST(AccountNames, DomainAndUserTexts) {
  struct {
    const char *domain, *user, *name;
  } cases[] = {
      {"OFFICE", "ann", "OFFICE\\ann"},        {"-=No domain=-", "ann", "ann"},
      {"Click to get list...", "ann", "ann"},  {"OFFICE", "OTHER\\bob", "OTHER\\bob"},
      {"Windows NT/2000 version only", "ann", "ann"}, {"OFFICE", "Click to get list...", "Click to get list..."},
  };
  // Each combo placeholder counts as no domain; a user text with its own "\" keeps its domain; a
  // placeholder in the user field still passes through here and is refused later by the account
  // operation.
  for (const auto& c : cases) EXPECT_EQ(AccountNameOf(c.domain, c.user), c.name) << c.domain << " " << c.user;
}

TEST_F(OptionsModelTest, TheFirstAccountBecomesTheDefaultAndPasswordChangesReachIt) {
  ASSERT_TRUE(Add("OFFICE\\ann", "pw ann").ok);
  // The first account fills Total, Account1, the default name and password, and its own section's
  // Password.
  EXPECT_EQ(Stored("General", "Total"), "1");
  EXPECT_EQ(Stored("General", "Account1"), "OFFICE\\ann");
  EXPECT_EQ(Stored("General", "Default_Username"), "OFFICE\\ann");
  EXPECT_EQ(PlainOf(Stored("General", "Default_Password")), "pw ann");
  EXPECT_EQ(PlainOf(Stored("OFFICE\\ann", "Password")), "pw ann");
  ASSERT_TRUE(Add("bob", "pw bob").ok);
  // A second account leaves the default as it was.
  EXPECT_EQ(Stored("General", "Default_Username"), "OFFICE\\ann");

  // The placeholder keeps the password without asking.
  bool asked = false;
  const std::string before = dir_.Read("sessions/security.vek");
  EXPECT_TRUE(AddOrChangeAccount(Security(), "bob", kPasswordPlaceholder, kPasswordPlaceholder, [&] {
                asked = true;
                return true;
              }).ok);
  EXPECT_FALSE(asked);
  // The file is compared byte for byte: the placeholder password writes nothing at all.
  EXPECT_EQ(dir_.Read("sessions/security.vek"), before);
  // "No" to the question changes nothing either.
  EXPECT_TRUE(Add("bob", "other", false).ok);
  EXPECT_EQ(dir_.Read("sessions/security.vek"), before);

  // Changing the default account's password rewrites Default_Password.
  ASSERT_TRUE(Add("OFFICE\\ann", "new ann").ok);
  EXPECT_EQ(PlainOf(Stored("OFFICE\\ann", "Password")), "new ann");
  EXPECT_EQ(PlainOf(Stored("General", "Default_Password")), "new ann");
  // The engine's look-up gives the new password for the default account.
  EXPECT_EQ(TCryptedFile(Security()).Password(kDefaultAccountName, {}), "new ann");

  // Set default takes the account's own password.
  ASSERT_TRUE(MakeDefaultAccount(Security(), "bob").ok);
  EXPECT_EQ(Stored("General", "Default_Username"), "bob");
  EXPECT_EQ(PlainOf(Stored("General", "Default_Password")), "pw bob");
  const AccountList list = ListAccounts(Security());
  // Sorted by text: "OFFICE\\ann" comes before "bob" because 'O' (0x4F) sorts before 'b' (0x62).
  EXPECT_EQ(list.names, (std::vector<std::string>{"OFFICE\\ann", "bob"}));
  EXPECT_EQ(list.default_name, "bob");
}

TEST_F(OptionsModelTest, WrongInputGivesTheMessageAndWritesNothing) {
  ASSERT_TRUE(Add("ann", "pw").ok);
  const std::string before = dir_.Read("sessions/security.vek");
  struct {
    const char *name, *password, *confirmation;
    bool ok;
    std::string_view message;
  } cases[] = {
      {"ann", "one", "two", false, kMsgPasswordMismatch},    // existing account
      {"carl", "one", "two", false, kMsgPasswordMismatch},   // new account
      {"", "one", "one", false, ""},
      {"Click to get list...", "one", "one", false, ""},
  };
  for (const auto& c : cases) {
    const AccountOutcome r = AddOrChangeAccount(Security(), c.name, c.password, c.confirmation, [] { return true; });
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(dir_.Read("sessions/security.vek"), before) << c.name;
  }
  const AccountOutcome r = DeleteAccount(Security(), "ann");
  EXPECT_EQ(r.message, kMsgDeleteDefault);
  // Refusing to delete the default account is an error-kind message, and the store stays
  // unchanged.
  EXPECT_EQ(r.kind, AccountMessageKind::kError);
  EXPECT_EQ(dir_.Read("sessions/security.vek"), before);
}

TEST_F(OptionsModelTest, DeletingTheSecondOfThreeRenumbersTheList) {
  for (const char* name : {"ann", "bob", "carl"}) ASSERT_TRUE(Add(name, std::string("pw ") + name).ok);
  // Deleting the middle account must close the gap: Account2 becomes carl and Account3 goes away.
  const AccountOutcome r = DeleteAccount(Security(), "bob");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, kMsgUserDeleted);
  EXPECT_EQ(Stored("General", "Total"), "2");
  EXPECT_EQ(Stored("General", "Account1"), "ann");
  EXPECT_EQ(Stored("General", "Account2"), "carl");
  EXPECT_EQ(Stored("General", "Account3"), "<missing>");
  // The deleted account's section goes too, while the other accounts' passwords stay readable.
  EXPECT_EQ(Stored("bob", "Password"), "<missing>");
  EXPECT_EQ(PlainOf(Stored("carl", "Password")), "pw carl");
  EXPECT_EQ(ListAccounts(Security()).names, (std::vector<std::string>{"ann", "carl"}));
}

TEST_F(OptionsModelTest, AStoreWrittenWithOtherKeysIsDeletedAndReported) {
  ASSERT_TRUE(Add("ann", "pw").ok);
  // Changing this registry value after the store was written means the store can no longer be
  // deciphered with what the registry now holds.
  ASSERT_TRUE(platform::Registry::Default()
                  .WriteString(platform::Hive::kLocalMachine, platform::kKey180, kSecurityKeyAValue, "other key")
                  .ok());
  const AccountOutcome r = Add("bob", "pw");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kConfigSecurityInvalidText);
  // The unreadable store is deleted, and listing the accounts afterwards gives nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("sessions/security.vek")));
  EXPECT_TRUE(ListAccounts(Security()).names.empty());
}

TEST_F(OptionsModelTest, CheckSendsTheTestMailThroughTheReportSender) {
  send::testing::SmtpServer server;
  ASSERT_TRUE(server.Start());
  GeneralOptions o = LoadGeneralOptions(folder_);
  o.method = MailMethod::kSmtp;
  o.smtp_server = "127.0.0.1";
  o.smtp_port = std::to_string(server.port());
  o.default_email = "ann@office.lan";
  o.smtp_password = "mail pw";
  // WriteShowWizard creates sessions.vek first; without that file WriteEmailMethod would write
  // nothing.
  ASSERT_TRUE(WriteShowWizard(folder_, true).ok());
  ASSERT_TRUE(WriteEmailMethod(folder_, MailMethod::kSmtp).ok());

  TestMailOutcome r = CheckOptionsTestMail(folder_, o, Sender());
  EXPECT_EQ(r.refusal, "");
  // The result text is "Result sending e-mail to <address>" followed by the sender's status text.
  EXPECT_EQ(r.result, "Result sending e-mail to <ann@office.lan>Message sent!");
  EXPECT_EQ(r.code, 0);
  std::vector<send::testing::ReceivedMail> mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ann@office.lan"});
  EXPECT_NE(mails[0].data.find("Subject: VEK - Vektorium - test"), std::string::npos);
  // Check wrote the mail settings, the password enciphered.
  IniFile sessions(SessionsPath());
  EXPECT_EQ(sessions.ReadString("General", "SmtpServer", ""), "127.0.0.1");
  EXPECT_EQ(sessions.ReadString("General", "DefaultEmail", ""), "ann@office.lan");
  EXPECT_TRUE(sessions.ReadString("General", "SmtpPass", "").starts_with(send::kEncipheredSmtpPassPrefix));

  // The session dialog's Check uses the method and server of the options.
  r = CheckSessionTestMail(folder_, "bob@office.lan", Sender());
  EXPECT_EQ(r.result, "Result sending e-mail to <bob@office.lan>Message sent!");
  EXPECT_EQ(server.Received().size(), 2u);

  // A server that does not answer: the sender's status and -1.
  ASSERT_TRUE(sessions.WriteInteger("General", "SmtpPort", send::testing::UnusedPort()).ok());
  r = CheckSessionTestMail(folder_, "bob@office.lan", Sender());
  EXPECT_EQ(r.result, "Result sending e-mail to <bob@office.lan>Error: Connect");
  EXPECT_EQ(r.code, -1);

  // No report sender: the memo says why.
  r = SendTestMail(folder_, "bob@office.lan", MailMethod::kSmtp, platform::ToWindowsPath(dir_.Sub("none.so")));
  EXPECT_TRUE(r.result.starts_with("Cannot load the report sender: ")) << r.result;
}

TEST_F(OptionsModelTest, CheckRefusesPlaceholdersAndWritesNothing) {
  dir_.Write("sessions/sessions.vek", "[General]\r\nEmailMethod=SMTP\r\n");
  GeneralOptions o = LoadGeneralOptions(folder_);
  o.method = MailMethod::kSmtp;
  o.smtp_server = "mail.office.lan";
  o.default_email = std::string(kPlaceholderEmail);
  // The session dialog's placeholder address is refused here too.
  EXPECT_EQ(CheckOptionsTestMail(folder_, o, Sender()).refusal, kMsgBadEmail);
  // With a usable address, the next refusal comes from the placeholder server.
  o.default_email = kPlaceholderDefaultEmail;  // the options' own placeholder passes this test
  o.smtp_server = send::kSmtpServerPlaceholder;
  EXPECT_EQ(CheckOptionsTestMail(folder_, o, Sender()).refusal, kMsgBadSmtpServer);
  // Neither refusal wrote the mail settings.
  EXPECT_EQ(Text("sessions.vek"), "[General]\nEmailMethod=SMTP\n");

  EXPECT_EQ(CheckSessionTestMail(folder_, kPlaceholderEmail, Sender()).refusal, kMsgBadEmail);
  // The method comes from the file (SMTP); with no SmtpServer stored, the server is the
  // placeholder, which gives the session dialog's own message.
  EXPECT_EQ(CheckSessionTestMail(folder_, "ann@office.lan", Sender()).refusal, kMsgSessionBadSmtp);
  EXPECT_EQ(Text("sessions.vek"), "[General]\nEmailMethod=SMTP\n");
}

TEST_F(OptionsModelTest, RemoteComputersRoundTripThroughTheTreeFile) {
  dir_.Write("sessions/RemoteVek.vek",
             "Machine Name: PC7\r\n\tLogon Account: office\r\nnoise\r\nMachine Name: SRV1\r\n");
  std::vector<RemoteMachine> machines = LoadRemoteMachines(folder_);
  // The "noise" line is skipped; SRV1 has no account line and gets "-=default=-".
  EXPECT_EQ(machines, (std::vector<RemoteMachine>{{"PC7", "office"}, {"SRV1", "-=default=-"}}));
  // Names are compared without letter case, so "pc7" matches PC7 and is not added.
  EXPECT_FALSE(AddRemoteMachine(&machines, "pc7", "-=default=-"));
  EXPECT_TRUE(AddRemoteMachine(&machines, "PC8", "ann"));
  ASSERT_TRUE(SaveRemoteMachines(folder_, machines).ok());
  // The save writes "\r\n" line ends and an account line under every machine, the default one
  // included.
  EXPECT_EQ(dir_.Read("sessions/RemoteVek.vek"),
            "Machine Name: PC7\r\n\tLogon Account: office\r\nMachine Name: SRV1\r\n\tLogon Account: -=default=-\r\n"
            "Machine Name: PC8\r\n\tLogon Account: ann\r\n");
  EXPECT_EQ(LoadRemoteMachines(folder_), machines);
}

}  // namespace
}  // namespace vek::config
