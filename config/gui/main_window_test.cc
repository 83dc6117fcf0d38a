// The main window of vekconfig, offscreen, on a temporary program folder and
// system root: the layout it keeps in position.vek.
#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>

#include "common/ini.h"
#include "config/gui/backup_child.h"
#include "config/gui/main_window.h"
#include "config/gui/schedule_child.h"
#include "config/layout.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::config;
using namespace vek::config::gui;

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  static Prompts Silent() {
    Prompts p;
    p.tell = [](QWidget*, const QString&, MessageKind) {};
    p.ask = [](QWidget*, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
    p.text = [](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> { return {}; };
    return p;
  }
  static AppContext Context(const testing::TempDir& program) {
    std::filesystem::create_directories(program.Sub("sessions"));
    return {platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
  }

 private Q_SLOTS:
  void ColumnWidthsComeBackAfterClose() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    program.Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nSessions Number=0\r\n");
    program.Write("sessions/position.vek",
                  "[ChangeRemote]\r\nChLogs=D:\\Logs\r\n[LstJobs]\r\nWidth2=333\r\n[Dirhistsize]\r\ndirhistsize=5\r\n");
    {
      MainWindow window(context, Silent());
      QCOMPARE(window.schedule()->job_list()->header()->sectionSize(2), 333);
      QCOMPARE(window.schedule()->job_list()->header()->sectionSize(0), 0);  // Job# stays hidden
      window.backup()->item_list()->header()->resizeSection(0, 321);
      window.backup()->session_list()->header()->resizeSection(3, 99);
      // Another window changes the store view meanwhile.
      QVERIFY(WriteStoreViewMode(context.program_folder, {0, 3}).ok());
      window.close();
    }
    const WindowLayout layout = ReadWindowLayout(context.program_folder);
    QCOMPARE(layout.widths.at("BackUpView")[0], 321);
    QCOMPARE(layout.widths.at("SessionView")[3], 99);
    QCOMPARE(layout.widths.at("LstJobs")[2], 333);
    QCOMPARE(layout.backup_drive, std::string("E"));
    QCOMPARE(layout.dirhistsize, 0);
    QCOMPARE(layout.sort, 3);
    QCOMPARE(IniFile(context.sessions_folder + "position.vek").ReadString("ChangeRemote", "ChLogs", ""),
             std::string("D:\\Logs"));
    QCOMPARE(IniFile(context.sessions_folder + "position.vek").ReadInteger("General", "DeleteGhosts", 0), 1);
    MainWindow again(context, Silent());
    QCOMPARE(again.backup()->item_list()->header()->sectionSize(0), 321);
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
