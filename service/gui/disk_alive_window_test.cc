// The wiring of "VEK DiskAlive": its timer and buttons, the list of a pass
// over a test disk, the exclusion dialog, and the monitor window's commands
// that show, stop and start it.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "common/ini.h"
#include "platform/paths.h"
#include "service/gui/disk_alive_window.h"
#include "service/gui/monitor_window.h"
#include "testing/temp_dir.h"

namespace vek::service::gui {

class DiskAliveWindowTest : public QObject {
  Q_OBJECT

 private:
  // Members are destroyed in reverse order, so the window goes before the temporary folders it
  // reads.
  struct Setup {
    vek::testing::TempSystemRoot root;
    vek::testing::TempDir sessions;
    vek::testing::TempDir sys;
    vek::testing::TempDir dev;
    std::unique_ptr<DiskAliveWindow> window;
    Setup() {
      std::filesystem::create_directories(sessions.path());
      for (const char* name : {"sda", "sdb"}) {
        sys.Write(std::string(name) + "/removable", "0\n");
        // Each device file is 1,024,000 zero bytes, 2,000 sectors of 512, and both disks are
        // marked fixed.
        dev.Write(name, std::string(512 * 2000, '\0'));
      }
      DriveCheckSettings s;
      s.sessions_folder = platform::ToWindowsPath(sessions.path()) + "\\";
      s.sys_block = sys.path();
      s.dev_folder = dev.path();
      window = std::make_unique<DiskAliveWindow>(s);
    }
  };

 private Q_SLOTS:
  void TimerRunsFromStartAndTheButtonsStopAndStartIt() {
    Setup s;
    QCOMPARE(s.window->windowTitle(), QString("VEK DiskAlive"));
    QVERIFY(s.window->timer()->isActive());
    // 300,000 ms is the default interval of 300 s.
    QCOMPARE(s.window->timer()->interval(), 300000);
    QCOMPARE(s.window->reads_box()->value(), 100);
    QVERIFY(!s.window->start_button()->isEnabled());
    QTest::mouseClick(s.window->stop_button(), Qt::LeftButton);
    QVERIFY(!s.window->timer()->isActive());
    QVERIFY(s.window->start_button()->isEnabled());
    // The new interval reaches the timer only when Start is clicked: 60 s becomes 60,000 ms.
    s.window->interval_box()->setValue(60);
    QTest::mouseClick(s.window->start_button(), Qt::LeftButton);
    QVERIFY(s.window->timer()->isActive());
    QCOMPARE(s.window->timer()->interval(), 60000);
  }

  void CheckNowListsTheDisksAndTheDialogExcludesOne() {
    Setup s;
    // With 10 reads of 2,000 sectors, S = 1,999 and Z = 199, so reads fall in sectors 0..197.
    s.window->reads_box()->setValue(10);
    // The timer is running here, so this pass re-arms it afterwards.
    s.window->CheckNow();
    QCOMPARE(s.window->list()->topLevelItemCount(), 2);
    QCOMPARE(s.window->list()->topLevelItem(1)->text(0), QString("Drive 1"));
    QCOMPARE(s.window->list()->topLevelItem(1)->text(1), QString("Fixed hard disk media"));
    QCOMPARE(s.window->list()->topLevelItem(1)->text(2), QString("10"));
    // The answer true excludes drive 1 without showing the dialog.
    s.window->EditExclusion(1, true);
    QCOMPARE(s.window->list()->topLevelItem(1)->text(1), QString("Not checking..."));
    const IniFile activity(platform::ToWindowsPath(s.sessions.path()) + "\\activity.vek");
    QCOMPARE(activity.ReadString("NotCheck", "NotCheck1", ""), std::string("No"));
    // A later pass keeps the excluded drive's row as not checking.
    s.window->CheckNow();
    QCOMPARE(s.window->list()->topLevelItem(1)->text(1), QString("Not checking..."));
  }

  void MonitorUtilitiesShowStopAndStartTheCheck() {
    Setup s;
    MonitorWindow monitor;
    // Before SetDiskAlive there is no window to show, so the command is disabled.
    QVERIFY(!monitor.action("utilities:Show DiskAlive")->isEnabled());
    monitor.SetDiskAlive(s.window.get());
    // The DiskAlive timer runs from construction, so Stop is enabled and Start is not.
    QVERIFY(monitor.action("utilities:Stop DiskAlive")->isEnabled());
    QVERIFY(!monitor.action("utilities:Start DiskAlive")->isEnabled());
    monitor.action("utilities:Stop DiskAlive")->trigger();
    QVERIFY(!s.window->checking());
    QVERIFY(monitor.action("utilities:Start DiskAlive")->isEnabled());
    monitor.action("utilities:Start DiskAlive")->trigger();
    QVERIFY(s.window->checking());
    monitor.action("utilities:Show DiskAlive")->trigger();
    QVERIFY(s.window->isVisible());
    monitor.SetDiskAlive(nullptr);
  }
};

}  // namespace vek::service::gui

QTEST_MAIN(vek::service::gui::DiskAliveWindowTest)
#include "disk_alive_window_test.moc"
