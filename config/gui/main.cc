// vekconfig: the administrator's window onto sessions and schedules.
#include <QApplication>
#include <QMdiArea>
#include <QMessageBox>
#include <unistd.h>

#include "config/app_setup.h"
#include "config/gui/app_context.h"
#include "config/gui/main_window.h"
#include "config/installation.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  using namespace vek;
  QApplication app(argc, argv);
  QApplication::setApplicationName("VEK");
  const QStringList args = QApplication::arguments().mid(1);
  // "shell" followed by "new", "add" or "restore" asks for the task wizard.
  const bool shell_mode = args.size() >= 2 && args[0].compare("shell", Qt::CaseInsensitive) == 0 &&
                          QStringList{"new", "add", "restore"}.contains(args[1].toLower());
  std::unique_ptr<platform::InstanceLock> instance;
  if (!shell_mode) {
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
  config::gui::MainWindow window(context, config::gui::DefaultPrompts());
  window.show();
  window.ShowBackup();
  window.ShowSchedule();
  window.area()->tileSubWindows();
  return app.exec();
}
