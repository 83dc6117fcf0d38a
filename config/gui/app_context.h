// What every window of vekconfig shares: the folders found at start and the
// way the windows ask the user (replaced by the tests).
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "platform/status.h"

class QWidget;

namespace vek::config::gui {

struct AppContext {
  std::string program_folder;   // Windows form, no trailing "\"
  std::string sessions_folder;  // Windows form, trailing "\"
  std::string sessions_path() const { return sessions_folder + "sessions.vek"; }
  std::string schedule_path() const { return sessions_folder + "schedule.vek"; }
  std::string engine_path() const { return program_folder + "\\vek.exe"; }
  // The root of the backup store ("E:\\backup\\"): the managed computer's
  // (config/installation.h) with this installation's [General] "BackupDrive".
  std::string store_root() const;
};

// Starts the engine hidden with the session name as its one argument; the
// error when the engine program cannot be found or started.
Status StartEngine(const AppContext& context, const std::string& session_name);

enum class MessageKind { kInformation, kWarning, kError };

struct Prompts {
  std::function<void(QWidget* parent, const QString& text, MessageKind kind)> tell;
  std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text, QMessageBox::StandardButtons)> ask;
  // A line of text, or nothing on Cancel.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt,
                                       const QString& initial)>
      text;
};

// Message boxes and input dialogs titled with the application's name.
Prompts DefaultPrompts();

// Hands a host file or folder to the desktop's program for it, off the
// window's thread; when that fails the user is told why, with `prompts`
// over `owner` (nothing when the owner is gone by then).
void OpenForUser(QWidget* owner, const Prompts& prompts, const std::string& host_path);

// Starts the engine for a session as StartEngine does and tells the user
// when it cannot be started; false then.
bool StartEngineOrTell(QWidget* owner, const Prompts& prompts, const AppContext& context,
                       const std::string& session_name);

// Starts the FTP store editor (VekFtp) with its task unless one runs, and
// calls `ended` on the window's thread once it has closed. False when it
// was not started (one runs already, or it cannot be found: told with
// `prompts`).
struct FtpEditorTask {
  std::string session;   // "" for a new session
  bool restore = false;  // pick a restore location instead
  std::string ftp_path;  // restore: the last FTP location
};
bool StartFtpEditor(const AppContext& context, const Prompts& prompts, QWidget* owner, const FtpEditorTask& task,
                    std::function<void()> ended);

inline QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
inline std::string S(const QString& text) { return text.toStdString(); }

// An action of a list's pop-up menu, its shortcut working while the list
// or one of its children has the focus.
QAction* AddAction(QWidget* owner, const QString& text, const QKeySequence& key = {});

}  // namespace vek::config::gui
