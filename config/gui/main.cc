// vekconfig: the administrator's window onto sessions and schedules.
#include <QApplication>
#include <QMdiArea>
#include <QMessageBox>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/ini.h"
#include "config/app_setup.h"
#include "config/gui/app_context.h"
#include "config/gui/drive_dialogs.h"
#include "config/gui/main_window.h"
#include "config/gui/task_wizard.h"
#include "config/gui/options_child.h"
#include "config/gui/options_wizard.h"
#include "config/installation.h"
#include "config/shell_request.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  using namespace vek;
  // Answered before Qt starts, which would abort without a display.
  const config::CommandLine early = config::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (early.help) {
    std::fputs(std::string(config::kUsageText).c_str(), stdout);
    return 0;
  }
  if (!platform::DesktopSessionAvailable()) {
    std::fputs(std::string(config::kNoDesktopText).c_str(), stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("VEK");
  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
  // "shell" followed by "new", "add" or "restore": a request of the file
  // manager's menu, served beside a running instance.
  const config::CommandLine command_line = config::ParseCommandLine(arguments);
  std::unique_ptr<platform::InstanceLock> instance;
  if (!command_line.shell_mode()) {
    Result<std::unique_ptr<platform::InstanceLock>> lock = platform::InstanceLock::Acquire("vekconfig");
    if (!lock.ok()) {
      QMessageBox::critical(nullptr, "vekconfig", "Only one instance allowed.");
      return 1;
    }
    instance = std::move(*lock);
  }
  std::string program_folder = platform::ProgramFolder();
  if (program_folder.ends_with('\\')) program_folder.pop_back();
  const config::AppSetup setup = config::SetUpApplication(platform::Registry::Default(), program_folder, ::getuid());
  if (!setup.allowed) {
    QMessageBox::critical(nullptr, "VEK Config", QString::fromStdString(std::string(config::kMsgNotAdministrator)));
    return 1;
  }
  if (const Status made = platform::CreateFolders(setup.sessions_folder); !made.ok()) {
    QMessageBox::warning(nullptr, "VEK Config",
                         QString::fromStdString("Cannot create directory - " + setup.sessions_folder));
  }
  config::SetCurrentInstallation(config::LocalInstallation(program_folder, setup.sessions_folder));
  config::gui::AppContext context{program_folder, setup.sessions_folder};
  IniFile installed(setup.sessions_folder + "inst.vek");
  if (command_line.install) {
    // The installer's first-time set-up: the backup drive, when none was
    // chosen on this machine yet, then the general options with it, and
    // after a drive choice the first-run options wizard; the next normal
    // start completes it.
    const bool choose_drive = !IniFile(context.sessions_path()).ValueExists("General", "BackupDrive");
    if (choose_drive) {
      config::gui::DriveSelectDialog drives(config::gui::DefaultPrompts(),
                                            config::gui::DriveSelectDialog::CancelButton::kHidden);
      if (drives.exec() == QDialog::Accepted && drives.letter()) {
        config::ChooseBackupDrive(setup.sessions_folder, program_folder, *drives.letter(), drives.removable());
      }
    }
    installed.WriteInteger("install", "inst", 0);
    config::gui::OptionsChild options(context, config::gui::DefaultPrompts());
    options.Save();
    if (choose_drive) config::gui::OptionsWizard(&options).exec();
    return 0;
  }
  // "Loading..." until the main window is shown.
  QPixmap picture(360, 120);
  picture.fill(QColor(0x1f, 0x3a, 0x60));
  QSplashScreen splash(picture);
  splash.showMessage("VEK Config\n\nLoading...", Qt::AlignCenter, Qt::white);
  splash.show();
  QApplication::processEvents();
  config::gui::MainWindow window(context, config::gui::DefaultPrompts());
  window.show();
  splash.finish(&window);
  window.ShowBackup();
  window.ShowSchedule();
  window.area()->tileSubWindows();
  if (!window.CheckBackupDrive()) return 0;
  if (installed.ReadInteger("install", "inst", 0) != 1) installed.WriteInteger("install", "inst", 1);
  if (command_line.shell_mode()) {
    if (!window.ServeShellRequest(command_line.shell, config::ReadShellFiles(setup.sessions_folder))) return 0;
    // The request goes on in the task wizard, the main window hidden; the
    // program ends with the wizard.
    using Section = config::gui::TaskWizard::Section;
    const Section section = command_line.shell == config::ShellKind::kNew   ? Section::kShellNew
                            : command_line.shell == config::ShellKind::kAdd ? Section::kShellAdd
                                                                            : Section::kRestore;
    QTimer::singleShot(0, &window, [&window, section] {
      window.hide();
      window.OpenWizard(static_cast<int>(section));
      if (window.close()) {
        QCoreApplication::quit();
      } else {
        window.show();
      }
    });
  } else {
    // "Show wizard when VEK starts": the task wizard at its welcome page,
    // after a user's first start has offered the file managers' menu.
    const bool wizard = IniFile(context.sessions_path()).ReadBool("General", "ShowWizard", true);
    QTimer::singleShot(0, &window, [&window, wizard] {
      window.OfferShellMenu();
      if (wizard) window.OpenWizard(0);
    });
  }
  return app.exec();
}
