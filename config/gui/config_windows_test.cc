// The wiring of vekconfig's windows, offscreen, on a temporary program folder
// and system root: what the windows' actions write is what the models write.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>
#include <deque>
#include <filesystem>

#include "common/ini.h"
#include "config/gui/backup_child.h"
#include "config/gui/item_dialog.h"
#include "config/gui/main_window.h"
#include "config/gui/schedule_child.h"
#include "config/gui/session_options_dialog.h"
#include "config/gui/shell_browser.h"
#include "platform/registry.h"
#include "config/gui/test_user.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::config;
using namespace vek::config::gui;

// Each private slot is one QtTest case, and each builds its own temporary system root and program
// folder, so no case sees files written by another.
class ConfigWindowsTest : public QObject {
  Q_OBJECT

 private:
  // Answers given by the user, in order; every message shown is kept.
  using User = TestUser;
  // The scripted user answers every question the windows ask from its queues and keeps every
  // message, so the tests can compare prompts and messages after the fact.
  static Prompts PromptsOf(User* user) { return TestPrompts(user); }

  // The sessions folder is created before any window reads it. Both paths are handed over in
  // Windows form, and the sessions folder carries a trailing backslash because callers append file
  // names directly, as with "activity.vek" further down.
  AppContext Context(const testing::TempDir& program) {
    std::filesystem::create_directories(program.Sub("sessions"));
    return {platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
  }

  // The section's lines other than "LastModified".
  static QStringList SectionLines(const std::string& path, const std::string& section) {
    // "LastModified" lines are dropped because the two writes being compared happen at different
    // moments, and that value alone would make otherwise equal sections differ.
    QStringList lines;
    for (const std::string& line : BigIniFile(path).ReadSectionValues(section)) {
      if (!QString::fromStdString(line).startsWith("LastModified=")) lines << QString::fromStdString(line);
    }
    return lines;
  }

 private Q_SLOTS:
  void SessionMadeThroughTheActionsIsWhatTheModelWrites() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    // The file holds only the "-=default=-" template and one general exclude. After the save the
    // list shows just "Daily", so the template is not listed as a session.
    program.Write("sessions/sessions.vek",
                  "[General]\r\nSessions Number=1\r\nSession1=-=default=-\r\n"
                  "[GeneralExclude]\r\nExclude Number=1\r\nExclude1=*.tmp\r\n[-=default=-]\r\nItems Number=0\r\n");
    User user;
    MainWindow window(context, PromptsOf(&user));
    BackupChild* backup = window.backup();
    // Replacing the item dialog makes "New Entry" add this fixed file row without any user input.
    backup->edit_item = [](const SessionItem&) -> std::optional<SessionItem> {
      return SessionItem::Make("C:\\home\\ann\\notes.txt", false);
    };
    backup->action("New Entry")->trigger();
    backup->AddFolderOrFile("C:\\home\\ann\\docs", true);  // "Add to list" of the folder tree
    // There are two rows: the file from the replaced dialog first, then the folder added through
    // the tree.
    QCOMPARE(backup->item_list()->topLevelItemCount(), 2);
    QVERIFY(backup->modified());

    // The names are used in order. "My Docs" is refused with exactly one message, then "Daily" is
    // taken, which clears the modified flag.
    user.names = {QString("My Docs"), QString("Daily")};  // refused, then taken
    backup->action("Save as...")->trigger();
    QCOMPARE(user.told, QStringList{QString::fromStdString(std::string(kMsgBadSessionName))});
    QCOMPARE(backup->current_name(), std::string("Daily"));
    QVERIFY(!backup->modified());
    QCOMPARE(backup->session_list()->topLevelItemCount(), 1);
    QCOMPARE(backup->session_list()->topLevelItem(0)->text(0), QString("Daily"));

    // The model writing the same session gives the same section.
    const std::string expected = program.Sub("expected.vek");
    // The window's file is copied, so the model writes "Daily2" into a file with the same
    // surrounding sections. The two sections must then match line for line.
    std::filesystem::copy_file(program.Sub("sessions/sessions.vek"), expected);
    Session same;
    QVERIFY(LoadSession(platform::ToWindowsPath(expected), "", &same).ok());
    // The rows are listed in the order the window added them, and the folder row is built the same
    // way "Add to list" builds it.
    same.items = {SessionItem::Make("C:\\home\\ann\\notes.txt", false), ItemForPath("C:\\home\\ann\\docs", true)};
    QVERIFY(SaveSession(platform::ToWindowsPath(expected), "Daily2", same, SaveKind::kNew, {}).ok());
    QCOMPARE(SectionLines(context.sessions_path(), "Daily"), SectionLines(platform::ToWindowsPath(expected), "Daily2"));

    // The same folder again asks for a mask.
    user.names = {QString("C:\\x\\*.doc")};
    backup->AddFolderOrFile("C:\\home\\ann\\docs", true);
    QCOMPARE(backup->session().items.back().path, std::string("C:\\home\\ann\\docs\\*.doc"));

    // Another session while this one has changes: Cancel keeps it.
    user.answers = {QMessageBox::Cancel};
    QVERIFY(!backup->LoadSession("Other"));
    QCOMPARE(user.asked.last(), QString("Save changes to session Daily?"));
    QCOMPARE(backup->current_name(), std::string("Daily"));
  }

  void DeleteAndScheduleFromTheSessionList() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    program.Write("sessions/sessions.vek",
                  "[General]\r\nSessions Number=2\r\nSession1=Daily\r\nSession2=Weekly\r\n"
                  "[Daily]\r\nItems Number=0\r\n[Weekly]\r\nItems Number=0\r\n");
    // Job 1 belongs to Daily and job 2 to Weekly, so deleting Weekly must remove job 2 only.
    program.Write("sessions/schedule.vek", "[1]\r\nSession=Daily\r\n[2]\r\nSession=Weekly\r\n");
    User user;
    MainWindow window(context, PromptsOf(&user));
    window.show();
    BackupChild* backup = window.backup();
    QVERIFY(backup->LoadSession("Weekly"));
    backup->action("Schedule this session...")->trigger();
    // Asking to schedule the loaded session activates the schedule child, presets its session and
    // changes the main window's title.
    QCOMPARE(window.area()->activeSubWindow()->widget(), static_cast<QWidget*>(window.schedule()));
    QCOMPARE(window.schedule()->Controls().session, std::string("Weekly"));
    QCOMPARE(window.windowTitle(), QString("VEK Config - Schedule"));

    // With nothing selected in the list, the delete acts on the loaded session, so the prompt
    // names Weekly.
    backup->session_list()->clearSelection();
    user.answers = {QMessageBox::Yes};
    backup->action("&Delete session")->trigger();
    QCOMPARE(user.asked.last(), QString("Are you sure you want to delete session Weekly and corresponding scheduled jobs?"));
    QCOMPARE(backup->session_list()->topLevelItemCount(), 1);
    // Only job 1 is left in schedule.vek, and the open schedule window's list is expected to
    // follow at once.
    QCOMPARE(BigIniFile(context.schedule_path()).ReadSections(), std::vector<std::string>{"1"});
    QCOMPARE(window.schedule()->job_list()->topLevelItemCount(), 1);

    // Nothing to run: the new session has no name.
    backup->action("Run Now (Current user login)")->trigger();
    QCOMPARE(user.told.last(), QString("No sessions selected. Select session from list!"));
    QCOMPARE(IniFile(context.sessions_folder + "activity.vek").ReadString("General", "FlagService", ""), std::string("0"));
  }

  void ScheduleWindowAddsEditsPausesAndDeletes() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    // The combo is expected to start on "Daily". The names are sorted and the template is left
    // out.
    program.Write("sessions/sessions.vek",
                  "[General]\r\nSessions Number=3\r\nSession1=-=default=-\r\nSession2=Weekly\r\nSession3=Daily\r\n");
    User user;
    ScheduleChild schedule(context, PromptsOf(&user));
    schedule.show();
    QCOMPARE(schedule.Controls().session, std::string("Daily"));  // sorted, template left out

    JobControls night = schedule.Controls();
    // This job runs across midnight, from 22 to 2. The test expects it stored under section "2"
    // with JobTime "0".
    night.start_hour = 22;
    night.stop_hour = 2;
    schedule.SetControls(night);
    QTest::mouseClick(schedule.add_button(), Qt::LeftButton);
    QCOMPARE(schedule.job_list()->topLevelItemCount(), 2);
    QCOMPARE(BigIniFile(context.schedule_path()).ReadString("2", "JobTime", ""), std::string("0"));
    // The editor is reset after the add.
    QCOMPARE(schedule.Controls().start_hour, 8);

    JobControls mixed = schedule.Controls();
    // Choosing one week day and one month day together is refused with a message, and no job is
    // added.
    mixed.week[1] = true;
    mixed.month[1] = true;
    schedule.SetControls(mixed);
    QTest::mouseClick(schedule.add_button(), Qt::LeftButton);
    QCOMPARE(user.told.last(), QString("Can not combine week days && month days. Please clear one of them."));

    schedule.job_list()->setCurrentItem(schedule.job_list()->topLevelItem(0));
    schedule.action("Edit Job")->trigger();
    // Editing turns the add button into "&Update". After the update it reads "A&dd" again, and
    // sections "2" and "3" remain, with "3" holding the new session.
    QCOMPARE(schedule.add_button()->text(), QString("&Update"));
    QCOMPARE(schedule.Controls().start_hour, 22);
    JobControls weekly = schedule.Controls();
    weekly.session = "Weekly";
    schedule.SetControls(weekly);
    QTest::mouseClick(schedule.add_button(), Qt::LeftButton);
    QCOMPARE(schedule.add_button()->text(), QString("A&dd"));
    QCOMPARE(BigIniFile(context.schedule_path()).ReadSections(), (std::vector<std::string>{"2", "3"}));
    QCOMPARE(BigIniFile(context.schedule_path()).ReadString("3", "Session", ""), std::string("Weekly"));

    schedule.job_list()->clearSelection();
    // Column 0 holds the job number, so an exact match on "3" finds that job's row.
    QTreeWidgetItem* third = schedule.job_list()->findItems("3", Qt::MatchExactly, 0).value(0);
    QVERIFY(third);
    schedule.job_list()->setCurrentItem(third);
    // "Pause" is offered for a job that is not paused. It writes Pause=Yes, and deleting removes
    // the whole section.
    QVERIFY(schedule.action("Pause")->isVisible());
    schedule.action("Pause")->trigger();
    QCOMPARE(BigIniFile(context.schedule_path()).ReadString("3", "Pause", ""), std::string("Yes"));
    schedule.action("&Delete Job")->trigger();
    QCOMPARE(BigIniFile(context.schedule_path()).ReadSections(), std::vector<std::string>{"2"});
  }

  // Three commands on each of three rows give nine data rows, named for instance "Pause on job 2".
  void JobCommandsActOnTheSelectedJobAfterARefresh_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("row");
    for (const char* command : {"Pause", "Edit Job", "&Delete Job"}) {
      for (int row = 0; row < 3; ++row) {
        QTest::newRow(qPrintable(QString("%1 on job %2").arg(command).arg(row + 1))) << QString(command) << row;
      }
    }
  }

  // The row the user clicked must still be the one acted on after the file is read again and the
  // list is rebuilt.
  void JobCommandsActOnTheSelectedJobAfterARefresh() {
    QFETCH(QString, command);
    QFETCH(int, row);
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    program.Write("sessions/sessions.vek",
                  "[General]\r\nSessions Number=3\r\nSession1=One\r\nSession2=Two\r\nSession3=Three\r\n");
    // JobTime is in milliseconds, so 3600000 is one hour. Job n therefore starts at hour n, which
    // is what the start_hour check on row + 1 relies on.
    program.Write("sessions/schedule.vek",
                  "[1]\r\nJobTime=3600000\r\nFlags=0\r\nSession=One\r\n"
                  "[2]\r\nJobTime=7200000\r\nFlags=0\r\nSession=Two\r\n"
                  "[3]\r\nJobTime=10800000\r\nFlags=0\r\nSession=Three\r\n");
    User user;
    ScheduleChild schedule(context, PromptsOf(&user));
    // The window must be shown and exposed for visualItemRect to give real geometry for the mouse
    // click.
    schedule.resize(900, 500);
    schedule.show();
    QVERIFY(QTest::qWaitForWindowExposed(&schedule));
    QTreeWidget* jobs = schedule.job_list();
    QCOMPARE(jobs->topLevelItemCount(), 3);
    // The user clicks the row, then the list's timer reads the file again.
    QTreeWidgetItem* chosen = jobs->topLevelItem(row);
    // The click goes to the viewport at the row's centre, the way a user selects a row.
    QTest::mouseClick(jobs->viewport(), Qt::LeftButton, {}, jobs->visualItemRect(chosen).center());
    QVERIFY(chosen->isSelected());
    const std::string job = std::to_string(row + 1);
    // Refresh reads schedule.vek again just as the list's timer would.
    schedule.Refresh();
    schedule.action(command)->trigger();

    const BigIniFile file(context.schedule_path());
    std::vector<std::string> others;
    // These are the job numbers not chosen. After a delete, exactly these sections must remain, in
    // order.
    for (const char* name : {"1", "2", "3"}) {
      if (name != job) others.push_back(name);
    }
    if (command == "Pause") {
      for (const char* name : {"1", "2", "3"}) {
        // Only the chosen job gets Pause=Yes, and the others keep no Pause value at all.
        QCOMPARE(file.ReadString(name, "Pause", ""), std::string(name == job ? "Yes" : ""));
      }
    } else if (command == "Edit Job") {
      QCOMPARE(schedule.editing_job(), std::optional<std::string>(job));
      QCOMPARE(schedule.Controls().start_hour, row + 1);
      QStringList labels;
      for (const QLabel* label : schedule.findChildren<QLabel*>()) labels << label->text();
      // While editing, the session label names the job number. Every label text is printed if the
      // check fails.
      QVERIFY2(labels.contains(QString::fromStdString("Select &session: <Editing JobID=#" + job + ">")),
               qPrintable(labels.join("|")));
    } else {
      QCOMPARE(file.ReadSections(), others);
    }
  }

  // The browser above the item list: the drive letters of the table, the
  // files of the open folder, the typed address, "Add to list" and "FTP".
  void BackupBrowserShowsTheDrivesAndAddsFiles() {
    testing::TempSystemRoot root;
    testing::TempDir program, data;
    const AppContext context = Context(program);
    auto& registry = platform::Registry::Default();
    // The browser's top level is taken from the DOS devices table, so mapping C: and D: to the two
    // temporary folders gives exactly those two places.
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", program.path());
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "D:", data.path());
    data.Write("docs/a.txt", "a");
    data.Write("docs/sub/b.txt", "b");
    User user;
    BackupChild backup(context, PromptsOf(&user));
    ShellBrowser* browser = backup.browser();
    QStringList places;
    for (int i = 0; i < browser->tree()->topLevelItemCount(); ++i) places << browser->tree()->topLevelItem(i)->text(0);
    QCOMPARE(places, (QStringList{"C:", "D:"}));
    browser->address()->setText("D:\\docs\\a.txt");
    // Typing a file's path and pressing Return opens the file's folder, "D:\docs\" with a trailing
    // backslash, and the tree and the path combo follow it.
    QTest::keyClick(browser->address(), Qt::Key_Return);
    QCOMPARE(browser->folder(), std::string("D:\\docs\\"));
    QCOMPARE(browser->tree()->currentItem()->text(0), QString("docs"));
    QCOMPARE(browser->path_combo()->currentText(), QString("D:\\docs\\"));
    QStringList names;
    for (int i = 0; i < browser->files()->topLevelItemCount(); ++i) names << browser->files()->topLevelItem(i)->text(0);
    // Folders are listed before files.
    QCOMPARE(names, (QStringList{"sub", "a.txt"}));
    auto add_to_list = [](QWidget* list) {
      for (QAction* a : list->actions()) {
        if (a->text() == "Add to list") a->trigger();
      }
    };
    // The tree adds its current folder as "D:\docs\*.*". The selected files then add the subfolder
    // as a folder mask and a.txt as a plain file, in that order.
    add_to_list(browser->tree());  // D:\\docs
    browser->files()->selectAll();
    add_to_list(browser->files());
    QStringList paths;
    for (const SessionItem& item : backup.session().items) paths << QString::fromStdString(item.path);
    QCOMPARE(paths, (QStringList{"D:\\docs\\*.*", "D:\\docs\\sub\\*.*", "D:\\docs\\a.txt"}));

    // With no hook set, "FTP" only tells the user. Once the hook is set, each press calls it
    // exactly once.
    backup.FtpPressed();
    QCOMPARE(user.told.last(), QString("The FTP store editor is not installed."));
    int started = 0;
    backup.start_ftp_editor = [&started] { ++started; };
    backup.FtpPressed();
    QCOMPARE(started, 1);
  }

  void SessionOptionsReachTheFileOnSave() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    const AppContext context = Context(program);
    program.Write("sessions/sessions.vek",
                  "[General]\r\nSessions Number=1\r\nSession1=Daily\r\n"
                  "[GeneralExclude]\r\nExclude Number=1\r\nExclude1=*.tmp\r\n"
                  "[Daily]\r\nItems Number=0\r\n");
    User user;
    BackupChild backup(context, PromptsOf(&user));
    // With no session loaded, the options dialog is refused with the same message Run Now gives.
    backup.OpenSessionOptions();
    QCOMPARE(user.told.last(), QString("No sessions selected. Select session from list!"));
    QVERIFY(backup.LoadSession("Daily"));
    // The hook runs inside the triggered action, so the checks below happen before the action
    // returns.
    backup.run_options_dialog = [&](SessionOptionsDialog* dialog) {
      QCOMPARE(dialog->windowTitle(), QString("Session Options [Session:Daily]"));
      // The session has no exclude list of its own, so the dialog starts from the [GeneralExclude]
      // list.
      QCOMPARE(dialog->exclude_list()->count(), 1);  // the general list
      dialog->save_log_box()->setChecked(true);
      // Saving the log without a folder makes Apply fail with a message.
      QVERIFY(!dialog->Apply());
      QCOMPARE(user.told.last(), QString("Select folder to save log!"));
      dialog->save_log_folder()->setText("E:\\logs");
      // The entry is trimmed, so the second, identical path counts as already listed and is
      // refused.
      dialog->AddEntry(dialog->force_list(), " C:\\boot.ini ");
      dialog->AddEntry(dialog->force_list(), "C:\\boot.ini");
      QCOMPARE(user.told.last(), QString("item already exist, please Edit instead of Add"));
      dialog->exclude_list()->selectAll();
      // Emptying the exclude list is expected to save "Exclude Number" 0 and "DefExcl" 1.
      dialog->DeleteSelected(dialog->exclude_list());
      dialog->run_before_edit()->setText("C:\\bin\\prepare --all");
      QVERIFY(dialog->Apply());
      dialog->accept();
    };
    backup.action("Session options...")->trigger();
    // An accepted dialog marks the session modified, and only the Save writes the options to
    // sessions.vek.
    QVERIFY(backup.modified());
    QVERIFY(backup.Save());
    const BigIniFile file(context.sessions_path());
    QCOMPARE(file.ReadString("Daily", "SaveLog", ""), std::string("1"));
    QCOMPARE(file.ReadString("Daily", "SaveLogTo", ""), std::string("E:\\logs"));
    QCOMPARE(file.ReadString("Daily", "Exclude Number", ""), std::string("0"));
    QCOMPARE(file.ReadString("Daily", "DefExcl", ""), std::string("1"));
    QCOMPARE(file.ReadString("Daily", "Force1", ""), std::string("C:\\boot.ini"));
    QCOMPARE(file.ReadString("Daily", "RunBefore", ""), std::string("C:\\bin\\prepare --all"));

    // Cancel changes nothing.
    backup.run_options_dialog = [](SessionOptionsDialog* dialog) {
      dialog->save_log_box()->setChecked(false);
      dialog->reject();
    };
    backup.action("Session options...")->trigger();
    QVERIFY(!backup.modified());
    QVERIFY(backup.session().options.save_log);
  }

  void ItemDialogChecksNumbersAndStoresLimits() {
    testing::TempSystemRoot root;
    User user;
    SessionItem item = SessionItem::Make("C:\\data\\*.*", true);
    ItemDialog dialog(item, {}, {"-=Documents=-"}, PromptsOf(&user));
    dialog.size_limits_box()->setChecked(true);
    dialog.min_box()->setChecked(true);
    // A number that does not parse makes Apply fail, and the message comes through the question
    // prompt, not the plain message.
    dialog.min_number()->setText("1x");
    QVERIFY(!dialog.Apply());
    QCOMPARE(user.asked.last(), QString("This is not a valid integer value"));
    dialog.min_number()->setText("100");
    dialog.min_unit()->setCurrentText("KB");
    // The keep box wraps around at both ends of its 0 to 9999999 range.
    dialog.keep_box()->setValue(10000000);
    QCOMPARE(dialog.keep_box()->value(), 0);
    dialog.keep_box()->setValue(-1);
    QCOMPARE(dialog.keep_box()->value(), 9999999);
    dialog.pause_box()->setChecked(true);
    QVERIFY(dialog.Apply());
    // The minimum is stored as number and unit joined, "100KB". The minimum column reads "Yes",
    // and with pause checked the backup column reads "No".
    QCOMPARE(dialog.item().size_min, std::string("100KB"));
    QCOMPARE(dialog.item().columns[kMin], std::string("Yes"));
    QCOMPARE(dialog.item().columns[kBackup], std::string("No"));
    // Reopened, the size splits into number and unit again.
    ItemDialog again(dialog.item(), {}, {}, PromptsOf(&user));
    QCOMPARE(again.min_number()->text(), QString("100"));
    QCOMPARE(again.min_unit()->currentText(), QString("KB"));
    // Turning the size limits off clears both choices.
    again.size_limits_box()->setChecked(false);
    QVERIFY(!again.min_box()->isChecked());
  }
};

// QTEST_MAIN makes the application object and runs each private slot in turn. The moc include is
// needed because the Q_OBJECT class is defined in this file.
QTEST_MAIN(ConfigWindowsTest)
#include "config_windows_test.moc"
