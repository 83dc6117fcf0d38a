// QtTest (offscreen) of the store-wide dialogs on a store made by real
// backup runs: the rebuild window's questions, progress, cancel and result,
// the statistics rows and their file, the drive status list.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

#include "config/gui/main_window.h"
#include "config/gui/restore_child.h"
#include "config/gui/store_maintenance_menu.h"
#include "config/gui/store_tools.h"
#include "config/layout.h"
#include "config/testing/real_store.h"

namespace vek::config::gui {

namespace fs = std::filesystem;

// Each slot builds its own RealStore, so no test depends on another's files.
class StoreToolsWindowsTest : public QObject {
  Q_OBJECT

  struct User {
    // told and asked record every message and question text in order; answer and ghost_answer
    // decide what ask returns.
    QStringList told, asked;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QMessageBox::StandardButton ghost_answer = QMessageBox::Yes;  // to the ghost question
    std::optional<QString> typed;                                 // the text asked for
  };
  static Prompts PromptsOf(User* user) {
    Prompts p;
    p.tell = [user](QWidget*, const QString& text, MessageKind) { user->told << text; };
    // Only the ghost-recovery question gets ghost_answer; every other question, including the
    // rebuild and delete prompts, gets answer.
    p.ask = [user](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      user->asked << text;
      return text == Q(kRecoverGhostsQuestion) ? user->ghost_answer : user->answer;
    };
    // Every text prompt returns typed, with empty meaning the user cancelled.
    p.text = [user](QWidget*, const QString&, const QString&, const QString&) { return user->typed; };
    return p;
  }
  static AppContext ContextOf(const testing::RealStore& store) {
    AppContext context;
    context.program_folder = store.bench().program().windows();
    // The sessions folder gets a trailing backslash, as the code under test joins file names
    // straight onto it.
    context.sessions_folder = context.program_folder + "\\sessions\\";
    return context;
  }

 private slots:
  void rebuildAsksRebuildsAndCanBeCancelled() {
    testing::RealStore store;
    QVERIFY(store.Build());
    const auto before = store.VersionLists();
    // Removing the Database tree makes the rebuild do real work, and before records the version
    // lists it must reproduce.
    fs::remove_all(store.Host("Database"));
    User user;
    RebuildDialog dialog(ContextOf(store), PromptsOf(&user));
    dialog.show();

    // Cancelled at the first report: the status says so and Ok closes.
    dialog.on_progress = [&](const RebuildProgress&) { dialog.CancelWork(); };
    // With the ghost question answered No, only the rebuild walk runs, and its first report
    // cancels it.
    user.ghost_answer = QMessageBox::No;
    dialog.Rebuild();
    QCOMPARE(user.asked, QStringList({Q(kRecoverGhostsQuestion), Q(kRebuildQuestion)}));
    QCOMPARE(dialog.status_line()->text(), Q(kRebuildCancelledText));
    QVERIFY(dialog.ok_button()->isEnabled());
    QVERIFY(!dialog.cancel_work_button()->isEnabled());

    // Run again to its end, ghosts recovered first: the indexes the runs
    // wrote are back.
    dialog.on_progress = nullptr;
    user.asked.clear();
    user.ghost_answer = QMessageBox::Yes;
    // The deleted-marked file is removed so that ghost recovery must create it again.
    fs::remove(store.Host("Current/PC1/S/Data/-=DELETED=-Old/-=DELETED=-c.txt"));
    dialog.Rebuild();
    QCOMPARE(user.asked, QStringList({Q(kRecoverGhostsQuestion), Q(kRebuildQuestion)}));
    QVERIFY(fs::exists(store.Host("Current/PC1/S/Data/-=DELETED=-Old/-=DELETED=-c.txt")));
    QCOMPARE(dialog.pages()->currentIndex(), 1);
    QCOMPARE(dialog.status_line()->text(), Q(kRebuiltText));
    // More than 5 entries scanned, checked against the unthrottled final counter.
    QVERIFY(dialog.counter()->text().toInt() > 5);
    QVERIFY(dialog.ok_button()->isEnabled());
    QVERIFY(store.VersionLists() == before);
    // The counts of a whole rebuild are kept for the statistics.
    StatisticsDialog statistics(ContextOf(store), PromptsOf(&user));
    // A new statistics dialog loads the counts just saved by the full rebuild, so it shows 2
    // without counting.
    QCOMPARE(statistics.value("Objects count"), QString("2"));

    // "No" to the rebuild changes nothing.
    fs::remove_all(store.Host("Database"));
    // ghost_answer is still Yes, so recovery runs and shows the status page before the rebuild is
    // declined.
    user.answer = QMessageBox::No;
    dialog.Rebuild();
    QVERIFY(!fs::exists(store.Host("Database")));
    // Ok is enabled because the recovery finished; the click returns the dialog to its info page.
    QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);
    QCOMPARE(dialog.pages()->currentIndex(), 0);
  }

  void rebuildOfAMissingStoreIsAnError() {
    // The store is never built, so its current root does not exist.
    testing::RealStore store;
    User user;
    RebuildDialog dialog(ContextOf(store), PromptsOf(&user));
    dialog.Rebuild();
    QCOMPARE(dialog.status_line()->text(), Q(kRebuildErrorText));
    QVERIFY(user.asked.isEmpty());
    QVERIFY(dialog.ok_button()->isEnabled());
  }

  void statisticsRowsAndFile() {
    testing::RealStore store;
    QVERIFY(store.Build());
    User user;
    StatisticsDialog dialog(ContextOf(store), PromptsOf(&user));
    // Nothing is stored yet, so the backup counts start unknown, while the drive rows were read in
    // the constructor.
    QCOMPARE(dialog.value("Objects count"), QString("-=unknown=-"));
    QCOMPARE(dialog.value("Record Size"), QString("-=unknown=-"));
    QVERIFY(dialog.value("Backup drive size").endsWith(" MB"));
    QVERIFY(dialog.value("Using").endsWith("%"));
    dialog.CountBackup();
    QCOMPARE(dialog.value("Objects count"), QString("2"));
    // The small files of the test store round down to 0 MB.
    QCOMPARE(dialog.value("Backup size"), QString("0 Mb"));
    dialog.MeasureDatabaseTree();
    QCOMPARE(dialog.value("Database size"), QString("0.00 Mb"));
    QVERIFY(dialog.value("Record Size").endsWith(" bytes"));
    const std::string file = store.bench().program().windows() + "\\stats.txt";
    QVERIFY(dialog.SaveTo(file));
    const std::string text = store.bench().program().dir().Read("stats.txt");
    QVERIFY(text.starts_with("VEK Statistic, generated "));
    // The report uses CRLF line endings and "label : value" lines.
    QVERIFY(text.find("\r\nObjects count : 2\r\n") != std::string::npos);
    QVERIFY(user.told.isEmpty());
  }

  void diskAliveList() {
    testing::RealStore store;
    const AppContext context = ContextOf(store);
    {
      // With no activity file there is a single placeholder row.
      DiskAliveDialog missing(context);
      QCOMPARE(missing.drives()->topLevelItemCount(), 1);
      QCOMPARE(missing.drives()->topLevelItem(0)->text(0), QString("-=unknown=-"));
    }
    // One good drive and one failing drive, to check the text and the ok flag of each row.
    store.bench().program().dir().Write("sessions/activity.vek",
                                        "[General]\r\nTime=13/12/2026 04:00:00\r\nDrive3= - Drive is OK.\r\n"
                                        "Drive5= - Drive is not ready.\r\n");
    DiskAliveDialog dialog(context);
    QCOMPARE(dialog.last_time()->text(), QString("13/12/2026 04:00:00"));
    QCOMPARE(dialog.drives()->topLevelItemCount(), 2);
    QCOMPARE(dialog.drives()->topLevelItem(0)->text(0), QString("Drive 3 - Drive is OK."));
    QCOMPARE(dialog.drives()->topLevelItem(0)->data(0, Qt::UserRole).toBool(), true);
    QCOMPARE(dialog.drives()->topLevelItem(1)->data(0, Qt::UserRole).toBool(), false);
  }

  void maintenanceEntriesInTheRestoreBrowser() {
    testing::RealStore store;
    QVERIFY(store.Build());
    User user;
    const AppContext context = ContextOf(store);
    RestoreChild child(context, PromptsOf(&user));
    StoreMaintenanceMenu menu(&child, context, PromptsOf(&user));
    int terminated = 0;
    menu.terminate = [&] { ++terminated; };
    QStringList tree_entries, file_entries;
    for (QAction* a : child.tree_menu()->actions()) tree_entries << a->text();
    for (QAction* a : child.file_menu()->actions()) file_entries << a->text();
    const qsizetype refresh = tree_entries.indexOf("Refresh");
    // The four entries start five before Refresh, so one more entry sits between Rename and
    // Refresh.
    QCOMPARE(tree_entries.mid(refresh - 5, 4), QStringList({"View DirSize ", "Hide DirSize", "Find...", "Rename"}));
    QCOMPARE(file_entries.mid(file_entries.indexOf("Open") + 1, 2), QStringList({"Delete Item", "Delete History"}));
    // With no file-list selection the delete entries start disabled.
    QVERIFY(!child.action("Delete Item")->isEnabled());

    // Sizes beside the names, kept as the view mode, and taken away again.
    QVERIFY(child.ShowFolder("PC1\\S\\Data\\"));
    QTreeWidgetItem* data = child.tree()->currentItem();
    const QString bare = data->text(0);
    menu.ViewDirSize();
    // QVERIFY2 prints the actual node text when the check fails.
    QVERIFY2(data->text(0).startsWith(" [") && data->text(0).endsWith("}" + bare), qPrintable(data->text(0)));
    QCOMPARE(ReadStoreViewMode(context.program_folder).dirhistsize, kDirHistSizeShown);
    menu.HideDirSize();
    QCOMPARE(data->text(0), bare);
    QCOMPARE(ReadStoreViewMode(context.program_folder).dirhistsize, 0);

    // Delete History on a.txt: both its runs go.
    child.SelectEntries({"a.txt"});
    QVERIFY(child.action("Delete History")->isEnabled());
    menu.DeleteSelectedHistory();
    QCOMPARE(user.asked.last(), Q(kDeleteHistoryWarning));
    // Every run's history folder must be gone, since a.txt appears in each run.
    for (const std::string& run : store.runs()) QVERIFY(!fs::exists(store.Host("History/" + run)));

    // Delete Item on the folder Sub.
    child.SelectEntries({"Sub"});
    user.asked.clear();
    menu.DeleteSelectedItems();
    // The count question, the general warning and the per-folder question come in this order
    // before anything is removed.
    QCOMPARE(user.asked.mid(0, 3), QStringList({Q(DeleteItemsQuestion(1)), Q(kDeleteItemsWarning),
                                                 Q(DeleteFolderQuestion("Sub"))}));
    QVERIFY(!fs::exists(store.Host("Current/PC1/S/Data/Sub")));
    QVERIFY(!fs::exists(store.Host("Database/PC1/S/Data/Sub")));

    // Find from the top, then a result opened.
    menu.run_find_dialog = [&](QDialog& dialog) {
      auto& find = static_cast<FindFilesDialog&>(dialog);
      find.name_field()->setText("A.TXT");
      find.Search(true);
      QCOMPARE(find.results()->count(), 1);
      QCOMPARE(find.results()->item(0)->text(), QString("PC1\\S\\Data\\"));
      find.OpenResult(0);
    };
    // The browser is placed above Data, so only the from-root search explains why Data is found.
    QVERIFY(child.ShowFolder("PC1\\S\\"));
    menu.Find();
    QCOMPARE(Q(child.folder()), QString("PC1\\S\\Data\\"));

    // Rename of the computer: the application is closed afterwards.
    QVERIFY(child.ShowFolder("PC1\\"));
    // typed supplies the new name and answer confirms it. terminate only counts, so the test
    // process keeps running.
    user.typed = "PC2";
    user.answer = QMessageBox::Yes;
    menu.RenameSelected();
    QCOMPARE(user.told.last(), Q(kMustCloseMessage));
    QCOMPARE(terminated, 1);
    QVERIFY(fs::exists(store.Host("Current/PC2/S/Data/a.txt")));
    QVERIFY(fs::exists(store.Host("Database/PC2/S/Data/files.vek")));
  }

  void toolsMenuOffersTheDialogs() {
    testing::RealStore store;
    User user;
    MainWindow window(ContextOf(store), PromptsOf(&user));
    // The entries must exist and be enabled even though this store was never built.
    for (const char* text : {"&Rebuild Database...", "Show &DiskAlive Status", "Show &Statistics"}) {
      QAction* entry = window.menu_action("&Tools", text);
      QVERIFY2(entry && entry->isEnabled(), text);
    }
  }
};

}  // namespace vek::config::gui

// Creates the application and runs every private slot in declaration order.
QTEST_MAIN(vek::config::gui::StoreToolsWindowsTest)
#include "store_tools_windows_test.moc"
