// Takes the pictures of the windows for the documentation: run under Xvfb
// as `monitor_screenshots <folder>`. The service runs on a temporary program
// folder and system root with made-up runs; nothing of the machine is used.
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <filesystem>

#include "engine/run_status.h"
#include "platform/paths.h"
#include "service/gui/disk_alive_window.h"
#include "service/gui/monitor_window.h"
#include "testing/temp_dir.h"

namespace {

// Gives process id 0 for every request without starting anything, so the service below cannot
// launch engine runs while the pictures are taken.
class NoLauncher : public vek::service::Launcher {
 public:
  vek::Result<int> Start(const vek::service::LaunchRequest&) override { return 0; }
};

// Processes pending events first so the shown widgets have painted. It then grabs the area from
// window 0 of the primary screen and writes it to the file, with the format taken from the
// extension.
void Save(const QString& file, const QRect& area) {
  QApplication::processEvents();
  QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The folder for the pictures is the first argument, or the current folder when none is given.
  const QString out = argc > 1 ? argv[1] : ".";
  using namespace vek;
  testing::TempSystemRoot root;
  testing::TempDir program;
  std::filesystem::create_directories(program.Sub("sessions"));
  // Writes one scheduled entry for session "Weekly" so the service has a schedule to read at
  // start.
  program.Write("sessions/schedule.vek",
                "[1]\r\nSession=Weekly\r\nJobTime=79200000\r\nDaysOfWeek=127\r\nDaysOfMonth=0\r\nFlags=0\r\n");
  platform::EventLoop loop(platform::SystemClock());
  NoLauncher launcher;
  service::gui::MonitorWindow window;
  // Every question the window asks is answered with false, so no dialog waits for a click during
  // the run.
  window.set_confirm([](const QString&) { return false; });
  service::ServiceSettings settings;
  settings.program_folder = platform::ToWindowsPath(program.path());
  settings.launcher = &launcher;
  settings.observer = &window;
  settings.create_window = false;
  service::MonitorService monitor(settings);
  // If the service fails to start, the program exits with 1 and writes no pictures.
  if (!monitor.Start(loop).ok()) return 1;
  // Attached only after Start succeeded, so the window never sees a service that has not started.
  window.Attach(&monitor, &loop);
  window.move(20, 20);
  window.show();

  // Two records through HandleStatus give two rows, backup then restore. The restore record is
  // copied from the backup one, so its counters that are not overwritten keep the backup values.
  engine::t_run_status backup;
  backup.session_name = "Weekly";
  backup.process_id = 4711;
  backup.state = engine::RunState::kBackup;
  backup.scanned = 18342;
  backup.updated = 211;
  backup.new_files = 37;
  backup.deleted = 4;
  backup.retry_entries = 1;
  backup.size_kb = 1536000;
  backup.rate_kb_per_second = 5120;
  backup.folder = "C:\\home\\ann\\Documents\\Projects\\2026";
  monitor.HandleStatus(backup);
  engine::t_run_status restore = backup;
  restore.session_name = "VEK_Restore";
  restore.process_id = 4802;
  restore.state = engine::RunState::kRestore;
  restore.scanned = 120;
  restore.size_kb = 48213;
  restore.folder = "C:\\home\\ann\\Pictures";
  monitor.HandleStatus(restore);

  // The timers are nested: each step waits (400, 300, 300, then 400 ms) for events to settle
  // before Save, and starts the next step itself. The order is backup row, restore row after
  // NextRow, tray menu, disk window, then quit.
  QTimer::singleShot(400, [&] {
    // The frame is grown by 4 pixels on each side so its edges are inside the picture.
    Save(out + "/monitor-backup.png", window.frameGeometry().adjusted(-4, -4, 4, 4));
    window.NextRow();
    QTimer::singleShot(300, [&] {
      Save(out + "/monitor-restore.png", window.frameGeometry().adjusted(-4, -4, 4, 4));
      window.tray_menu()->popup(QPoint(560, 40));
      QTimer::singleShot(300, [&] {
        Save(out + "/tray-menu.png", window.tray_menu()->geometry().adjusted(-4, -4, 4, 4));
        // Both are hidden because the disk window opens at the same position, 20,20.
        window.tray_menu()->hide();
        window.hide();
        // Three stand-in disks of 100 MB; the last one left out.
        for (const char* name : {"nvme0n1", "sda", "sdb"}) {
          program.Write(std::string("sys/") + name + "/removable", std::string(name) == "sdb" ? "1\n" : "0\n");
          program.Write(std::string("dev/") + name, "");
          std::filesystem::resize_file(program.Sub(std::string("dev/") + name), 100 << 20);
        }
        service::DriveCheckSettings drive;
        drive.sessions_folder = monitor.sessions_folder();
        drive.sys_block = program.Sub("sys");
        drive.dev_folder = program.Sub("dev");
        auto* disk = new service::gui::DiskAliveWindow(drive);
        disk->move(20, 20);
        disk->show();
        // Set before CheckNow, so the first check already treats entry 2 as excluded.
        disk->check().SetExcluded(2, true);
        disk->CheckNow();
        // disk is captured by value because the enclosing lambda's local pointer is gone when this
        // timer fires. out still lives in main, which stays in exec until quit.
        QTimer::singleShot(400, [&, disk] {
          Save(out + "/diskalive.png", disk->frameGeometry().adjusted(-4, -4, 4, 4));
          QApplication::quit();
        });
      });
    });
  });
  // exec runs until the last timer calls quit, and its result is the exit code.
  return QApplication::exec();
}
