// The FTP store editor's pictures for the documentation: the window in
// session mode and in restore-pick mode against a local FTP server, and the
// item dialog. Run under a display: ftp_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "common/security.h"
#include "engine/testing/ftp_server.h"
#include "ftpedit/gui/ftp_window.h"
#include "platform/paths.h"
#include "shared/password_cipher.h"
#include "testing/temp_dir.h"

using namespace vek;
using namespace vek::ftpedit;
using namespace vek::ftpedit::gui;

namespace {

// Polls done, running pending events in slices of up to 50 ms, and gives up with false after 20
// seconds. The final processEvents lets events posted by the last step, such as repaints, run
// before the caller grabs the window.
bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  QApplication::processEvents();
  return true;
}

// Returns the first top-level row whose first column equals name, or null when none does.
QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  }
  return nullptr;
}

// Prompts that never show a dialog: messages are dropped, every question answers No and text input
// returns an empty optional, so nothing blocks the scripted run.
config::gui::Prompts Silent() {
  config::gui::Prompts p;
  p.tell = [](QWidget*, const QString&, config::gui::MessageKind) {};
  p.ask = [](QWidget*, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
  p.text = [](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> { return {}; };
  return p;
}

// Connects with the address, port and the account written into security.vek and served by the test
// server, then waits until the connection is up and idle. With an empty folder it stays at the top
// level. Otherwise it double-clicks that folder's row and waits until the shown directory is no
// longer "/".
bool Browse(FtpWindow& window, int port, const QString& folder) {
  window.host_edit()->setText("127.0.0.1");
  window.port_edit()->setText(QString::number(port));
  window.user_combo()->setCurrentText("ann");
  window.password_edit()->setText("ann pw");
  window.connect_button()->click();
  if (!WaitUntil([&] { return window.connected() && !window.busy(); })) return false;
  if (folder.isEmpty()) return true;
  emit window.remote_list()->itemDoubleClicked(Row(window.remote_list(), folder), 0);
  return WaitUntil([&] { return window.connected() && !window.busy() && window.current_directory()->text() != "/"; });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Exit code 2 means no output folder was given; 1 means the setup or a connection step failed.
  if (argc < 2) return 2;
  const std::string out = argv[1];
  testing::TempSystemRoot root;
  testing::TempDir program;
  testing::TempDir remote;
  std::filesystem::create_directories(program.Sub("sessions"));
  // The sessions folder ends in a backslash and the program folder does not, as in the editor's
  // own start-up.
  const EditorFolders folders{platform::ToWindowsPath(program.path()),
                              platform::ToWindowsPath(program.Sub("sessions")) + "\\"};
  // One session and two mask groups, in the CRLF line form the editor reads.
  program.Write("sessions/sessions.vek", "[General]\r\nSessions Number=1\r\nSession1=Site_FTP\r\nFTPTLS=Off\r\n");
  program.Write("sessions/masks.vek", "[Documents]\r\nitem1=*.doc\r\n[Pictures]\r\nitem1=*.jpg\r\n");
  {
    // The inner scope ends the security file's object before any window opens.
    TCryptedFile security(folders.sessions_folder + "security.vek");
    security.WriteValue("General", "Total", "1");
    security.WriteValue("General", "Account1", "ann");
    // Enciphered with the b key, for the same account and password the test server accepts.
    security.WriteValue("ann", "Password", EncipherPassword("ann pw", ReadSecurityKeys().b));
  }
  remote.Write("pub/docs/a.txt", "alpha");
  // A file of 204800 bytes, so the list shows a size larger than a few bytes.
  remote.Write("pub/readme.txt", std::string(204800, 'r'));
  remote.Write("pub/release-notes.html", "notes");
  std::filesystem::create_directories(remote.Sub("pub/images"));
  // pub/www is a directory link to docs, so the listing also holds a link entry.
  std::filesystem::create_directory_symlink("docs", remote.Sub("pub/www"));
  std::filesystem::create_directories(remote.Sub("upload"));
  engine::testing::FtpTestServer server;
  if (!server.Start(remote.path(), "ann", "ann pw")) return 1;

  {
    FtpWindow window(folders, Silent());
    window.show();
    if (!Browse(window, server.port(), "pub")) return 1;
    // Picks a folder and a file in pub and adds both to the selected list for the first picture.
    for (const char* name : {"docs", "readme.txt"}) Row(window.remote_list(), name)->setSelected(true);
    window.add_button()->click();
    QApplication::processEvents();
    window.grab().save(QString::fromStdString(out + "/ftp-session.png"));
    window.selected_list()->topLevelItem(0)->setSelected(true);
    window.selected_list()->setCurrentItem(window.selected_list()->topLevelItem(0));
    // Opens the item dialog on the first selected row; reject afterwards closes it without
    // applying anything.
    window.EditChosen();
    QApplication::processEvents();
    window.item_dialog()->grab().save(QString::fromStdString(out + "/ftp-item-dialog.png"));
    window.item_dialog()->reject();
    window.close();
  }
  // A position file with Restore=Yes and a path to upload on this server starts the second window
  // in restore-pick mode.
  program.Write("sessions/position.vek",
                "[Temp]\r\nRestore=Yes\r\nFTPpath=127.0.0.1:" + std::to_string(server.port()) + "/upload\r\n");
  {
    FtpWindow window(folders, Silent());
    window.show();
    if (!Browse(window, server.port(), "")) return 1;
    Row(window.remote_list(), "upload")->setSelected(true);
    window.add_button()->click();
    QApplication::processEvents();
    window.grab().save(QString::fromStdString(out + "/ftp-restore-pick.png"));
    window.close();
  }
  return 0;
}
