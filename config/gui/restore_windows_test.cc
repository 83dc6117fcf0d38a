// The wiring of the restore browser and its dialogs, offscreen, on a store
// made by real backup runs in a temporary program folder and system root;
// "Restore Now!" starts the real engine.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QtTest>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "common/ini.h"
#include "config/gui/main_window.h"
#include "config/gui/restore_child.h"
#include "config/gui/restore_dialogs.h"
#include "config/gui/task_wizard.h"
#include "config/installation.h"
#include "config/shell_request.h"
#include "config/gui/test_user.h"
#include "config/layout.h"
#include "engine/run.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/restore_drives.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::config;
using namespace vek::config::gui;
namespace fs = std::filesystem;

namespace {

// Folder path below the store's "current" tree, host PC1, drive S, folder Data. ShowFolder takes
// it with its trailing backslash, and the tests prefix "E:\backup\current\" to get the full store
// path of the same folder.
constexpr const char* kData = "PC1\\S\\Data\\";

// A program folder with the real engine, a source drive S:, a store on E:
// and a target drive T:, and the runs that made the store.
struct Store {
  engine::testing::ProgramFolder program;
  testing::TempDir source;
  testing::TempDir store;
  testing::TempDir target;
  // The engine's clock starts one hour before real time and moves 60 s per run. Three runs
  // therefore carry times about 57 minutes in the past, well before the real moments kept in
  // after_run.
  platform::FixedClock clock{platform::SystemClock().NowUnixNs() - 3600'000'000'000LL};
  // Filled with the system clock, not the fixed clock, once each RunEngine call has returned.
  std::vector<std::int64_t> after_run;  // the moment after each run

  Store() {
    // Binds the three temporary folders to the drive letters the test paths use: S: for the
    // source, E: for the store and T: for the restore target.
    engine::testing::MapRestoreDrives(source.path(), store.path(), target.path());
  }
  // The sessions folder ends in a backslash, because file names such as "restore.vek" are appended
  // to it directly.
  AppContext context() const { return {program.windows(), program.windows() + "\\sessions\\"}; }
  // Writes Data/<name> and sets its modification time to `age` seconds ago. The ages 300, 200 and
  // 100 give each later copy of a.txt a newer time than the one before.
  void Source(const std::string& name, const std::string& contents, int age) {
    fs::last_write_time(source.Write("Data/" + name, contents),
                        fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  // Rewrites sessions.vek before every run: backup drive E, one Daily item S:\Data\*.* with
  // subfolders ("Sub1=Yes") and "Keep1=5", so all three versions of a.txt stay within reach.
  void Backup() {
    program.dir().Write("sessions/sessions.vek",
                        "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n"
                        "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
    // Advancing before the run gives every run its own engine time, 60 s apart.
    clock.Advance(60'000'000'000LL);
    engine::EngineEnvironment environment;
    environment.clock = &clock;
    environment.program_folder = program.windows();
    engine::RunEngine({"Daily"}, environment);
    after_run.push_back(platform::SystemClock().NowUnixNs());
  }
  // a.txt in three versions, b.txt deleted after the first run.
  void MakeThreeRuns() {
    Source("a.txt", "one", 300);
    Source("b.txt", "bee", 300);
    Backup();
    Source("a.txt", "two", 200);
    // b.txt is gone before the second run, which is why the browser later lists it as
    // "-=DELETED=-b.txt".
    fs::remove(source.Sub("Data/b.txt"));
    Backup();
    Source("a.txt", "three", 100);
    Backup();
  }
};

// Polls up to 200 times at 50 ms, about ten seconds in all. It returns whether the file exists
// after the last poll, so a file that appears late still counts.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

}  // namespace

class RestoreWindowsTest : public QObject {
  Q_OBJECT

 private:
  // Compares the action text exactly, mnemonic ampersands included, so "Arrange &Icons" must be
  // spelled with its "&". Returns nullptr when no action matches.
  static QAction* In(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }
  // Returns the first top-level row whose column 0 equals the text, or -1 when there is none.
  static int RowOf(QTreeWidget* list, const QString& text) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0) == text) return i;
    }
    return -1;
  }
  static void Select(QTreeWidget* list, const QString& text) {
    // Clears the selection first, so exactly one row ends up selected. Otherwise a row picked by
    // an earlier call would stay in the choice.
    list->clearSelection();
    const int row = RowOf(list, text);
    // QVERIFY2 records the failure with the missing text as its message and returns from this
    // helper only, without selecting anything.
    QVERIFY2(row >= 0, qPrintable(text));
    list->setCurrentItem(list->topLevelItem(row));
    list->topLevelItem(row)->setSelected(true);
  }

 private Q_SLOTS:
  // Browse to the file, pick its oldest version from the version list,
  // "Restore Now!" to a folder: the engine restores that version.
  void VersionPickedInTheBrowserIsRestoredByTheEngine() {
    testing::TempSystemRoot root;
    Store s;
    s.MakeThreeRuns();
    TestUser user;
    RestoreChild child(s.context(), TestPrompts(&user));
    QVERIFY(child.available());
    QVERIFY(child.ShowFolder(kData));
    QCOMPARE(child.tree()->currentItem()->text(0), QString("Data"));
    // The two entries are a.txt and the deleted b.txt.
    QCOMPARE(child.file_list()->topLevelItemCount(), 2);
    Select(child.file_list(), "a.txt");
    // Three rows: "Current" and two earlier versions. The restored content checked below shows
    // that row 1 is the first run's copy, "one".
    QCOMPARE(child.version_list()->topLevelItemCount(), 3);
    QCOMPARE(child.version_list()->topLevelItem(0)->text(0), QString("Current"));
    QCOMPARE(child.version_list()->topLevelItem(1)->text(3), QString("#2"));
    Select(child.version_list(), child.version_list()->topLevelItem(1)->text(0));
    child.action("Add to List")->trigger();
    // A second add of the same version is refused with a message, and the list keeps one row.
    child.action("Add to List")->trigger();
    QCOMPARE(user.told, QStringList{"Item is already in restore list."});
    QCOMPARE(child.restore_view()->topLevelItemCount(), 1);

    // Stands in for running the dialog modally. It picks a specific folder on T:, chooses
    // overwrite and confirms, and it reports whether the dialog accepted.
    child.run_options_dialog = [](RestoreOptionsDialog& dialog) {
      dialog.specific()->setChecked(true);
      dialog.location()->setEditText("T:\\back");
      dialog.duplicate(Duplicate::kOverwrite)->setChecked(true);
      dialog.Confirm();
      return dialog.result() == QDialog::Accepted;
    };
    child.restore_button()->click();
    QVERIFY(WaitForFile(s.target.Sub("back/a.txt")));
    // QTRY_COMPARE re-reads the file until it holds "one", since the file may exist before its
    // contents are complete.
    QTRY_COMPARE(testing::ReadHostFile(s.target.Sub("back/a.txt")), std::string("one"));
    QCOMPARE(child.restore_view()->topLevelItemCount(), 0);
    // The run ends with its completion marker.
    QTRY_VERIFY_WITH_TIMEOUT(!s.program.List("Messages").empty(), 10000);
    // The typed location is saved to restore.vek, so it is offered again next time.
    QCOMPARE(ReadRestoreLocations(s.context().sessions_folder + "restore.vek").locations,
             std::vector<std::string>{"T:\\back"});
  }

  void RefusalsLeaveTheListAsItIs() {
    testing::TempSystemRoot root;
    Store s;
    s.MakeThreeRuns();
    TestUser user;
    RestoreChild child(s.context(), TestPrompts(&user));
    QVERIFY(child.ShowFolder(kData));
    // With an empty list, RestoreNow only tells the first message of the comparison below.
    child.RestoreNow();
    Select(child.file_list(), "-=DELETED=-b.txt");
    // A deleted entry can't be added by itself; the user is sent to pick one of its versions.
    In(child.file_menu(), "Add to list")->trigger();
    QCOMPARE(user.told, (QStringList{"You need to select files you want to restore.",
                                     "Current file is deleted.\r\nPlease select a specific version."}));
    QCOMPARE(child.restore_view()->topLevelItemCount(), 0);
    // The tree's folder goes in with its "\".
    In(child.tree_menu(), "Add to list")->trigger();
    QCOMPARE(child.restore_view()->topLevelItemCount(), 1);
    QCOMPARE(child.restore_view()->topLevelItem(0)->text(0), QString("E:\\backup\\current\\PC1\\S\\Data\\"));
    QCOMPARE(child.restore_view()->topLevelItem(0)->text(1), QString("-=default=-"));
    // Cancel in the options dialog writes nothing.
    child.run_options_dialog = [](RestoreOptionsDialog&) { return false; };
    child.RestoreNow();
    // Declining the options leaves the sessions file without a "VEK_Restore" section, and the row
    // stays listed.
    QVERIFY(!IniFile(s.context().sessions_path()).SectionExists("VEK_Restore"));
    QCOMPARE(child.restore_view()->topLevelItemCount(), 1);
    child.restore_view()->topLevelItem(0)->setSelected(true);
    child.RemoveSelectedRows();
    QCOMPARE(child.restore_view()->topLevelItemCount(), 0);
    // Without the engine program.
    fs::remove(s.program.Host("vek"));
    child.RestoreNow();
    QCOMPARE(user.told.last(), QString("Your vek backup executable does not exists in the current directory!"));
  }

  void ArrangeIsKeptInPositionVek() {
    testing::TempSystemRoot root;
    Store s;
    s.MakeThreeRuns();
    TestUser user;
    {
      RestoreChild child(s.context(), TestPrompts(&user));
      QVERIFY(child.ShowFolder(kData));
      // The first order puts the deleted b.txt ahead of a.txt. Sorting by size keeps it there,
      // since "bee" is 3 bytes and "three" is 5.
      QCOMPARE(child.file_list()->topLevelItem(0)->text(0), QString("-=DELETED=-b.txt"));
      In(In(child.file_menu(), "Arrange &Icons")->menu(), "by &Size")->trigger();
      QCOMPARE(child.file_list()->topLevelItem(0)->text(0), QString("-=DELETED=-b.txt"));
      QCOMPARE(child.file_list()->topLevelItem(1)->text(0), QString("a.txt"));
      In(In(child.file_menu(), "Arrange &Icons")->menu(), "by &Date")->trigger();
      QCOMPARE(child.file_list()->topLevelItem(0)->text(0), QString("a.txt"));
    }
    RestoreChild again(s.context(), TestPrompts(&user));
    QVERIFY(again.ShowFolder(kData));
    QCOMPARE(again.file_list()->topLevelItem(0)->text(0), QString("a.txt"));
    // The value 3 is what the last choice, "by &Date", leaves in the stored view mode.
    QCOMPARE(ReadStoreViewMode(s.context().program_folder).sort, 3);
  }

  void RollBackThroughTheDialog() {
    testing::TempSystemRoot root;
    Store s;
    s.MakeThreeRuns();
    TestUser user;
    RestoreChild child(s.context(), TestPrompts(&user));
    // The browser's "now" is put one hour ahead of real time; the dialog receives it as its
    // starting moment.
    child.now_ns = [] { return platform::SystemClock().NowUnixNs() + 3600'000'000'000LL; };
    QVERIFY(child.ShowFolder(kData));
    Select(child.file_list(), "a.txt");
    // A moment before the first run: nothing.
    child.run_rollback_dialog = [](RollBackDialog& dialog) {
      // 1 January 2001 lies before every run, so nothing matches and the user is told so.
      dialog.date()->setDate(QDate(2001, 1, 1));
      dialog.Calculate();
      return dialog.result() == QDialog::Accepted;
    };
    child.action("RollBack")->trigger();
    QCOMPARE(user.told, QStringList{"No files to Restore for the selected Time"});
    // Later than every run: the current copy.
    const platform::CivilTime later = platform::LocalFromUnixNs(s.after_run.back() + 2'000'000'000LL);
    child.run_rollback_dialog = [&](RollBackDialog& dialog) {
      dialog.date()->setDate(QDate(later.year, later.month, later.day));
      dialog.time()->setTime(QTime(later.hour, later.minute, later.second));
      dialog.Calculate();
      return dialog.result() == QDialog::Accepted;
    };
    child.action("RollBack")->trigger();
    QCOMPARE(child.restore_view()->topLevelItemCount(), 1);
    QCOMPARE(child.restore_view()->topLevelItem(0)->text(0), QString("E:\\backup\\current\\PC1\\S\\Data\\a.txt"));
  }

  void OptionsDialogFollowsTheKindOfRestore() {
    testing::TempSystemRoot root;
    testing::TempDir program;
    TestUser user;
    // A bare program folder with no store. The options dialog is built from its Setup alone.
    const AppContext context{platform::ToWindowsPath(program.path()), platform::ToWindowsPath(program.path()) + "\\"};
    RestoreOptionsDialog::Setup ftp;
    ftp.kind = RowKind::kFtp;
    ftp.initial = InitialOptions(RowKind::kFtp, "");
    ftp.locations.ftp_locations = {"ftp.a/in", "ftp.b/x"};
    RestoreOptionsDialog ftp_dialog(context, TestPrompts(&user), ftp);
    QCOMPARE(ftp_dialog.windowTitle(), QString("FTP Restore Options:"));
    // For an FTP row, "original location" is disabled, FTP is checked, the first FTP location is
    // preselected and the specific choice reads "To Network Location".
    QVERIFY(!ftp_dialog.original()->isEnabled());
    QVERIFY(ftp_dialog.ftp()->isChecked());
    QCOMPARE(ftp_dialog.ftp_location()->currentText(), QString("ftp.a/in"));
    QCOMPARE(ftp_dialog.specific()->text(), QString("To Network Location"));

    RestoreOptionsDialog::Setup files;
    files.initial = InitialOptions(RowKind::kFile, "ann@example.org");
    files.rows = {{"E:\\backup\\current\\PC1\\C\\Data\\a.txt", "-=default=-"}};
    files.store_root = "E:\\backup\\";
    files.host_label = "PC1";
    RestoreOptionsDialog dialog(context, TestPrompts(&user), files);
    QCOMPARE(dialog.windowTitle(), QString("Restore Options:"));
    QVERIFY(dialog.original()->isChecked());
    QVERIFY(dialog.duplicate(Duplicate::kRename)->isChecked());
    // "Only updated" follows the duplicate choice: disabled under rename, which is the default,
    // and enabled once overwrite is checked.
    QVERIFY(!dialog.only_updated()->isEnabled());
    dialog.duplicate(Duplicate::kOverwrite)->setChecked(true);
    QVERIFY(dialog.only_updated()->isEnabled());
    QCOMPARE(dialog.address()->text(), QString("ann@example.org"));
    QCOMPARE(dialog.account()->currentText(), QString("-=default=-"));
    // To the original place: asked once; Cancel keeps the dialog open.
    dialog.Confirm();
    QCOMPARE(user.asked, QStringList{"New location = Original location\r\nDo you want to continue?"});
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    dialog.specific()->setChecked(true);
    dialog.location()->setEditText("c:\\data\\");
    // The row lies under C\Data, and "c:\data\" differs from its folder only in letter case. A
    // second question is asked, and Ok lets the dialog accept.
    user.answers = {QMessageBox::Ok};
    dialog.Confirm();
    QCOMPARE(user.asked.size(), 2);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.options().new_location, std::string("c:\\data\\"));
  }

  // The wizard's "Items to Restore": its OK adds what is chosen in the
  // browser (a version, else the file list's entries, else the tree folder),
  // stays open when nothing could be added, and asks before another version
  // of a listed item replaces it.
  void ItemsToRestoreOkAddsTheChosenItems() {
    testing::TempSystemRoot root;
    Store s;
    s.MakeThreeRuns();
    TestUser user;
    MainWindow window(s.context(), TestPrompts(&user));
    RestoreChild* restore = window.restore();
    QVERIFY(restore->Refresh());
    // The wizard opens at its restore section and borrows the main window's browser for choosing
    // items.
    TaskWizard wizard(s.context(), TestPrompts(&user), window.backup(), window.schedule(),
                      TaskWizard::Section::kRestore, nullptr, restore);
    const std::string current = "E:\\backup\\current\\PC1\\S\\Data\\";
    // The path of a.txt's oldest version, as the version list gives it.
    QVERIFY(restore->ShowFolder(kData));
    Select(restore->file_list(), "a.txt");
    QCOMPARE(restore->versions().size(), std::size_t{3});
    // Row 1 of the version list is the oldest copy, and its path lies in the store's history tree
    // rather than in current.
    const std::string oldest = restore->versions()[1].path;
    QVERIFY(oldest.starts_with("E:\\backup\\history\\"));
    restore->tree()->setCurrentItem(restore->tree()->topLevelItem(0));
    struct Step {
      const char* name;
      std::function<void()> choose;
      std::deque<QMessageBox::StandardButton> answers;
      bool closes;
      QStringList listed;
    };
    // The steps run in order on one wizard, so each step starts from the items the earlier ones
    // left. For example, "the same file again" adds nothing and stays open because a.txt is
    // already listed, and "Yes" then replaces that entry with the oldest version's path.
    const std::vector<Step> steps = {
        {"nothing chosen, empty list", [&] { restore->tree()->setCurrentItem(restore->tree()->topLevelItem(0)); },
         {}, false, {}},
        {"a deleted entry", [&] { QVERIFY(restore->ShowFolder(kData)); Select(restore->file_list(), "-=DELETED=-b.txt"); },
         {}, false, {}},
        {"a file", [&] { Select(restore->file_list(), "a.txt"); }, {}, true, {Q(current + "a.txt")}},
        {"the same file again", [&] { Select(restore->file_list(), "a.txt"); }, {}, false, {Q(current + "a.txt")}},
        {"its oldest version, Cancel",
         [&] {
           Select(restore->file_list(), "a.txt");
           Select(restore->version_list(), restore->version_list()->topLevelItem(1)->text(0));
         },
         {QMessageBox::Cancel}, false, {Q(current + "a.txt")}},
        {"its oldest version, Yes",
         [&] {
           Select(restore->file_list(), "a.txt");
           Select(restore->version_list(), restore->version_list()->topLevelItem(1)->text(0));
         },
         {QMessageBox::Yes}, true, {Q(oldest)}},
        {"the folder of the tree",
         [&] {
           QVERIFY(restore->ShowFolder(kData));
           restore->file_list()->clearSelection();
           restore->version_list()->clearSelection();
         },
         {}, true, {Q(oldest), Q(current)}},
    };
    // The browser the page opens by itself is not this test's.
    wizard.run_restore_browser = [](QDialog&) {};
    QCoreApplication::processEvents();
    for (const Step& step : steps) {
      user.answers = step.answers;
      bool closed = false;
      QStringList captions;
      bool restore_button_shown = true;
      // Shows the browser, makes the step's choice, collects the visible captions and notes
      // whether the browser's own restore button is shown. It then presses Ok and records whether
      // the dialog accepted.
      wizard.run_restore_browser = [&](QDialog& dialog) {
        dialog.show();
        step.choose();
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
          if (label->isVisible()) captions << label->text();
        }
        restore_button_shown = restore->restore_button()->isVisible();
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        // The embedded browser must offer Cancel next to Ok.
        QVERIFY(buttons->button(QDialogButtonBox::Cancel));
        buttons->button(QDialogButtonBox::Ok)->click();
        closed = dialog.result() == QDialog::Accepted;
      };
      wizard.control("Add Items")->click();
      QVERIFY2(closed == step.closes, step.name);
      // Inside the wizard the browser's own "Restore Now!" button is hidden, whatever the step.
      QVERIFY2(!restore_button_shown, step.name);
      QVERIFY2(captions.contains("Select files, folders or specify a file or a folder version:"), step.name);
      QVERIFY2(captions.contains("Item's versions:"), step.name);
      QStringList summary;
      for (int i = 0; i < wizard.restore_items()->topLevelItemCount(); ++i) {
        summary << wizard.restore_items()->topLevelItem(i)->text(0);
      }
      QVERIFY2(summary == step.listed, qPrintable(QString(step.name) + ": " + summary.join("|")));
    }
    wizard.run_restore_browser = [](QDialog&) {};
    // The Cancel and Yes steps both asked this question about the listed current a.txt.
    QCOMPARE(user.asked.last(), Q("Do you want to replace \"" + current + "a.txt\"?"));
    // Back in the main window the browser has its restore list again.
    QVERIFY(!restore->restore_view()->isHidden());
    // With items listed, Next moves on to choosing where to restore.
    wizard.Next();
    QCOMPARE(wizard.page(), TaskWizard::kRestoreTo);
  }

  // "vekconfig shell restore": the wizard's restore section with the files.
  void ShellRestoreOpensTheWizardWithTheFiles() {
    testing::TempSystemRoot root;
    Store s;
    s.MakeThreeRuns();
    // A fourth run adds c.txt, so two distinct files can be passed from the shell.
    s.Source("c.txt", "sea", 50);
    s.Backup();
    // The shell request resolves its store through the current installation, so that installation
    // is set to this program folder first.
    SetCurrentInstallation(LocalInstallation(s.context().program_folder, s.context().sessions_folder));
    const std::string current = "E:\\backup\\current\\PC1\\S\\Data\\";
    struct Case {
      std::vector<std::string> files;
      QStringList listed;
    };
    const Case cases[] = {{{"S:\\Data\\a.txt"}, {Q(current + "a.txt")}},
                          {{"S:\\Data\\a.txt", "S:\\Data\\c.txt"}, {Q(current + "a.txt"), Q(current + "c.txt")}}};
    for (const Case& c : cases) {
      TestUser user;
      MainWindow window(s.context(), TestPrompts(&user));
      QVERIFY(window.ServeShellRequest(ShellKind::kRestore, c.files));
      bool browser_opened = false;
      QStringList summary;
      TaskWizard::Page page = TaskWizard::kWelcome;
      // Instead of running the wizard, the hook answers the self-opening browser with Ok. It waits
      // 20 ms for that to happen, then records the page and the listed items.
      window.run_wizard = [&](TaskWizard* wizard) {
        wizard->run_restore_browser = [&](QDialog& dialog) {
          browser_opened = true;
          dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        };
        QTest::qWait(20);
        page = wizard->page();
        for (int i = 0; i < wizard->restore_items()->topLevelItemCount(); ++i) {
          summary << wizard->restore_items()->topLevelItem(i)->text(0);
        }
      };
      window.OpenWizard(static_cast<int>(TaskWizard::Section::kRestore));
      QCOMPARE(page, TaskWizard::kRestoreItems);
      // One file: chosen in the browser, which opens by itself; several:
      // listed at once.
      QCOMPARE(browser_opened, c.files.size() == 1);
      QCOMPARE(summary, c.listed);
    }
  }

  void MainWindowOpensTheRestoreView() {
    testing::TempSystemRoot root;
    Store s;
    TestUser user;
    // The backup drive is named, but E: holds no store yet, so opening the restore view only shows
    // the message about the missing drive.
    s.program.dir().Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\n");
    MainWindow window(s.context(), TestPrompts(&user));
    window.menu_action("&View", "&Restore")->trigger();
    QCOMPARE(user.told, QStringList{"Backup removable drive is not present.\r\nReconnect the drive and restart VEK Config."});
    s.MakeThreeRuns();
    window.menu_action("&View", "&Restore")->trigger();
    // Once the runs have made a store, the same menu entry activates the browser's subwindow,
    // enables "Restore Now", disables "Backup Now" and retitles the window.
    QCOMPARE(window.area()->activeSubWindow()->widget(), window.restore());
    QVERIFY(window.menu_action("&Actions", "Restore Now")->isEnabled());
    QVERIFY(!window.menu_action("&Actions", "Backup Now")->isEnabled());
    QCOMPARE(window.windowTitle(), QString("VEK Config - Restore"));
  }
};

// QTEST_MAIN creates the application object and runs each private slot above as a test.
QTEST_MAIN(RestoreWindowsTest)
#include "restore_windows_test.moc"
