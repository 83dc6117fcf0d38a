/*
 * Helpers shared by the configuration windows. They work out the backup store root, start the
 * backup engine hidden, hand files to the desktop opener on a worker thread, and build the default
 * Qt message and input dialogs and the popup actions. They also start the FTP store editor and
 * poll its process with a timer until it ends. Failures become messages shown through a Prompts
 * value, so tests can swap the dialogs without touching the callers.
 */
#include "config/gui/app_context.h"

#include <QApplication>
#include <QInputDialog>
#include <QPointer>
#include <QTimer>
#include <thread>

#include "common/ini.h"
#include "config/backup_drive.h"
#include "config/desktop_open.h"
#include "config/installation.h"
#include "ftpedit/ftp_editor_model.h"
#include "platform/process.h"

namespace vek::config::gui {

std::string AppContext::store_root() const {
  Installation installation = CurrentInstallation();
  // A remote installation keeps its own store root. A local one re-reads the configured backup
  // drive on each call.
  if (installation.remote()) return StoreRoot(installation);
  // The backup drive may have changed since the start.
  installation.backup_drive = ConfiguredBackupDrive(sessions_folder);
  return StoreRoot(installation);
}

Status StartEngine(const AppContext& context, const std::string& session_name) {
  const Result<platform::ResolvedCommand> engine = platform::ResolveCommandLine(context.engine_path());
  if (!engine.ok()) return engine.status();
  // The resolved command is copied so its arguments can be replaced, leaving the session name as
  // the one argument whatever spaces or quotes it holds.
  platform::ResolvedCommand command = *engine;
  command.arguments = {session_name};
  platform::ProcessOptions options;
  options.window = platform::ProcessWindow::kHidden;
  return platform::StartProgram(command, options).status();
}

bool StartEngineOrTell(QWidget* owner, const Prompts& prompts, const AppContext& context,
                       const std::string& session_name) {
  // An empty message means the engine started; any other text is shown as an error.
  const std::string told = StartFailure("the backup engine", StartEngine(context, session_name));
  if (told.empty()) return true;
  prompts.tell(owner, Q(told), MessageKind::kError);
  return false;
}

void OpenForUser(QWidget* owner, const Prompts& prompts, const std::string& host_path) {
  // The opener can wait as long as the program it starts: a thread of its
  // own waits, and the answer comes back through the application's queue.
  QPointer<QWidget> guard(owner);
  std::thread([guard, prompts, host_path] {
    const std::string told = DesktopOpenFailure(host_path, OpenWithDesktop(host_path));
    if (told.empty()) return;
    // Widgets may only be touched on the application's thread, so the message is queued to qApp
    // instead of being shown from the worker.
    QMetaObject::invokeMethod(
        qApp,
        [guard, prompts, told] {
          if (guard) prompts.tell(guard, Q(told), MessageKind::kError);
        },
        Qt::QueuedConnection);
  }).detach();
}

Prompts DefaultPrompts() {
  Prompts prompts;
  prompts.tell = [](QWidget* parent, const QString& text, MessageKind kind) {
    switch (kind) {
      // Each kind shows a modal box titled with the application's name; the kind only picks which
      // QMessageBox function is used.
      case MessageKind::kInformation: QMessageBox::information(parent, "VEK Config", text); break;
      case MessageKind::kWarning: QMessageBox::warning(parent, "VEK Config", text); break;
      case MessageKind::kError: QMessageBox::critical(parent, "VEK Config", text); break;
    }
  };
  prompts.ask = [](QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons) {
    return QMessageBox::question(parent, "VEK Config", text, buttons);
  };
  prompts.text = [](QWidget* parent, const QString& title, const QString& prompt,
                    const QString& initial) -> std::optional<QString> {
    bool ok = false;
    const QString value = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
    // Cancel gives nullopt, while an accepted empty line is returned as an empty string.
    if (!ok) return std::nullopt;
    return value;
  };
  return prompts;
}

QAction* AddAction(QWidget* owner, const QString& text, const QKeySequence& key) {
  auto* action = new QAction(text, owner);
  if (!key.isEmpty()) {
    action->setShortcut(key);
    // With this context a key fires only while the owner or one of its children has focus, so the
    // same key (Delete, Ctrl+S) can mean different things on two lists of one window.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
  // The action is parented to the owner, so it is freed with it.
  owner->addAction(action);
  return action;
}

bool StartFtpEditor(const AppContext& context, const Prompts& prompts, QWidget* owner, const FtpEditorTask& task,
                    std::function<void()> ended) {
  const Result<int> started = ftpedit::StartFtpEditor(context.program_folder, context.sessions_folder,
                                                      {task.session, task.restore, task.ftp_path});
  if (!started.ok()) {
    // A running editor is left alone, as its own window is open.
    if (started.status().code() == kErrorFileNotFound) {
      prompts.tell(owner, "The FTP store editor is not installed.", MessageKind::kInformation);
    } else if (started.status().code() != kErrorAlreadyExists) {
      prompts.tell(owner, QString::fromStdString(started.status().message()), MessageKind::kError);
    }
    return false;
  }
  // The timer is parented to the owner and connected with the owner as context, so polling stops
  // if the window is destroyed first.
  auto* watch = new QTimer(owner);
  const int pid = *started;
  QObject::connect(watch, &QTimer::timeout, owner, [watch, pid, ended = std::move(ended)] {
    // Every 400 ms the process id is checked. Once it is gone, the timer stops, schedules its own
    // deletion and calls `ended` once, if one was given.
    if (platform::ProcessExists(pid)) return;
    watch->stop();
    watch->deleteLater();
    if (ended) ended();
  });
  watch->start(400);
  return true;
}

}  // namespace vek::config::gui
