// The FTP store editor's window, offscreen, on a temporary sessions folder
// and system root, against the tests' FTP server on 127.0.0.1.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <unistd.h>

#include "common/ini.h"
#include "common/security.h"
#include "engine/testing/ftp_server.h"
#include "ftpedit/gui/ftp_window.h"
#include "platform/paths.h"
#include "shared/password_cipher.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::ftpedit;
using namespace vek::ftpedit::gui;

// Each private slot is one test case. Each builds its own Place, so no test sees another's files
// or settings.
class FtpWindowTest : public QObject {
  Q_OBJECT

 private:
  // The fixture for one test: a temporary system root, a program folder holding "sessions", and a
  // folder the test FTP server serves. The constructor writes the credential store and the remote
  // tree that the tests expect.
  struct Place {
    testing::TempSystemRoot root;
    testing::TempDir program;
    testing::TempDir remote;
    EditorFolders folders;
    Place() {
      std::filesystem::create_directories(program.Sub("sessions"));
      // Both folders are in Windows form, and the sessions folder ends in "\". The EditorFolders
      // path helpers only append a file name, so without the backslash "sessions.vek" would fuse
      // onto the folder name.
      folders = {platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
      // There are two accounts, listed as Account1 and Account2 under Total=2. The first test
      // expects the user drop-down to read "anonymous", "ann", "bob" in that order.
      TCryptedFile security(folders.sessions_folder + "security.vek");
      security.WriteValue("General", "Total", "2");
      security.WriteValue("General", "Account1", "ann");
      security.WriteValue("General", "Account2", "bob");
      // The passwords are enciphered with key b of ReadSecurityKeys. ChooseUser must give back
      // exactly "ann pw" and "bob pw", which is also the password the test server accepts.
      security.WriteValue("ann", "Password", EncipherPassword("ann pw", ReadSecurityKeys().b));
      security.WriteValue("bob", "Password", EncipherPassword("bob pw", ReadSecurityKeys().b));
      // The remote root holds the folders "pub" and "up" and no files. "pub" holds "docs" and
      // "readme.txt".
      remote.Write("pub/docs/a.txt", "alpha");
      remote.Write("pub/readme.txt", "read me");
      std::filesystem::create_directories(remote.Sub("up"));
    }
    // Reads one value from an INI file in the sessions folder, or "" when the key is absent. A
    // missing key therefore fails any comparison with a non-empty value.
    std::string Read(const std::string& file, const std::string& section, const std::string& key) const {
      return IniFile(folders.sessions_folder + file).ReadString(section, key, "");
    }
  };

  // Answers for the text prompt, taken from the front. When it is empty the prompt returns
  // nullopt, as a cancel would.
  std::deque<QString> typed_;
  // Every text that was told or asked, in the order it was shown.
  QStringList shown_;
  // Replaces the window's dialogs so no test blocks on user input. "tell" only records the text,
  // "ask" records it and always answers Yes, and "text" pops typed_.
  config::gui::Prompts Prompts() {
    config::gui::Prompts p;
    p.tell = [this](QWidget*, const QString& text, config::gui::MessageKind) { shown_ << text; };
    p.ask = [this](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      shown_ << text;
      return QMessageBox::Yes;
    };
    p.text = [this](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> {
      if (typed_.empty()) return std::nullopt;
      QString name = typed_.front();
      typed_.pop_front();
      return name;
    };
    return p;
  }
  // Searches top-level rows only, matching column 0. It returns the first match, or nullptr when
  // there is none.
  static QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
    }
    return nullptr;
  }
  // Trimming drops the final newline, so the result is the last log entry rather than an empty
  // string.
  static QString LastLogLine(const FtpWindow& window) {
    return window.log_view()->toPlainText().trimmed().split('\n').last();
  }
  // The QTRY waits poll this, because commands finish on the FTP thread and only then clear
  // busy_count_.
  static bool Idle(const FtpWindow& window) { return window.connected() && !window.busy(); }

 private Q_SLOTS:
  void SessionModeStartsWithItsTaskAndUsers() {
    Place place;
    // Sesname under [Temp] names the session the window should open with.
    place.program.Write("sessions/position.vek", "[Temp]\r\nSesname=Web_FTP\r\n");
    // "Daily" has no "_FTP" suffix and is left out of the drop-down, which starts with "New". Host
    // "ftp.a.b:2121" splits into the host and port fields. [FTPTemp] is expected to be removed on
    // opening.
    place.program.Write("sessions/sessions.vek",
                        "[General]\r\nSessions Number=3\r\nSession1=Daily\r\nSession2=Web_FTP\r\nSession3=Old_FTP\r\n"
                        "[Web_FTP]\r\nFTPHost=ftp.a.b:2121\r\nFTPpassword=" +
                            EncipheredSettingValue("typed") +
                            "\r\nItems Number=1\r\nAddFTP=1\r\nAccount1=ann\r\nItem1=/pub/*.*\r\n"
                            "[FTPTemp]\r\nSub1=No\r\n");
    {
      // Construction alone, before show, writes ftp=1 and this process's id into position.vek.
      FtpWindow window(place.folders, Prompts());
      QCOMPARE(window.objectName(), QString("TfrmFTP"));
      QCOMPARE(window.windowTitle(), QString("VEK - FTP Session"));
      QCOMPARE(place.Read("position.vek", "General", "ftp"), std::string("1"));
      QCOMPARE(place.Read("position.vek", "General", "ftpPID"), std::to_string(::getpid()));
      window.show();
      QStringList sessions;
      for (int i = 0; i < window.session_combo()->count(); ++i) sessions << window.session_combo()->itemText(i);
      QCOMPARE(sessions, QStringList({"New", "Web_FTP", "Old_FTP"}));
      QCOMPARE(window.session_combo()->currentText(), QString("Web_FTP"));
      QCOMPARE(window.host_edit()->text(), QString("ftp.a.b"));
      QCOMPARE(window.port_edit()->text(), QString("2121"));
      QCOMPARE(window.user_combo()->currentText(), QString("ann"));
      // The session's password is stored enciphered as a setting value and comes back in plain
      // text.
      QCOMPARE(window.password_edit()->text(), QString("typed"));
      QVERIFY(window.add_log_box()->isChecked());
      QCOMPARE(window.selected_list()->topLevelItemCount(), 1);
      QVERIFY(!IniFile(place.folders.sessions_path()).SectionExists("FTPTemp"));
      QVERIFY(window.session_combo()->isVisible());
      QCOMPARE(window.save_as_button()->text(), QString("Save as"));
      QCOMPARE(window.password_edit()->placeholderText(), QString("-= you wish =-"));

      // The drop-down loads the chosen account's own password.
      QStringList users;
      for (int i = 0; i < window.user_combo()->count(); ++i) users << window.user_combo()->itemText(i);
      QCOMPARE(users, QStringList({"anonymous", "ann", "bob"}));
      window.ChooseUser("ann");
      QCOMPARE(window.password_edit()->text(), QString("ann pw"));
      window.ChooseUser("bob");
      QCOMPARE(window.password_edit()->text(), QString("bob pw"));
      window.ChooseUser("anonymous");
      QCOMPARE(window.password_edit()->text(), QString());

      // "New" clears the items.
      window.session_combo()->setCurrentIndex(0);
      // setCurrentIndex does not emit textActivated, since Qt raises that signal only for user
      // choices. The test therefore emits it by hand.
      emit window.session_combo()->textActivated("New");
      QCOMPARE(window.selected_list()->topLevelItemCount(), 0);

      // With the host empty, Connect logs its complaint and starts no command, so busy stays
      // false.
      window.host_edit()->clear();
      window.Connect();
      QCOMPARE(LastLogLine(window), QString("Fill all fields for Connection: Host,Port,User Name !"));
      QVERIFY(!window.busy());
      // Cancel closes the window, and the close writes ftp=0.
      window.cancel_button()->click();
      QCOMPARE(place.Read("position.vek", "General", "ftp"), std::string("0"));
    }
    // A window destroyed without a close resets the flag too.
    {
      // This window is only built and destroyed. The check after the scope shows the destructor
      // resets the flag without any close.
      FtpWindow window(place.folders, Prompts());
      QCOMPARE(place.Read("position.vek", "General", "ftp"), std::string("1"));
    }
    QCOMPARE(place.Read("position.vek", "General", "ftp"), std::string("0"));
  }

  void BrowseAddEditAndSaveAs() {
    Place place;
    place.program.Write("sessions/sessions.vek", "[General]\r\nSessions Number=1\r\nSession1=Daily\r\nFTPTLS=Off\r\n");
    engine::testing::FtpTestServer server;
    // The server accepts only ann with "ann pw", the same password the credential store holds, so
    // ChooseUser("ann") supplies a working login.
    QVERIFY(server.Start(place.remote.path(), "ann", "ann pw"));
    FtpWindow window(place.folders, Prompts());
    window.show();
    window.host_edit()->setText("127.0.0.1");
    window.port_edit()->setText(QString::number(server.port()));
    window.ChooseUser("ann");
    // The click returns before the login ends, so the busy state and bar can be checked straight
    // away.
    window.connect_button()->click();
    // The commands run off the window's thread: the busy bar shows meanwhile.
    QVERIFY(window.busy());
    QVERIFY(window.busy_bar()->isVisibleTo(&window));
    QTRY_VERIFY_WITH_TIMEOUT(Idle(window), 20000);
    QVERIFY(!window.busy_bar()->isVisibleTo(&window));
    QVERIFY(!window.host_edit()->isEnabled());
    QCOMPARE(window.current_directory()->text(), QString("/"));
    // At "/" the first row still has an empty name. That row leads up a level.
    QCOMPARE(window.remote_list()->topLevelItem(0)->text(0), QString());  // the "up" row
    QVERIFY(window.log_view()->toPlainText().contains("[VEK] DIR"));

    // A double-click on a folder row lists that folder and moves the current directory to "/pub".
    emit window.remote_list()->itemDoubleClicked(Row(window.remote_list(), "pub"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(window) && window.current_directory()->text() == "/pub", 20000);
    QTreeWidgetItem* docs = Row(window.remote_list(), "docs");
    QVERIFY(docs != nullptr);
    // A folder's size column reads "<DIR>" followed by three spaces.
    QCOMPARE(docs->text(1), QString("<DIR>   "));
    QVERIFY(Row(window.remote_list(), "readme.txt") != nullptr);
    docs->setSelected(true);
    Row(window.remote_list(), "readme.txt")->setSelected(true);
    window.add_button()->click();
    window.add_button()->click();  // nothing twice
    QCOMPARE(window.selected_list()->topLevelItemCount(), 2);
    QCOMPARE(window.selected_list()->topLevelItem(0)->text(0), QString("/pub/docs/*.*"));

    // The item dialog: "ASCII" applied comes back checked.
    window.selected_list()->topLevelItem(0)->setSelected(true);
    // EditChosen works on the selected rows, so the row is both selected and made current here.
    window.selected_list()->setCurrentItem(window.selected_list()->topLevelItem(0));
    window.EditChosen();
    ItemDialog* dialog = window.item_dialog();
    QVERIFY(dialog->isVisible());
    // A newly added folder defaults to Binary with subfolders checked.
    QVERIFY(dialog->binary_button()->isChecked());
    QVERIFY(dialog->subfolders_box()->isChecked());
    dialog->ascii_button()->setChecked(true);
    dialog->not_update_box()->setChecked(true);
    // "Apply" is found by its object name. It writes the options of row 1 into [FTPTemp] of
    // sessions.vek.
    dialog->findChild<QPushButton*>("apply")->click();
    QCOMPARE(place.Read("sessions.vek", "FTPTemp", "ASCII1"), std::string("Yes"));
    QCOMPARE(place.Read("sessions.vek", "FTPTemp", "NotUpdate1"), std::string("No"));
    QCOMPARE(place.Read("sessions.vek", "FTPTemp", "Mask"), std::string("/pub/docs/*.*"));
    // Reopening the dialog shows the options just applied.
    window.EditChosen();
    QVERIFY(dialog->ascii_button()->isChecked());
    QVERIFY(dialog->not_update_box()->isChecked());
    // Reject closes the dialog without storing anything.
    dialog->reject();

    // Up again, then "Save" of "New" asks for a name.
    emit window.remote_list()->itemDoubleClicked(window.remote_list()->topLevelItem(0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(window) && window.current_directory()->text() == "/", 20000);
    // Saving "New" asks for a name. "Site" becomes "Site_FTP" and is stored as Session2 after
    // "Daily". The items keep their order and the ASCII choice, and the host keeps ":port" because
    // the port is not 21.
    typed_ = {"Site"};
    window.save_button()->click();
    // Save hides the window at once, with no wait for the FTP thread.
    QVERIFY(!window.isVisible());
    QCOMPARE(place.Read("sessions.vek", "General", "Session2"), std::string("Site_FTP"));
    QCOMPARE(place.Read("sessions.vek", "Site_FTP", "Item1"), std::string("/pub/docs/*.*"));
    QCOMPARE(place.Read("sessions.vek", "Site_FTP", "ASCII1"), std::string("Yes"));
    QCOMPARE(place.Read("sessions.vek", "Site_FTP", "Item2"), std::string("/pub/readme.txt"));
    QCOMPARE(place.Read("sessions.vek", "Site_FTP", "FTPHost"), "127.0.0.1:" + std::to_string(server.port()));
    QCOMPARE(place.Read("position.vek", "General", "ftp"), std::string("0"));
  }

  void RestorePickModeAppliesOneFolder() {
    Place place;
    engine::testing::FtpTestServer server;
    QVERIFY(server.Start(place.remote.path(), "ann", "ann pw"));
    // This file is written after Start. It is still listed, because listing happens only after
    // connecting.
    place.remote.Write("up/old.txt", "x");
    place.program.Write("sessions/sessions.vek", "[General]\r\nSessions Number=0\r\nFTPTLS=Off\r\n");
    // Restore=Yes turns on the one-folder pick mode. FTPpath gives the host and port, taken from
    // before the "/".
    place.program.Write("sessions/position.vek",
                        "[Temp]\r\nRestore=Yes\r\nFTPpath=127.0.0.1:" + std::to_string(server.port()) + "/old\r\n");
    FtpWindow window(place.folders, Prompts());
    window.show();
    QVERIFY(!window.session_combo()->isVisible());
    QVERIFY(!window.save_button()->isVisible());
    QCOMPARE(window.save_as_button()->text(), QString("Apply"));
    QCOMPARE(window.host_edit()->text(), QString("127.0.0.1"));
    QCOMPARE(window.port_edit()->text(), QString::number(server.port()));
    // Setting the combo text does not go through ChooseUser, so the password is typed by hand.
    window.user_combo()->setCurrentText("ann");
    window.password_edit()->setText("ann pw");
    window.connect_button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(Idle(window), 20000);
    // Folders only.
    QVERIFY(Row(window.remote_list(), "up") != nullptr);
    QVERIFY(Row(window.remote_list(), "pub") != nullptr);
    // Three rows: the up row, "up" and "pub".
    QCOMPARE(window.remote_list()->topLevelItemCount(), 3);
    Row(window.remote_list(), "up")->setSelected(true);
    window.add_button()->click();
    Row(window.remote_list(), "pub")->setSelected(true);
    // One folder is already chosen, so this add is refused with a message and the list stays at
    // one row.
    window.add_button()->click();
    QCOMPARE(shown_, QStringList({"You need to select only one folder to restore to"}));
    QCOMPARE(window.selected_list()->topLevelItemCount(), 1);
    // In this mode the button reads "Apply". The window hides only after work on the FTP thread,
    // hence the QTRY wait. restore.vek then gets the location "host:port/up" and that folder's
    // file names.
    window.save_as_button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
    const std::string location = "127.0.0.1:" + std::to_string(server.port()) + "/up";
    QCOMPARE(place.Read("restore.vek", "FTPRestoreLocations", "FTPCurLocation"), location);
    QCOMPARE(place.Read("restore.vek", "FTPRestoreLocations", "FTPLocation1"), location);
    QCOMPARE(place.Read("restore.vek", "FTPDate", "Item1"), std::string("old.txt"));
    QCOMPARE(place.Read("position.vek", "General", "ftp"), std::string("0"));
  }
};

QTEST_MAIN(FtpWindowTest)
#include "ftp_window_test.moc"
