// The wiring of the options window and the first-run options wizard,
// offscreen, on a temporary program folder and system root: what the
// window's controls write is what the options model writes.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <deque>
#include <filesystem>

#include "common/ini.h"
#include "common/security.h"
#include "config/gui/main_window.h"
#include "config/gui/options_child.h"
#include "config/gui/options_wizard.h"
#include "config/gui/time_field.h"
#include "config/options_model.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "send/smtp_settings.h"
#include "testing/temp_dir.h"

// The macro is defined before testing_servers.h is included, so that header sees this value
// wherever it uses the name.
#define VEKSEND_TESTDATA VEK_SOURCE_DIR "/send/testdata"
#include "send/testing_servers.h"

using namespace vek;
using namespace vek::config;
using namespace vek::config::gui;

// QtTest runs each private slot as its own test case. Every slot builds its own Installation and
// User, so files and scripted answers do not carry over between cases, though all of them write to
// the same default registry.
class OptionsWindowsTest : public QObject {
  Q_OBJECT

 private:
  // The scripted person at the screen. Answers are handed out from the front, one per question,
  // and told and asked record every message text in the order shown, so a check on last() sees the
  // latest message.
  struct User {
    std::deque<QMessageBox::StandardButton> answers;
    QStringList told, asked;
  };

  // Builds the prompt callbacks the windows receive, all writing into the given User. The lambdas
  // keep the raw pointer, so the User must outlive any window using them.
  static Prompts PromptsOf(User* user) {
    Prompts p;
    p.tell = [user](QWidget*, const QString& text, MessageKind) { user->told << text; };
    p.ask = [user](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      user->asked << text;
      // Once the queue is used up, every further question gets No. With answers {Yes}, the first
      // question gets Yes and the second gets No.
      if (user->answers.empty()) return QMessageBox::No;
      const QMessageBox::StandardButton answer = user->answers.front();
      user->answers.pop_front();
      return answer;
    };
    // Every text prompt returns no text; no case here enters free text through a dialog.
    p.text = [](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> {
      return std::nullopt;
    };
    return p;
  }

  // A program folder with its sessions folder (also in the registry), and
  // drive E: on a temporary store folder.
  struct Installation {
    // Members are built in declaration order, so the temporary system root exists before both
    // folders; the registry writes in the body run after all three are in place.
    testing::TempSystemRoot root;
    testing::TempDir program;
    testing::TempDir store;
    AppContext context;
    Installation() {
      platform::Registry& reg = platform::Registry::Default();
      // Drive C: is mapped to the host root and E: to the store folder; the drive-change case
      // relies on E: to find its backup/current folder under the store.
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store.path());
      std::filesystem::create_directories(program.Sub("sessions"));
      // The sessions folder keeps a trailing backslash because security() and the tests append
      // file names straight onto it, as in folder + "security.vek".
      context = {platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
      // The sessions folder is also stored under the ChSes value, so a lookup through the registry
      // finds the same folder as the context.
      reg.WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", context.sessions_folder);
      // A sessions file with CRLF lines, BackupDrive=E and zero sessions; keys it lacks, such as
      // HistoryDays, are left to the window's defaults, and the days field first shows 30.
      program.Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nSessions Number=0\r\n");
    }
    std::string sessions() const { return context.sessions_path(); }
    std::string security() const { return context.sessions_folder + "security.vek"; }
  };

  // The whole text is selected before typing, so the keys replace it. Typing key by key makes the
  // field's input handling run as it would for a user; the cap to 100 after typing 250 depends on
  // that.
  static void Type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
  }

 private Q_SLOTS:
  void OptionsSavedThroughTheMainMenuAreWhatTheModelWrites() {
    Installation inst;
    User user;
    MainWindow window(inst.context, PromptsOf(&user));
    window.show();
    // The options page is reached through the View menu; the title, the enabled Save action and
    // the days value of 30 show it loaded.
    window.menu_action("&View", "&Options")->trigger();
    QCOMPARE(window.windowTitle(), QString("VEK Config - Options"));
    QVERIFY(window.menu_action("&Actions", "Save Options")->isEnabled());
    OptionsChild* options = window.options();
    QCOMPARE(options->days_field()->text(), QString("30"));

    Type(options->days_field(), "14");
    Type(options->percent_field(), "250");
    QCOMPARE(options->percent_field()->text(), QString("100"));  // capped while typing
    // Focus is dropped and editingFinished is emitted by hand, so the end-of-edit check runs at a
    // fixed point before the next comparison.
    options->percent_field()->clearFocus();
    emit options->percent_field()->editingFinished();
    QCOMPARE(options->percent_field()->text(), QString("80"));  // 100 gives back the number of before
    Type(options->percent_field(), "75");
    // The hours and minutes are saved together as the single DeleteSessionTime value checked after
    // the save.
    options->hours_field()->setValue(22);
    options->minutes_field()->setValue(45);
    // changed() is true from the first edit until "Save Options" runs, then false.
    QVERIFY(options->changed());
    window.menu_action("&Actions", "Save Options")->trigger();
    QVERIFY(!options->changed());

    GeneralOptions expected = LoadGeneralOptions(inst.context.sessions_folder);
    QCOMPARE(expected.days, std::string("14"));
    QCOMPARE(expected.percent, std::string("75"));
    // 81900000 = 22 × 3,600,000 + 45 × 60,000, the chosen time of day in milliseconds.
    QCOMPARE(IniFile(inst.sessions()).ReadInteger("General", "DeleteSessionTime", 0), 81900000);

    // "Cancel" puts the stored values back.
    Type(options->days_field(), "99");
    window.menu_action("&Actions", "Cancel")->trigger();
    QCOMPARE(options->days_field()->text(), QString("14"));

    // Leaving the window with a change asks; No keeps the file and reloads.
    Type(options->days_field(), "7");
    // user.answers is empty at this point, so the scripted answer to the save question is No.
    window.ShowSchedule();
    QCOMPARE(user.asked, QStringList{Q(kMsgSaveOptions)});
    QCOMPARE(options->days_field()->text(), QString("14"));
    // Yes saves.
    window.ShowOptions();
    Type(options->days_field(), "7");
    // The queued Yes is taken by the question that ShowBackup asks, so HistoryDays, the key behind
    // the days field, becomes 7.
    user.answers = {QMessageBox::Yes};
    window.ShowBackup();
    QCOMPARE(IniFile(inst.sessions()).ReadInteger("General", "HistoryDays", 0), 7);
  }

  void SwitchesAreWrittenAtOnce() {
    Installation inst;
    User user;
    OptionsChild options(inst.context, PromptsOf(&user));
    options.show();
    // The method and switch boxes are written to sessions.vek by the click itself, with no Save,
    // so changed() stays false at the end.
    options.mapi_box()->click();
    QCOMPARE(IniFile(inst.sessions()).ReadString("General", "EmailMethod", ""), std::string("MAPI"));
    QVERIFY(!options.server_field()->isEnabled());
    // The two method boxes act as one choice: SMTP unchecks MAPI, and only SMTP enables the server
    // field.
    options.smtp_box()->click();
    QCOMPARE(IniFile(inst.sessions()).ReadString("General", "EmailMethod", ""), std::string("SMTP"));
    QVERIFY(options.server_field()->isEnabled());
    QVERIFY(!options.mapi_box()->isChecked());
    // One click writes "0" for ShowWizard and UseAutoRecovery and "1" for HideMachine, so the
    // first two boxes start checked and the third starts unchecked.
    options.show_wizard_box()->click();
    QCOMPARE(IniFile(inst.sessions()).ReadString("General", "ShowWizard", ""), std::string("0"));
    options.auto_recovery_box()->click();
    QCOMPARE(IniFile(inst.sessions()).ReadString("General", "UseAutoRecovery", ""), std::string("0"));
    options.hide_machine_box()->click();
    QCOMPARE(IniFile(inst.sessions()).ReadString("General", "HideMachine", ""), std::string("1"));
    QVERIFY(!options.changed());
  }

  void AccountsThroughTheButtons() {
    Installation inst;
    User user;
    OptionsChild options(inst.context, PromptsOf(&user));
    options.show();
    options.ShowPage("Login Accounts");
    // Both account inputs start on placeholders: the domain list's "click to get list" text and
    // the password placeholder.
    QCOMPARE(options.domain_combo()->currentText(), Q(kClickToGetList));
    QCOMPARE(options.password_field()->text(), Q(kPasswordPlaceholder));

    auto add = [&](const QString& name, const QString& password, const QString& confirmation) {
      options.user_combo()->setEditText(name);
      options.password_field()->setText(password);
      options.confirm_field()->setText(confirmation);
      QTest::keyClick(options.confirm_field(), Qt::Key_Return);  // Enter in the confirmation field is OK
    };
    add("ann", "pw ann", "pw ann");
    add("bob", "pw bob", "pw bob");
    // Accounts are listed in the order they were added, and only the first carries the "Default
    // account" tooltip.
    QCOMPARE(options.AccountNames(), (QStringList{"ann", "bob"}));
    QCOMPARE(options.account_list()->item(0)->toolTip(), QString("Default account"));  // marked
    QCOMPARE(options.account_list()->item(1)->toolTip(), QString());
    // After a successful add, the password field returns to its placeholder.
    QCOMPARE(options.password_field()->text(), Q(kPasswordPlaceholder));

    // A snapshot of the security file: the mismatched confirmation must be refused with a message
    // and leave the file byte for byte the same.
    const std::string before = inst.program.Read("sessions/security.vek");
    add("carl", "one", "two");
    QCOMPARE(user.told.last(), Q(kMsgPasswordMismatch));
    QCOMPARE(inst.program.Read("sessions/security.vek"), before);

    // Delete the default: refused after the question.
    options.account_list()->setCurrentRow(0);
    // A Yes is queued for the delete question, yet deleting the default account is still refused
    // afterwards.
    user.answers = {QMessageBox::Yes};
    options.DeletePressed();
    QCOMPARE(user.told.last(), Q(kMsgDeleteDefault));
    // Make bob the default, then ann can go.
    options.account_list()->setCurrentRow(1);
    // Setting the default writes the name into the encrypted security file under
    // General/Default_Username; only after that can the former default be deleted.
    options.SetDefaultPressed();
    QCOMPARE(TCryptedFile(inst.security()).ReadValue("General", "Default_Username", ""), std::string("bob"));
    options.account_list()->setCurrentRow(0);
    user.answers = {QMessageBox::Yes};
    options.DeletePressed();
    QCOMPARE(user.told.last(), Q(kMsgUserDeleted));
    QCOMPARE(options.AccountNames(), QStringList{"bob"});

    // "Change Password" puts the account into the user field.
    options.account_list()->setCurrentRow(0);
    // ChangePasswordPressed copies the selected account into the user field, so AddOrChangeUser
    // sees an existing name and asks the change-password question instead of adding.
    options.ChangePasswordPressed();
    QCOMPARE(options.user_combo()->currentText(), QString("bob"));
    options.password_field()->setText("new");
    options.confirm_field()->setText("new");
    user.answers = {QMessageBox::Yes};
    QVERIFY(options.AddOrChangeUser());
    QCOMPARE(user.asked.last(), Q(kMsgChangePassword));
    // The password read under the default-account name is the new one, because the changed account
    // is now the default.
    QCOMPARE(TCryptedFile(inst.security()).Password(config::kDefaultAccountName, {}), std::string("new"));
  }

  void CheckSendsATestMail() {
    Installation inst;
    User user;
    // A local SMTP test server receives the mail; the sender library is the built library, given
    // as a Windows-form path.
    send::testing::SmtpServer server;
    QVERIFY(server.Start());
    OptionsChild options(inst.context, PromptsOf(&user));
    options.set_sender_library(platform::ToWindowsPath(VEK_BINARY_DIR "/send/libveksend.so"));
    options.show();
    options.smtp_box()->click();
    options.CheckPressed();  // the placeholder server is refused
    QCOMPARE(user.told.last(), Q(kMsgBadSmtpServer));
    // Server, port and address are typed in; the log must then hold exactly the result line, and
    // the server must have received exactly one message.
    Type(options.server_field(), "127.0.0.1");
    Type(options.port_field(), QString::number(server.port()));
    Type(options.email_field(), "ann@office.lan");
    options.CheckPressed();
    QCOMPARE(options.status_log()->toPlainText(), QString("Result sending e-mail to <ann@office.lan>Message sent!"));
    QCOMPARE(server.Received().size(), std::size_t{1});
  }

  void ChangingTheDriveWritesItAndEndsTheApplication() {
    Installation inst;
    User user;
    OptionsChild options(inst.context, PromptsOf(&user));
    // The spy counts TerminateRequested emissions.
    QSignalSpy terminate(&options, &OptionsChild::TerminateRequested);
    using Chosen = std::optional<std::pair<char, bool>>;
    // ChangeDrive takes a chooser returning an optional pair of a drive letter and a flag; an
    // empty result is the cancel path, which returns false with no message and no signal.
    QVERIFY(!options.ChangeDrive([] { return Chosen(); }));  // Cancel
    QCOMPARE(terminate.count(), 0);
    // Choosing E: returns true, tells the must-close message and emits TerminateRequested once. It
    // writes BackupDrive=E to position.vek rather than sessions.vek and creates backup/current in
    // the store folder that E: is mapped to.
    QVERIFY(options.ChangeDrive([] { return Chosen({'E', false}); }));
    QCOMPARE(user.told.last(), Q(kMsgMustClose));
    QCOMPARE(terminate.count(), 1);
    QCOMPARE(IniFile(inst.context.sessions_folder + "position.vek").ReadString("General", "BackupDrive", ""),
             std::string("E"));
    QVERIFY(std::filesystem::is_directory(inst.store.Sub("backup/current")));
  }

  void RemotePageKeepsItsComputers() {
    Installation inst;
    User user;
    OptionsChild options(inst.context, PromptsOf(&user));
    // The remote tab, index 3, stays hidden until a switch-control callback is set.
    QVERIFY(!options.pages()->isTabVisible(3));
    std::vector<std::optional<RemoteMachine>> switched;
    // The callback records each switch and returns the text to be told: the computer's name for a
    // machine, a fixed text for nullopt.
    options.set_switch_control([&](const std::optional<RemoteMachine>& m) {
      switched.push_back(m);
      return m ? "Control other machine : " + Q(m->computer) : QString("Control returned to this machine.");
    });
    QVERIFY(options.pages()->isTabVisible(3));
    options.other_computer_button()->setChecked(true);
    options.AddRemoteMachine("PC7");
    // Computer names are compared without case, so the second add is a duplicate; the file keeps
    // the first spelling, with the default logon account under it.
    options.AddRemoteMachine("pc7");  // the same computer
    QCOMPARE(options.remote_tree()->topLevelItemCount(), 1);
    QCOMPARE(inst.program.Read("sessions/RemoteVek.vek"),
             std::string("Machine Name: PC7\r\n\tLogon Account: -=default=-\r\n"));
    // With no row chosen, the press only tells kMsgChooseComputer.
    options.ControlSelectedPressed();
    QCOMPARE(user.told.last(), Q(kMsgChooseComputer));
    // Child 0 of the computer is its logon-account row; with Yes queued, the next press switches
    // to that computer.
    options.remote_tree()->setCurrentItem(options.remote_tree()->topLevelItem(0)->child(0));
    user.answers = {QMessageBox::Yes};
    options.ControlSelectedPressed();
    QCOMPARE(switched.size(), std::size_t{1});
    QCOMPARE(switched[0]->computer, std::string("PC7"));
    QCOMPARE(user.told.last(), QString("Control other machine : PC7"));
    options.ControlSelectedPressed();  // "Control This Computer" is chosen again: back
    QCOMPARE(switched.size(), std::size_t{2});
    QVERIFY(!switched[1].has_value());
  }

  void ShadowPageSavesTheMailSources() {
    Installation inst;
    User user;
    // One folder under home holds a file in a cur subfolder; the other holds only a text file.
    inst.program.Write("home/Maildir/cur/1.x", "Subject: a\n\nb\n");
    inst.program.Write("home/notes/readme.txt", "no mail");
    OptionsChild options(inst.context, PromptsOf(&user));
    options.ShowPage("Outlook Shadow");
    QCOMPARE(options.shadow_folder_field()->text(), QString("C:\\Outlook Shadow"));
    const QString notes = Q(platform::ToWindowsPath(inst.program.Sub("home/notes")));
    // Adding the folder without mail is refused, the message ends with that folder's path, and
    // changed() stays false.
    QVERIFY(!options.AddShadowSource(notes));
    QCOMPARE(user.told.last(), Q(kMsgNoMailFound) + notes);
    QVERIFY(!options.changed());
    // FindMyMail scans the given folder, in Windows form with a trailing backslash, and adds only
    // the mail folder; a second scan adds nothing.
    options.FindMyMail(platform::ToWindowsPath(inst.program.Sub("home")) + "\\");
    QCOMPARE(options.shadow_source_list()->topLevelItemCount(), 1);
    QCOMPARE(options.shadow_source_list()->topLevelItem(0)->text(0), QString("Maildir"));
    options.FindMyMail(platform::ToWindowsPath(inst.program.Sub("home")) + "\\");  // nothing new
    QCOMPARE(options.shadow_source_list()->topLevelItemCount(), 1);
    // The encrypt box and the new shadow folder are not written at once; they count as changes
    // until Save.
    options.shadow_encrypt_box()->click();
    Type(options.shadow_folder_field(), "C:\\Shadow");
    QVERIFY(options.changed());
    QVERIFY(options.Save());
    IniFile file(inst.sessions());
    QCOMPARE(file.ReadString("General", "ShadowFolder", ""), std::string("C:\\Shadow"));
    QCOMPARE(file.ReadString("General", "ShadowSource1", ""), platform::ToWindowsPath(inst.program.Sub("home/Maildir")));
    QCOMPARE(file.ReadString("General", "ShadowEncrypt", ""), std::string("1"));
    // Saving also writes a session section: Item1 is the shadow folder followed by \*.*, and
    // RunBefore is the program folder plus the sync command.
    QCOMPARE(file.ReadString("-=OutlookShadow=-", "Item1", ""), std::string("C:\\Shadow\\*.*"));
    QCOMPARE(file.ReadString("-=OutlookShadow=-", "RunBefore", ""), inst.context.program_folder + "\\vekshadow sync");
    // Only when VEK_SCREENSHOT_DIR is set is an image of the resized window saved there.
    if (const char* shot = std::getenv("VEK_SCREENSHOT_DIR")) {
      options.resize(640, 420);
      options.grab().save(QString(shot) + "/options_shadow.png");
    }
  }

  void WizardAddsTheAccountAndSavesTheMailSettings() {
    Installation inst;
    User user;
    OptionsChild options(inst.context, PromptsOf(&user));
    // The wizard is driven against a plain OptionsChild, and every write goes through that window.
    OptionsWizard wizard(&options);
    wizard.show();
    // From the welcome page, next() reaches the accounts page.
    wizard.next();
    QCOMPARE(wizard.currentId(), int(OptionsWizard::kAccounts));
    wizard.user_combo()->setEditText("ann");
    wizard.password_field()->setText("one");
    wizard.confirm_field()->setText("two");
    wizard.next();
    QCOMPARE(wizard.currentId(), int(OptionsWizard::kAccounts));  // refused: the page stays
    QCOMPARE(user.told.last(), Q(kMsgPasswordMismatch));
    wizard.confirm_field()->setText("one");
    // With matching passwords the account is added and, as the first account, becomes the default.
    wizard.next();
    QCOMPARE(wizard.currentId(), int(OptionsWizard::kMail));
    QCOMPARE(ListAccounts(inst.security()).default_name, std::string("ann"));

    // The SMTP box writes EmailMethod at once, before any "Next".
    wizard.smtp_box()->click();
    QCOMPARE(IniFile(inst.sessions()).ReadString("General", "EmailMethod", ""), std::string("SMTP"));
    wizard.email_field()->setText("ann@office.lan");
    wizard.server_field()->setText("mail.office.lan");
    // "Next" on the mail page saves all options, so the untouched days value of 30 is written as
    // HistoryDays too.
    wizard.next();
    QCOMPARE(wizard.currentId(), int(OptionsWizard::kFinish));
    IniFile sessions(inst.sessions());
    QCOMPARE(sessions.ReadString("General", "DefaultEmail", ""), std::string("ann@office.lan"));
    QCOMPARE(sessions.ReadString("General", "SmtpServer", ""), std::string("mail.office.lan"));
    QCOMPARE(sessions.ReadString("General", "HistoryDays", ""), std::string("30"));
  }
};

// QTEST_MAIN supplies main(), which creates the application object and runs every private slot in
// order.
QTEST_MAIN(OptionsWindowsTest)
#include "options_windows_test.moc"
