// A new user's first session, through the windows of vekconfig and the real
// engine, on a temporary program folder, system root and drives: the first
// start asks for the backup drive; the task wizard makes a session of one
// folder with one exclude and schedules it; "Backup Now" runs it; a changed
// file is backed up again; the wizard's restore section brings the earlier
// version back to its place. The files on disk are checked at each step.
//
// With VEK_WALK_SHOTS naming a folder, each window is saved there as a PNG
// as the user sees it (run under a display to look at them).
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "common/ini.h"
#include "config/gui/backup_child.h"
#include "config/gui/drive_dialogs.h"
#include "config/gui/main_window.h"
#include "config/gui/options_child.h"
#include "config/gui/restore_child.h"
#include "config/gui/session_options_dialog.h"
#include "config/gui/task_wizard.h"
#include "config/gui/test_user.h"
#include "config/gui/wizard_dialogs.h"
#include "config/installation.h"
#include "engine/testing/program_folder.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::config;
using namespace vek::config::gui;
namespace fs = std::filesystem;

namespace {

void Shot(QWidget* window, const QString& name) {
  const QString folder = qEnvironmentVariable("VEK_WALK_SHOTS");
  if (folder.isEmpty()) return;
  window->show();
  QTest::qWait(150);
  window->grab().save(folder + "/" + name + ".png");
}

void Click(TaskWizard* wizard, const QString& caption) {
  QAbstractButton* button = wizard->control(caption);
  QVERIFY2(button, qPrintable(caption));
  button->click();
}

int RowOf(const QTreeWidget* list, const QString& text) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(0) == text) return i;
  }
  return -1;
}

void Select(QTreeWidget* list, const QString& text) {
  const int row = RowOf(list, text);
  QVERIFY2(row >= 0, qPrintable(text));
  list->clearSelection();
  list->setCurrentItem(list->topLevelItem(row));
  list->topLevelItem(row)->setSelected(true);
}

}  // namespace

class NewUserWalkTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void FirstStartToAnEarlierVersionRestored() {
    testing::TempSystemRoot root;
    engine::testing::ProgramFolder program;
    testing::TempDir home, store;
    auto& registry = platform::Registry::Default();
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "D:", home.path());
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store.path());
    registry.WriteString(platform::Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                         "ComputerName", "PC1");
    home.Write("docs/report.txt", "first draft");
    home.Write("docs/cache.tmp", "scratch");
    fs::create_directories(program.Host("sessions"));
    const AppContext context{program.windows(), program.windows() + "\\sessions\\"};
    SetCurrentInstallation(LocalInstallation(context.program_folder, context.sessions_folder));
    const std::string sessions = context.sessions_path();

    // First start: no backup drive yet; the user picks E: in the list.
    TestUser user;
    MainWindow window(context, TestPrompts(&user));
    window.resize(1000, 700);
    window.show();
    bool drive_error_asked = false;
    window.ask_drive_error = [&](char) {
      drive_error_asked = true;
      return 0;
    };
    window.select_drive = [&]() -> std::optional<std::pair<char, bool>> {
      DriveSelectDialog dialog(TestPrompts(&user), DriveSelectDialog::CancelButton::kShown, &window);
      Shot(&dialog, "walk-1-select-drive");
      const int row = RowOf(dialog.list(), "E:\\");
      if (row < 0) return std::nullopt;
      dialog.list()->setCurrentItem(dialog.list()->topLevelItem(row));
      if (!dialog.SelectCurrent() || !dialog.letter()) return std::nullopt;
      return std::make_pair(*dialog.letter(), dialog.removable());
    };
    QVERIFY(window.CheckBackupDrive());
    QVERIFY(!drive_error_asked);
    QCOMPARE(IniFile(sessions).ReadString("General", "BackupDrive", ""), std::string("E"));
    QVERIFY(fs::is_directory(store.Sub("backup/current")));
    QVERIFY(window.restore()->available());

    // The options show how full the drive is and the limit a run checks
    // first; the user allows 99 %.
    window.ShowOptions();
    QLabel* fullness = window.options()->findChild<QLabel*>("DriveFullness");
    QVERIFY(fullness && fullness->text().startsWith("E: "));
    QVERIFY2(fullness->text().contains("backups stop above 80 % used"), qPrintable(fullness->text()));
    window.options()->percent_field()->setText("99");
    window.menu_action("&Actions", "Save Options")->trigger();
    QCOMPARE(IniFile(sessions).ReadInteger("General", "BackupPercent", 0), 99);
    Shot(&window, "walk-1-options");

    // The wizard: a new session of the docs folder, "*.tmp" excluded, named
    // and scheduled once a day.
    window.backup()->run_options_dialog = [&](SessionOptionsDialog* dialog) {
      dialog->pages()->setCurrentIndex(1);
      dialog->AddEntry(dialog->exclude_list(), "*.tmp");
      Shot(dialog, "walk-2-session-options");
      if (dialog->Apply()) dialog->accept();
    };
    window.run_wizard = [&](TaskWizard* wizard) {
      Shot(wizard, "walk-2-welcome");
      QCOMPARE(wizard->page(), TaskWizard::kWelcome);
      wizard->Next();
      Click(wizard, "Backup");
      wizard->Next();
      QCOMPARE(wizard->page(), TaskWizard::kBackupSession);
      Click(wizard, "New");
      QCOMPARE(wizard->page(), TaskWizard::kWhatToBackUp);
      Click(wizard, "I will select files, folders and machines i want to backup");
      wizard->add_items = [&](const std::vector<SessionItem>& existing) {
        BackupItemsDialog dialog(existing, wizard);
        dialog.OpenFolder(QString::fromStdString(home.Sub("docs")));
        Shot(&dialog, "walk-2-add-items");
        return dialog.Chosen();
      };
      wizard->Next();
      QCOMPARE(wizard->page(), TaskWizard::kOverview);
      QCOMPARE(wizard->item_list()->topLevelItemCount(), 1);
      QCOMPARE(wizard->item_list()->topLevelItem(0)->text(0), QString("D:\\docs\\*.*"));
      Click(wizard, "Advance Options...");
      Shot(wizard, "walk-2-overview");
      wizard->Next();
      QCOMPARE(wizard->page(), TaskWizard::kBackupEnd);
      wizard->name_field()->setText("Docs");
      wizard->Next();
      QCOMPARE(wizard->page(), TaskWizard::kScheduleType);
      Click(wizard, "Once a day");
      wizard->Next();
      QCOMPARE(wizard->page(), TaskWizard::kScheduleTime);
      wizard->start_time()->setTime(QTime(12, 30));
      wizard->stop_time()->setTime(QTime(18, 0));
      Shot(wizard, "walk-2-schedule");
      wizard->Finish();
      QCOMPARE(wizard->page(), TaskWizard::kScheduleJobs);
      QCOMPARE(wizard->job_list()->topLevelItemCount(), 1);
      wizard->accept();
    };
    window.OpenWizard(static_cast<int>(TaskWizard::Section::kWelcome));
    const BigIniFile made(sessions);
    QCOMPARE(made.ReadString("Docs", "Item1", ""), std::string("D:\\docs\\*.*"));
    QCOMPARE(made.ReadString("Docs", "Exclude1", ""), std::string("*.tmp"));
    const BigIniFile jobs(context.schedule_path());
    QCOMPARE(jobs.ReadSections(), std::vector<std::string>{"1"});
    QCOMPARE(jobs.ReadString("1", "Session", ""), std::string("Docs"));
    QCOMPARE(jobs.ReadInteger("1", "JobTime", 0), 12 * 3600000 + 30 * 60000);

    // Run it from the session list: the folder is in the store, the exclude
    // is not.
    const std::string copy = store.Sub("backup/current/PC1/D/docs/report.txt");
    auto run_now = [&](int runs) {
      window.ShowBackup();
      QTreeWidget* list = window.backup()->session_list();
      Select(list, "Docs");
      window.backup()->LoadSession("Docs");
      window.menu_action("&Actions", "Backup Now")->trigger();
      // [Names] and one section per run, written as the run ends.
      QTRY_COMPARE_WITH_TIMEOUT(
          static_cast<int>(BigIniFile(context.sessions_folder + "histories.vek").ReadSections().size()), runs + 1,
          30000);
      QTRY_VERIFY_WITH_TIMEOUT(!program.List("Messages").empty(), 10000);
    };
    run_now(1);
    QVERIFY(user.told.isEmpty());
    QCOMPARE(testing::ReadHostFile(copy), std::string("first draft"));
    QVERIFY(!fs::exists(store.Sub("backup/current/PC1/D/docs/cache.tmp")));
    Shot(&window, "walk-3-after-run");

    // The file changes; the next run keeps the first draft as a version.
    fs::last_write_time(home.Write("docs/report.txt", "second draft"),
                        fs::last_write_time(copy) + std::chrono::seconds(10));
    run_now(2);
    QCOMPARE(testing::ReadHostFile(copy), std::string("second draft"));
    const std::string history =
        BigIniFile("E:\\backup\\database\\PC1\\D\\docs\\files.vek").ReadString("report.txt", "History1", "");
    QVERIFY(!history.empty());
    const Result<std::string> earlier =
        platform::ReadWholeFile("E:\\backup\\history\\" + history + "\\PC1\\D\\docs\\report.txt");
    QVERIFY(earlier.ok());
    QCOMPARE(*earlier, std::string("first draft"));

    // Restore the first draft to its place through the wizard: the browser
    // opens by itself; the user picks the file's earlier version.
    RestoreChild* restore = window.restore();
    window.run_wizard = [&](TaskWizard* wizard) {
      QCOMPARE(wizard->page(), TaskWizard::kRestoreItems);
      wizard->run_restore_browser = [&](QDialog& dialog) {
        dialog.show();
        QVERIFY(restore->ShowFolder("PC1\\D\\docs\\"));
        Select(restore->file_list(), "report.txt");
        QCOMPARE(restore->version_list()->topLevelItemCount(), 2);
        Select(restore->version_list(), QString::fromStdString(history));
        Shot(&dialog, "walk-4-items-to-restore");
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      };
      QTRY_COMPARE(wizard->restore_items()->topLevelItemCount(), 1);
      QCOMPARE(wizard->restore_items()->topLevelItem(0)->text(0),
               QString::fromStdString("E:\\backup\\history\\" + history + "\\PC1\\D\\docs\\report.txt"));
      Shot(wizard, "walk-4-restore-items");
      wizard->Next();
      QCOMPARE(wizard->page(), TaskWizard::kRestoreTo);
      Click(wizard, "Restore to original location.");
      wizard->Next();
      QCOMPARE(wizard->page(), TaskWizard::kRestoreOptions);
      Click(wizard, "Overwrite");
      user.answers = {QMessageBox::Ok};  // "New location = Original location"
      wizard->Finish();
      QCOMPARE(wizard->page(), TaskWizard::kFinish);
      wizard->accept();
    };
    window.menu_action("&Actions", "&Restore Wizard")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(testing::ReadHostFile(home.Sub("docs/report.txt")), std::string("first draft"), 30000);
    // The restore run ends with its completion marker.
    auto restore_markers = [&] {
      const std::vector<std::string> names = program.List("Messages");
      return std::count_if(names.begin(), names.end(),
                           [](const std::string& name) { return name.starts_with("VEK_Restore"); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(restore_markers(), std::ptrdiff_t{1}, 10000);
    QCOMPARE(testing::ReadHostFile(copy), std::string("second draft"));
    QVERIFY(!drive_error_asked);
    SetCurrentInstallation({});
  }
};

QTEST_MAIN(NewUserWalkTest)
#include "new_user_walk_test.moc"
