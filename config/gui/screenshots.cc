// Takes the pictures of vekconfig's windows for the documentation: run under
// Xvfb as `config_screenshots <folder>`. Everything lives in a temporary
// program folder and system root with made-up sessions and jobs.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QTabWidget>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>

#include "common/ini.h"
#include "config/gui/backup_child.h"
#include "config/gui/default_exclude_dialog.h"
#include "config/gui/drive_dialogs.h"
#include "config/gui/entry_list.h"
#include "config/gui/filter_manager.h"
#include "config/gui/item_dialog.h"
#include "config/gui/logs_child.h"
#include "config/gui/main_window.h"
#include "config/gui/restore_child.h"
#include "config/gui/restore_dialogs.h"
#include "platform/registry.h"
#include "config/gui/options_child.h"
#include "config/options_model.h"
#include "config/gui/schedule_child.h"
#include "config/gui/session_options_dialog.h"
#include "config/gui/store_tools.h"
#include "config/gui/task_wizard.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

// Twenty rounds of event processing let pending layout and paint events run. The picture is then
// cut from the whole screen (window 0) at the window's frame rectangle, so it includes the title
// bar and anything drawn over the window.
void Save(QWidget* window, const QString& file) {
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  const QRect area = window->frameGeometry();
  QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file);
}

// A small backup store on drive E: as the engine lays it out.
void MakeStore(const vek::testing::TempDir& drive) {
  namespace fs = std::filesystem;
  // put writes a file of size 'x' bytes and dates it 24 × days_ago + 5 hours in the past. For
  // example, days_ago 1 gives a file last written 29 hours ago.
  const auto put = [&](const std::string& relative, std::size_t size, int days_ago) {
    const std::string path = drive.Write(relative, std::string(size, 'x'));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days_ago + 5));
  };
  const std::string docs = "PC1/C/home/ann/docs/";
  // The three run folder names are reused below, both as history folders and in the database
  // file's History entries, so the two sides agree.
  const char* runs[] = {"2026-12-09 220003 Daily", "2026-12-10 220004 Daily", "2026-12-11 220002 Daily"};
  put("Backup/Current/" + docs + "report.doc", 48'128, 1);
  put("Backup/Current/" + docs + "budget.xls", 1'204'224, 6);
  put("Backup/Current/" + docs + "notes.txt", 2'911, 12);
  put("Backup/Current/" + docs + "-=DELETED=-old plan.doc", 0, 2);
  put("Backup/Current/" + docs + "letters/to bank.doc", 20'480, 30);
  // Three history copies of report.doc give the restore browser a list of versions to show.
  put("Backup/History/" + std::string(runs[0]) + "/" + docs + "report.doc", 41'984, 5);
  put("Backup/History/" + std::string(runs[1]) + "/" + docs + "report.doc", 45'056, 3);
  put("Backup/History/" + std::string(runs[2]) + "/" + docs + "report.doc", 46'592, 2);
  put("Backup/History/" + std::string(runs[2]) + "/" + docs + "old plan.doc", 30'720, 9);
  put("Backup/Current/PC1/C/home/ann/mail/inbox.mbox", 3'145'728, 1);
  put("Backup/Current/FILESRV/public/forms/order.pdf", 88'000, 40);
  put("Backup/Current/-=FTP=-/ftp.example.org/pub/site.tar", 500'000, 3);
  // The database entries list, for each file, the runs that hold its history copies, using the
  // same run names as the folders written above.
  drive.Write("Backup/Database/" + docs + "files.vek",
              "[report.doc]\r\nHistories_Number=3\r\nHistory1=" + std::string(runs[0]) + "\r\nHistory2=" +
                  runs[1] + "\r\nHistory3=" + runs[2] + "\r\n[budget.xls]\r\nHistories_Number=0\r\nCopiesToKeep=5\r\n"
                  "[notes.txt]\r\nHistories_Number=0\r\n[old plan.doc]\r\nHistories_Number=1\r\nHistory1=" +
                  runs[2] + "\r\n[letters]\r\nHistories_Number=0\r\n");
}

// Runs `open`, which leads to a box of the window, takes the picture of the
// window with the box over it and closes the box.
void SaveWithBox(QWidget* window, const QString& file, const std::function<void()>& open) {
  // The timer polls every 100 ms for a modal box. If open() runs the box in its own event loop,
  // the timer still fires inside that loop.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    // Stopping the timer first means the box is captured only once. It also ends the waiting loop
    // below.
    timer.stop();
    Save(window, file);
    box->close();
  });
  timer.start(100);
  // open() may return before any box exists, for example when the answer comes from another
  // thread.
  open();
  // A box of another thread's answer comes a moment later.
  for (int i = 0; i < 100 && timer.isActive(); ++i) {
    // The wait lasts at most 100 rounds of about 100 ms each. If no box ever appears, no picture
    // is written for it.
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Without an argument, the pictures go to the current folder.
  const QString out = argc > 1 ? argv[1] : ".";
  using namespace vek;
  // The temporary root and folders provide the program folder, its sessions subfolder and a store
  // drive for every picture below.
  testing::TempSystemRoot root;
  testing::TempDir program;
  std::filesystem::create_directories(program.Sub("sessions"));
  testing::TempDir drive;
  MakeStore(drive);
  // The drive table maps C: to the file system root and E: to the temporary store, so
  // Windows-style paths in the session data resolve.
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", drive.path());
  // Four sessions, each with its own Type value, give the backup window and the schedule list
  // varied rows.
  program.Write("sessions/sessions.vek",
                "[General]\r\nSessions Number=4\r\nSession1=-=default=-\r\nSession2=Daily\r\nSession3=Weekly\r\n"
                "Session4=Mail\r\n"
                "[-=default=-]\r\nItems Number=0\r\n"
                "[Daily]\r\nItems Number=4\r\nItem1=C:\\home\\ann\\docs\\*.*\r\nSub1=Yes\r\nKeep1=9999999\r\n"
                "Item2=C:\\home\\ann\\projects\\-=Documents=-\r\nSub2=Yes\r\nKeep2=10\r\nMin2=Yes\r\nSize2=Yes\r\n"
                "SizeMin2=100KB\r\n"
                "Item3=\\\\FILESRV\\public\\forms\\*.*\r\nSub3=Yes\r\nAccount3=office\r\nKeep3=5\r\nNotAccess3=Yes\r\n"
                "Item4=C:\\home\\ann\\old\\*.*\r\nSub4=Yes\r\nNotBackup4=No\r\n"
                "LastRun=2026-12-12 22:00:04\r\nType=1\r\nLastModified=2026-12-01 10:12:40\r\n"
                "[Weekly]\r\nItems Number=1\r\nItem1=session: Daily\r\nLastRun=2026-12-06 23:00:00\r\nType=2\r\n"
                "LastModified=2026-11-20 08:00:00\r\n"
                "[Mail]\r\nItems Number=1\r\nItem1=C:\\home\\ann\\mail\\*.*\r\nType=0\r\nLastRun=2026-12-13 06:00:00\r\n"
                "LastModified=2026-11-02 17:30:00\r\n");
  program.Write("sessions/masks.vek", "[-=Documents=-]\r\nDescription=Office documents\r\nItemsCount=1\r\nitem1=*.doc\r\n");
  // Four jobs cover several schedule kinds. Job 3 is paused, so the schedule picture shows a
  // struck-through row.
  program.Write("sessions/schedule.vek",
                "[1]\r\nDaysOfMonth=0\r\nDaysOfWeek=0\r\nJobTime=79200000\r\nFlags=0\r\nSession=Daily\r\n"
                "[2]\r\nDaysOfMonth=0\r\nDaysOfWeek=0\r\nJobTime=28800000\r\nFlags=1\r\nSession=Mail\r\n"
                "JobTimeEnd=61200000\r\nStepId=3600000\r\nStep=1 h.\r\nHour=01\r\nMin=00\r\n"
                "[3]\r\nDaysOfMonth=0\r\nDaysOfWeek=64\r\nJobTime=82800000\r\nFlags=0\r\nSession=Weekly\r\nPause=Yes\r\n"
                "[4]\r\nDaysOfMonth=0\r\nDaysOfWeek=0\r\nJobTime=72000000\r\nFlags=0\r\nSession=Daily\r\n"
                "OnceEvery=1\r\nJobTimeEnd=79200000\r\nStepId=60000\r\n");

  // Both paths are given in Windows form. The sessions folder ends with a backslash because later
  // code builds file names by appending to it, as with security.vek.
  config::gui::AppContext context{platform::ToWindowsPath(program.path()),
                                  platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
  config::gui::MainWindow window(context, config::gui::DefaultPrompts());
  window.move(0, 0);
  window.resize(1200, 800);
  window.show();
  // The schedule child is created and then hidden, so later wizards can be passed
  // window.schedule().
  window.ShowSchedule();
  window.ShowBackup();
  window.schedule()->parentWidget()->hide();
  window.backup()->parentWidget()->showMaximized();
  window.backup()->LoadSession("Daily");
  Save(&window, out + "/config-backup.png");

  {
    // The first start's offer of the file managers' menu, for a user of
    // its own.
    testing::TempDir home;
    // The environment variables are restored when the block ends, so the temporary configuration
    // only affects the two boxes below.
    const testing::ScopedEnvironment config("XDG_CONFIG_HOME", home.Sub("config").c_str());
    const testing::ScopedEnvironment data("XDG_DATA_HOME", home.Sub("data").c_str());
    // The empty vekshell file is created inside the program folder before the offer is requested.
    program.Write("vekshell", "");
    SaveWithBox(&window, out + "/config-shell-menu-offer.png", [&window] { window.OfferShellMenu(); });
    // Help that the desktop has no program for.
    testing::TempDir bin;
    bin.Write("xdg-open", "#!/bin/sh\nexit 3\n");
    // owner_all includes the execute bit the script needs to run.
    std::filesystem::permissions(bin.Sub("xdg-open"), std::filesystem::perms::owner_all);
    program.Write("README.md", "# VEK\n");
    const testing::ScopedEnvironment path("PATH", bin.path().c_str());
    SaveWithBox(&window, out + "/config-open-failed.png", [&window] { window.OpenHelp(); });
  }

  // The window is returned to normal size before hiding, so the next child maximizes on its own.
  window.backup()->parentWidget()->showNormal();
  window.backup()->parentWidget()->hide();
  window.ShowSchedule();
  window.schedule()->parentWidget()->showMaximized();
  Save(&window, out + "/config-schedule.png");

  // items[1] is the second item of the Daily session loaded above. It is shown with the "office"
  // account and the -=Documents=- mask as choices.
  config::gui::ItemDialog dialog(window.backup()->session().items[1], {"office"}, {"-=Documents=-"},
                                 config::gui::DefaultPrompts());
  dialog.move(40, 40);
  dialog.show();
  Save(&dialog, out + "/config-item.png");
  dialog.hide();

  config::Session daily = window.backup()->session();
  daily.excludes = {"*\\temp\\*\\*", "*.tmp"};
  daily.forces = {"C:\\home\\ann\\mail\\inbox.mbox"};
  config::gui::SessionOptionsDialog options("Daily", daily, {"office"}, {}, {}, config::gui::DefaultPrompts());
  options.move(40, 40);
  options.show();
  // Page index 1 is shown instead of the first page.
  options.pages()->setCurrentIndex(1);
  Save(&options, out + "/config-options.png");
  options.hide();

  config::gui::AddFileDialog add_file("C:\\home\\ann\\cache\\*.tmp");
  add_file.any_path()->setChecked(true);
  add_file.move(40, 40);
  add_file.show();
  Save(&add_file, out + "/config-add-file.png");
  add_file.hide();

  // The restore browser on a store with a file's versions listed.
  window.schedule()->parentWidget()->hide();
  window.backup()->parentWidget()->hide();
  // BackupDrive names E: as the store, so the restore browser reads the store made by MakeStore.
  IniFile(context.sessions_path()).WriteString("General", "BackupDrive", "E");
  window.ShowRestore();
  config::gui::RestoreChild* restore = window.restore();
  restore->parentWidget()->showMaximized();
  restore->ShowFolder("PC1\\C\\home\\ann\\docs\\");
  restore->SelectEntries({"report.doc"});
  // The third version row is selected and made current before it is added to the list. Then
  // budget.xls is added as a whole entry.
  restore->version_list()->topLevelItem(2)->setSelected(true);
  restore->version_list()->setCurrentItem(restore->version_list()->topLevelItem(2));
  restore->AddSelectedVersionsToList();
  restore->SelectEntries({"budget.xls"});
  restore->AddSelectedEntriesToList();
  // report.doc is selected again so the picture shows its versions.
  restore->SelectEntries({"report.doc"});
  Save(&window, out + "/config-restore.png");

  config::gui::RestoreOptionsDialog::Setup setup;
  // The options start from the file-row defaults, then switch from the original location to a new
  // folder.
  setup.initial = config::InitialOptions(config::RowKind::kFile, "ann@example.org");
  setup.initial.original_location = false;
  setup.initial.new_location = "D:\\Restored";
  setup.locations.locations = {"D:\\Restored", "C:\\home\\ann\\old"};
  setup.accounts = {"office"};
  // The dialog receives the rows just added to the restore list.
  setup.rows = restore->restore_list().rows();
  config::gui::RestoreOptionsDialog restore_options(context, config::gui::DefaultPrompts(), setup);
  restore_options.move(40, 40);
  restore_options.show();
  Save(&restore_options, out + "/config-restore-options.png");
  restore_options.hide();

  // The wizard's "Items to Restore" on the same store, and its summary.
  {
    config::gui::TaskWizard restoring(context, config::gui::DefaultPrompts(), window.backup(), window.schedule(),
                                      config::gui::TaskWizard::Section::kWelcome, nullptr, restore);
    // The list is emptied so the wizard starts without the rows added above.
    restore->ClearList();
    // This hook stands in for running the browser dialog. It shows and fills the dialog, saves the
    // picture, then presses OK so the wizard continues.
    restoring.run_restore_browser = [&](QDialog& dialog) {
      dialog.move(20, 20);
      dialog.resize(1000, 640);
      dialog.show();
      restore->ShowFolder("PC1\\C\\home\\ann\\docs\\");
      restore->SelectEntries({"report.doc"});
      // Here the second version row is chosen, unlike the third one used in the main browser
      // picture.
      restore->version_list()->topLevelItem(1)->setSelected(true);
      restore->version_list()->setCurrentItem(restore->version_list()->topLevelItem(1));
      Save(&dialog, out + "/config-wizard-restore-browser.png");
      dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    restoring.move(40, 40);
    restoring.show();
    Save(&restoring, out + "/config-wizard-welcome.png");
    restoring.Next();
    restoring.control("Restore")->click();
    restoring.Next();
    // Extra event rounds let the wizard's page fill in after the browser returns, before the
    // picture is taken.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    Save(&restoring, out + "/config-wizard-restore.png");
    restoring.hide();
    // The list is emptied again so the restore child is left without entries.
    restore->ClearList();
  }

  // The backup drive's windows over a made-up drive table.
  platform::Registry& reg = platform::Registry::Default();
  // Only the usb folder is created. E: is marked removable and G: as a CD drive, giving the select
  // dialog different drive kinds to list.
  std::filesystem::create_directories(program.Sub("usb"));
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", program.Sub("usb"));
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDriveTypesKey, "E:", "removable");
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "F:", "\\\\FILESRV\\public");
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "G:", program.Sub("cd"));
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDriveTypesKey, "G:", "cdrom");
  // The error box is for drive E:.
  config::gui::DriveErrorDialog missing('E');
  missing.move(40, 40);
  missing.show();
  Save(&missing, out + "/config-drive-missing.png");
  missing.hide();
  config::gui::DriveSelectDialog drives(config::gui::DefaultPrompts(),
                                        config::gui::DriveSelectDialog::CancelButton::kShown);
  drives.move(40, 40);
  drives.show();
  // Row 1 is made current so the picture shows a highlighted drive.
  drives.list()->setCurrentItem(drives.list()->topLevelItem(1));
  Save(&drives, out + "/config-drive-select.png");
  drives.hide();

  // The logs viewer with a good and a failed run.
  program.Write("sessions/histories.vek",
                "[Names]\r\nLast_Log=2026-12-13 060000 Mail\r\n"
                "[2026-12-12 220000 Daily]\r\nType=1\r\nTotal=12840,35,112,4,48.20MB,00:02:41,183500800,61.20\r\n"
                "[2026-12-13 060000 Mail]\r\nType=0\r\nTotal=0,0,0,0,0.00KB,00:00:03,183500800,61.20\r\n");
  // One log ends in success and the other in errors, matching the two runs listed in histories.vek
  // above.
  program.Write("Logs/2026-12-12 220000 Daily.log",
                "Quorvane VEK - Vektorium ver. 1.90.0.0 \r\nComputer name: PC1\r\n"
                "The backup started at: 12/12/2026 22:00:00\r\nSession name: Daily\r\n\r\n"
                "   Scanned      New  Updated  Deleted        Size  Item\r\n"
                "    12,840       35      112        4     48.20MB  C:\\home\\ann\\docs\\*.*\r\n"
                "=======  =======  =======  =======  ===========\r\n"
                " 12,840       35      112        4     48.20MB\r\n\r\n"
                "The backup ended at: 12/12/2026 22:02:41\r\nElapsed time: 00:02:41\r\n"
                "Backup finished successfully!\r\n");
  program.Write("Logs/2026-12-13 060000 Mail.log",
                "Quorvane VEK - Vektorium ver. 1.90.0.0 \r\nComputer name: PC1\r\n"
                "The backup started at: 13/12/2026 06:00:00\r\nSession name: Mail\r\n\r\n"
                "Cannot find C:\\home\\ann\\mail\\ (The system cannot find the path specified)\r\n\r\n"
                "The backup ended at: 13/12/2026 06:00:03\r\nElapsed time: 00:00:03\r\n"
                "Backup finished with errors!\r\n");
  window.schedule()->parentWidget()->showNormal();
  window.schedule()->parentWidget()->hide();
  window.ShowLogs();
  window.logs()->parentWidget()->showMaximized();
  Save(&window, out + "/config-logs.png");

  // Two pages of the task wizard.
  config::gui::TaskWizard wizard(context, config::gui::DefaultPrompts(), window.backup(), window.schedule(),
                                 config::gui::TaskWizard::Section::kBackup);
  wizard.user_folders = {"C:\\home\\ann\\Documents", "C:\\home\\ann\\Desktop", ""};
  // "New" is clicked before the wizard is shown, so its first picture shows a new task.
  wizard.control("New")->click();
  wizard.move(40, 40);
  wizard.show();
  Save(&wizard, out + "/config-wizard-what.png");
  wizard.Next();
  // Two Next steps lead to the naming page. After the name and schedule choices, one more Next
  // reaches the page where days are picked.
  wizard.Next();
  wizard.name_field()->setText("Documents");
  wizard.control("Schedule")->click();
  wizard.control("Once a day")->click();
  wizard.Next();
  // Rows 1, 3 and 5 of the week list are checked.
  wizard.week_days()->item(1)->setCheckState(Qt::Checked);
  wizard.week_days()->item(3)->setCheckState(Qt::Checked);
  wizard.week_days()->item(5)->setCheckState(Qt::Checked);
  Save(&wizard, out + "/config-wizard-schedule.png");
  wizard.hide();

  // The store-wide tools on a small store of drive E:.
  testing::TempDir tools_drive;
  // A drive table with E: in it maps C: only when it says so.
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", tools_drive.path());
  // A fixed drive now: a removable one must be on a mounted medium.
  platform::Registry::Default().DeleteValue(platform::Hive::kLocalMachine, platform::kDriveTypesKey, "E:");
  // Forty files are spread over four folders by i % 4. Each is 2000 + i × 300 bytes, so i = 39
  // gives 13,700 bytes in d3.
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "Backup/Current/PC1/C/home/ann/docs/d" + std::to_string(i % 4) + "/";
    tools_drive.Write(folder + "report" + std::to_string(i) + ".doc", std::string(2000 + i * 300, 'x'));
    // Every third file (i = 0, 3, 6 … 39) also gets an 1800-byte history copy. i % 2 picks which
    // of two run folders it goes into.
    if (i % 3 == 0) {
      tools_drive.Write("Backup/History/2026-12-1" + std::to_string(i % 2) + " 220004 Daily/PC1/C/home/ann/docs/d" +
                      std::to_string(i % 4) + "/report" + std::to_string(i) + ".doc",
                  std::string(1800, 'y'));
    }
  }
  // The activity file gives the disk check dialog a check time and one status line for each of
  // three drives.
  program.Write("sessions/activity.vek",
                "[General]\r\nTime=13/12/2026 04:00:02\r\nDrive0= - Drive is OK.\r\nDrive1= - Drive is OK.\r\n"
                "Drive4= - Drive is not ready.\r\n");
  config::gui::Prompts yes = config::gui::DefaultPrompts();
  // These prompts answer Yes to any question, so Rebuild() runs through without waiting for a
  // click.
  yes.ask = [](QWidget*, const QString&, QMessageBox::StandardButtons) { return QMessageBox::Yes; };
  config::gui::RebuildDialog rebuild(context, yes);
  rebuild.move(40, 40);
  rebuild.show();
  Save(&rebuild, out + "/config-rebuild.png");
  // The same dialog is captured before and after the rebuild.
  rebuild.Rebuild();
  Save(&rebuild, out + "/config-rebuild-done.png");
  rebuild.hide();

  config::gui::StatisticsDialog statistics(context, yes);
  // The measurement runs before the dialog is shown, so the picture already contains the figures.
  statistics.MeasureDatabaseTree();
  statistics.move(40, 40);
  statistics.show();
  Save(&statistics, out + "/config-statistics.png");
  statistics.hide();

  config::gui::DiskAliveDialog alive(context);
  alive.move(40, 40);
  alive.show();
  Save(&alive, out + "/config-diskalive.png");
  alive.hide();
  window.logs()->parentWidget()->showNormal();
  window.logs()->parentWidget()->hide();

  // The general options, with two accounts in the credential store.
  const std::string security = context.sessions_folder + "security.vek";
  // Each account is added with the same password in both fields, and the callback returns true.
  config::AddOrChangeAccount(security, "PC7\\ann", "pw", "pw", [] { return true; });
  config::AddOrChangeAccount(security, "office", "pw", "pw", [] { return true; });
  window.schedule()->parentWidget()->hide();
  window.ShowOptions();
  window.options()->parentWidget()->showMaximized();
  window.options()->ListAccounts();
  Save(&window, out + "/config-general-options.png");
  // The second picture is of the accounts page, with its first row current.
  window.options()->ShowPage("Login Accounts");
  window.options()->account_list()->setCurrentRow(0);
  Save(&window, out + "/config-accounts.png");

  // masks.vek is rewritten with two filter sets before FilterManager is built from the context.
  program.Write("sessions/masks.vek",
                "[-=Documents=-]\r\nDescription=Office documents\r\nItemsCount=3\r\nitem0=*.doc\r\nitem1=*.xls\r\n"
                "item2=*.odt\r\n[-=Pictures=-]\r\nDescription=Photos and drawings\r\nItemsCount=2\r\nitem0=*.jpg\r\n"
                "item1=*.png\r\n");
  config::gui::FilterManager filters(context, config::gui::DefaultPrompts());
  filters.move(40, 40);
  filters.show();
  Save(&filters, out + "/config-filters.png");
  filters.hide();
  // This overwrites sessions.vek with only the general exclude and force lists. It happens after
  // every other dialog that reads the sessions, and just before the dialog that shows these lists.
  program.Write("sessions/sessions.vek", "[GeneralExclude]\r\nExclude Number=3\r\nExclude1=pagefile.sys\r\n"
                                         "Exclude2=*\\temp\\*\\*\r\nExclude3=*.tmp\r\nForce Number=1\r\n"
                                         "Force1=C:\\home\\ann\\mail\\inbox.mbox\r\n");
  config::gui::DefaultExcludeDialog lists(context, config::gui::DefaultPrompts());
  lists.move(40, 40);
  lists.show();
  Save(&lists, out + "/config-default-exclude.png");
  // main returns without app.exec(). The event processing inside Save and SaveWithBox is all the
  // event handling this program does.
  return 0;
}
