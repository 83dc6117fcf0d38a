/*
 * The Backup window, with a file browser and a session list on the left and the items of the
 * current session on the right. It holds one session in memory (session_, current_name_,
 * modified_), loads and saves it through the session functions of config, and asks through
 * MayClose before discarding changes. Items come from the browser's popup actions, from drags out
 * of the browser or the file manager, from session rows and from the item dialog; each change goes
 * through MarkModified, which redraws the item list. The session popup also runs the engine, the
 * FTP store editor, the last log and desktop shortcuts.
 */
#include "config/gui/backup_child.h"

#include "config/gui/shell_browser.h"

#include <QAction>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QMimeData>
#include <QUrl>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/ini.h"
#include "config/gui/item_dialog.h"
#include "config/gui/session_options_dialog.h"
#include "config/installation.h"
#include "config/options_model.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace vek::config::gui {
namespace {

constexpr std::string_view kMsgSaveFirst = "Save your session and press <Backup Now> again!";
constexpr std::string_view kMsgTemplateRun = "You cannot backup using -=default=- session! Select real session from list!";
constexpr std::string_view kMsgNoEngine = "Your vek backup executable does not exists in the current directory!";
constexpr std::string_view kMaskQuestion = "Enter new mask (use only one mask)";

}  // namespace

BackupChild::BackupChild(AppContext context, Prompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts)) {
  setObjectName("TBackupChild");
  setWindowTitle("Backup");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* split = new QSplitter(Qt::Horizontal);
  layout->addWidget(split);

  auto* left = new QSplitter(Qt::Vertical);
  auto* browse = new QWidget;
  auto* browse_layout = new QVBoxLayout(browse);
  browse_layout->setContentsMargins(0, 0, 0, 0);
  browser_ = new ShellBrowser;
  browse_layout->addWidget(browser_, 1);
  // Both browser lists only start drags. Drops land on the item list and are handled in
  // eventFilter.
  for (QTreeWidget* list : {browser_->tree(), browser_->files()}) {
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->setDragEnabled(true);
    list->setDragDropMode(QAbstractItemView::DragOnly);
  }
  connect(AddAction(browser_->tree(), "Add to list"), &QAction::triggered, this, &BackupChild::AddTreeFolder);
  connect(AddAction(browser_->files(), "Add to list"), &QAction::triggered, this, &BackupChild::AddSelectedFiles);
  // Refresh reopens the folder already shown so that it is read again.
  connect(AddAction(browser_->files(), "Refresh"), &QAction::triggered, this,
          [this] { browser_->OpenFolder(browser_->folder()); });
  // The buttons under the tree.
  auto* under_tree = new QHBoxLayout;
  auto* outlook = new QPushButton("Outlook");
  auto* ftp = new QPushButton("FTP");
  ftp->setObjectName("ftpButton");
  auto* replicator = new QPushButton("Replicator");
  outlook->setEnabled(false);
  replicator->setEnabled(false);
  for (QPushButton* b : {outlook, ftp, replicator}) under_tree->addWidget(b);
  browse_layout->addLayout(under_tree);
  connect(ftp, &QPushButton::clicked, this, &BackupChild::FtpPressed);
  left->addWidget(browse);

  sessions_ = new QTreeWidget;
  sessions_->setObjectName("SessionView");
  sessions_->setHeaderLabels({"Session Name", "Last Run", "Status", "Last Modified"});
  sessions_->setRootIsDecorated(false);
  // RefreshSessionList turns sorting off while it fills the list and on again afterwards.
  sessions_->setSortingEnabled(true);
  sessions_->sortByColumn(0, Qt::AscendingOrder);
  sessions_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  sessions_->setContextMenuPolicy(Qt::ActionsContextMenu);
  left->addWidget(sessions_);
  split->addWidget(left);

  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel;
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  right_layout->addWidget(title_);
  items_ = new QTreeWidget;
  items_->setObjectName("BackupView");
  QStringList captions;
  for (std::string_view c : kItemColumnCaptions) captions << Q(c);
  items_->setHeaderLabels(captions);
  items_->setRootIsDecorated(false);
  items_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  items_->setContextMenuPolicy(Qt::ActionsContextMenu);
  items_->header()->resizeSection(0, 260);
  // Column 0 gets 260, column 3 gets 160 and the rest get 86, and then column 2 is set to 100.
  // With five columns that gives 260, 86, 100, 160, 86.
  for (int c = 1; c < items_->columnCount(); ++c) items_->header()->resizeSection(c, c == 3 ? 160 : 86);
  items_->header()->resizeSection(2, 100);
  // Files and folders dragged from the file manager.
  items_->viewport()->setAcceptDrops(true);
  // Drag and drop events reach the viewport, not the tree widget, so the filter is installed
  // there.
  items_->viewport()->installEventFilter(this);
  right_layout->addWidget(items_);
  split->addWidget(right);
  split->setSizes({360, 840});
  sessions_->header()->resizeSection(0, 110);
  sessions_->header()->resizeSection(1, 130);
  left->setStretchFactor(0, 1);
  left->setStretchFactor(1, 1);

  // The session list's popup.
  connect(AddAction(sessions_, "&New session", Qt::Key_Insert), &QAction::triggered, this, &BackupChild::NewSession);
  connect(AddAction(sessions_, "Save", QKeySequence("Ctrl+S")), &QAction::triggered, this, &BackupChild::Save);
  connect(AddAction(sessions_, "Save as...", Qt::Key_F12), &QAction::triggered, this, &BackupChild::SaveAs);
  // Delete is also bound on the item list, where it deletes entries; the widget-scoped shortcuts
  // keep the two apart by focus.
  connect(AddAction(sessions_, "&Delete session", Qt::Key_Delete), &QAction::triggered, this,
          &BackupChild::DeleteSelectedSession);
  connect(AddAction(sessions_, "Session options...", Qt::Key_F9), &QAction::triggered, this,
          &BackupChild::OpenSessionOptions);
  connect(AddAction(sessions_, "Schedule this session..."), &QAction::triggered, this, [this] {
    // An untouched new session gets the "no session" warning and an unsaved new one is told to
    // save first; only a named session emits ScheduleRequested.
    if (current_name_.empty() && !modified_) {
      prompts_.tell(this, Q(kMsgNoSessionSelected), MessageKind::kWarning);
    } else if (current_name_.empty()) {
      prompts_.tell(this, "Save the session first", MessageKind::kWarning);
    } else {
      Q_EMIT ScheduleRequested(Q(current_name_));
    }
  });
  connect(AddAction(sessions_, "Run Now (Current user login)", Qt::Key_F5), &QAction::triggered, this,
          [this] { RunNow(false); });
  connect(AddAction(sessions_, "Run Now (With session account)", Qt::Key_F6), &QAction::triggered, this,
          [this] { RunNow(true); });
  connect(AddAction(sessions_, "Create shortcut on desktop"), &QAction::triggered, this,
          &BackupChild::CreateDesktopShortcut);
  connect(AddAction(sessions_, "View last log", QKeySequence("Ctrl+L")), &QAction::triggered, this,
          &BackupChild::ViewLastLog);
  connect(AddAction(sessions_, "Add to list", QKeySequence("Ctrl+A")), &QAction::triggered, this,
          &BackupChild::AddSelectedSessionsToItems);
  connect(sessions_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row) {
    const std::string name = S(row->text(0));
    // Clicking the current session does nothing. If the user cancels the save question,
    // LoadSession returns false, and since the click has already moved the selection, it is set
    // back to the current session.
    if (name != current_name_ && !LoadSession(name)) {
      // The user kept the old session: select it again.
      for (int i = 0; i < sessions_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = sessions_->topLevelItem(i);
        other->setSelected(S(other->text(0)) == current_name_);
      }
    }
  });

  // The item list's popup.
  connect(AddAction(items_, "New Entry", QKeySequence("Ctrl+N")), &QAction::triggered, this, &BackupChild::NewEntry);
  connect(AddAction(items_, "Edit Enrty", Qt::Key_Return), &QAction::triggered, this, &BackupChild::EditEntry);
  connect(AddAction(items_, "Delete Entry", Qt::Key_Delete), &QAction::triggered, this, &BackupChild::DeleteEntries);
  connect(AddAction(items_, "Pause / UnPause Entry"), &QAction::triggered, this, &BackupChild::TogglePauseEntries);
  connect(AddAction(items_, "Save Session", QKeySequence("Ctrl+S")), &QAction::triggered, this, &BackupChild::Save);
  connect(AddAction(items_, "Save Session as", Qt::Key_F12), &QAction::triggered, this, &BackupChild::SaveAs);
  connect(AddAction(items_, "Copy session line", QKeySequence("Ctrl+C")), &QAction::triggered, this,
          &BackupChild::CopyLine);
  connect(AddAction(items_, "Paste session line", QKeySequence("Ctrl+V")), &QAction::triggered, this,
          &BackupChild::PasteLine);
  connect(AddAction(items_, "Move up"), &QAction::triggered, this, [this] { MoveEntry(-1); });
  connect(AddAction(items_, "Move down"), &QAction::triggered, this, [this] { MoveEntry(1); });
  connect(items_, &QTreeWidget::itemDoubleClicked, this, [this] { EditEntry(); });

  // edit_item and run_options_dialog are replaceable hooks. By default they show modal dialogs,
  // and edit_item gives nullopt when its dialog is not accepted.
  edit_item = [this](const SessionItem& item) -> std::optional<SessionItem> {
    ItemDialog dialog(item, Accounts(), MaskTypes(), prompts_, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.item();
  };

  run_options_dialog = [](SessionOptionsDialog* dialog) { dialog->exec(); };

  // The list is filled first; NewSession then clears its selection and shows an empty session.
  RefreshSessionList();
  NewSession();
}

void BackupChild::OpenSessionOptions() {
  if (current_name_.empty()) {
    prompts_.tell(this, Q(kMsgNoSessionSelected), MessageKind::kWarning);
    return;
  }
  OpenSessionOptionsFor(current_name_);
}

void BackupChild::OpenSessionOptionsFor(const std::string& caption) {
  std::vector<std::string> general_excludes, general_forces;
  ReadGeneralLists(context_.sessions_path(), &general_excludes, &general_forces);
  // The caption is used only while the session has no name; called from OpenSessionOptions, the
  // name is never empty.
  SessionOptionsDialog dialog(current_name_.empty() ? caption : current_name_, session_, Accounts(), general_excludes,
                              general_forces, prompts_, this);
  dialog.check_mail = [this](const std::string& to) { return CheckSessionTestMail(context_.sessions_folder, to); };
  run_options_dialog(&dialog);
  // Only an accepted dialog with a change touches the session.
  if (dialog.result() == QDialog::Accepted && dialog.changed()) {
    // The dialog's result replaces the whole in-memory session.
    session_ = dialog.Result();
    MarkModified();
  }
}

// The first action whose text matches exactly is returned, searching the session list, the item
// list, the tree and the file list in that order. "Add to list" is on three of them, so the
// session list's one is found.
QAction* BackupChild::action(const QString& text) const {
  for (QWidget* w : {static_cast<QWidget*>(sessions_), static_cast<QWidget*>(items_),
                     static_cast<QWidget*>(browser_->tree()), static_cast<QWidget*>(browser_->files())}) {
    for (QAction* a : w->actions()) {
      if (a->text() == text) return a;
    }
  }
  return nullptr;
}

void BackupChild::RefreshSessionList() {
  // Sorting is off while rows are inserted, and turning it back on sorts the list once by the
  // header's column.
  sessions_->setSortingEnabled(false);
  sessions_->clear();
  for (const SessionListRow& row : ListSessions(context_.sessions_path())) {
    auto* item = new QTreeWidgetItem(sessions_, {Q(row.name), Q(row.last_run), Q(row.status), Q(row.last_modified)});
    // The current session stays selected across the refresh.
    item->setSelected(row.name == current_name_);
  }
  sessions_->setSortingEnabled(true);
  // The headers are restored because NewSession blanks them.
  sessions_->headerItem()->setText(1, "Last Run");
  sessions_->headerItem()->setText(2, "Status");
}

std::string BackupChild::selected_session() const {
  const QList<QTreeWidgetItem*> selected = sessions_->selectedItems();
  // With extended selection, the first selected row is used; the result is empty when nothing is
  // selected.
  return selected.isEmpty() ? std::string() : S(selected.first()->text(0));
}

void BackupChild::ShowItems() {
  title_->setText(current_name_.empty() ? Q(kNewSessionCaption) : Q(current_name_));
  items_->clear();
  for (const SessionItem& item : session_.items) {
    QStringList texts{Q(item.path)};
    for (const std::string& c : item.columns) texts << Q(c);
    auto* row = new QTreeWidgetItem(items_, texts);
    // A paused row is struck through and greyed in every column.
    if (item.Paused()) {
      QFont font = row->font(0);
      font.setStrikeOut(true);
      for (int c = 0; c < items_->columnCount(); ++c) {
        row->setFont(c, font);
        row->setForeground(c, Qt::gray);
      }
    }
  }
}

void BackupChild::MarkModified() {
  modified_ = true;
  ShowItems();
}

bool BackupChild::MayClose() {
  if (!modified_) return true;
  const auto answer = prompts_.ask(this, Q(SaveChangesQuestion(current_name_.empty() ? kNewSessionCaption : current_name_)),
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer == QMessageBox::Cancel) return false;
  // The result of Save decides, so a cancelled or failed save keeps the window open. Answering No
  // drops the changes by clearing modified_.
  if (answer == QMessageBox::Yes) return Save();
  modified_ = false;
  return true;
}

bool BackupChild::LoadSession(const std::string& name) {
  if (!MayClose()) return false;
  Session loaded;
  if (config::LoadSession(context_.sessions_path(), name, &loaded).ok()) session_ = std::move(loaded);
  current_name_ = name;
  modified_ = false;
  // Items queued in pending_items_ are added to the session just loaded, which marks it modified.
  if (!pending_items_.empty()) {
    AddItems(pending_items_);
    pending_items_.clear();
  }
  for (int i = 0; i < sessions_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = sessions_->topLevelItem(i);
    row->setSelected(S(row->text(0)) == current_name_);
  }
  ShowItems();
  return true;
}

void BackupChild::NewSession() {
  if (!MayClose()) return;
  Session fresh;
  // The empty name asks LoadSession for a fresh session, and its status is ignored.
  config::LoadSession(context_.sessions_path(), "", &fresh);
  session_ = std::move(fresh);
  current_name_.clear();
  modified_ = false;
  sessions_->clearSelection();
  // A new session shows blank "Last Run" and "Status" headers until RefreshSessionList restores
  // them.
  sessions_->headerItem()->setText(1, "");
  sessions_->headerItem()->setText(2, "");
  ShowItems();
}

std::optional<std::string> BackupChild::AskName() {
  QString initial = Q(current_name_);
  for (;;) {
    const std::optional<QString> typed =
        prompts_.text(this, "Save Session", "Enter a name for this session:", initial);
    if (!typed) return std::nullopt;
    std::string name = S(*typed);
    // CheckSessionName may rewrite `name`. An ask-again verdict asks again with the text as typed,
    // a refusal ends, and for a taken name Yes returns it, No asks again and Cancel ends.
    const NameVerdict verdict = CheckSessionName(&name);
    if (verdict.check == NameCheck::kRefusedAskAgain) {
      prompts_.tell(this, Q(verdict.message), MessageKind::kWarning);
      initial = *typed;
      continue;
    }
    if (verdict.check == NameCheck::kRefused) {
      prompts_.tell(this, Q(verdict.message), MessageKind::kWarning);
      return std::nullopt;
    }
    if (SessionNameTaken(context_.sessions_path(), name)) {
      const auto answer = prompts_.ask(this, Q(SessionExistsQuestion(name)),
                                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      if (answer == QMessageBox::Cancel) return std::nullopt;
      if (answer == QMessageBox::No) continue;
    }
    return name;
  }
}

bool BackupChild::SaveUnder(std::string name, SaveKind kind) {
  const Status saved =
      SaveSession(context_.sessions_path(), name, session_, kind, platform::SystemClock().NowLocal());
  if (!saved.ok()) {
    prompts_.tell(this, Q(saved.message()), MessageKind::kError);
    return false;
  }
  current_name_ = std::move(name);
  modified_ = false;
  // Once saved, the exclude and force lists count as unchanged.
  session_.excludes_changed = session_.forces_changed = false;
  RefreshSessionList();
  ShowItems();
  // Other windows are told so they can re-read the sessions.
  Q_EMIT SessionsChanged();
  return true;
}

bool BackupChild::Save() {
  // A session without a name goes through Save As.
  if (current_name_.empty()) return SaveAs();
  std::string name = current_name_;
  // The stored name is checked again before saving, and any verdict other than kOk refuses,
  // including ask-again.
  const NameVerdict verdict = CheckSessionName(&name);
  if (verdict.check != NameCheck::kOk) {
    prompts_.tell(this, Q(verdict.message), MessageKind::kWarning);
    return false;
  }
  return SaveUnder(name, SaveKind::kExisting);
}

bool BackupChild::SaveAs() {
  const std::optional<std::string> name = AskName();
  if (!name) return false;
  return SaveUnder(*name, SaveKind::kNew);
}

// Saves under a given name without asking for one. A taken name is overwritten only on Yes, and
// here the question has only Yes and No.
bool BackupChild::SaveNamed(std::string name) {
  const NameVerdict verdict = CheckSessionName(&name);
  if (verdict.check != NameCheck::kOk) {
    prompts_.tell(this, Q(verdict.message), MessageKind::kWarning);
    return false;
  }
  if (SessionNameTaken(context_.sessions_path(), name) &&
      prompts_.ask(this, Q(SessionExistsQuestion(name)), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return false;
  }
  return SaveUnder(std::move(name), SaveKind::kNew);
}

void BackupChild::DeleteSelectedSession() {
  // A selected row wins over the current session.
  std::string name = selected_session();
  if (name.empty()) name = current_name_;
  if (name.empty()) return;
  if (name == kTemplateSession) {
    prompts_.tell(this, Q(kMsgCannotDeleteTemplate), MessageKind::kWarning);
    return;
  }
  if (prompts_.ask(this, Q(DeleteSessionQuestion(name)), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  const Status deleted = DeleteSession(context_.sessions_path(), context_.schedule_path(), name);
  // The list is refreshed and a new session begun even when deletion fails. modified_ is cleared
  // first so that NewSession's MayClose does not ask about the session that was just deleted.
  if (!deleted.ok()) prompts_.tell(this, Q(deleted.message()), MessageKind::kError);
  RefreshSessionList();
  modified_ = false;
  NewSession();
  Q_EMIT SessionsChanged();
}

void BackupChild::RunNow(bool with_session_account) {
  // FlagService is written before any check, as 1 for a run with the session account and 0
  // otherwise, so it is written even when the run is then refused.
  IniFile(context_.sessions_folder + "activity.vek").WriteInteger("General", "FlagService", with_session_account ? 1 : 0);
  // A run with the session account skips these checks; only an empty name stops it below.
  if (!with_session_account) {
    if (modified_) {
      prompts_.tell(this, Q(kMsgSaveFirst), MessageKind::kWarning);
      return;
    }
    if (current_name_ == kTemplateSession) {
      prompts_.tell(this, Q(kMsgTemplateRun), MessageKind::kWarning);
      return;
    }
    if (current_name_.empty()) {
      prompts_.tell(this, Q(kMsgNoSessionSelected), MessageKind::kWarning);
      return;
    }
    if (!platform::ResolveCommandLine(context_.engine_path()).ok()) {
      prompts_.tell(this, Q(kMsgNoEngine), MessageKind::kWarning);
      return;
    }
    // The monitor shows itself for the run.
    if (std::optional<platform::WindowHandle> monitor = platform::FindWindow("TfrmVekMonitor", "VEK - Monitor")) {
      // The command text fills the front of a fixed 217-byte buffer, and the rest stays zero.
      std::string buffer(217, '\0');
      buffer.replace(0, 20, "-=ShElLsHoWcOmMaNd=-");
      platform::SendCopyData(*monitor, 0, buffer, 2000, platform::WindowOwners::kOwnUserAndRoot);
    }
  }
  if (current_name_.empty()) return;
  // The session name is one argument, whatever it holds.
  StartEngineOrTell(this, prompts_, context_, current_name_);
}

void BackupChild::ViewLastLog() {
  const std::string name = selected_session().empty() ? current_name_ : selected_session();
  if (name.empty()) return;
  std::string last_run;
  for (const SessionListRow& row : ListSessions(context_.sessions_path())) {
    // When names repeat, the last matching row's time is used.
    if (row.name == name) last_run = row.last_run;
  }
  // Colons are dropped to form the file name: a last run of "12:30" for session "Daily" gives
  // "1230 Daily.log" in the logs folder.
  last_run.erase(std::remove(last_run.begin(), last_run.end(), ':'), last_run.end());
  const std::string log =
      LogsFolderOf(context_.sessions_folder, context_.program_folder) + last_run + " " + name + ".log";
  // Nothing is opened when the session never ran or its log file is missing.
  if (last_run.empty() || !platform::FileExists(log)) return;
  const Result<std::string> host = platform::ToHostPath(log);
  if (!host.ok()) return;
  OpenForUser(this, prompts_, *host);
}

void BackupChild::CreateDesktopShortcut() {
  if (current_name_.empty()) {
    prompts_.tell(this, Q(kMsgNoSessionSelected), MessageKind::kWarning);
    return;
  }
  const Result<platform::ResolvedCommand> engine = platform::ResolveCommandLine(context_.engine_path());
  if (!engine.ok()) {
    prompts_.tell(this, Q(kMsgNoEngine), MessageKind::kWarning);
    return;
  }
  const char* xdg = std::getenv("XDG_DESKTOP_DIR");
  const char* home = std::getenv("HOME");
  // The desktop folder is XDG_DESKTOP_DIR if set and non-empty, else $HOME/Desktop, else
  // /root/Desktop.
  const std::string desktop = xdg && *xdg ? xdg : std::string(home ? home : "/root") + "/Desktop";
  const Result<std::string> folder = platform::ToHostPath(context_.program_folder);
  // Exec quotes the engine and the session name. Path and Icon are built from an empty folder when
  // the program folder cannot be turned into a host path.
  const std::string text = "[Desktop Entry]\nType=Application\nName=VEK " + current_name_ + "\nExec=\"" +
                           engine->host_program + "\" \"" + current_name_ + "\"\nPath=" +
                           (folder.ok() ? *folder : std::string()) + "\nIcon=" + (folder.ok() ? *folder : std::string()) +
                           "/vek_session_shortcut.ico\nTerminal=false\n";
  const std::string target = platform::ToWindowsPath(desktop + "/VEK_Session_" + current_name_ + ".desktop");
  platform::CreateFolders(platform::ToWindowsPath(desktop));
  // Mode 0755 makes the launcher executable.
  const Status written = platform::WriteFileAtomic(target, text, 0755);
  if (!written.ok()) prompts_.tell(this, Q(written.message()), MessageKind::kError);
}

void BackupChild::NewEntry() {
  // The shadow session and any session whose name holds "_FTP" take no new entries.
  if (current_name_ == kOutlookShadowSession) {
    prompts_.tell(this, Q(kMsgOutlookShadow), MessageKind::kWarning);
    return;
  }
  if (current_name_.find("_FTP") != std::string::npos) {
    prompts_.tell(this, Q(kMsgFtpSession), MessageKind::kWarning);
    return;
  }
  SessionItem blank = SessionItem::Make("", false);
  if (std::optional<SessionItem> item = edit_item(blank)) {
    session_.items.push_back(std::move(*item));
    MarkModified();
  }
}

void BackupChild::EditEntry() {
  const int row = items_->indexOfTopLevelItem(items_->currentItem());
  // No current row, or a row outside the session's items, does nothing.
  if (row < 0 || row >= static_cast<int>(session_.items.size())) return;
  if (current_name_ == kOutlookShadowSession) {
    prompts_.tell(this, Q(kMsgOutlookShadow), MessageKind::kWarning);
    return;
  }
  if (current_name_.find("_FTP") != std::string::npos) {
    // Entries of an FTP session are edited in the external editor, not in the item dialog.
    StartFtpEditor(current_name_);
    return;
  }
  // Rows that name another session are not edited here.
  if (session_.items[row].IsSessionRow()) return;
  if (std::optional<SessionItem> item = edit_item(session_.items[row])) {
    session_.items[row] = std::move(*item);
    MarkModified();
    // ShowItems rebuilt the rows, so the edited one is made current again.
    items_->setCurrentItem(items_->topLevelItem(row));
  }
}

void BackupChild::StartFtpEditor(const std::string& session) {
  RefreshSessionList();
  gui::StartFtpEditor(context_, prompts_, this, {session, false, ""}, [this] {
    // The editor has written the session: show what it wrote.
    RefreshSessionList();
    // The session is reloaded only if an FTP session is still current and has no unsaved changes,
    // so MayClose does not ask.
    if (current_name_.find("_FTP") != std::string::npos && !modified_) {
      const std::string name = current_name_;
      current_name_.clear();
      LoadSession(name);
    }
  });
}

void BackupChild::DeleteEntries() {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : items_->selectedItems()) rows.push_back(items_->indexOfTopLevelItem(item));
  if (rows.empty()) return;
  // Rows are erased from the highest down so that lower indexes stay valid: rows {1, 3} erase 3
  // and then 1.
  std::sort(rows.rbegin(), rows.rend());
  for (int row : rows) session_.items.erase(session_.items.begin() + row);
  MarkModified();
}

void BackupChild::TogglePauseEntries() {
  for (QTreeWidgetItem* item : items_->selectedItems()) {
    std::string& backup = session_.items[items_->indexOfTopLevelItem(item)].columns[kBackup];
    // Any value other than "No" becomes "No", and "No" becomes "Yes".
    backup = backup == "No" ? "Yes" : "No";
  }
  MarkModified();
}

void BackupChild::CopyLine() {
  const int row = items_->indexOfTopLevelItem(items_->currentItem());
  // With no current row, the clipboard keeps what it held.
  if (row >= 0) clipboard_ = session_.items[row];
}

void BackupChild::PasteLine() {
  if (!clipboard_) return;
  // The pasted item starts from Make with the copied path and sub-folder flag, then takes eight
  // columns from the copy; the rest keep Make's values. It is appended at the end.
  SessionItem item = SessionItem::Make(clipboard_->path, clipboard_->columns[kSub] == "Yes");
  for (int c : {kSub, kAccount, kKeep, kUpdate, kBackup, kHidden, kRemoveArchive, kNotAccess}) {
    item.columns[c] = clipboard_->columns[c];
  }
  session_.items.push_back(std::move(item));
  MarkModified();
}

void BackupChild::MoveEntry(int delta) {
  const int row = items_->indexOfTopLevelItem(items_->currentItem());
  const int target = row + delta;
  // Moving past either end, or with no current row, does nothing; otherwise the moved row stays
  // current.
  if (row < 0 || target < 0 || target >= static_cast<int>(session_.items.size())) return;
  std::swap(session_.items[row], session_.items[target]);
  MarkModified();
  items_->setCurrentItem(items_->topLevelItem(target));
}

void BackupChild::AddSelectedSessionsToItems() {
  bool added = false;
  for (QTreeWidgetItem* row : sessions_->selectedItems()) {
    // A row that cannot be added is warned about and the rest are still tried; the session is
    // marked modified once if any was added.
    const Status status = AddSessionRow(&session_, current_name_, S(row->text(0)));
    if (!status.ok()) {
      prompts_.tell(this, Q(status.message()), MessageKind::kWarning);
      continue;
    }
    added = true;
  }
  if (added) MarkModified();
}

void BackupChild::AddTreeFolder() {
  const std::string folder = browser_->TreeFolder();
  if (!folder.empty()) AddFolderOrFile(folder, true);
}

void BackupChild::AddSelectedFiles() {
  for (const auto& [path, is_folder] : browser_->SelectedEntries()) AddFolderOrFile(path, is_folder);
}

void BackupChild::FtpPressed() {
  // A missing or zero "ftp" value in position.vek refreshes the session list first. The
  // start_ftp_editor hook replaces the default start when it is set.
  if (IniFile(context_.sessions_folder + "position.vek").ReadInteger("General", "ftp", 0) == 0) RefreshSessionList();
  if (start_ftp_editor) {
    start_ftp_editor();
  } else {
    StartFtpEditor();
  }
}

void BackupChild::AddFolderOrFile(const std::string& windows_path, bool is_folder) {
  auto listed = [this](const std::string& path) {
    return std::any_of(session_.items.begin(), session_.items.end(),
                       [&](const SessionItem& item) { return item.path == path; });
  };
  // The path is turned into the managed computer's form before the item is built, so the duplicate
  // check compares like with like.
  SessionItem item = ItemForPath(ManagedPath(CurrentInstallation().computer, windows_path), is_folder);
  if (is_folder && listed(item.path)) {
    // For a folder already listed, the last three characters of its item path are cut off and a
    // mask is asked for until the path is not listed; Cancel adds nothing. Typing "D:\\x\\*.doc"
    // keeps only "*.doc".
    const std::string folder = item.path.substr(0, item.path.size() - 3);
    for (;;) {
      const std::optional<QString> mask = prompts_.text(this, "VEK Config", Q(kMaskQuestion), "*.*");
      if (!mask) return;
      // Any path typed before the mask is dropped.
      const std::string typed = S(mask->section('\\', -1));
      item.path = folder + typed;
      if (!listed(item.path)) break;
    }
  } else if (listed(item.path)) {
    return;
  }
  session_.items.push_back(std::move(item));
  MarkModified();
}

void BackupChild::DropPaths(const std::vector<std::string>& windows_paths) {
  for (const std::string& path : windows_paths) {
    // The prefix marks a dragged session row, and the rest of the path is the session's name.
    if (path.starts_with(kSessionItemPrefix)) {
      const Status added = AddSessionRow(&session_, current_name_, path.substr(kSessionItemPrefix.size()));
      if (!added.ok()) prompts_.tell(this, Q(added.message()), MessageKind::kWarning);
      else MarkModified();
      continue;
    }
    // Whether a path is added as a folder depends on whether it exists as a folder now.
    AddFolderOrFile(path, platform::FolderExists(path));
  }
}

void BackupChild::AddItems(const std::vector<SessionItem>& items) {
  bool added = false;
  for (const SessionItem& item : items) {
    // Items added earlier in this call are already in session_.items, so duplicates within `items`
    // are skipped too.
    if (std::any_of(session_.items.begin(), session_.items.end(),
                    [&](const SessionItem& row) { return row.path == item.path; })) {
      continue;
    }
    session_.items.push_back(item);
    added = true;
  }
  if (added) MarkModified();
}

bool BackupChild::eventFilter(QObject* watched, QEvent* event) {
  // Only the item list's viewport is handled here.
  if (watched != items_->viewport()) return QWidget::eventFilter(watched, event);
  // Rows dragged from the browser above are added as "Add to list" adds them.
  auto from_browser = [this](const QDropEvent* e) {
    return e->source() == browser_->files() || e->source() == browser_->tree();
  };
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
    auto* drag = static_cast<QDropEvent*>(event);
    // Drags from the browser are accepted as copies. Other drags are accepted only when they carry
    // URLs, and returning false leaves the rest to the viewport.
    if (from_browser(drag)) {
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    if (!drag->mimeData()->hasUrls()) return false;
    drag->acceptProposedAction();
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    if (from_browser(drop)) {
      // A drop from the browser adds its current selection, as "Add to list" does, rather than
      // reading the drag data.
      drop->source() == browser_->files() ? AddSelectedFiles() : AddTreeFolder();
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      return true;
    }
    if (!drop->mimeData()->hasUrls()) return false;
    std::vector<std::string> paths;
    for (const QUrl& url : drop->mimeData()->urls()) {
      // Non-local URLs, and paths that give no Windows form, are skipped.
      if (!url.isLocalFile()) continue;
      const std::string windows = platform::ToWindowsPath(S(url.toLocalFile()));
      if (!windows.empty()) paths.push_back(windows);
    }
    drop->acceptProposedAction();
    DropPaths(paths);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QStringList BackupChild::Accounts() const {
  // The accounts of the credential store, then any other a row names.
  QStringList accounts;
  // The store's names come first, then each account named by a row that is not yet listed, in row
  // order.
  for (const std::string& name : ListAccounts(context_.sessions_folder + "security.vek").names) accounts << Q(name);
  for (const SessionItem& item : session_.items) {
    if (!item.columns[kAccount].empty() && !accounts.contains(Q(item.columns[kAccount]))) {
      accounts << Q(item.columns[kAccount]);
    }
  }
  return accounts;
}

QStringList BackupChild::MaskTypes() const {
  QStringList types;
  // program_folder has no trailing backslash, hence "\\sessions". Every section except "Default"
  // is a mask type.
  for (const std::string& section : IniFile(context_.program_folder + "\\sessions\\masks.vek").ReadSections()) {
    if (section != "Default") types << Q(section);
  }
  return types;
}

}  // namespace vek::config::gui
