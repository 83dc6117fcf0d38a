// The main window of vekconfig, offscreen, on a temporary program folder and
// system root: the layout it keeps in position.vek.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>
#include <deque>
#include <filesystem>

#include "common/ini.h"
#include "common/uMaskClass.h"
#include "config/backup_drive.h"
#include "config/gui/backup_child.h"
#include "config/gui/default_exclude_dialog.h"
#include "config/gui/drive_dialogs.h"
#include "config/gui/entry_list.h"
#include "config/gui/filter_manager.h"
#include "config/gui/session_options_dialog.h"
#include "config/gui/logs_child.h"
#include "config/gui/main_window.h"
#include "config/gui/schedule_child.h"
#include "config/gui/task_wizard.h"
#include "config/installation.h"
#include "config/layout.h"
#include "config/shell_menu_offer.h"
#include "config/shell_request.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "shell/integrations.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::config;
using namespace vek::config::gui;

// Qt Test runs each private slot of this class as one case. Most cases make their own
// TempSystemRoot and TempDir, write the .vek files they need, and drive the windows through
// Prompts whose lambdas record what was told or asked and return scripted answers.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Collects the paths of the backup child's current session items in their order, so a case can
  // compare the whole session with one QStringList literal.
  static QStringList Paths(const BackupChild* backup) {
    QStringList paths;
    for (const SessionItem& item : backup->session().items) paths << QString::fromStdString(item.path);
    return paths;
  }
  // Prompts that stay quiet: a message does nothing, every question is answered No, and a text
  // input returns an empty optional as on Cancel. Cases start from it and replace only the member
  // they watch.
  static Prompts Silent() {
    Prompts p;
    p.tell = [](QWidget*, const QString&, MessageKind) {};
    p.ask = [](QWidget*, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
    p.text = [](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> { return {}; };
    return p;
  }
  // Makes the sessions subfolder on disk and returns both folders in Windows form. The sessions
  // folder ends in a backslash, so a file name can be appended directly, as
  // context.sessions_folder + "position.vek" does below.
  static AppContext Context(const testing::TempDir& program) {
    std::filesystem::create_directories(program.Sub("sessions"));
    return {platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
  }

 private Q_SLOTS:
  // position.vek starts with a section the window does not manage (ChangeRemote), a width for
  // column 2 of LstJobs and dirhistsize 5. After close, the widths set by hand are written, the
  // foreign key survives, and a second window reads the widths back.
  void ColumnWidthsComeBackAfterClose() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    program.Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nSessions Number=0\r\n");
    program.Write("sessions/position.vek",
                  "[ChangeRemote]\r\nChLogs=D:\\Logs\r\n[LstJobs]\r\nWidth2=333\r\n[Dirhistsize]\r\ndirhistsize=5\r\n");
    {
      MainWindow window(context, Silent());
      // The width 333 comes from Width2 of [LstJobs] and is applied when the window is built.
      QCOMPARE(window.schedule()->job_list()->header()->sectionSize(2), 333);
      QCOMPARE(window.schedule()->job_list()->header()->sectionSize(0), 0);  // Job# stays hidden
      // Widths set by hand while the window is open are what closing has to write out.
      window.backup()->item_list()->header()->resizeSection(0, 321);
      window.backup()->session_list()->header()->resizeSection(3, 99);
      // Another window changes the store view meanwhile.
      QVERIFY(WriteStoreViewMode(context.program_folder, {0, 3}).ok());
      // Closing runs closeEvent, which writes the layout keys of position.vek.
      window.close();
    }
    // Read only after the window is closed and destroyed at the end of its scope.
    const WindowLayout layout = ReadWindowLayout(context.program_folder);
    QCOMPARE(layout.widths.at("BackUpView")[0], 321);
    QCOMPARE(layout.widths.at("SessionView")[3], 99);
    QCOMPARE(layout.widths.at("LstJobs")[2], 333);
    // The backup drive in the layout is E, the BackupDrive of sessions.vek; position.vek held no
    // such key.
    QCOMPARE(layout.backup_drive, std::string("E"));
    // The saved layout holds 0 here, not the 5 of the starting file.
    QCOMPARE(layout.dirhistsize, 0);
    QCOMPARE(layout.sort, 3);
    // The ChangeRemote key, which the window never sets, is still in the rewritten file.
    QCOMPARE(IniFile(context.sessions_folder + "position.vek").ReadString("ChangeRemote", "ChLogs", ""),
             std::string("D:\\Logs"));
    // DeleteGhosts was not in the starting file; after close it reads 1.
    QCOMPARE(IniFile(context.sessions_folder + "position.vek").ReadInteger("General", "DeleteGhosts", 0), 1);
    // A fresh window on the same folder gets the 321 written by the first one.
    MainWindow again(context, Silent());
    QCOMPARE(again.backup()->item_list()->header()->sectionSize(0), 321);
  }

  // The side bar, the window arrangement, the about box and the close check
  // for a default account.
  void SideBarTilesAboutAndTheCloseCheck() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    program.Write("sessions/sessions.vek", "[General]\r\nBackupDrive=Q\r\nSessions Number=0\r\n");
    // The first question gets Cancel and the second gets Ok. Once the deque is empty, every
    // further question gets Cancel.
    std::deque<QMessageBox::StandardButton> answers = {QMessageBox::Cancel, QMessageBox::Ok};
    QStringList asked;
    Prompts prompts = Silent();
    // Records the text of each question and pops the next scripted answer.
    prompts.ask = [&](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      asked << text;
      const QMessageBox::StandardButton answer = answers.empty() ? QMessageBox::Cancel : answers.front();
      if (!answers.empty()) answers.pop_front();
      return answer;
    };
    MainWindow window(context, prompts);
    window.resize(1000, 700);
    window.show();
    // Waits until the window is really shown, so the later visibility and geometry checks measure
    // a laid-out window.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int opened = -1;
    // Triggering a wizard now only records the section the TaskWizard was opened at, instead of
    // running it modally.
    window.run_wizard = [&opened](TaskWizard* wizard) { opened = wizard->page(); };
    auto* side = window.findChild<QToolBar*>("SideBar");
    QVERIFY(side);
    QStringList tasks;
    // Separators and actions without text are skipped, and the object names of the rest are
    // collected in order.
    for (QAction* a : side->actions()) {
      if (!a->isSeparator() && !a->text().isEmpty()) tasks << a->objectName();
    }
    QCOMPARE(tasks, (QStringList{"Backup Wizard", "Schedule Wizard", "Restore Wizard", "Logo", "Exit"}));
    // actions() counts every action, separators included. Index 1 is the schedule wizard here, as
    // the kScheduleJobs of the next check shows.
    side->actions().at(1)->trigger();
    QCOMPARE(opened, int(TaskWizard::kScheduleJobs));
    QVERIFY(!window.schedule()->parentWidget()->isVisible());  // the children are hidden first

    // Three children side by side, each as high as the area.
    window.ShowBackup();
    window.ShowSchedule();
    window.ShowLogs();
    // The entry is looked up by its menu caption and its own text, ampersands included.
    window.menu_action("&Window", "Tile Vertically")->trigger();
    QList<int> lefts;
    for (QWidget* child : {window.backup()->parentWidget(), window.schedule()->parentWidget(),
                           window.logs()->parentWidget()}) {
      // Each tiled child starts at the top and is exactly as high as the area's viewport.
      QCOMPARE(child->geometry().top(), 0);
      QCOMPARE(child->geometry().height(), window.area()->viewport()->height());
      lefts << child->geometry().left();
    }
    // The left edges are sorted because the order the children get in the row is not assumed.
    // Three distinct edges mean three columns.
    std::sort(lefts.begin(), lefts.end());
    QVERIFY(lefts[0] < lefts[1] && lefts[1] < lefts[2]);

    // No Q: drive is mapped in this temporary system root, so the about text reports the backup
    // drive as not found.
    QVERIFY(QString::fromStdString(window.AboutText()).contains("Backup drive Q: not found"));
    // Help: nothing installed, then the README beside the program.
    QCOMPARE(window.HelpDocument(), std::string());
    program.Write("README.md", "# VEK");
    // The help document is looked up again at each call: once README.md exists beside the program,
    // the program folder plus "\README.md" is returned.
    QCOMPARE(window.HelpDocument(), context.program_folder + "\\README.md");

    // No default account: asked, Cancel keeps the program and shows the accounts.
    QVERIFY(!window.close());
    // The first question is answered Cancel, so close() returns false and the window stays
    // visible.
    QCOMPARE(asked, QStringList{"No Default Account selected.\r\nExit anyway?"});
    QVERIFY(window.isVisible());
    // The second question gets Ok and the window closes; the count of 2 shows the question was
    // asked again.
    QVERIFY(window.close());
    QCOMPARE(asked.size(), 2);
  }

  void ShellRequestsAndDrops() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    // C: is mapped to the temporary folder and E: to its store subfolder, so the Windows paths of
    // this case land inside the temporary tree.
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:",
                                              program.path());
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:",
                                              program.Sub("store"));
    const AppContext context{"C:\\", "C:\\sessions\\"};
    // One session, Daily, already holding the folder C:\old as C:\old\*.*.
    program.Write("sessions/sessions.vek",
                  "[General]\r\nBackupDrive=E\r\nSessions Number=1\r\nSession1=Daily\r\n"
                  "[Daily]\r\nItems Number=1\r\nItem1=C:\\old\\*.*\r\n");
    program.Write("docs/a.txt", "a");
    program.Write("old/x.txt", "x");
    // The store keeps a copy under backup\current\<computer>\<drive letter>\<path>; the
    // ComputerName key written next names that computer HOST.
    program.Write("store/backup/current/HOST/C/docs/a.txt", "a");
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine,
                                              "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                                              "ComputerName", "HOST");
    // The current installation is global. It is set to this computer before the windows are built
    // and cleared with {} at the end of the case.
    SetCurrentInstallation(LocalInstallation(context.program_folder, context.sessions_folder));
    MainWindow window(context, Silent());

    // Nothing to serve: the program ends.
    QVERIFY(!window.ServeShellRequest(ShellKind::kNew, {}));
    // "shell new": a new session holding the files.
    QVERIFY(window.ServeShellRequest(ShellKind::kNew, {"C:\\docs", "C:\\docs\\a.txt"}));
    // A shell "new" request gives an unnamed session. The folder C:\docs is stored as C:\docs\*.*,
    // the file is stored as given, and the session counts as modified.
    QCOMPARE(window.backup()->current_name(), std::string());
    QCOMPARE(Paths(window.backup()), (QStringList{"C:\\docs\\*.*", "C:\\docs\\a.txt"}));
    QVERIFY(window.backup()->modified());
    // Dropped: a folder listed already asks for a mask; the session itself is refused.
    QStringList told;
    Prompts prompts = Silent();
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind) { told << text; };
    // Every text prompt answers with the mask C:\x\*.txt.
    prompts.text = [](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> {
      return QString("C:\\x\\*.txt");
    };
    MainWindow dropping(context, prompts);
    dropping.backup()->LoadSession("Daily");
    // C:\old is already in Daily, so a mask is asked. The typed C:\x\*.txt gives C:\old\*.txt:
    // only the mask part of the answer is used. "session: Daily" is refused because it is the
    // loaded session itself, while "session: Other" is added as an item.
    dropping.backup()->DropPaths({"C:\\old", "C:\\docs\\a.txt", "session: Daily", "session: Other"});
    QCOMPARE(Paths(dropping.backup()),
             (QStringList{"C:\\old\\*.*", "C:\\old\\*.txt", "C:\\docs\\a.txt", "session: Other"}));
    // The message text is matched exactly as the code spells it.
    QCOMPARE(told, QStringList{"Session cannot be excuted within the same session."});

    // "shell add": the files go to the session chosen next.
    MainWindow adding(context, Silent());
    // A shell "add" request succeeds but leaves the backup child's session untouched until a
    // session is chosen.
    QVERIFY(adding.ServeShellRequest(ShellKind::kAdd, {"C:\\docs\\a.txt"}));
    QVERIFY(adding.backup()->session().items.empty() || !adding.backup()->modified());
    // Loading Daily after the request appends the pending file to Daily's own items and marks the
    // session modified.
    adding.backup()->LoadSession("Daily");
    QCOMPARE(Paths(adding.backup()), (QStringList{"C:\\old\\*.*", "C:\\docs\\a.txt"}));
    QVERIFY(adding.backup()->modified());

    // "shell restore": every path must have its copy in the store.
    QVERIFY(window.ServeShellRequest(ShellKind::kRestore, {"C:\\docs\\a.txt"}));
    QCOMPARE(window.shell_restore_paths(), std::vector<std::string>{"E:\\backup\\current\\HOST\\C\\docs\\a.txt"});
    // b.txt has no copy in the store, so the whole request fails even though a.txt has one.
    QVERIFY(!window.ServeShellRequest(ShellKind::kRestore, {"C:\\docs\\a.txt", "C:\\docs\\b.txt"}));

    // Remote mode: a local path is taken on the managed computer.
    Installation alpha = CurrentInstallation();
    alpha.computer = "ALPHA";
    SetCurrentInstallation(alpha);
    // The local path D:\data is rewritten to the drive's administrative share on the managed
    // computer, \\ALPHA\D$\data, and is then stored as a folder with \*.* appended.
    adding.backup()->AddFolderOrFile("D:\\data", true);
    QCOMPARE(Paths(adding.backup()).last(), QString("\\\\ALPHA\\D$\\data\\*.*"));
    // Resets the global installation so later cases do not start in remote mode.
    SetCurrentInstallation({});
  }

  void BackupDriveCheck() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    auto& reg = platform::Registry::Default();
    // E: maps to a store folder that is never made until the last step, so the store check fails
    // and the error window is asked on each call.
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", program.path());
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", program.Sub("store"));
    const AppContext context{"C:\\vek", "C:\\vek\\sessions\\"};
    program.Write("vek/sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\n");
    SetCurrentInstallation(LocalInstallation(context.program_folder, context.sessions_folder));
    QStringList told;
    Prompts prompts = Silent();
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind) { told << text; };
    MainWindow window(context, prompts);
    int choice = 0;
    QList<char> asked;
    std::optional<std::pair<char, bool>> chosen;
    // Records the drive letter asked about and returns the choice set before each call.
    window.ask_drive_error = [&](char letter) {
      asked << letter;
      return choice;
    };
    // Returns the pair set in chosen; while it is empty the drive selection counts as Cancel.
    window.select_drive = [&] { return chosen; };
    const std::string sessions = "vek/sessions/sessions.vek";

    choice = static_cast<int>(DriveErrorDialog::Choice::kIgnore);
    // Ignoring lets the program go on, and the drive is written as removable: RemovableDrive=1 is
    // added.
    QVERIFY(window.CheckBackupDrive());
    QCOMPARE(program.Read(sessions), std::string("[General]\r\nBackupDrive=E\r\nRemovableDrive=1\r\n"));
    // "Backup drive letter has changed:" then Cancel: the same as ignoring.
    program.Write(sessions, "[General]\r\nBackupDrive=E\r\n");
    choice = static_cast<int>(DriveErrorDialog::Choice::kLetterChanged);
    QVERIFY(window.CheckBackupDrive());
    QCOMPARE(program.Read(sessions), std::string("[General]\r\nBackupDrive=E\r\nRemovableDrive=1\r\n"));
    // A new letter is written and the program ends.
    chosen = std::make_pair('F', false);
    QVERIFY(!window.CheckBackupDrive());
    QCOMPARE(program.Read(sessions), std::string("[General]\r\nBackupDrive=F\r\nRemovableDrive=0\r\n"));
    QCOMPARE(ReadWindowLayout(context.program_folder).backup_drive, std::string("F"));
    QCOMPARE(told, QStringList{"Vek Config must be closed. Press OK to terminate."});
    // E was asked about all three times; the third call read E before writing F.
    QCOMPARE(asked, (QList<char>{'E', 'E', 'E'}));
    // A store that is there asks nothing.
    std::filesystem::create_directories(program.Sub("store/backup"));
    QVERIFY(window.CheckBackupDrive());
    // The count is still 3, so the last check opened no error window.
    QCOMPARE(asked.size(), 3);
    SetCurrentInstallation({});
  }

  void DriveSelectionRules() {
    testing::TempSystemRoot root;
    testing::TempDir dir;
    auto& reg = platform::Registry::Default();
    std::filesystem::create_directories(dir.Sub("usb"));
    // C: has no drive type, so it counts as a plain fixed drive. E: is removable and H: is a
    // CD-ROM.
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", dir.path());
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", dir.Sub("usb"));
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDriveTypesKey, "E:", "removable");
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "H:", dir.path());
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDriveTypesKey, "H:", "cdrom");
    QStringList told, questions;
    QMessageBox::StandardButton answer = QMessageBox::No;
    Prompts prompts = Silent();
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind) { told << text; };
    prompts.ask = [&](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      questions << text;
      return answer;
    };
    DriveSelectDialog dialog(prompts, DriveSelectDialog::CancelButton::kHidden);
    // One row per mapped drive. The CD-ROM row shows no path in column 0 and "CDROM" in column 1.
    QCOMPARE(dialog.list()->topLevelItemCount(), 3);
    QCOMPARE(dialog.list()->topLevelItem(0)->text(0), QString("C:\\"));
    QCOMPARE(dialog.list()->topLevelItem(2)->text(0), QString());
    QCOMPARE(dialog.list()->topLevelItem(2)->text(1), QString("CDROM"));
    // No drive yet: closing is refused.
    dialog.show();
    // Closing without a chosen drive is refused with a message, and the dialog stays open.
    dialog.reject();
    QVERIFY(dialog.isVisible());
    QCOMPARE(told, QStringList{"You have to select a drive to perform backups!"});
    dialog.list()->setCurrentItem(dialog.list()->topLevelItem(2));
    // A CD-ROM cannot be chosen: SelectCurrent fails with a message.
    QVERIFY(!dialog.SelectCurrent());
    QCOMPARE(told.last(), QString("Drive is not legal for backup."));
    dialog.list()->setCurrentItem(dialog.list()->topLevelItem(1));
    // The removable E: is confirmed by a question; No leaves nothing chosen.
    QVERIFY(!dialog.SelectCurrent());  // "No" to the removable drive
    answer = QMessageBox::Yes;
    QVERIFY(dialog.SelectCurrent());
    // The question is asked once per try, so twice for the No and the Yes.
    QCOMPARE(questions, (QStringList{"You selected a removable drive. Are you sure ?",
                                     "You selected a removable drive. Are you sure ?"}));
    QCOMPARE(*dialog.letter(), 'E');
    QVERIFY(dialog.removable());
    dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
    // The fixed C: with the removable box checked by hand still counts as removable.
    dialog.removable_box()->setChecked(true);
    QVERIFY(dialog.SelectCurrent());
    QCOMPARE(*dialog.letter(), 'C');
    QVERIFY(dialog.removable());
    dialog.accept();
    // Once a drive is chosen, accept closes the dialog.
    QVERIFY(!dialog.isVisible());
  }

  void DefaultExcludeAndForceLists() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    // The session file holds one exclude. DefExculde.vek, spelled so, holds the defaults, one of
    // which is already in the list.
    program.Write("sessions/sessions.vek", "[GeneralExclude]\r\nExclude Number=1\r\nExclude1=*.bak\r\n");
    program.Write("sessions/DefExculde.vek",
                  "[GeneralExclude]\r\nExclude Number=2\r\nExclude1=pagefile.sys\r\nExclude2=*.bak\r\n");
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    Prompts prompts = Silent();
    prompts.ask = [&](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      asked << text;
      return answer;
    };
    DefaultExcludeDialog dialog(context, prompts);
    QCOMPARE(dialog.excludes()->entries(), std::vector<std::string>{"*.bak"});
    // With Cancel the defaults are not loaded and the list stays as it was.
    dialog.LoadDefaults();  // Cancel
    QCOMPARE(dialog.excludes()->entries(), std::vector<std::string>{"*.bak"});
    answer = QMessageBox::No;  // add to the list
    dialog.LoadDefaults();
    // No adds only the default that is not yet listed, after the existing entries; *.bak is not
    // doubled.
    QCOMPARE(dialog.excludes()->entries(), (std::vector<std::string>{"*.bak", "pagefile.sys"}));
    QCOMPARE(asked.first(), QString("Do you want to overwrite the exclude list?\nClick \"Yes\" to overwrite, "
                                    "\"No\" to add to the existing list and \"Cancel\" to abort."));
    // The surrounding spaces of the entry are trimmed before it is written.
    dialog.forces()->AddEntry("  C:\\keep.doc ");
    // GeneralExclude is rewritten with counts and 1-based numbered keys for both lists, followed
    // by DefExcl=0 and DefForce=0.
    dialog.CloseAndWrite();
    QCOMPARE(program.Read("sessions/sessions.vek"),
             std::string("[GeneralExclude]\r\nExclude Number=2\r\nExclude1=*.bak\r\nExclude2=pagefile.sys\r\n"
                         "Force Number=1\r\nForce1=C:\\keep.doc\r\nDefExcl=0\r\nDefForce=0\r\n"));
  }

  // No temporary folders: EntryList and AddFileDialog are checked in memory only.
  void ExcludeListPopupsAndTheAddFileDialog() {
    QStringList told;
    // One typed answer is used per text prompt; when they run out the prompt returns nothing, as
    // on Cancel.
    std::deque<QString> typed = {"C:\\x\\*.txt", "a|b", "*.doc"};
    Prompts prompts = Silent();
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind) { told << text; };
    prompts.text = [&typed](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> {
      if (typed.empty()) return std::nullopt;
      const QString answer = typed.front();
      typed.pop_front();
      return answer;
    };
    EntryList list("&Exclude Files", {"C:\\old\\*.*"}, prompts);
    QStringList rows;
    auto shown = [&] {
      rows.clear();
      for (const std::string& entry : list.entries()) rows << QString::fromStdString(entry);
      return rows;
    };
    // Picking a folder gives C:\old, which is already listed, and picking a file gives C:\a.txt.
    list.pick = [](bool folder) -> std::optional<QString> { return QString(folder ? "C:\\old" : "C:\\a.txt"); };
    // A folder listed already takes a mask; a path typed before it is dropped.
    list.action("New F&older")->trigger();
    list.action("New &File")->trigger();
    QCOMPARE(shown(), (QStringList{"C:\\old\\*.*", "C:\\old\\*.txt", "C:\\a.txt"}));
    list.list()->setCurrentRow(2);
    // Row 2 is C:\a.txt and the typed mask "a|b" holds a forbidden character, so the entry stays
    // as it was.
    list.action("Edit Mask")->trigger();
    QCOMPARE(told, QStringList{"Forbidden characters in file mask. Changes ignored!"});
    list.action("Edit Mask")->trigger();
    // The next typed mask, *.doc, replaces the file name and keeps the folder: C:\a.txt becomes
    // C:\*.doc.
    QCOMPARE(shown().last(), QString("C:\\*.doc"));
    list.edit_entry = [](const QString&) -> std::optional<QString> { return QString("C:\\*.doc"); };
    // The edit window now returns an entry that is already listed, so the Add button refuses it.
    list.findChildren<QPushButton*>().first()->click();  // "&Add"
    QCOMPARE(told.last(), QString("item already exist, please Edit instead of Add"));
    list.action("Se&lect All")->trigger();
    list.action("&Delete selected")->trigger();
    // Select All followed by Delete selected empties the list.
    QVERIFY(list.entries().empty());

    // "Add / Edit File": the picked folder, then both rules on OK.
    AddFileDialog dialog("");
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    // The joined label texts must start with the help text of the expected item form.
    QVERIFY(texts.join("").startsWith("You should define the item in this way : machine\\folder\\subfolder\\file"));
    dialog.pick = [](bool folder) -> std::optional<QString> { return QString(folder ? "C:\\temp" : "C:\\t.log"); };
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      if (button->text() == "&Select Folder") button->click();
    }
    // Select Folder fills the item with the picked folder followed by \*.*.
    QCOMPARE(dialog.item()->text(), QString("C:\\temp\\*.*"));
    static const struct {
      const char* typed;
      bool any_path, subs;
      const char* entry;
    } cases[] = {
        {"C:\\temp\\x.tmp", false, false, "C:\\temp\\x.tmp"},
        {"C:\\temp\\x.tmp", true, false, "*\\temp\\x.tmp"},
        {"C:\\temp\\x.tmp", true, true, "*\\temp\\*\\x.tmp"},
        {"\\\\pc\\share\\x.tmp", true, false, "*\\share\\x.tmp"},
        {" x.tmp ", false, true, "*\\x.tmp"},
    };
    // The entry is recomputed from the current text and boxes each time; there is no separate OK
    // step.
    for (const auto& c : cases) {
      dialog.item()->setText(c.typed);
      dialog.any_path()->setChecked(c.any_path);
      dialog.sub_folders()->setChecked(c.subs);
      QCOMPARE(dialog.entry(), QString(c.entry));
    }
  }

  void SessionOptionsListsStillMarkChanges() {
    Session session;
    session.excludes = {"*.tmp"};
    QStringList told;
    Prompts prompts = Silent();
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind) { told << text; };
    // The session's own exclude is *.tmp. Reset below returns the excludes to {"*.bak"}, the list
    // passed as the fourth argument.
    SessionOptionsDialog dialog("Daily", session, {}, {"*.bak"}, {}, prompts);
    QVERIFY(!dialog.changed());
    // A duplicate is refused with a message and does not count as a change.
    dialog.AddEntry(dialog.exclude_list(), "*.tmp");
    QCOMPARE(told, QStringList{"item already exist, please Edit instead of Add"});
    QVERIFY(!dialog.changed());
    // Adding a force entry marks the dialog changed, and the result flags only the forces as
    // changed.
    dialog.AddEntry(dialog.force_list(), "C:\\a.doc");
    QVERIFY(dialog.changed());
    QVERIFY(!dialog.Result().excludes_changed);
    QVERIFY(dialog.Result().forces_changed);
    // Reset replaces the excludes with the given list and flags them as changed.
    dialog.Reset();
    QCOMPARE(dialog.Result().excludes, std::vector<std::string>{"*.bak"});
    QVERIFY(dialog.Result().excludes_changed);
  }

  void FilterManagerKeepsTypesInTheMaskFile() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    // [Default] holds only Lock; the one type is -=Documents=- with a description and a single
    // pattern.
    program.Write("sessions/masks.vek", "[Default]\r\nLock=0\r\n[-=Documents=-]\r\nDescription=Office\r\n"
                                        "ItemsCount=1\r\nitem0=*.doc\r\n");
    std::deque<QString> typed;
    QStringList told, asked;
    Prompts prompts = Silent();
    prompts.text = [&](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> {
      if (typed.empty()) return std::nullopt;
      QString next = typed.front();
      typed.pop_front();
      return next;
    };
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind) { told << text; };
    prompts.ask = [&asked](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      asked << text;
      return QMessageBox::Ok;
    };
    FilterManager manager(context, prompts);
    // Only the type is listed, not [Default], and the filter list shows the current type's one
    // pattern.
    QCOMPARE(manager.types()->topLevelItemCount(), 1);
    QCOMPARE(manager.filters()->count(), 1);
    typed = {"-="};
    manager.AddType();
    // "-=" holds no name between the markers and is refused as an empty string.
    QCOMPARE(told, QStringList{"You cannot add empty string!"});
    typed = {"-=Pictures", "Photos"};
    manager.AddType();
    QCOMPARE(manager.types()->topLevelItemCount(), 2);
    // The typed name is completed to "-=Pictures=-", and the second prompt supplies its
    // description.
    QCOMPARE(manager.types()->currentItem()->text(0), QString("-=Pictures=-"));
    QCOMPARE(manager.types()->currentItem()->text(1), QString("Photos"));
    typed = {"*.jpg"};
    manager.AddFilter();
    typed = {"*.png"};
    manager.AddFilter();
    // Both patterns go to the current type, the one just added.
    QCOMPARE(manager.filters()->count(), 2);
    typed = {"-=Images=-"};
    manager.DuplicateType();
    // Duplicating under the typed name adds a third type holding the same patterns and
    // description.
    QCOMPARE(manager.types()->topLevelItemCount(), 3);
    manager.filters()->item(0)->setSelected(true);
    manager.DeleteSelected();
    // The deletion is confirmed with the pattern and group named in the question.
    QCOMPARE(asked.last(), QString("Are you sure you want to delete item *.jpg from group -=Images=-?"));
    QCOMPARE(manager.filters()->count(), 1);
    // Reading masks.vek afresh shows every change was written to disk: Pictures keeps both
    // patterns, Images lost *.jpg, and its description was copied.
    TMaskManage masks(context.program_folder, MaskFileRecovery::kNone, {});
    std::vector<std::string> patterns;
    masks.Patterns("-=Pictures=-", &patterns);
    QCOMPARE(patterns, (std::vector<std::string>{"*.jpg", "*.png"}));
    patterns.clear();
    masks.Patterns("-=Images=-", &patterns);
    QCOMPARE(patterns, std::vector<std::string>{"*.png"});
    QCOMPARE(masks.Description("-=Images=-"), std::string("Photos"));
  }

  // What the desktop or a program fails to do is said: help the desktop
  // cannot open, no opener at all, an engine that cannot be started, a
  // scheduler that cannot be started.
  void FailedOpensAndStartsAreTold() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    testing::TempDir bin;
    const AppContext context = Context(program);
    program.Write("README.md", "# VEK\n");
    program.Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nSessions Number=1\r\nSession1=Daily\r\n"
                                           "[Daily]\r\nItems Number=0\r\n");
    // An engine that is there but cannot be run.
    program.Write("vek", "not a program");
    // The engine file exists but is only readable, so starting it fails.
    std::filesystem::permissions(program.Sub("vek"), std::filesystem::perms::owner_read);
    // A fake xdg-open that exits with 3, found through PATH, stands for a desktop that has no
    // opener for the file type.
    bin.Write("xdg-open", "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(bin.Sub("xdg-open"), std::filesystem::perms::owner_all);
    QStringList told;
    Prompts prompts = Silent();
    // Only error messages are recorded.
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind kind) {
      if (kind == MessageKind::kError) told << text;
    };
    MainWindow window(context, prompts);
    const QString readme = QString::fromStdString(program.Sub("README.md"));
    {
      // PATH is set for this block only and restored when the block ends.
      const vek::testing::ScopedEnvironment path("PATH", bin.path().c_str());
      window.menu_action("&Help", "&Content")->trigger();
      // QTRY_COMPARE lets the event loop run until the message appears or the wait times out.
      QTRY_COMPARE(told, QStringList{"Cannot open \"" + readme + "\":\nthe desktop has no program for this kind of file."});
    }
    told.clear();
    {
      // PATH names a folder that does not exist, so no xdg-open is found at all.
      const vek::testing::ScopedEnvironment path("PATH", program.Sub("nothing-here").c_str());
      window.menu_action("&Help", "&Content")->trigger();
      QTRY_COMPARE(told.size(), 1);
      QCOMPARE(told[0], "Cannot open \"" + readme +
                            "\":\nthe desktop has no program that opens files and folders (xdg-open of the package "
                            "xdg-utils is not installed).");
    }
    told.clear();
    QVERIFY(window.backup()->LoadSession("Daily"));
    // The engine cannot be run, so exactly one error is told, and it starts with the fixed lead
    // text.
    window.backup()->RunNow(true);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].startsWith("Cannot start the backup engine:\n"), qPrintable(told[0]));
    told.clear();
    // The entry's caption ends in a space, and menu_action needs it exactly.
    window.menu_action("&Tools", "Star&t VEK Monitor service ")->trigger();
    QCOMPARE(told, QStringList{"VEK Monitor Service could not be started."});
  }

  // The first start's offer of the file managers' menu: asked once per
  // user; Yes adds the menu, No is kept, a registration that fails is told
  // and asked again.
  void ShellMenuIsOfferedOnce() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    testing::TempDir home;
    // C: is mapped to the root of the file system.
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    if (shell::IntegrationsRegistered(shell::PlacesOf(shell::Scope::kSystem, ""))) {
      QSKIP("the menu is registered for the whole machine");
    }
    const AppContext context = Context(program);
    program.Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nSessions Number=0\r\n");
    program.Write("vekshell", "");
    // The per-user answer is kept under XDG_CONFIG_HOME, which is pointed into the temporary home.
    const vek::testing::ScopedEnvironment config("XDG_CONFIG_HOME", home.Sub("config").c_str());
    QStringList asked, told;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    Prompts prompts = Silent();
    // Only a Yes/No question gets the scripted answer; any other question gets Cancel.
    prompts.ask = [&](QWidget*, const QString& text, QMessageBox::StandardButtons buttons) {
      asked << text;
      return buttons == (QMessageBox::Yes | QMessageBox::No) ? answer : QMessageBox::Cancel;
    };
    prompts.tell = [&told](QWidget*, const QString& text, MessageKind) { told << text; };
    MainWindow window(context, prompts);
    {
      // The user's data folder cannot be made: told, and offered again.
      home.Write("blocked", "");
      const vek::testing::ScopedEnvironment data("XDG_DATA_HOME", home.Sub("blocked/data").c_str());
      QVERIFY(window.OfferShellMenu());
      QCOMPARE(asked, QStringList{Q(kShellMenuQuestion)});
      QCOMPARE(told.size(), 1);
      QVERIFY2(told[0].startsWith("\"VEK Backup\" could not be added to the menus of your file managers:\n"),
               qPrintable(told[0]));
      QVERIFY(told[0].endsWith("\n\nYou are asked again at the next start."));
    }
    const vek::testing::ScopedEnvironment data("XDG_DATA_HOME", home.Sub("data").c_str());
    asked.clear();
    told.clear();
    // With a usable data folder, Yes adds the KDE service menu entry and tells kShellMenuAdded.
    QVERIFY(window.OfferShellMenu());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(told, QStringList{Q(kShellMenuAdded)});
    QVERIFY(std::filesystem::exists(home.Sub("data/kio/servicemenus/vek-backup.desktop")));
    // After the menu was added, the offer is not made again and nothing more is asked.
    QVERIFY(!window.OfferShellMenu());
    QCOMPARE(asked.size(), 1);

    // Another user, who says No: kept, never asked again.
    testing::TempDir other;
    // Other XDG folders stand for another user, who has no answer on record yet.
    const vek::testing::ScopedEnvironment other_config("XDG_CONFIG_HOME", other.Sub("config").c_str());
    const vek::testing::ScopedEnvironment other_data("XDG_DATA_HOME", other.Sub("data").c_str());
    answer = QMessageBox::No;
    told.clear();
    // No is a made offer: nothing is told and nothing is written under data/kio.
    QVERIFY(window.OfferShellMenu());
    QVERIFY(told.isEmpty());
    QVERIFY(!std::filesystem::exists(other.Sub("data/kio")));
    // The No is kept as ShellMenu/Answer in that user's vekconfig.vek, so the next offer asks
    // nothing.
    QVERIFY(!window.OfferShellMenu());
    QCOMPARE(asked.size(), 2);
    QCOMPARE(IniFile(platform::ToWindowsPath(other.Sub("config/vek/vekconfig.vek"))).ReadString("ShellMenu", "Answer", ""),
             std::string("No"));
  }

  void ManagingAnotherInstallation() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:",
                                              program.path());
    // Each installation's sessions.vek holds one session, so the list shows which installation is
    // loaded.
    program.Write("vek/sessions/sessions.vek", "[General]\r\nSessions Number=1\r\nSession1=Here\r\n");
    program.Write("other/vek/sessions/sessions.vek", "[General]\r\nSessions Number=1\r\nSession1=There\r\n");
    const AppContext context{"C:\\vek", "C:\\vek\\sessions\\"};
    SetCurrentInstallation(LocalInstallation(context.program_folder, context.sessions_folder));
    MainWindow window(context, Silent());
    window.show();
    window.ShowBackup();
    QCOMPARE(window.backup()->session_list()->topLevelItem(0)->text(0), QString("Here"));
    // The caption names the active child after "VEK Config - ".
    QCOMPARE(window.windowTitle(), QString("VEK Config - Backup"));
    // Another computer's installation (its folders stand here in "other").
    Installation other;
    other.computer = "ALPHA";
    other.program_folder = "C:\\other\\vek";
    other.sessions_folder = "C:\\other\\vek\\sessions\\";
    // Switching reloads the children's lists from the other sessions folder and adds "REMOTE - "
    // to the caption.
    window.SwitchInstallation(other);
    QCOMPARE(window.backup()->session_list()->topLevelItemCount(), 1);
    QCOMPARE(window.backup()->session_list()->topLevelItem(0)->text(0), QString("There"));
    QCOMPARE(window.windowTitle(), QString("VEK Config - REMOTE - Backup"));
    // The layout stays with this program; closing returns to this computer.
    window.close();
    // The layout is written to this program's own sessions folder, never to the managed
    // installation's.
    QVERIFY(std::filesystem::exists(program.Sub("vek/sessions/position.vek")));
    QVERIFY(!std::filesystem::exists(program.Sub("other/vek/sessions/position.vek")));
    // Closing switches back to this computer's installation, with its original sessions folder.
    QVERIFY(!CurrentInstallation().remote());
    QCOMPARE(CurrentInstallation().sessions_folder, context.sessions_folder);
    SetCurrentInstallation({});
  }
};

// QTEST_MAIN builds the application and runs every private slot. The moc include is needed because
// this .cc file declares a Q_OBJECT class.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
