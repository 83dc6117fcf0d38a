// The wiring of the monitor window: status records reach its widgets and
// tray, its buttons and menus reach the service, dialogs start what they
// offer. The service runs on a temporary program folder and system root.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>

#include "engine/run_status.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/gui/monitor_window.h"
#include "testing/temp_dir.h"

namespace vek::service::gui {

// Stands in for the process launcher: each request's command line is recorded in order and nothing
// is started, so tests can compare exactly what the unfinished-runs dialog asked to start.
class RecordingLauncher : public Launcher {
 public:
  // Always reports success with the value 0, whatever the request contains.
  Result<int> Start(const LaunchRequest& request) override {
    commands.push_back(request.command_line);
    return 0;
  }
  std::vector<std::string> commands;
};

// The system service of another process as the window sees it: what its
// commands send is recorded.
class FakeAttachedService : public MonitorControl {
 public:
  // The rows are a public field that the test fills with Update before attaching, so the window
  // finds a running row as soon as it is attached.
  const RunRows& rows() const override { return rows_; }
  RunRows& rows() override { return rows_; }
  bool paused() const override { return paused_; }
  // Always true, so the window's questions name "VEKMonitorService", which the attached test
  // expects.
  bool service_account() const override { return true; }
  NextJob NextSession() const override { return {}; }
  const std::string& program_folder() const override { return folder_; }
  const std::string& sessions_folder() const override { return folder_; }
  // Each command appends a fixed word to sent instead of acting, so the test can check the exact
  // order in which the window's buttons and menus reached the service.
  void Pause() override { sent.push_back("pause"); }
  void Continue() override { sent.push_back("continue"); }
  void Stop() override { sent.push_back("stop service"); }
  // Records the process id with the word and always succeeds, so no error message reaches the
  // window on this path.
  Status RequestStop(int process_id) override {
    sent.push_back("stop " + std::to_string(process_id));
    return Status::Ok();
  }
  void RunUnfinished(const std::vector<UnfinishedRun>& runs) override {
    sent.push_back("run " + std::to_string(runs.size()));
  }
  void CancelUnfinished() override { sent.push_back("cancel"); }
  // The test switches this off to model a user who may only watch; the window must then disable
  // every command that changes the service.
  bool may_control() const override { return control; }
  bool attached() const override { return true; }

  RunRows rows_;
  bool paused_ = false;
  bool control = true;
  std::vector<std::string> sent;

 private:
  std::string folder_;
};

// Each test slot builds its own Setup, so every test starts with a fresh window, service, event
// loop and recorded hooks.
class MonitorWindowTest : public QObject {
  Q_OBJECT

 private:
  // Members are built in declaration order: clock comes before loop because loop takes it, and the
  // window comes before the service because the service's settings point to the window as their
  // observer.
  struct Setup {
    vek::testing::TempSystemRoot root;
    vek::testing::TempDir program;
    platform::FixedClock clock;
    platform::EventLoop loop{clock};
    RecordingLauncher launcher;
    std::unique_ptr<MonitorWindow> window;
    std::unique_ptr<MonitorService> service;
    std::vector<QString> questions;
    std::vector<QString> messages;
    std::vector<std::string> opened;
    // The value the confirm hook returns; tests set it to false to decline a question, then to
    // true to accept the next one.
    bool answer = true;

    Setup() {
      // The sessions folder must exist under the temporary program folder before the service
      // starts.
      std::filesystem::create_directories(program.Sub("sessions"));
      // This fixed local time is what names the message log that the last-session test expects.
      clock.SetLocal(platform::MakeDateTime(2026, 12, 14, 10, 0, 0));
      window = std::make_unique<MonitorWindow>();
      // Every question is recorded before the answer is returned, so tests can check both the
      // wording and how many questions were asked.
      window->set_confirm([this](const QString& text) {
        questions.push_back(text);
        return answer;
      });
      window->set_inform([this](const QString& text, const QString&) { messages.push_back(text); });
      window->set_open([this](const std::string& path) { opened.push_back(path); });
      ServiceSettings settings;
      settings.program_folder = platform::ToWindowsPath(program.path());
      settings.clock = &clock;
      // A fixed uptime of 86400000 ms, which is 24 hours.
      settings.uptime_ms = [] { return std::int64_t{86400000}; };
      settings.launcher = &launcher;
      // The window is the service's observer from the start, so messages and row changes reach it
      // even before Attach.
      settings.observer = window.get();
      settings.create_window = false;
      service = std::make_unique<MonitorService>(settings);
      // qFatal aborts the whole test program, because no test can run without a started service.
      if (!service->Start(loop).ok()) qFatal("service did not start");
      // Attach comes only after Start succeeded, so the window shows the models of a running
      // service.
      window->Attach(service.get(), &loop);
    }
    // Detaches the window before the members are destroyed in reverse order; the service goes
    // first, and the window must no longer point to it.
    ~Setup() { window->Attach(nullptr, nullptr); }
  };

  // Builds a minimal engine status record; the process id decides which row the record updates,
  // and scanned and folder are only filled so the record is not empty.
  static engine::t_run_status Record(const char* name, std::uint32_t pid, engine::RunState state) {
    engine::t_run_status r;
    r.session_name = name;
    r.process_id = pid;
    r.state = state;
    r.scanned = 7;
    r.folder = "C:\\data";
    return r;
  }

 private Q_SLOTS:
  // Every name must load a non-null picture; the names are used exactly as the window program
  // spells them.
  void PicturesAreResourcesOfTheProgram() {
    for (const char* name : {"BIRD", "MONITORPLAY", "MONITORPAUSE", "MONITORRUN", "RED", "BLUE", "YELLOW", "BIRDICO",
                             "DISKALIVE", "STOPBM", "STRARTBM", "PAUSEBM"}) {
      QVERIFY2(!Picture(name).isNull(), name);
    }
  }

  void StatusRecordsDriveTheWidgetsAndTray() {
    Setup s;
    // A started session has no process id yet, so Stop stays disabled until its first status
    // record arrives.
    QVERIFY(s.service->StartSession("Weekly", platform::ProcessPriority::kNormal));
    QVERIFY(!s.window->stop_button()->isEnabled());
    QVERIFY(!s.window->action("tray:Stop VEK")->isEnabled());

    s.service->HandleStatus(Record("Weekly", 4321, engine::RunState::kBackup));
    QVERIFY(s.window->stop_button()->isEnabled());
    QVERIFY(s.window->action("tray:Stop VEK")->isEnabled());
    QCOMPARE(s.window->view().tray, TrayIcon::kRun);
    // Icons are compared by rendering both at 16 pixels, because the QIcon objects themselves
    // cannot be compared.
    QVERIFY(s.window->tray()->icon().pixmap(16).toImage() == QIcon(Picture("MONITORRUN")).pixmap(16).toImage());

    // A finished record removes the row, so Stop is disabled again, the running list is empty and
    // the tray shows the play picture.
    s.service->HandleStatus(Record("Weekly", 4321, engine::RunState::kFinished));
    QVERIFY(!s.window->stop_button()->isEnabled());
    QVERIFY(s.service->running().empty());
    QCOMPARE(s.window->view().status, std::string("VEK is waiting"));
    QVERIFY(s.window->tray()->icon().pixmap(16).toImage() == QIcon(Picture("MONITORPLAY")).pixmap(16).toImage());
  }

  void RowButtonsStepBetweenRuns() {
    Setup s;
    s.service->HandleStatus(Record("First", 100, engine::RunState::kBackup));
    s.service->HandleStatus(Record("Second", 200, engine::RunState::kRestore));
    // Two records with different process ids make two rows; the next button's text names the row
    // it steps to: 2.
    QCOMPARE(s.window->next_button()->text(), QString("2 >"));
    QVERIFY(s.window->next_button()->isEnabled());
    QVERIFY(!s.window->previous_button()->isEnabled());
    // Stepping to the second row shows process 200 with the restore status, and Next is disabled
    // because it is the last row.
    QTest::mouseClick(s.window->next_button(), Qt::LeftButton);
    QCOMPARE(s.window->view().process_id, std::string("200"));
    QCOMPARE(s.window->view().status, std::string("VEK is in restore mode"));
    QVERIFY(!s.window->next_button()->isEnabled());
    QTest::mouseClick(s.window->previous_button(), Qt::LeftButton);
    QCOMPARE(s.window->view().process_id, std::string("100"));
  }

  void StopVekAsksAndRequestsTheStop() {
    Setup s;
    s.service->HandleStatus(Record("Weekly", 4321, engine::RunState::kBackup));
    platform::Registry& registry = platform::Registry::Default();
    // Declining the question must leave the Monitor_Stop flag unwritten.
    s.answer = false;
    QTest::mouseClick(s.window->stop_button(), Qt::LeftButton);
    QCOMPARE(s.questions.size(), std::size_t{1});
    QCOMPARE(s.questions[0], QString("Are you sure you want to stop VEK?"));
    QVERIFY(!registry.ReadBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false));

    s.answer = true;
    // The tray action goes through the same confirm question as the stop button.
    s.window->action("tray:Stop VEK")->trigger();
    QVERIFY(registry.ReadBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false));
    // value_or(0) turns a missing value into a failed comparison.
    QCOMPARE(registry.ReadInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_StopID").value_or(0),
             4321u);
    // No engine window of that process: the service's error reaches the window.
    QCOMPARE(s.messages.back(), QString("Error - Cannot find the VEK process."));
  }

  void PauseAndResumeFromTheMenus() {
    Setup s;
    // The wording depends on whether the service runs under the service account, so the expected
    // text is computed rather than fixed.
    const QString who = s.service->service_account() ? "VEKMonitorService" : "VEKMonitor";
    QVERIFY(!s.window->action("tray:Resume VEKMonitor Service")->isEnabled());
    s.answer = false;
    // A declined question leaves the service running.
    s.window->action("tray:Pause VEKMonitor Service")->trigger();
    QVERIFY(!s.service->paused());
    s.answer = true;
    // The utilities menu action reaches the same pause command as the tray action.
    s.window->action("utilities:Pause VEKMonitor Service")->trigger();
    QCOMPARE(s.questions.back(), "Do you want to pause " + who + "?");
    QVERIFY(s.service->paused());
    QCOMPARE(s.window->view().tray, TrayIcon::kPause);
    QCOMPARE(s.window->view().status, std::string("Paused."));
    QVERIFY(!s.window->action("tray:Pause VEKMonitor Service")->isEnabled());
    QVERIFY(s.window->action("utilities:Resume VEKMonitor Service")->isEnabled());
    // The pause message is now the last entry: yellow.
    QVERIFY(s.window->last_button()->isEnabled());

    // answer is still true here, so the resume question is accepted.
    s.window->action("tray:Resume VEKMonitor Service")->trigger();
    QCOMPARE(s.questions.back(), "Do you want to resume " + who + "?");
    QVERIFY(!s.service->paused());
    QCOMPARE(s.window->view().tray, TrayIcon::kPlay);
  }

  void LastSessionOpensTheLogOrSaysItIsMissing() {
    Setup s;
    // The startup message makes a last entry, so the button is enabled without any run.
    QVERIFY(s.window->last_button()->isEnabled());  // "VEK Monitor started!"
    QTest::mouseClick(s.window->last_button(), Qt::LeftButton);
    QCOMPARE(s.opened.size(), std::size_t{1});
    QVERIFY(QString::fromStdString(s.opened[0]).endsWith("2026-12-14 100000 MonitorMessage.log"));
    QVERIFY(std::filesystem::exists(s.opened[0]));

    // With the log deleted, a second click must not call the open hook; the window reports the
    // missing file instead.
    std::filesystem::remove(s.opened[0]);
    QTest::mouseClick(s.window->last_button(), Qt::LeftButton);
    QCOMPARE(s.opened.size(), std::size_t{1});
    QVERIFY(s.messages.back().startsWith("VEKMonitor: Cannot open log file: "));
  }

  // Both runs are offered checked; unchecking the second leaves only the first command for the
  // launcher.
  void UnfinishedRunsDialogStartsTheCheckedOnes() {
    Setup s;
    std::vector<UnfinishedRun> runs(2);
    runs[0].session = "Weekly";
    runs[0].command_line = s.service->engine_path() + " Weekly";
    runs[1].session = "Daily";
    runs[1].command_line = s.service->engine_path() + " Daily";
    QVERIFY(s.window->OfferUnfinished(runs));
    UnfinishedDialog* dialog = s.window->unfinished_dialog();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowTitle(), QString("VEK: Unfinished sessions found"));
    QVERIFY(s.window->UnfinishedDialogOpen());
    QCOMPARE(dialog->list()->topLevelItemCount(), 2);
    // The check box sits in column 0 of each row.
    dialog->list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    QTest::mouseClick(dialog->run_button(), Qt::LeftButton);
    QCOMPARE(s.launcher.commands, std::vector<std::string>{s.service->engine_path() + " Weekly"});
    QVERIFY(!s.window->UnfinishedDialogOpen());

    // A second offer after the first dialog closed; Cancel must start nothing more.
    QVERIFY(s.window->OfferUnfinished(runs));
    QTest::mouseClick(s.window->unfinished_dialog()->cancel_button(), Qt::LeftButton);
    QCOMPARE(s.launcher.commands.size(), std::size_t{1});
  }

  void AttachedWindowsSendTheirCommandsToTheService() {
    Setup s;
    FakeAttachedService attached;
    attached.rows_.Update(Record("Weekly", 4321, engine::RunState::kBackup));
    // Without a loop, the window sends its commands to the fake service, and the test's own
    // service is left alone.
    s.window->Attach(&attached, nullptr);
    QVERIFY(s.window->stop_button()->isEnabled());
    QTest::mouseClick(s.window->stop_button(), Qt::LeftButton);
    s.window->action("tray:Pause VEKMonitor Service")->trigger();
    QCOMPARE(s.questions.back(), QString("Do you want to pause VEKMonitorService?"));
    s.window->action("utilities:Stop VEKMonitor Service")->trigger();
    QCOMPARE(s.questions.back(), QString("Do you really want to stop VEKMonitorService?"));
    // The service stops itself: the window stays until it is told so.
    QVERIFY(!s.service->paused());
    std::vector<UnfinishedRun> runs(1);
    runs[0].session = "Weekly";
    QVERIFY(s.window->OfferUnfinished(runs));
    // Closing the dialog counts as cancelling, which produces the "cancel" entry.
    s.window->unfinished_dialog()->close();
    QVERIFY(s.window->OfferUnfinished(runs));
    QTest::mouseClick(s.window->unfinished_dialog()->run_button(), Qt::LeftButton);
    QCOMPARE(attached.sent, (std::vector<std::string>{"stop 4321", "pause", "stop service", "cancel", "run 1"}));

    // A user who is no administrator only watches.
    attached.control = false;
    // Refresh reads may_control again; the commands are only disabled after it.
    s.window->Refresh();
    QVERIFY(!s.window->stop_button()->isEnabled());
    for (const char* name : {"tray:Stop VEK", "tray:Pause VEKMonitor Service", "tray:Stop VEKMonitor Service",
                             "utilities:Pause VEKMonitor Service", "utilities:Stop VEKMonitor Service"}) {
      QVERIFY2(!s.window->action(name)->isEnabled(), name);
    }
    // Even while paused, Resume stays disabled for a user who may not control the service.
    attached.paused_ = true;
    s.window->Refresh();
    QVERIFY(!s.window->action("tray:Resume VEKMonitor Service")->isEnabled());
  }

  // Close only hides the window; the show command sent as copy data shows it again on top, and
  // hiding removes the on-top flag.
  void CloseHidesAndTheShowCommandShowsOnTop() {
    Setup s;
    s.window->show();
    QVERIFY(s.window->isVisible());
    s.window->close();
    QVERIFY(s.window->isHidden());
    s.service->HandleCopyData(0, std::string(kShowCommand));
    QVERIFY(s.window->isVisible());
    QVERIFY(s.window->windowFlags() & Qt::WindowStaysOnTopHint);
    s.window->hide();
    QVERIFY(!(s.window->windowFlags() & Qt::WindowStaysOnTopHint));
  }

  // Hiding writes the position to Monitor_Left and Monitor_Top; a second window attached to the
  // same service reads the position back.
  void PositionIsSavedAndRestored() {
    Setup s;
    s.window->move(123, 45);
    s.window->show();
    s.window->hide();
    platform::Registry& registry = platform::Registry::Default();
    QCOMPARE(registry.ReadInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Left").value_or(0), 123u);
    QCOMPARE(registry.ReadInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Top").value_or(0), 45u);
    MonitorWindow other;
    other.Attach(s.service.get(), &s.loop);
    QCOMPARE(other.pos(), QPoint(123, 45));
    other.Attach(nullptr, nullptr);
  }

  void ScreenChangeMovesTheWindowToTheLowerRight() {
    Setup s;
    s.window->move(0, 0);
    s.window->ScreenResized(QSize(1280, 1024));
    // QRect's right and bottom are inclusive, so adding 1 gives the edge; the bottom edge is 1024
    // - 30 = 994.
    QCOMPARE(s.window->frameGeometry().right() + 1, 1280);
    QCOMPARE(s.window->frameGeometry().bottom() + 1, 1024 - 30);
  }

  void TrayHasItsHintAndMenu() {
    Setup s;
    QCOMPARE(s.window->tray()->toolTip(), QString("VEK Monitor Service"));
    QStringList texts;
    for (QAction* a : s.window->tray_menu()->actions()) {
      if (!a->isSeparator()) texts << a->text();
    }
    QCOMPARE(texts, (QStringList{"Restore Monitor Window", "Restore DiskAlive Window", "Pause VEKMonitor Service",
                                 "Resume VEKMonitor Service", "Stop VEKMonitor Service", "Stop VEK"}));
    // No drive check window was set with SetDiskAlive, so its restore action is disabled.
    QVERIFY(!s.window->action("tray:Restore DiskAlive Window")->isEnabled());
    s.window->action("tray:Restore Monitor Window")->trigger();
    QVERIFY(s.window->isVisible());
  }
};

}  // namespace vek::service::gui

// QTEST_MAIN creates the Qt application and runs every private slot of the test class; the moc
// include is needed because the class is declared in this .cc file.
QTEST_MAIN(vek::service::gui::MonitorWindowTest)
#include "monitor_window_test.moc"
