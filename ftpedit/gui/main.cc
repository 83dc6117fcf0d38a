// VekFtp: the FTP store editor, started by the configuration application
// with its task in position.vek.
#include <QApplication>
#include <QMessageBox>

#include "common/places.h"
#include "ftpedit/gui/ftp_window.h"
#include "platform/registry.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  using namespace vek;
  QApplication app(argc, argv);
  QApplication::setApplicationName("VEK - FTP Session");
  platform::Registry& registry = platform::Registry::Default();
  // The local-machine key is created only when it is absent, so the session-folder lookup below
  // finds it in place on a first run.
  if (!registry.KeyExists(platform::Hive::kLocalMachine, platform::kKey190)) {
    registry.CreateKey(platform::Hive::kLocalMachine, platform::kKey190);
  }
  std::string program_folder = platform::ProgramFolder();
  // Drops one trailing backslash, so the program folder is passed without a final separator.
  if (program_folder.ends_with('\\')) program_folder.pop_back();
  ftpedit::gui::EditorFolders folders{program_folder,
                                      SessionsFolder(registry, program_folder, WriteBack::kYes)};
  const QString caption = QString::fromUtf8(ftpedit::kWindowCaption.data());
  // The input dialogs as vekconfig's; messages under this window's caption.
  config::gui::Prompts prompts = config::gui::DefaultPrompts();
  // Information messages carry the fixed title "Information"; warnings and errors carry the window
  // caption, so each kind maps to its own Qt message box.
  prompts.tell = [caption](QWidget* parent, const QString& text, config::gui::MessageKind kind) {
    switch (kind) {
      case config::gui::MessageKind::kInformation: QMessageBox::information(parent, "Information", text); break;
      case config::gui::MessageKind::kWarning: QMessageBox::warning(parent, caption, text); break;
      case config::gui::MessageKind::kError: QMessageBox::critical(parent, caption, text); break;
    }
  };
  // The button the user pressed is returned to the caller as is.
  prompts.ask = [caption](QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons) {
    return QMessageBox::question(parent, caption, text, buttons);
  };
  // The window lives on main's stack until the event loop returns.
  ftpedit::gui::FtpWindow window(folders, prompts);
  window.show();
  return app.exec();
}
