// The configuration application's starts of the FTP store editor, offscreen:
// the "FTP" button, a row of an "_FTP" session and the restore options'
// "&FTP" button start the real editor with its task; once the editor has
// gone, the configuration application reads what it wrote.
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <filesystem>

#include "common/ini.h"
#include "config/gui/backup_child.h"
#include "config/gui/restore_dialogs.h"
#include "ftpedit/ftp_editor_model.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

using namespace vek;

class ConfigStartTest : public QObject {
  Q_OBJECT

 private:
  struct Place {
    testing::TempSystemRoot root;
    testing::TempDir program;
    config::gui::AppContext context;
    Place() {
      std::filesystem::copy_file(VEK_BINARY_DIR "/ftpedit/gui/VekFtp", program.Sub("VekFtp"));
      std::filesystem::create_directories(program.Sub("sessions"));
      context = {platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
    }
    // An editor still running when a test ends (or fails) is ended.
    ~Place() {
      if (const int pid = Editor(); pid > 0) ::kill(pid, SIGKILL);
    }
    std::string position() const { return context.sessions_folder + "position.vek"; }
    // The editor that runs now (its flag), or 0.
    int Editor() const {
      return ftpedit::FtpEditorRunning(position())
                 ? static_cast<int>(IniFile(position()).ReadInteger("General", "ftpPID", 0))
                 : 0;
    }
  };
  // Ends an editor the way a crash would (its flag stays behind).
  static void Kill(int pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  QStringList told_;
  config::gui::Prompts Prompts() {
    config::gui::Prompts p;
    p.tell = [this](QWidget*, const QString& text, config::gui::MessageKind) { told_ << text; };
    p.ask = [](QWidget*, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
    p.text = [](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> { return {}; };
    return p;
  }
  static QStringList Sessions(const config::gui::BackupChild& child) {
    QStringList names;
    for (int i = 0; i < child.session_list()->topLevelItemCount(); ++i) {
      names << child.session_list()->topLevelItem(i)->text(0);
    }
    names.sort();
    return names;
  }

 private Q_SLOTS:
  void FtpButtonAndFtpRowsStartTheEditor() {
    Place place;
    place.program.Write("sessions/sessions.vek",
                        "[General]\r\nSessions Number=2\r\nSession1=Daily\r\nSession2=Web_FTP\r\n"
                        "[Daily]\r\nItems Number=0\r\n"
                        "[Web_FTP]\r\nFTPHost=h:21\r\nItems Number=1\r\nItem1=/pub/*.*\r\n");
    config::gui::BackupChild child(place.context, Prompts());
    child.findChild<QPushButton*>("ftpButton")->click();
    const int first = place.Editor();
    QVERIFY(first > 0);
    QVERIFY(!IniFile(place.position()).SectionExists("Temp"));  // read and erased
    // A second start waits for the first editor to close.
    child.findChild<QPushButton*>("ftpButton")->click();
    QCOMPARE(place.Editor(), first);
    QVERIFY(told_.isEmpty());
    // What the editor saved shows once it has gone.
    place.program.Write("sessions/sessions.vek",
                        "[General]\r\nSessions Number=3\r\nSession1=Daily\r\nSession2=Web_FTP\r\nSession3=New_FTP\r\n"
                        "[Daily]\r\nItems Number=0\r\n"
                        "[Web_FTP]\r\nFTPHost=h:21\r\nItems Number=2\r\nItem1=/pub/*.*\r\nItem2=/x.txt\r\n"
                        "[New_FTP]\r\nItems Number=0\r\n");
    Kill(first);
    QTRY_COMPARE_WITH_TIMEOUT(Sessions(child), QStringList({"Daily", "New_FTP", "Web_FTP"}), 10000);

    // Editing a row of an "_FTP" session opens that session in the editor.
    QVERIFY(child.LoadSession("Web_FTP"));
    QCOMPARE(child.item_list()->topLevelItemCount(), 2);
    child.item_list()->setCurrentItem(child.item_list()->topLevelItem(0));
    child.EditEntry();
    const int second = place.Editor();
    QVERIFY(second > 0 && second != first);
    place.program.Write("sessions/sessions.vek",
                        "[General]\r\nSessions Number=3\r\nSession1=Daily\r\nSession2=Web_FTP\r\nSession3=New_FTP\r\n"
                        "[Web_FTP]\r\nFTPHost=h:21\r\nItems Number=1\r\nItem1=/other/*.*\r\n");
    Kill(second);
    QTRY_COMPARE_WITH_TIMEOUT(child.item_list()->topLevelItemCount(), 1, 10000);
    QCOMPARE(child.item_list()->topLevelItem(0)->text(0), QString("/other/*.*"));
  }

  void RestoreOptionsFtpButtonPicksTheLocation() {
    Place place;
    place.program.Write("sessions/sessions.vek", "[General]\r\nSessions Number=0\r\n");
    config::gui::RestoreOptionsDialog::Setup setup;
    setup.kind = config::RowKind::kFtp;
    setup.initial = config::InitialOptions(config::RowKind::kFtp, "");
    setup.rows = {{"E:\\Backup\\Current\\-=FTP=-\\h\\pub\\a.txt", "-=default=-"}};
    config::gui::RestoreOptionsDialog dialog(place.context, Prompts(), setup);
    dialog.ftp_location()->setEditText("h:2121/old");
    dialog.findChild<QPushButton*>("ftpEditorButton")->click();
    const int editor = place.Editor();
    QVERIFY(editor > 0);
    place.program.Write("sessions/restore.vek",
                        "[FTPRestoreLocations]\r\nAddFTP=1\r\nFTPCurLocation=h:2121/up\r\nFTPLocationsNumber=1\r\n"
                        "FTPLocation1=h:2121/up\r\n");
    Kill(editor);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.ftp_location()->currentText(), QString("h:2121/up"), 10000);
    QCOMPARE(dialog.locations().add_ftp, 1);
  }
};

QTEST_MAIN(ConfigStartTest)
#include "config_start_test.moc"
