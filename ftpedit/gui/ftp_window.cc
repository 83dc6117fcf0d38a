/*
 * Builds the FTP store editor window and its item-options dialog. FtpWindow reads its task from
 * the position file, flags itself as running, and clears that flag on close or destruction. Every
 * server request passes through Run: it executes on a worker thread against the one
 * FtpEditorConnection, and its outcome is posted back to the window's thread. There, log lines,
 * the connected flag and the buttons are updated before a callback such as Shown refills the
 * remote list. The chosen items live in items_ and are edited through ItemDialog. Save and Save as
 * write the session and close; in restore-pick mode Save as becomes Apply and writes the picked
 * location instead.
 */
#include "ftpedit/gui/ftp_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "common/ini.h"
#include "config/restore_options.h"
#include "config/wizard_model.h"
#include "engine/ftp_transfer.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/regional.h"

namespace vek::ftpedit::gui {
namespace {

using config::gui::Q;
using config::gui::S;

}  // namespace

// ---------------------------------------------------------------------------

ItemDialog::ItemDialog(const std::vector<std::string>& mask_types, QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmBackupEditFTP");
  setWindowTitle("FTP Backup Items");
  path_ = new QLineEdit;
  auto* path_label = new QLabel("&Path");
  path_label->setBuddy(path_);
  subfolders_ = new QCheckBox("&Include Subdirectory");
  not_update_ = new QCheckBox("Do not Update (copy only new and deleted files)");
  not_backup_ = new QCheckBox("Do not Backup (pause this line)");
  auto_ = new QRadioButton("Auto");
  // Auto cannot be chosen by hand, though Show still checks it for an item stored with Auto mode.
  auto_->setEnabled(false);
  binary_ = new QRadioButton("Binary");
  ascii_ = new QRadioButton("ASCII");
  auto* modes = new QGroupBox("Files Mode");
  auto* modes_layout = new QHBoxLayout(modes);
  modes_layout->addWidget(auto_);
  modes_layout->addWidget(binary_);
  modes_layout->addWidget(ascii_);
  mask_ = new QComboBox;
  // Index 0 is the kSelectMask prompt; the handler below ignores it, so picking it leaves the path
  // alone.
  mask_->addItem(Q(kSelectMask));
  for (const std::string& type : mask_types) mask_->addItem(Q(type));
  auto* mask_label = new QLabel("&Mask");
  mask_label->setBuddy(mask_);
  connect(mask_, &QComboBox::activated, this, [this](int index) {
    if (index > 0) path_->setText(Q(PathWithMask(S(path_->text()), S(mask_->itemText(index)))));
  });
  auto* apply = new QPushButton("&Apply");
  apply->setObjectName("apply");
  apply->setDefault(true);
  auto* cancel = new QPushButton("&Cancel");
  // Apply only accepts the dialog; FtpWindow reacts to accepted() in ApplyItemDialog.
  connect(apply, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  auto* path_row = new QHBoxLayout;
  path_row->addWidget(path_label);
  path_row->addWidget(path_, 1);
  layout->addLayout(path_row);
  layout->addWidget(subfolders_);
  layout->addWidget(not_update_);
  layout->addWidget(not_backup_);
  layout->addWidget(modes);
  auto* mask_row = new QHBoxLayout;
  mask_row->addWidget(mask_label);
  mask_row->addWidget(mask_, 1);
  layout->addLayout(mask_row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(apply);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(460, sizeHint().height());
}

// The two checkboxes are worded as negations, so update and backup are shown inverted. The mask is
// reset to its prompt on every opening.
void ItemDialog::Show(const std::string& path, const ItemOptions& options) {
  path_->setText(Q(path));
  subfolders_->setChecked(options.subfolders);
  not_update_->setChecked(!options.update);
  not_backup_->setChecked(!options.backup);
  auto_->setChecked(options.mode == TransferMode::kAuto);
  binary_->setChecked(options.mode == TransferMode::kBinary);
  ascii_->setChecked(options.mode == TransferMode::kAscii);
  mask_->setCurrentIndex(0);
}

std::string ItemDialog::path() const { return S(path_->text()); }

ItemOptions ItemDialog::options() const {
  ItemOptions o;
  o.subfolders = subfolders_->isChecked();
  o.update = !not_update_->isChecked();
  o.backup = !not_backup_->isChecked();
  // ASCII wins, then Auto; with neither checked the result is Binary.
  o.mode = ascii_->isChecked() ? TransferMode::kAscii : auto_->isChecked() ? TransferMode::kAuto : TransferMode::kBinary;
  return o;
}

// ---------------------------------------------------------------------------

FtpWindow::FtpWindow(EditorFolders folders, config::gui::Prompts prompts, QWidget* parent)
    : QWidget(parent), folders_(std::move(folders)), prompts_(std::move(prompts)) {
  setObjectName("TfrmFTP");
  setWindowTitle(Q(kWindowCaption));
  // Closing hides the window instead of deleting it, so closeEvent and the destructor are separate
  // steps.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The task is read before any widget is built because its mode and host shape the form below.
  task_ = ReadEditorTask(folders_.position_path());
  // The flag holds this process's id, so a second start can see a live editor; a failed write is
  // not reported.
  MarkEditorRunning(folders_.position_path(), platform::CurrentProcessId());

  session_ = new QComboBox;
  auto* session_label = new QLabel("Session");
  session_label->setBuddy(session_);
  host_ = new QLineEdit;
  port_ = new QLineEdit(Q(kDefaultPort));
  port_->setMaximumWidth(70);
  user_ = new QComboBox;
  user_->setEditable(true);
  password_ = new QLineEdit;
  password_->setEchoMode(QLineEdit::Password);
  // Connect treats a password equal to this placeholder like an empty one.
  password_->setPlaceholderText(Q(kPasswordPlaceholder));
  connect_ = new QPushButton("Connect");
  disconnect_ = new QPushButton("Disconnect");
  add_log_ = new QCheckBox("Add FTP log to session log");
  log_view_ = new QPlainTextEdit;
  log_view_->setReadOnly(true);
  // Zero means no block limit in Qt; the 201-line cap comes from FtpLog in AddLog.
  log_view_->setMaximumBlockCount(0);
  current_ = new QLabel;
  current_->setObjectName("currentDirectory");
  dir_info_button_ = new QPushButton("Dir Info");
  remote_ = new QTreeWidget;
  remote_->setObjectName("remoteList");
  remote_->setHeaderLabels({"Name", "Size", "Modified Time", "Type"});
  remote_->setRootIsDecorated(false);
  remote_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  remote_->header()->setSectionsClickable(true);
  remote_->header()->setSortIndicatorShown(true);
  remote_->header()->setSortIndicator(0, Qt::AscendingOrder);
  for (const auto& [column, width] : {std::pair{0, 170}, {1, 90}, {2, 115}, {3, 90}}) remote_->setColumnWidth(column, width);
  busy_ = new QProgressBar;
  // A range of 0 to 0 makes the bar an endless busy indicator rather than a percentage.
  busy_->setRange(0, 0);
  busy_->setMaximumHeight(14);
  busy_->setTextVisible(false);
  busy_->hide();
  busy_text_ = new QLabel;
  busy_text_->hide();
  add_ = new QPushButton(">>");
  add_->setToolTip("Add the selected entries");
  delete_ = new QPushButton("Delete");
  delete_->setToolTip("Remove the selected items");
  selected_ = new QTreeWidget;
  selected_->setObjectName("selectedItems");
  selected_->setHeaderLabels({"Dir \\ File Name", "Size", "Date"});
  selected_->setRootIsDecorated(false);
  selected_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const auto& [column, width] : {std::pair{0, 220}, {1, 90}, {2, 115}}) selected_->setColumnWidth(column, width);
  save_ = new QPushButton("Save");
  save_as_ = new QPushButton("Save as");
  cancel_ = new QPushButton("Cancel");
  // The mask list comes from the filter types stored in the program folder.
  item_dialog_ = new ItemDialog(config::FilterTypes(folders_.program_folder), this);

  // Layout: login row, log, the two lists with the add and delete buttons
  // between them, and the closing buttons.
  auto* login = new QGridLayout;
  login->addWidget(session_label, 0, 0);
  login->addWidget(session_, 0, 1);
  login->addWidget(new QLabel("Host"), 0, 2);
  login->addWidget(host_, 0, 3);
  login->addWidget(new QLabel("Port"), 0, 4);
  login->addWidget(port_, 0, 5);
  login->addWidget(new QLabel("User name"), 1, 0);
  login->addWidget(user_, 1, 1);
  login->addWidget(new QLabel("Password"), 1, 2);
  login->addWidget(password_, 1, 3);
  login->addWidget(connect_, 0, 6);
  login->addWidget(disconnect_, 1, 6);
  login->addWidget(add_log_, 2, 0, 1, 4);
  login->setColumnStretch(3, 1);

  auto* remote_box = new QGroupBox("FTP Host");
  auto* remote_layout = new QVBoxLayout(remote_box);
  auto* current_row = new QHBoxLayout;
  current_row->addWidget(new QLabel(Q(kCurrentDirectoryLabel)));
  current_row->addWidget(current_, 1);
  current_row->addWidget(dir_info_button_);
  remote_layout->addLayout(current_row);
  remote_layout->addWidget(remote_, 1);
  auto* busy_row = new QHBoxLayout;
  busy_row->addWidget(busy_text_);
  busy_row->addWidget(busy_, 1);
  remote_layout->addLayout(busy_row);

  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  middle->addWidget(add_);
  middle->addWidget(delete_);
  middle->addStretch(1);

  auto* selected_box = new QGroupBox("Selected Items");
  auto* selected_layout = new QVBoxLayout(selected_box);
  selected_layout->addWidget(selected_);

  auto* lists = new QHBoxLayout;
  lists->addWidget(remote_box, 1);
  lists->addLayout(middle);
  lists->addWidget(selected_box, 1);

  auto* closing = new QHBoxLayout;
  closing->addStretch(1);
  closing->addWidget(save_);
  closing->addWidget(save_as_);
  closing->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(login);
  layout->addWidget(new QLabel("FTP Log:"));
  layout->addWidget(log_view_);
  log_view_->setMaximumHeight(110);
  layout->addLayout(lists, 1);
  layout->addLayout(closing);
  resize(1060, 600);

  // Start-up: the task of position.vek.
  for (const std::string& name : SessionChoices(folders_.sessions_path())) session_->addItem(Q(name));
  session_->setCurrentText(Q(task_.session));
  // On a non-editable combo, setCurrentText changes nothing when no item matches; a session
  // missing from the list then falls back to the first choice, "New".
  if (session_->currentText() != Q(task_.session)) session_->setCurrentIndex(0);
  // In restore-pick mode there is no session to save, so Save as turns into Apply and SaveAs
  // routes to ApplyPick.
  if (task_.mode == EditorMode::kRestorePick) {
    session_->hide();
    session_label->hide();
    save_->hide();
    save_as_->setText("Apply");
  }
  {
    // "ftp.a.b:2121" gives host "ftp.a.b" and port "2121". Without a colon, substr(0, npos) keeps
    // the whole text and the port stays at its default.
    const std::size_t colon = task_.host.find(':');
    host_->setText(Q(task_.host.substr(0, colon)));
    if (colon != std::string::npos) port_->setText(Q(task_.host.substr(colon + 1)));
  }
  FillUsers();

  connect(session_, &QComboBox::textActivated, this, &FtpWindow::LoadSession);
  connect(user_, &QComboBox::textActivated, this, &FtpWindow::ChooseUser);
  connect(connect_, &QPushButton::clicked, this, &FtpWindow::Connect);
  connect(disconnect_, &QPushButton::clicked, this, &FtpWindow::Disconnect);
  connect(add_, &QPushButton::clicked, this, &FtpWindow::AddChosen);
  connect(delete_, &QPushButton::clicked, this, &FtpWindow::DeleteChosen);
  connect(save_, &QPushButton::clicked, this, &FtpWindow::Save);
  connect(save_as_, &QPushButton::clicked, this, &FtpWindow::SaveAs);
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
  connect(remote_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row, int) { OpenRemoteRow(row); });
  connect(selected_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { EditChosen(); });
  connect(item_dialog_, &QDialog::accepted, this, &FtpWindow::ApplyItemDialog);
  connect(dir_info_button_, &QPushButton::clicked, this, [this] {
    prompts_.tell(this, Q(dir_info_), config::gui::MessageKind::kInformation);
  });
  connect(remote_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
    const RemoteColumn column = static_cast<RemoteColumn>(section);
    // Clicking the sorted column flips its direction; a new column starts ascending. The cast
    // relies on RemoteColumn following the header order Name, Size, Modified Time, Type.
    sort_ascending_ = column == sort_column_ ? !sort_ascending_ : true;
    sort_column_ = column;
    remote_->header()->setSortIndicator(section, sort_ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    FillRemote();
  });

  // The connection is created once and kept across connects; only the worker thread uses it while
  // thread_ runs.
  connection_ = std::make_unique<FtpEditorConnection>();
  // worker_ has no parent so that it can be moved to thread_. Requests queued to it run there one
  // after another, in the order Run posted them.
  worker_ = new QObject;
  worker_->moveToThread(&thread_);
  // worker_ is deleted on its own thread once the thread's loop ends.
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
  UpdateButtons();
}

FtpWindow::~FtpWindow() {
  // closeEvent sets closed_, so the flag is cleared here only when the window is destroyed without
  // having been closed.
  if (!closed_) MarkEditorClosed(folders_.position_path());
  // Waiting for the thread ensures no queued request is still using connection_ when it is reset
  // below.
  thread_.quit();
  thread_.wait();
  // The connection is closed here, on the window's thread, now that its
  // own has ended.
  connection_.reset();
}

void FtpWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows, such as restoring a minimized window, and every show after the first are
  // ignored; the "shown" property records the first.
  if (event->spontaneous() || property("shown").toBool()) return;
  setProperty("shown", true);
  // Removes any [FTPTemp] section left from an earlier run before the session is loaded.
  EraseItemTemp(folders_.sessions_path());
  items_.clear();
  user_->setCurrentText(Q(kAnonymous));
  LoadSession(session_->currentText());
}

void FtpWindow::closeEvent(QCloseEvent* event) {
  // Quit is only queued; the window marks itself closed without waiting for the server's reply.
  if (connected_) Run("Disconnecting...", [](FtpEditorConnection& c) { return c.Quit(); }, [](const FtpOutcome&) {});
  MarkEditorClosed(folders_.position_path());
  // Keeps the destructor from writing the flag a second time.
  closed_ = true;
  event->accept();
}

// "anonymous" always heads the list, followed by the accounts stored in the sessions folder.
void FtpWindow::FillUsers() {
  user_->clear();
  user_->addItem(Q(kAnonymous));
  for (const std::string& account : config::StoredAccounts(folders_.sessions_folder)) user_->addItem(Q(account));
  user_->setCurrentText(Q(kAnonymous));
}

void FtpWindow::ChooseUser(const QString& name) {
  // The chosen account's own password (none for "anonymous").
  user_->setCurrentText(name);
  // Choosing a stored account fills in that account's stored password; "anonymous" clears the
  // field.
  password_->setText(name == Q(kAnonymous) ? QString()
                                          : Q(config::AccountPassword(folders_.sessions_folder, S(name))));
}

void FtpWindow::LoadSession(const QString& name) {
  if (name == Q(kNewSession)) {
    items_.clear();
    user_->setCurrentText(Q(kAnonymous));
    FillSelected();
    return;
  }
  FtpSessionData session;
  if (!LoadFtpSession(folders_.sessions_path(), S(name), &session).ok()) return;
  host_->setText(Q(session.host));
  port_->setText(Q(session.port));
  user_->setCurrentText(Q(session.user));
  password_->setText(Q(session.password));
  items_ = session.items;
  add_log_->setChecked(session.add_ftp);
  FillSelected();
}

// The whole view is rebuilt from the kept lines, so lines that FtpLog drops disappear from the
// view too.
void FtpWindow::AddLog(const std::string& line) {
  log_.Add(line);
  QString text;
  for (const std::string& kept : log_.lines()) text += Q(kept) + "\n";
  log_view_->setPlainText(text);
  log_view_->moveCursor(QTextCursor::End);
}

std::string FtpWindow::HostText() const {
  const std::string host = S(host_->text().trimmed());
  const std::string port = S(port_->text().trimmed());
  // The default port is left out: "h" with "21" gives "h", and with "2121" gives "h:2121". This is
  // the same host:port form that ReadEditorTask splits.
  return port.empty() || port == kDefaultPort ? host : host + ":" + port;
}

void FtpWindow::SetLoginEnabled(bool enabled) {
  // The session picker is locked along with the login fields, so the session cannot change during
  // a connection.
  for (QWidget* field : std::initializer_list<QWidget*>{host_, port_, user_, password_, session_}) {
    field->setEnabled(enabled);
  }
}

// While any request is pending, connecting, saving and the remote list are disabled. Adding also
// needs a live connection.
void FtpWindow::UpdateButtons() {
  const bool idle = busy_count_ == 0;
  connect_->setEnabled(idle);
  disconnect_->setEnabled(idle);
  add_->setEnabled(idle && connected_);
  save_->setEnabled(idle);
  save_as_->setEnabled(idle);
  remote_->setEnabled(idle);
  busy_->setVisible(!idle);
  busy_text_->setVisible(!idle);
}

void FtpWindow::Run(const QString& what, std::function<FtpOutcome(FtpEditorConnection&)> request,
                    std::function<void(const FtpOutcome&)> done) {
  // A counter, not a flag, so overlapping requests keep the window busy until the last one
  // returns.
  ++busy_count_;
  busy_text_->setText(what);
  UpdateButtons();
  // The raw pointer is handed to the worker; it stays valid because the destructor stops the
  // thread before resetting connection_.
  FtpEditorConnection* connection = connection_.get();
  QMetaObject::invokeMethod(
      worker_,
      [this, connection, request = std::move(request), done = std::move(done)] {
        FtpOutcome outcome = request(*connection);
        // The outcome is posted back to the window's thread, where the widgets may be touched.
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome), done] {
              // connected_ is taken from each outcome, so a dropped connection is noticed after
              // any request.
              --busy_count_;
              for (const std::string& line : outcome.log) AddLog(line);
              connected_ = outcome.connected;
              UpdateButtons();
              done(outcome);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void FtpWindow::Shown(const FtpOutcome& outcome) {
  // An empty folder in the outcome leaves the current folder as it was.
  if (!outcome.folder.empty()) {
    folder_ = outcome.folder;
    current_->setText(Q(ShortCurrentDirectory(folder_)));
  }
  if (outcome.listing) {
    dir_info_ = *outcome.listing;
    // The raw listing is kept for Dir Info, then parsed with the local time and regional settings
    // used to read its dates.
    entries_ = engine::ParseFtpListing(engine::SplitListingLines(*outcome.listing), platform::SystemClock().NowLocal(),
                                       platform::GetRegionalSettings());
    FillRemote();
  }
  // After a failed connect or a lost connection, the login fields become editable again.
  if (!connected_) SetLoginEnabled(true);
}

// Rows are rebuilt from entries_ and re-sorted on every fill, so a new listing and a header click
// share this path.
void FtpWindow::FillRemote() {
  rows_ = RemoteRows(entries_, task_.mode);
  SortRemoteRows(&rows_, sort_column_, sort_ascending_, platform::SystemClock().NowLocal(),
                 platform::GetRegionalSettings());
  remote_->clear();
  QStyle* look = style();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const RemoteRow& row = rows_[i];
    auto* item = new QTreeWidgetItem(remote_);
    // Each tree item stores its index in rows_, so double-clicks and selections map back to the
    // sorted row.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    if (row.up) {
      // The up row shows only an icon and no text.
      item->setIcon(0, look->standardIcon(QStyle::SP_FileDialogToParent));
      continue;
    }
    item->setText(0, Q(row.entry.name));
    item->setText(1, Q(row.entry.size_text));
    item->setText(2, Q(row.entry.date_text));
    item->setText(3, Q(row.entry.link_target));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // The link test comes first, so a linked folder gets the link icon rather than the plain
    // folder icon.
    item->setIcon(0, look->standardIcon(row.entry.IsLink()     ? QStyle::SP_DirLinkIcon
                                        : row.entry.IsFolder() ? QStyle::SP_DirIcon
                                                               : QStyle::SP_FileIcon));
  }
}

void FtpWindow::FillSelected() {
  selected_->clear();
  for (const SelectedItem& entry : items_) {
    auto* item = new QTreeWidgetItem(selected_, {Q(entry.path), Q(entry.size_text), Q(entry.date_text)});
    item->setIcon(0, style()->standardIcon(IsFolderItem(entry) ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
  }
}

// A missing host, user or port only writes kMsgFillFields to the log.
void FtpWindow::Connect() {
  const std::string host = S(host_->text().trimmed());
  const std::string user = S(user_->currentText().trimmed());
  const std::string port = S(port_->text().trimmed());
  if (host.empty() || user.empty() || port.empty()) {
    AddLog(std::string(kMsgFillFields));
    return;
  }
  const auto show = [this](const FtpOutcome& outcome) { Shown(outcome); };
  // When already connected, Connect sends an Up request and shows the resulting listing instead of
  // logging in again.
  if (connected_) {
    Run("Listing...", [](FtpEditorConnection& c) { return c.Up(); }, show);
    return;
  }
  engine::FtpServer server;
  server.host = host;
  // atoi yields 0 for a port that is not a number.
  server.port = std::atoi(port.c_str());
  server.user = user;
  server.password = S(password_->text());
  // Servers take an empty password badly.
  if (server.password.empty() || server.password == kPasswordPlaceholder) server.password = "  ";
  const std::string session = S(session_->currentText());
  // Security settings come from the session's own section only for a named session in session
  // mode; otherwise they come from [General].
  engine::ReadFtpSecuritySettings(IniFile(folders_.sessions_path()),
                                  task_.mode == EditorMode::kSession && session != kNewSession ? session : "General",
                                  &server);
  SetLoginEnabled(false);
  Run("Connecting to " + Q(host) + "...", [server](FtpEditorConnection& c) { return c.Connect(server); }, show);
}

void FtpWindow::Disconnect() {
  SetLoginEnabled(true);
  // With no connection, Disconnect only unlocks the login fields and leaves the lists and session
  // as they are.
  if (!connected_) return;
  Run("Disconnecting...", [](FtpEditorConnection& c) { return c.Quit(); }, [](const FtpOutcome&) {});
  entries_.clear();
  rows_.clear();
  remote_->clear();
  items_.clear();
  FillSelected();
  // The form returns to a new, empty session while the queued Quit runs; its outcome is only
  // logged.
  session_->setCurrentText(Q(kNewSession));
  host_->clear();
  current_->clear();
  folder_.clear();
}

void FtpWindow::OpenRemoteRow(QTreeWidgetItem* item) {
  // Ignored while a request is pending, because rows_ may be replaced once the request returns.
  if (item == nullptr || busy_count_ > 0) return;
  const std::size_t index = item->data(0, Qt::UserRole).toULongLong();
  if (index >= rows_.size()) return;
  const RemoteRow row = rows_[index];
  const auto show = [this](const FtpOutcome& outcome) { Shown(outcome); };
  if (row.up) {
    Run("Listing...", [](FtpEditorConnection& c) { return c.Up(); }, show);
  } else if (row.entry.IsFolder()) {
    // A link leads to its target, and a plain folder to the current folder joined with its name.
    const std::string folder = FolderOfRow(row, folder_);
    Run("Listing " + Q(folder) + "...", [folder](FtpEditorConnection& c) { return c.Enter(folder); }, show);
  } else {
    // A file cannot be entered; its full path is just shown in the current-directory label.
    current_->setText(Q(ShortCurrentDirectory(JoinRemote(folder_, row.entry.name))));
  }
}

void FtpWindow::AddChosen() {
  std::vector<engine::FtpListingEntry> chosen;
  for (QTreeWidgetItem* item : remote_->selectedItems()) {
    const std::size_t index = item->data(0, Qt::UserRole).toULongLong();
    // The up row is never added as an item.
    if (index < rows_.size() && !rows_[index].up) chosen.push_back(rows_[index].entry);
  }
  // In restore-pick mode this refuses a second folder and returns the warning shown below.
  const std::string message = AddEntries(&items_, folder_, chosen, task_.mode);
  if (!message.empty()) prompts_.tell(this, Q(message), config::gui::MessageKind::kWarning);
  FillSelected();
}

void FtpWindow::DeleteChosen() {
  // Rows are erased from the highest index down so earlier erasures do not shift later ones: rows
  // 1 and 3 are erased as 3, then 1.
  std::set<int, std::greater<>> rows;
  for (QTreeWidgetItem* item : selected_->selectedItems()) rows.insert(selected_->indexOfTopLevelItem(item));
  for (int row : rows) {
    if (row >= 0 && row < static_cast<int>(items_.size())) items_.erase(items_.begin() + row);
  }
  FillSelected();
}

void FtpWindow::EditChosen() {
  edit_rows_.clear();
  for (QTreeWidgetItem* item : selected_->selectedItems()) edit_rows_.push_back(selected_->indexOfTopLevelItem(item));
  std::sort(edit_rows_.begin(), edit_rows_.end());
  if (edit_rows_.empty()) return;
  // When the current item is not among the selected rows, the lowest selected row is used instead.
  int current = selected_->indexOfTopLevelItem(selected_->currentItem());
  if (std::find(edit_rows_.begin(), edit_rows_.end(), current) == edit_rows_.end()) current = edit_rows_.front();
  // That row is moved to the front; the dialog shows its path and options, and only its path is
  // changed on Apply.
  edit_rows_.erase(std::find(edit_rows_.begin(), edit_rows_.end(), current));
  edit_rows_.insert(edit_rows_.begin(), current);  // the row whose caption the path is
  item_dialog_->Show(items_[current].path, items_[current].options);
  // open() shows the dialog without blocking; the result arrives through accepted() in
  // ApplyItemDialog.
  item_dialog_->open();
}

void FtpWindow::ApplyItemDialog() {
  if (edit_rows_.empty()) return;
  const ItemOptions options = item_dialog_->options();
  const std::string path = item_dialog_->path();
  std::vector<int> numbers;
  // The options go to every edited row. The numbers are 1-based to match the item keys: rows 0 and
  // 2 become Sub1 and Sub3.
  for (int row : edit_rows_) {
    if (row < 0 || row >= static_cast<int>(items_.size())) continue;
    items_[row].options = options;
    numbers.push_back(row + 1);
  }
  // An empty path leaves the front row's path as it was.
  if (!path.empty()) items_[edit_rows_.front()].path = path;
  // The [FTPTemp] section records this edit in the sessions file; its result is not checked.
  WriteItemTemp(folders_.sessions_path(), numbers, options, path);
  FillSelected();
}

void FtpWindow::WriteAndClose(const std::string& name) {
  FtpSessionData session;
  session.host = S(host_->text().trimmed());
  session.port = S(port_->text().trimmed());
  session.user = S(user_->currentText().trimmed());
  session.password = S(password_->text());
  session.add_ftp = add_log_->isChecked();
  session.items = items_;
  // If writing fails, the error is shown and the window stays open so nothing is lost.
  if (const Status written = WriteFtpSession(folders_.sessions_path(), name, session); !written.ok()) {
    prompts_.tell(this, Q(written.message()), config::gui::MessageKind::kError);
    return;
  }
  close();
}

void FtpWindow::Save() {
  // Save is hidden in restore-pick mode; this return stops it if it is triggered anyway.
  if (task_.mode == EditorMode::kRestorePick) return;
  const std::string session = S(session_->currentText());
  // A new session has no name yet, so Save falls through to Save as.
  if (session == kNewSession) {
    SaveAs();
    return;
  }
  WriteAndClose(session);
}

void FtpWindow::SaveAs() {
  if (task_.mode == EditorMode::kRestorePick) {
    ApplyPick();
    return;
  }
  // Adapts the shared prompts to ChooseSessionName. Any button other than Yes or No, including
  // closing the question, counts as Cancel.
  const SaveAsPrompts prompts{
      [this]() -> std::optional<std::string> {
        const std::optional<QString> typed = prompts_.text(this, Q(kSaveAsTitle), Q(kSaveAsPrompt), QString());
        if (!typed) return std::nullopt;
        return S(*typed);
      },
      [this](const std::string& question) {
        switch (prompts_.ask(this, Q(question), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
          case QMessageBox::Yes: return Answer::kYes;
          case QMessageBox::No: return Answer::kNo;
          default: return Answer::kCancel;
        }
      },
      [this](const std::string& message) { prompts_.tell(this, Q(message), config::gui::MessageKind::kWarning); }};
  // nullopt means the naming was cancelled or given up, and the window stays open.
  if (const std::optional<std::string> name = ChooseSessionName(folders_.sessions_path(), prompts)) {
    WriteAndClose(*name);
  }
}

void FtpWindow::ApplyPick() {
  // Nothing happens without a host and a picked folder, matching ApplyRestorePick's own refusal.
  if (host_->text().trimmed().isEmpty() || items_.empty()) return;
  const std::string host = HostText();
  const bool add_ftp = add_log_->isChecked();
  const auto apply = [this, host, add_ftp](const std::vector<engine::FtpListingEntry>& files) {
    if (const Status written = ApplyRestorePick(folders_.restore_path(), host, items_, add_ftp, files); !written.ok()) {
      prompts_.tell(this, Q(written.message()), config::gui::MessageKind::kError);
      return;
    }
    close();
  };
  // Without a connection the pick is written with no file dates.
  if (!connected_) {
    apply({});
    return;
  }
  // The dates of the picked folder's files, for "Restore only new".
  std::string folder = items_.front().path;
  if (folder.ends_with("/*.*")) folder.resize(folder.size() - 4);
  Run("Listing " + Q(folder) + "...", [folder](FtpEditorConnection& c) { return c.List(folder); },
      [apply](const FtpOutcome& outcome) {
        // A reply without a listing applies the pick with an empty file list.
        apply(outcome.listing ? engine::ParseFtpListing(engine::SplitListingLines(*outcome.listing),
                                                        platform::SystemClock().NowLocal(),
                                                        platform::GetRegionalSettings())
                              : std::vector<engine::FtpListingEntry>{});
      });
}

}  // namespace vek::ftpedit::gui
