/*
 * Builds a three-tab dialog that edits one session's options: logging and messaging, the exclude
 * and force lists, and the before/after commands with a run-as account. The constructor fills
 * every widget from the session it is given and keeps a copy in opened_. Result() starts from that
 * copy and overwrites its options and lists from the widgets, so session fields the dialog does
 * not show pass through unchanged. Apply() only validates, and the Apply button closes the dialog
 * only when it returns true. Mail testing and computer picking go through the check_mail and
 * choose_computer callbacks, which the click handlers read at click time.
 */
#include "config/gui/session_options_dialog.h"

#include <QInputDialog>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/gui/entry_list.h"
#include "config/installation.h"
#include "config/options_model.h"
#include "platform/paths.h"

namespace vek::config::gui {
SessionOptionsDialog::SessionOptionsDialog(const std::string& session_name, const Session& session,
                                           const QStringList& accounts, std::vector<std::string> general_excludes,
                                           std::vector<std::string> general_forces, Prompts prompts, QWidget* parent)
    : QDialog(parent),
      opened_(session),
      prompts_(std::move(prompts)),
      general_excludes_(std::move(general_excludes)),
      general_forces_(std::move(general_forces)) {
  setObjectName("TfrmBackupOptions");
  setWindowTitle(Q("Session Options [Session:" + session_name + "]"));
  const SessionOptions& o = session.options;
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget;
  layout->addWidget(pages_);
  // Makes a checkbox with its caption and starting state; the grid it is added to becomes its
  // parent.
  auto box = [](const QString& caption, bool on) {
    auto* b = new QCheckBox(caption);
    b->setChecked(on);
    return b;
  };
  // Rows of the first tab put an "On Error" box in column 0 beside the option's own box in column
  // 1, with an edit in column 2 and a button in column 3 where the option has them.
  auto on_error = [&](bool on) { return box("On Error", on); };

  // Logs and messages.
  auto* logs = new QWidget;
  auto* grid = new QGridLayout(logs);
  save_log_error_ = on_error(o.save_log_error);
  save_log_ = box("Also &save log to folder:", o.save_log);
  save_log_to_ = new QLineEdit(Q(o.save_log_to));
  auto* browse = new QPushButton("&Browse");
  grid->addWidget(save_log_error_, 0, 0);
  grid->addWidget(save_log_, 0, 1);
  grid->addWidget(save_log_to_, 0, 2);
  grid->addWidget(browse, 0, 3);
  print_log_error_ = on_error(o.print_log_error);
  print_log_ = box("&Print log on defualt printer", o.print_log);
  grid->addWidget(print_log_error_, 1, 0);
  // No edit or button in this row, so the box spans columns 1 to 3.
  grid->addWidget(print_log_, 1, 1, 1, 3);
  send_email_error_ = on_error(o.send_email_error);
  send_email_ = box("&Email log to :", o.send_email);
  send_to_email_ = new QLineEdit(Q(o.send_to_email));
  auto* check = new QPushButton("C&heck");
  grid->addWidget(send_email_error_, 2, 0);
  grid->addWidget(send_email_, 2, 1);
  grid->addWidget(send_to_email_, 2, 2);
  grid->addWidget(check, 2, 3);
  beep_error_ = on_error(o.beep_error);
  beep_ = box("System beep", o.beep);
  grid->addWidget(beep_error_, 3, 0);
  grid->addWidget(beep_, 3, 1, 1, 3);
  dont_save_local_ = box("Do not save this session's logs on this machine", o.dont_save_local);
  grid->addWidget(dont_save_local_, 4, 0, 1, 4);
  send_message_error_ = on_error(o.send_message_error);
  send_message_ = box("Send pop-up message:", o.send_message);
  message_text_ = new QLineEdit(Q(o.send_this_message));
  grid->addWidget(send_message_error_, 5, 0);
  grid->addWidget(send_message_, 5, 1);
  grid->addWidget(message_text_, 5, 2, 1, 2);
  grid->addWidget(new QLabel("Computer(s):"), 6, 1);
  computers_ = new QListWidget;
  FillList(computers_, o.computers);
  // The list spans rows 6 and 7 so the Add and Remove buttons stack beside it.
  grid->addWidget(computers_, 6, 2, 2, 1);
  auto* add_computer = new QPushButton("A&dd...");
  auto* remove_computer = new QPushButton("&Remove");
  grid->addWidget(add_computer, 6, 3);
  grid->addWidget(remove_computer, 7, 3);
  pages_->addTab(logs, "&Logs && Messaging");
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, "Select folder");
    // A cancelled dialog returns an empty string and leaves the edit as it was; a chosen folder is
    // shown in Windows form.
    if (!folder.isEmpty()) save_log_to_->setText(Q(platform::ToWindowsPath(S(folder))));
  });
  // Default picker: an editable combo of KnownComputers(), so any typed name is also accepted; it
  // yields nothing when the user cancels.
  choose_computer = [this]() -> std::optional<QString> {
    // The computers the layer can name, or any name typed.
    QStringList known;
    for (const std::string& computer : KnownComputers()) known << Q(computer);
    bool ok = false;
    const QString name = QInputDialog::getItem(this, "Computer", "Computer name:", known, 0, true, &ok);
    if (!ok) return std::nullopt;
    return name;
  };
  connect(check, &QPushButton::clicked, this, [this] {
    // Until check_mail is assigned the Check button does nothing.
    if (!check_mail) return;
    const TestMailOutcome outcome = check_mail(S(send_to_email_->text().trimmed()));
    // A non-empty refusal wins and is shown as a warning; otherwise the result text is an error
    // when code is negative and information otherwise.
    if (!outcome.refusal.empty()) {
      prompts_.tell(this, Q(outcome.refusal), MessageKind::kWarning);
    } else {
      prompts_.tell(this, Q(outcome.result), outcome.code < 0 ? MessageKind::kError : MessageKind::kInformation);
    }
  });
  connect(add_computer, &QPushButton::clicked, this, [this] {
    const std::optional<QString> name = choose_computer();
    // Cancelled or blank names are ignored, and duplicates are caught case-insensitively after
    // trimming, e.g. typing " pc1 " adds nothing when "PC1" is listed.
    if (!name || name->trimmed().isEmpty()) return;
    for (int i = 0; i < computers_->count(); ++i) {
      if (computers_->item(i)->text().compare(name->trimmed(), Qt::CaseInsensitive) == 0) return;
    }
    computers_->addItem(name->trimmed());
  });
  // Deleting a list item also removes it from the list, so this drops every selected computer.
  connect(remove_computer, &QPushButton::clicked, this, [this] { qDeleteAll(computers_->selectedItems()); });

  // Exclude and force lists.
  auto* lists = new QWidget;
  auto* lists_layout = new QHBoxLayout(lists);
  // One table builds both columns: caption, the session's entries, and the member that receives
  // the new column.
  for (auto [caption, entries, target] : {std::tuple{"&Exclude Files", &session.excludes, &exclude_lines_},
                                           std::tuple{"Fo&rce Files", &session.forces, &force_lines_}}) {
    EntryList* column = new EntryList(caption, *entries, prompts_);
    // target is the address of exclude_lines_ or force_lines_, so the comparison picks the
    // matching changed flag.
    bool* changed = target == &exclude_lines_ ? &excludes_changed_ : &forces_changed_;
    // The flag only ever becomes true: an edit that later restores the original list still counts
    // as a change.
    connect(column, &EntryList::Changed, this, [changed] { *changed = true; });
    lists_layout->addWidget(column);
    *target = column;
  }
  // These inner list widgets are what Result() reads and what AddEntry and DeleteSelected compare
  // against to pick a column.
  excludes_ = exclude_lines_->list();
  forces_ = force_lines_->list();
  auto* reset = new QPushButton("&Reset");
  connect(reset, &QPushButton::clicked, this, &SessionOptionsDialog::Reset);
  lists_layout->addWidget(reset, 0, Qt::AlignBottom);
  pages_->addTab(lists, "&Exclude && Force");

  // Commands and account.
  auto* misc = new QWidget;
  auto* misc_layout = new QGridLayout(misc);
  auto* before_label = new QLabel("Run &Before backup session");
  misc_layout->addWidget(before_label, 0, 0, 1, 2);
  run_before_ = new QLineEdit(Q(o.run_before));
  before_label->setBuddy(run_before_);
  misc_layout->addWidget(run_before_, 1, 0);
  auto* browse_before = new QPushButton("Browse...");
  misc_layout->addWidget(browse_before, 1, 1);
  auto* after_label = new QLabel("Run &After backup session");
  misc_layout->addWidget(after_label, 2, 0, 1, 2);
  run_after_ = new QLineEdit(Q(o.run_after));
  after_label->setBuddy(run_after_);
  misc_layout->addWidget(run_after_, 3, 0);
  auto* browse_after = new QPushButton("Browse...");
  misc_layout->addWidget(browse_after, 3, 1);
  run_on_error_ = box("Run only on error", o.run_on_error);
  misc_layout->addWidget(run_on_error_, 4, 0, 1, 2);
  multi_instance_ = box("Allow running more than one instance of this session", o.multi_instance);
  misc_layout->addWidget(multi_instance_, 5, 0, 1, 2);
  disconnect_ = box("Disconnect after session", o.disconnect_after);
  misc_layout->addWidget(disconnect_, 6, 0, 1, 2);
  run_as_ = box("Use this account to run the backup process :", o.run_as_user_bool);
  misc_layout->addWidget(run_as_, 7, 0, 1, 2);
  account_ = new QComboBox;
  // The default account comes first, then the given accounts; a saved account in neither is
  // appended so setCurrentText can select it.
  account_->addItem(Q(kDefaultAccountName));
  account_->addItems(accounts);
  if (account_->findText(Q(o.run_as_user)) < 0) account_->addItem(Q(o.run_as_user));
  account_->setCurrentText(Q(o.run_as_user));
  misc_layout->addWidget(account_, 8, 0, 1, 2);
  check_accessed_ = box("Hierarchy Access Folder ", o.check_accessed_date);
  // This box is hidden and not placed in any layout, so its state stays as loaded and Result()
  // writes that same value back.
  check_accessed_->hide();
  // Stretching the empty row 9 keeps the controls packed at the top of the tab.
  misc_layout->setRowStretch(9, 1);
  pages_->addTab(misc, "&Misc");
  for (auto [button, edit] : {std::pair{browse_before, run_before_}, std::pair{browse_after, run_after_}}) {
    // Each iteration copies its edit into the capture, so each Browse button writes only to its
    // own edit.
    QLineEdit* target = edit;
    connect(button, &QPushButton::clicked, this, [this, target] {
      const QString file = QFileDialog::getOpenFileName(this, "Select program");
      // The chosen program is wrapped in double quotes, e.g. C:\Program Files\x.exe becomes
      // "C:\Program Files\x.exe".
      if (!file.isEmpty()) target->setText("\"" + Q(platform::ToWindowsPath(S(file))) + "\"");
    });
  }

  auto* buttons = new QDialogButtonBox;
  buttons->addButton("&Apply", QDialogButtonBox::AcceptRole);
  buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  // On Apply the dialog stays open with the warning shown when Apply() fails, and is accepted only
  // when it passes.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// Any widget other than excludes_, including force_list(), is sent to the force column.
void SessionOptionsDialog::AddEntry(QListWidget* list, const QString& entry) {
  (list == excludes_ ? exclude_lines_ : force_lines_)->AddEntry(entry);
}

void SessionOptionsDialog::DeleteSelected(QListWidget* list) {
  (list == excludes_ ? exclude_lines_ : force_lines_)->DeleteSelected();
}

void SessionOptionsDialog::Reset() {
  exclude_lines_->SetEntries(general_excludes_);
  force_lines_->SetEntries(general_forces_);
}

bool SessionOptionsDialog::Apply() {
  // Whitespace-only text counts as empty here, so a checked "save log" box with a folder of spaces
  // is refused.
  if (save_log_->isChecked() && save_log_to_->text().trimmed().isEmpty()) {
    prompts_.tell(this, Q(kMsgSelectLogFolder), MessageKind::kWarning);
    return false;
  }
  return true;
}

Session SessionOptionsDialog::Result() const {
  // Starting from the opened copy keeps every field the dialog does not edit.
  Session s = opened_;
  SessionOptions& o = s.options;
  o.save_log = save_log_->isChecked();
  o.save_log_error = save_log_error_->isChecked();
  o.save_log_to = S(save_log_to_->text());
  o.print_log = print_log_->isChecked();
  o.print_log_error = print_log_error_->isChecked();
  o.send_email = send_email_->isChecked();
  o.send_email_error = send_email_error_->isChecked();
  o.beep = beep_->isChecked();
  o.beep_error = beep_error_->isChecked();
  o.dont_save_local = dont_save_local_->isChecked();
  o.send_to_email = S(send_to_email_->text());
  o.send_message = send_message_->isChecked();
  o.send_message_error = send_message_error_->isChecked();
  o.send_this_message = S(message_text_->text());
  o.run_before = S(run_before_->text());
  o.run_after = S(run_after_->text());
  // The account text is saved whether or not the run-as box is checked.
  o.run_as_user = S(account_->currentText());
  o.run_as_user_bool = run_as_->isChecked();
  o.disconnect_after = disconnect_->isChecked();
  o.check_accessed_date = check_accessed_->isChecked();
  o.run_on_error = run_on_error_->isChecked();
  o.multi_instance = multi_instance_->isChecked();
  o.computers = ListEntries(computers_);
  s.excludes = ListEntries(excludes_);
  s.forces = ListEntries(forces_);
  // Changed flags stay set once the opened session had them, and are otherwise set by any edit in
  // this dialog.
  s.excludes_changed = opened_.excludes_changed || excludes_changed_;
  s.forces_changed = opened_.forces_changed || forces_changed_;
  return s;
}

}  // namespace vek::config::gui
