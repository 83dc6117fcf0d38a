// The logs viewer and the task wizard, offscreen, on a temporary program
// folder and system root: what the wizard writes is what the editors'
// models write, byte for byte.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QtTest>
#include <deque>
#include <filesystem>

#include "common/ini.h"
#include "config/gui/backup_child.h"
#include "config/gui/logs_child.h"
#include "config/gui/main_window.h"
#include "config/gui/restore_child.h"
#include "config/gui/schedule_child.h"
#include "config/restore_options.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/restore_drives.h"
#include "config/gui/task_wizard.h"
#include "config/gui/test_user.h"
#include "config/gui/wizard_dialogs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::config;
using namespace vek::config::gui;

namespace {

// Three sessions: the default one with no items, and Daily and Mail with one item each, both
// including subfolders. There is one general exclude. Lines end in CRLF.
constexpr const char* kSessions =
    "[General]\r\nSessions Number=3\r\nSession1=-=default=-\r\nSession2=Daily\r\nSession3=Mail\r\n"
    "[GeneralExclude]\r\nExclude Number=1\r\nExclude1=*.tmp\r\n"
    "[-=default=-]\r\nItems Number=0\r\n"
    "[Daily]\r\nItems Number=1\r\nItem1=C:\\home\\ann\\docs\\*.*\r\nSub1=Yes\r\n"
    "[Mail]\r\nItems Number=1\r\nItem1=C:\\home\\ann\\mail\\*.*\r\nSub1=Yes\r\n";

// Three runs, each keyed by time and session; Last_Log names the newest. The tests read Type 0 as
// error, 1 as success and 2 as warning. Total holds the figures shown: 1234 shows as "1,234",
// 2097152 as "2.00GB" and 61.20 as "61.20%".
constexpr const char* kHistories =
    "[Names]\r\nLast_Log=2026-03-02 060000 Mail\r\n"
    "[2026-03-01 220000 Daily]\r\nType=1\r\nTotal=1234,10,2,1,1.45MB,00:00:07,2097152,61.20\r\n"
    "[2026-03-01 230000 Mail]\r\nType=2\r\nTotal=50,0,1,0,12.00KB,00:00:01,2097152,61.20\r\n"
    "[2026-03-02 060000 Mail]\r\nType=0\r\nTotal=0,0,0,0,0.00KB,00:00:00,2097152,61.20\r\n";

// The file without its "LastModified" lines.
std::string WithoutStamps(const std::string& host_path) {
  // Splits on '\n' and keeps each line's terminator, so CRLF endings survive. A last line with no
  // newline is kept too.
  std::string text = testing::ReadHostFile(host_path), kept;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    // Drops the LastModified lines, so that two files saved at different moments can be compared
    // byte for byte.
    if (!line.starts_with("LastModified=")) kept += line;
    at = end;
  }
  return kept;
}

}  // namespace

// Each slot builds its own Bench or program folder, so no files are shared from one test to the
// next.
class LogsWizardWindowsTest : public QObject {
  Q_OBJECT

 private:
  using User = TestUser;
  // The prompts send every question and message to the TestUser, which records them in told and
  // asked and answers from its answers and names queues.
  static Prompts PromptsOf(User* user) { return TestPrompts(user); }

  // Bench makes a temporary system root and program folder with sessions/sessions.vek. The
  // sessions folder in the context ends with a backslash, because file names are appended to it
  // directly.
  struct Bench {
    testing::TempSystemRoot root;
    testing::TempDir program;
    AppContext context;
    Bench() {
      std::filesystem::create_directories(program.Sub("sessions"));
      program.Write("sessions/sessions.vek", kSessions);
      context = {platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
    }
    // Adds the histories file and the three logs. Their bodies carry the phrases that the tests
    // search for in the text view.
    void WriteRuns() const {
      program.Write("sessions/histories.vek", kHistories);
      program.Write("Logs/2026-03-01 220000 Daily.log", "Session name: Daily\r\nBackup finished successfully!\r\n");
      program.Write("Logs/2026-03-01 230000 Mail.log", "Session name: Mail\r\nwith some Error copying\r\n");
      program.Write("Logs/2026-03-02 060000 Mail.log", "Session name: Mail\r\nBackup finished with errors!\r\n");
    }
    // Gives the host path for a path relative to the program folder, for std::filesystem checks.
    std::string Host(const std::string& rel) const { return program.Sub(rel); }
  };

  static QStringList Names(const QTreeWidget* list) {
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
    return names;
  }

  // Collects only the texts of the "Filter" submenu, skipping separators.
  static QStringList FilterEntries(QMenu* menu) {
    QStringList entries;
    for (QAction* a : menu->actions()) {
      if (a->menu() && a->text() == "Filter") {
        for (QAction* f : a->menu()->actions()) {
          if (!f->isSeparator()) entries << f->text();
        }
      }
    }
    return entries;
  }

  // Searches the top level and one level of submenus, and returns nullptr when nothing matches.
  // The callers trigger the result without checking it.
  static QAction* MenuEntry(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
      if (a->menu()) {
        for (QAction* f : a->menu()->actions()) {
          if (f->text() == text) return f;
        }
      }
    }
    return nullptr;
  }

  // QVERIFY2 returns only from this helper, so a missing button records a failure but the calling
  // test goes on.
  static void Click(TaskWizard* wizard, const QString& caption) {
    QAbstractButton* button = wizard->control(caption);
    QVERIFY2(button, qPrintable(caption));
    button->click();
  }

  // Needs an exact match. The selection is cleared first, so only that item is selected.
  static void Select(QListWidget* list, const QString& text) {
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    list->clearSelection();
    found.first()->setSelected(true);
  }

 private Q_SLOTS:
  void LogsListShowsRunsNewestFirstWithTheirLogAndColour() {
    Bench bench;
    bench.WriteRuns();
    User user;
    MainWindow window(bench.context, PromptsOf(&user));
    window.show();
    window.ShowLogs();
    LogsChild* logs = window.logs();
    // The newest run comes first, which is the reverse of the file's order.
    QCOMPARE(Names(logs->list()),
             QStringList({"2026-03-02 060000 Mail", "2026-03-01 230000 Mail", "2026-03-01 220000 Daily"}));
    QCOMPARE(logs->list()->headerItem()->text(0), QString("Logs (Filter: -= All =-)"));
    QTreeWidgetItem* daily = logs->list()->topLevelItem(2);
    // Checks the formatted figures of the Daily run: thousands separator, size in column 7,
    // percent in column 8.
    QCOMPARE(daily->text(1), QString("1,234"));
    QCOMPARE(daily->text(7), QString("2.00GB"));
    QCOMPARE(daily->text(8), QString("61.20%"));
    // Each outcome has its own colour: errors red, success green, warnings amber.
    const QColor error = logs->list()->topLevelItem(0)->foreground(0).color();
    const QColor warning = logs->list()->topLevelItem(1)->foreground(0).color();
    const QColor success = daily->foreground(0).color();
    // Compares colour channels loosely rather than exact values, so the shades may change while
    // red, green and amber stay apart.
    QVERIFY(error.red() > error.green() && success.green() > success.red() && warning.red() > warning.blue());
    QVERIFY(error != warning && warning != success);
    // The newest run is selected and its log shown.
    QVERIFY(logs->list()->topLevelItem(0)->isSelected());
    QVERIFY(logs->text()->toPlainText().contains("Backup finished with errors!"));
    // CaptionChanged ends up as the window title of the child's parent widget.
    QCOMPARE(window.logs()->parentWidget()->windowTitle(), QString("Logs  [2026-03-02 060000 Mail.log]"));
    // "&Print Log" is enabled while the Logs child is active and disabled once Backup is shown.
    QVERIFY(window.menu_action("&Actions", "&Print Log")->isEnabled());
    window.ShowBackup();
    QVERIFY(!window.menu_action("&Actions", "&Print Log")->isEnabled());

    // A row clicked loads its log; a missing one is reported.
    logs->list()->setCurrentItem(daily);
    QVERIFY(logs->text()->toPlainText().contains("Backup finished successfully!"));
    // Removing a log and then moving to its row takes LoadCurrentLog's error path. The message
    // uses the Windows-style program folder.
    std::filesystem::remove(bench.Host("Logs/2026-03-01 230000 Mail.log"));
    logs->list()->setCurrentItem(logs->list()->topLevelItem(1));
    QCOMPARE(user.told.last(),
             QString::fromStdString("Log file <" + bench.context.program_folder +
                                    "\\Logs\\2026-03-01 230000 Mail.log> does not exist."));
    QVERIFY(logs->text()->toPlainText().isEmpty());

    // "Open with text editor" hands the log's host path to the desktop.
    std::string opened;
    // Replacing open_file means no desktop program starts; the lambda only records the host path
    // it receives.
    logs->open_file = [&opened](const std::string& host) { opened = host; };
    logs->list()->setCurrentItem(daily);
    logs->action("Open with text editor")->trigger();
    QCOMPARE(QString::fromStdString(opened), QString::fromStdString(bench.Host("Logs/2026-03-01 220000 Daily.log")));
  }

  void StaleSessionsAreFlaggedAfterTheChosenDays() {
    Bench bench;
    bench.WriteRuns();
    User user;
    LogsChild logs(bench.context, PromptsOf(&user));
    logs.Fill();
    // The runs are of March 2026: every session is older than a week.
    QVERIFY(logs.stale_label()->text().contains("Daily ("));
    QVERIFY(logs.stale_label()->text().contains("Mail (never)"));
    // Setting 0 stores LogsFlagDays=0 in the sessions file and hides the banner.
    logs.stale_days()->setValue(0);
    QCOMPARE(IniFile(bench.context.sessions_path()).ReadString("General", "LogsFlagDays", ""), std::string("0"));
    QVERIFY(logs.stale_label()->isHidden());
    // 100000 is above the spin box maximum of 3650, so the maximum is set. With that many days
    // Daily no longer counts as stale.
    logs.stale_days()->setValue(100000 > logs.stale_days()->maximum() ? logs.stale_days()->maximum() : 100000);
    QVERIFY(!logs.stale_label()->text().contains("Daily ("));
  }

  void FiltersBySessionAndOutcome() {
    Bench bench;
    bench.WriteRuns();
    User user;
    LogsChild logs(bench.context, PromptsOf(&user));
    logs.Fill();
    std::unique_ptr<QMenu> menu(logs.BuildMenu());
    // The fixed filters come first, then the sessions. -=default=- is not among the sessions
    // offered.
    QCOMPARE(FilterEntries(menu.get()),
             QStringList({"-= All =-", "VEK_Delete", "Restore", "MonitorMessage", "Daily", "Mail"}));
    MenuEntry(menu.get(), "Mail")->trigger();
    QCOMPARE(logs.filter(), QString("Mail"));
    QCOMPARE(logs.list()->headerItem()->text(0), QString("Logs (Filter: Mail)"));
    QCOMPARE(Names(logs.list()), QStringList({"2026-03-02 060000 Mail", "2026-03-01 230000 Mail"}));
    // The menu is built again, so its checked entry now shows the new filter.
    menu.reset(logs.BuildMenu());
    QVERIFY(MenuEntry(menu.get(), "Mail")->isChecked());
    // Under the Mail filter, "only warnings" keeps the single Type=2 run.
    MenuEntry(menu.get(), "Filter (Mail only warnings)")->trigger();
    QCOMPARE(Names(logs.list()), QStringList({"2026-03-01 230000 Mail"}));
    menu.reset(logs.BuildMenu());
    MenuEntry(menu.get(), "Filter (-= All =-)")->trigger();
    QCOMPARE(logs.list()->topLevelItemCount(), 3);
    menu.reset(logs.BuildMenu());
    // Under the all-logs filter, "only errors" keeps only the newest Mail run.
    MenuEntry(menu.get(), "Filter (-= All =- only errors)")->trigger();
    QCOMPARE(Names(logs.list()), QStringList({"2026-03-02 060000 Mail"}));
  }

  void DeletingKeepsTheMostRecentRun() {
    Bench bench;
    bench.WriteRuns();
    User user;
    LogsChild logs(bench.context, PromptsOf(&user));
    logs.Fill();
    logs.list()->selectAll();
    // The first answer, No, leaves all three rows in place.
    user.answers = {QMessageBox::No};
    logs.action("&Delete selected")->trigger();
    QCOMPARE(user.asked.last(), QString("Are you really want to delete <3> logs ?"));
    QCOMPARE(logs.list()->topLevelItemCount(), 3);
    user.answers = {QMessageBox::Yes};
    logs.action("&Delete selected")->trigger();
    // There is exactly one refusal: the newest run is kept, while the other two rows, their log
    // files and their histories sections are removed.
    QCOMPARE(user.told, QStringList{QString::fromStdString(std::string(kMsgDeleteLastLog))});
    QCOMPARE(Names(logs.list()), QStringList{"2026-03-02 060000 Mail"});
    // The refused row stays in the list but is no longer selected.
    QVERIFY(!logs.list()->topLevelItem(0)->isSelected());
    QVERIFY(!std::filesystem::exists(bench.Host("Logs/2026-03-01 220000 Daily.log")));
    QVERIFY(std::filesystem::exists(bench.Host("Logs/2026-03-02 060000 Mail.log")));
    BigIniFile histories(bench.context.sessions_folder + "histories.vek");
    // The histories file keeps only Names and the newest run's section.
    QCOMPARE(histories.ReadSections(), (std::vector<std::string>{"Names", "2026-03-02 060000 Mail"}));
  }

  void PrintsTheLogInPages() {
    Bench bench;
    bench.WriteRuns();
    std::string log;
    // 150 log lines of more than 100 characters each. PrintTo cuts lines at 84 characters, so each
    // log line prints as two lines.
    for (int i = 0; i < 150; ++i) log += "line " + std::to_string(i) + " " + std::string(100, 'x') + "\r\n";
    bench.program.Write("Logs/2026-03-02 060000 Mail.log", log);
    User user;
    LogsChild logs(bench.context, PromptsOf(&user));
    logs.Fill();
    // PDF output lets the pages be counted without a real printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(bench.Host("out.pdf")));
    QVERIFY(logs.PrintTo(&printer));
    const std::string pdf = testing::ReadHostFile(bench.Host("out.pdf"));
    // 300 printed lines (each log line in two pieces) need several pages.
    int pages = 0;
    // Counts page objects by "/Type /Page" followed by a newline; the newline keeps "/Type /Pages"
    // from being counted.
    for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos; at = pdf.find("/Type /Page\n", at + 1)) {
      ++pages;
    }
    // Asks for at least 4 pages rather than an exact count, because the lines per page depend on
    // font metrics.
    QVERIFY2(pages >= 4, qPrintable(QString::number(pages)));
  }

  void BackupWizardWritesWhatTheEditorWrites() {
    Bench bench;
    const std::string expected = bench.Host("expected.vek");
    // Copies the sessions file before the wizard writes to it, so the model can later write the
    // same session into the copy.
    std::filesystem::copy_file(bench.Host("sessions/sessions.vek"), expected);
    User user;
    MainWindow window(bench.context, PromptsOf(&user));
    TaskWizard wizard(bench.context, PromptsOf(&user), window.backup(), window.schedule(),
                      TaskWizard::Section::kWelcome);
    // user_folders supplies the folders the wizard offers as items; the third entry is empty.
    wizard.user_folders = {"C:\\home\\ann\\Documents", "C:\\home\\ann\\Desktop", ""};
    // choose_filter is replaced so "Filter..." returns a fixed filter name without opening a
    // dialog.
    wizard.choose_filter = [](const std::string&) { return std::optional<std::string>("-=Office=-"); };
    QCOMPARE(wizard.page(), TaskWizard::kWelcome);
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kChoose);
    // Restore is refused here with kMsgRestoreNotAvailable, and the page stays on kChoose.
    Click(&wizard, "Restore");
    wizard.Next();
    QCOMPARE(user.told.last(), QString::fromStdString(std::string(kMsgRestoreNotAvailable)));
    QCOMPARE(wizard.page(), TaskWizard::kChoose);
    Click(&wizard, "Backup");
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kBackupSession);
    // Two sessions are listed although the file has three; the default session is not among them.
    QCOMPARE(wizard.session_list()->count(), 2);
    Click(&wizard, "Modify");
    QCOMPARE(user.told.last(), QString::fromStdString(std::string(kMsgSelectSession)));
    Click(&wizard, "New");
    QCOMPARE(wizard.page(), TaskWizard::kWhatToBackUp);
    // A new session starts under the name "=-Untitled=-".
    QCOMPARE(wizard.working_session(), std::string("=-Untitled=-"));
    // With no folder checked, Next is refused with kMsgSelectItem.
    static_cast<QCheckBox*>(wizard.control("My Documents folder"))->setChecked(false);
    wizard.Next();
    QCOMPARE(user.told.last(), QString::fromStdString(std::string(kMsgSelectItem)));
    static_cast<QCheckBox*>(wizard.control("My Documents folder"))->setChecked(true);
    static_cast<QCheckBox*>(wizard.control("My Desktop"))->setChecked(true);
    Click(&wizard, "Filter...");
    QCOMPARE(wizard.filter_name(), std::string("-=Office=-"));
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kOverview);
    // The Documents item takes the filter name in place of "*.*"; the Desktop item keeps "*.*".
    QCOMPARE(Names(wizard.item_list()),
             QStringList({"C:\\home\\ann\\Documents\\-=Office=-", "C:\\home\\ann\\Desktop\\*.*"}));
    // The editor's item commands run on the wizard's rows.
    wizard.item_list()->topLevelItem(1)->setSelected(true);
    wizard.item_list()->setCurrentItem(wizard.item_list()->topLevelItem(1));
    // The actions are picked by position, so changing the order of the list's actions would break
    // these two steps.
    wizard.item_list()->actions()[4]->trigger();  // "Move up"
    QCOMPARE(Names(wizard.item_list()).first(), QString("C:\\home\\ann\\Desktop\\*.*"));
    wizard.item_list()->actions()[5]->trigger();  // "Move down"
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kBackupEnd);
    QVERIFY(!wizard.name_field()->isReadOnly());
    Click(&wizard, "Save");
    // Saving with an empty name is refused, and the name must be entered first.
    QCOMPARE(user.told.last(), QString::fromStdString(std::string(kMsgEnterSessionName)));
    wizard.name_field()->setText("Docs");
    Click(&wizard, "Save");
    QCOMPARE(wizard.page(), TaskWizard::kFinish);
    QCOMPARE(wizard.working_session(), std::string("Docs"));

    // The model writing the same session gives the same file.
    Session same;
    // Loads the copy with an empty session name, gives it the wizard's two items and saves it as a
    // new "Docs" session. Both files are then compared without their LastModified lines.
    QVERIFY(LoadSession(platform::ToWindowsPath(expected), "", &same).ok());
    same.items = {SessionItem::Make("C:\\home\\ann\\Documents\\-=Office=-", true),
                  SessionItem::Make("C:\\home\\ann\\Desktop\\*.*", true)};
    QVERIFY(SaveSession(platform::ToWindowsPath(expected), "Docs", same, SaveKind::kNew, {}).ok());
    QCOMPARE(WithoutStamps(bench.Host("sessions/sessions.vek")), WithoutStamps(expected));

    // Modify keeps the name, locked.
    TaskWizard again(bench.context, PromptsOf(&user), window.backup(), window.schedule(),
                     TaskWizard::Section::kBackup);
    Select(again.session_list(), "Docs");
    again.Next();
    QCOMPARE(again.page(), TaskWizard::kOverview);
    again.Next();
    QCOMPARE(again.name_field()->text(), QString("Docs"));
    QVERIFY(again.name_field()->isReadOnly());
  }

  // Each row gives the radio caption to click, the ScheduleType the model expects, and the
  // every-hour, every-minute and stop-hour values the model must get for that cycle. The wizard's
  // controls are set to 1:30 and 17:00 in every row.
  void ScheduleWizardWritesWhatTheEditorWrites_data() {
    QTest::addColumn<QString>("cycle");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("every_h");
    QTest::addColumn<int>("every_m");
    QTest::addColumn<int>("stop_h");
    QTest::newRow("once") << "Run only once" << static_cast<int>(ScheduleType::kOnce) << 0 << 0 << 0;
    QTest::newRow("once a day") << "Once a day" << static_cast<int>(ScheduleType::kOncePerDay) << 0 << 1 << 17;
    QTest::newRow("interval") << "By interval" << static_cast<int>(ScheduleType::kEvery) << 1 << 30 << 17;
  }

  void ScheduleWizardWritesWhatTheEditorWrites() {
    QFETCH(QString, cycle);
    QFETCH(int, type);
    QFETCH(int, every_h);
    QFETCH(int, every_m);
    QFETCH(int, stop_h);
    Bench bench;
    User user;
    MainWindow window(bench.context, PromptsOf(&user));
    TaskWizard wizard(bench.context, PromptsOf(&user), window.backup(), window.schedule(),
                      TaskWizard::Section::kSchedule);
    QCOMPARE(wizard.page(), TaskWizard::kScheduleJobs);
    Click(&wizard, "Add new job");
    QCOMPARE(wizard.page(), TaskWizard::kScheduleSession);
    wizard.Next();
    // Next with no session chosen is refused with kMsgSelectSessionToSchedule.
    QCOMPARE(user.told.last(), QString::fromStdString(std::string(kMsgSelectSessionToSchedule)));
    Select(wizard.schedule_sessions(), "Mail");
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kScheduleType);
    Click(&wizard, cycle);
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kScheduleTime);
    // The start time opens at 8:00, and the model's controls below use the same hour.
    QCOMPARE(wizard.start_time()->time(), QTime(8, 0));
    wizard.every_time()->setTime(QTime(1, 30));
    wizard.stop_time()->setTime(QTime(17, 0));
    // Rows 1 and 5 of the weekday list match week[1] and week[5] of the controls.
    wizard.week_days()->item(1)->setCheckState(Qt::Checked);  // Mon
    wizard.week_days()->item(5)->setCheckState(Qt::Checked);  // Fri
    Click(&wizard, "Save");
    QCOMPARE(wizard.page(), TaskWizard::kScheduleJobs);
    QCOMPARE(wizard.job_list()->topLevelItemCount(), 1);
    QCOMPARE(wizard.job_list()->topLevelItem(0)->text(1), QString("Mail"));

    // The editor's model with the same controls writes the same file.
    JobControls controls = ResetControls("Mail");
    controls.type = static_cast<ScheduleType>(type);
    controls.start_hour = 8;
    controls.every_hour = every_h;
    controls.every_minute = every_m;
    controls.stop_hour = stop_h;
    controls.week[1] = controls.week[5] = true;
    const std::string expected = platform::ToWindowsPath(bench.Host("expected.vek"));
    // schedule.vek is compared whole, with no stamps removed.
    QCOMPARE(AddJob(expected, controls).outcome, AddOutcome::kAdded);
    QCOMPARE(QString::fromStdString(testing::ReadHostFile(bench.Host("sessions/schedule.vek"))),
             QString::fromStdString(testing::ReadHostFile(bench.Host("expected.vek"))));

    // "Edit schedule job": the job's choices on the pages, updated in place.
    Click(&wizard, "Edit schedule job");
    // Editing with no job selected is refused with kMsgSelectTask.
    QCOMPARE(user.told.last(), QString::fromStdString(std::string(kMsgSelectTask)));
    wizard.job_list()->topLevelItem(0)->setSelected(true);
    Click(&wizard, "Edit schedule job");
    QCOMPARE(wizard.page(), TaskWizard::kScheduleType);
    QCOMPARE(wizard.working_session(), std::string("Mail"));
    QVERIFY(static_cast<QRadioButton*>(wizard.control(cycle))->isChecked());
    wizard.Next();
    QCOMPARE(wizard.week_days()->item(5)->checkState(), Qt::Checked);
    wizard.start_time()->setTime(QTime(9, 15));
    // Finish from the time page saves the edited job and returns to the job list.
    wizard.Finish();
    QCOMPARE(wizard.page(), TaskWizard::kScheduleJobs);
    controls.start_minute = 15;
    controls.start_hour = 9;
    // The model is called again on the expected file with the new start and "1", and the two files
    // must still match.
    QCOMPARE(AddJob(expected, controls, std::string("1")).outcome, AddOutcome::kAdded);
    QCOMPARE(QString::fromStdString(testing::ReadHostFile(bench.Host("sessions/schedule.vek"))),
             QString::fromStdString(testing::ReadHostFile(bench.Host("expected.vek"))));
  }

  void WizardFromTheMenusAndTheWelcomeSwitch() {
    Bench bench;
    User user;
    MainWindow window(bench.context, PromptsOf(&user));
    std::vector<TaskWizard::Page> opened;
    // run_wizard is replaced so no wizard is run; the lambda records the page each menu entry
    // opens on.
    window.run_wizard = [&opened](TaskWizard* wizard) { opened.push_back(wizard->page()); };
    window.menu_action("&Actions", "&Backup Wizard")->trigger();
    window.menu_action("&Actions", "&Schedule Wizard")->trigger();
    QCOMPARE(opened, (std::vector<TaskWizard::Page>{TaskWizard::kBackupSession, TaskWizard::kScheduleJobs}));

    TaskWizard wizard(bench.context, PromptsOf(&user), window.backup(), window.schedule(),
                      TaskWizard::Section::kWelcome);
    // Each click writes ShowWizard to the sessions file at once: 0 after the first click, 1 after
    // the second.
    auto* always = static_cast<QCheckBox*>(wizard.control("Always show welcome screen"));
    QVERIFY(always->isChecked());
    always->click();
    QCOMPARE(IniFile(bench.context.sessions_path()).ReadString("General", "ShowWizard", ""), std::string("0"));
    always->click();
    QCOMPARE(IniFile(bench.context.sessions_path()).ReadString("General", "ShowWizard", ""), std::string("1"));

    // The file manager's "add": only a session can be chosen, and its files
    // join that session's items.
    window.backup()->AddOnNextLoad({SessionItem::Make("C:\\home\\ann\\new.txt", false)});
    TaskWizard add(bench.context, PromptsOf(&user), window.backup(), window.schedule(),
                   TaskWizard::Section::kShellAdd);
    QCOMPARE(add.page(), TaskWizard::kBackupSession);
    QVERIFY(add.control("New")->isHidden() && add.control("Modify")->isHidden());
    add.Next();
    // Next with no session chosen is refused with ShellAddChooseSessionMessage.
    QCOMPARE(user.told.last(), QString::fromStdString(ShellAddChooseSessionMessage()));
    Select(add.session_list(), "Daily");
    add.Next();
    QCOMPARE(add.page(), TaskWizard::kOverview);
    // Daily's existing item comes first, then the queued file.
    QCOMPARE(Names(add.item_list()), QStringList({"C:\\home\\ann\\docs\\*.*", "C:\\home\\ann\\new.txt"}));
    // The file manager's "new": the files are the new session's items.
    user.answers = {QMessageBox::No};  // the changed session is left unsaved
    // NewSession asks about the changed session, and the queued No leaves it unsaved.
    window.backup()->NewSession();
    window.backup()->AddItems({SessionItem::Make("C:\\home\\ann\\a.txt", false)});
    TaskWizard fresh(bench.context, PromptsOf(&user), window.backup(), window.schedule(),
                     TaskWizard::Section::kShellNew);
    // kShellNew opens on the overview with the untitled session and the added items.
    QCOMPARE(fresh.page(), TaskWizard::kOverview);
    QCOMPARE(fresh.working_session(), std::string("=-Untitled=-"));
    QCOMPARE(Names(fresh.item_list()), QStringList{"C:\\home\\ann\\a.txt"});
  }

  void RestoreWizardWritesWhatTheRestoreBrowserWrites() {
    // A store made by a real run of the engine.
    engine::testing::ProgramFolder program;
    testing::TempDir source, store, target;
    // Maps the drives that the sessions file uses to the three temporary folders.
    engine::testing::MapRestoreDrives(source.path(), store.path(), target.path());
    source.Write("Data/a.txt", "alpha");
    program.dir().Write("sessions/sessions.vek",
                        "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n"
                        "DefaultEmail=ann@example.com\r\nSessions Number=1\r\nSession1=Daily\r\n"
                        "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\n");
    // The engine run must return 0 before the store exists and can be browsed.
    QCOMPARE(program.Run({"Daily"}), 0);
    const AppContext context{program.windows(), program.windows() + "\\sessions\\"};
    // The copy is made before the wizard writes its request, so the model starts from the same
    // file.
    std::filesystem::copy_file(program.dir().Sub("sessions/sessions.vek"), program.dir().Sub("expected.vek"));

    User user;
    MainWindow window(context, PromptsOf(&user));
    RestoreChild* restore = window.restore();
    TaskWizard wizard(context, PromptsOf(&user), window.backup(), window.schedule(), TaskWizard::Section::kWelcome,
                      nullptr, restore);
    std::vector<RestoreRow> rows;
    // The browser dialog is not shown. The lambda drives the RestoreChild instead: it opens a
    // folder, selects a.txt, adds it to the restore list and keeps the rows for the model.
    wizard.run_restore_browser = [&](QDialog&) {
      QVERIFY(restore->ShowFolder("PC1\\S\\Data\\"));
      restore->SelectEntries({"a.txt"});
      restore->AddSelectedEntriesToList();
      rows = restore->restore_list().rows();
    };
    wizard.Next();
    Click(&wizard, "Restore");
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kRestoreItems);
    // The browser opens by itself the first time.
    QTRY_COMPARE(wizard.restore_items()->topLevelItemCount(), 1);
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kRestoreTo);
    // The address is prefilled from DefaultEmail in the sessions file.
    QCOMPARE(wizard.restore_address()->text(), QString("ann@example.com"));
    Click(&wizard, "Restore to this folder:");
    wizard.restore_location()->setEditText("T:\\");
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kRestoreOptions);
    Click(&wizard, "Overwrite");
    wizard.Finish();
    QCOMPARE(wizard.page(), TaskWizard::kFinish);
    // Finishing empties the browser's restore list.
    QVERIFY(restore->restore_list().empty());

    // The browser's model with the same choices writes the same request.
    RestoreOptions options = InitialOptions(RowKind::kFile, "ann@example.com");
    options.original_location = false;
    options.new_location = "T:\\";
    options.duplicate = Duplicate::kOverwrite;
    RestoreRequestText request;
    request.options = &options;
    request.rows = &rows;
    const std::string expected = program.windows() + "\\expected.vek";
    QVERIFY(WriteRestoreRequest(expected, request).ok());
    // Only the VEK_Restore section values are compared.
    const std::vector<std::string> wrote = BigIniFile(context.sessions_path()).ReadSectionValues("VEK_Restore");
    const std::vector<std::string> same = BigIniFile(expected).ReadSectionValues("VEK_Restore");
    // The engine started by the wizard may already have taken the password
    // out of its request; the rest is the same.
    auto without_password = [](std::vector<std::string> lines) {
      std::erase_if(lines, [](const std::string& line) { return line.starts_with("Password"); });
      return lines;
    };
    QCOMPARE(without_password(wrote), without_password(same));
    // Makes sure the comparison did not pass merely because both lists were empty.
    QVERIFY(!same.empty());
    // Let the restore run end before its folders go.
    for (int i = 0; i < 100 && !std::filesystem::exists(target.Sub("a.txt")); ++i) QTest::qWait(50);
    QTest::qWait(200);
  }

  void AddItemsTakesTheSelectedEntriesOrTheTreeFolder() {
    Bench bench;
    bench.program.Write("src/docs/a.txt", "a");
    bench.program.Write("src/b.txt", "b");
    bench.program.Write("src/c.txt", "c");
    const std::string src = platform::ToWindowsPath(bench.Host("src"));
    // The dialog starts with c.txt already an item.
    BackupItemsDialog dialog({SessionItem::Make(src + "\\c.txt", false)});
    dialog.OpenFolder(QString::fromStdString(src));
    // The opened folder shows three entries: the docs folder, b.txt and c.txt.
    QCOMPARE(dialog.files()->topLevelItemCount(), 3);  // docs, b.txt, c.txt
    dialog.files()->selectAll();
    QStringList chosen;
    // With everything selected, Chosen gives b.txt without subfolders and docs as "\*.*" with
    // subfolders. c.txt is left out because it is already an item.
    for (const SessionItem& item : dialog.Chosen()) chosen << QString::fromStdString(item.path + " " + item.columns[kSub]);
    chosen.sort();
    QCOMPARE(chosen, QStringList({QString::fromStdString(src + "\\b.txt No"),
                                  QString::fromStdString(src + "\\docs\\*.* Yes")}));
    // Nothing selected in the list: the tree's folder.
    dialog.files()->clearSelection();
    // With nothing selected, Chosen gives the tree's open folder as "\*.*".
    QCOMPARE(dialog.Chosen().size(), std::size_t{1});
    QCOMPARE(dialog.Chosen()[0].path, src + "\\*.*");
  }

  void DocumentsFilterNamesAndStoresAChangedList() {
    Bench bench;
    // A masks file with one named filter of two patterns.
    bench.program.Write("sessions/masks.vek",
                        "[Default]\r\nLock=0\r\n[-=Office=-]\r\nDescription=Office\r\nItemsCount=2\r\n"
                        "item0=*.DOC\r\nitem1=*.XLS\r\n");
    User user;
    DocumentsFilterDialog dialog(bench.context.program_folder, "", PromptsOf(&user));
    // With no filter yet: -=Office=- is offered, "No filters" chosen.
    QCOMPARE(dialog.types()->currentText(), QString("-=Office=-"));
    QCOMPARE(dialog.patterns()->count(), 2);
    QVERIFY(!dialog.patterns()->isEnabled());
    dialog.SetNoFilters(false);
    dialog.AddPattern("*.pdf");
    // "*.PDF" differs from "*.pdf" only in case and is refused with kMsgFilterExists. The stored
    // list shows the added pattern upper-cased.
    dialog.AddPattern("*.PDF");
    QCOMPARE(user.told, QStringList{QString::fromStdString(std::string(kMsgFilterExists))});
    // Cancelling the name prompt keeps the dialog open, and its result stays 0.
    user.names = {std::nullopt};  // Cancel on the name keeps the dialog open
    dialog.accept();
    QCOMPARE(dialog.result(), 0);
    user.names = {QString("Docs")};
    dialog.accept();
    QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
    // The entered name "Docs" is stored wrapped as "-=Docs=-".
    QCOMPARE(dialog.filter_name(), std::string("-=Docs=-"));
    QCOMPARE(FilterPatterns(bench.context.program_folder, "-=Docs=-"),
             (std::vector<std::string>{"*.DOC", "*.XLS", "*.PDF"}));

    // "No filters" clears the name.
    DocumentsFilterDialog none(bench.context.program_folder, "-=Docs=-", PromptsOf(&user));
    QCOMPARE(none.types()->currentText(), QString("-=Docs=-"));
    none.SetNoFilters(true);
    none.accept();
    QCOMPARE(none.filter_name(), std::string());
  }
};

// QTEST_MAIN creates the application and runs each private slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cc file.
QTEST_MAIN(LogsWizardWindowsTest)
#include "logs_wizard_windows_test.moc"
