/*
 * Implements the wizard's two dialogs. BackupItemsDialog puts a ShellBrowser, opened at the home
 * folder, inside OK/Cancel buttons. Its tree's "Add to list" action records the tree's folder at
 * once in added_. Chosen() turns the list selection, or else the tree's folder, into session
 * items. Both routes drop paths already in existing_, and each added item joins existing_, so no
 * path is offered twice. DocumentsFilterDialog shows the filter types in a combo whose index 0 is
 * the "select" placeholder, tracks pattern edits in changed_, and on OK writes a filter only when
 * its patterns changed.
 */
#include "config/gui/wizard_dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "config/gui/shell_browser.h"
#include "config/wizard_model.h"
#include "platform/paths.h"

namespace vek::config::gui {

BackupItemsDialog::BackupItemsDialog(std::vector<SessionItem> existing, QWidget* parent)
    : QDialog(parent), existing_(std::move(existing)) {
  setObjectName("TfrmBackupWiz");
  setWindowTitle("Add items to backup");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Select items to include in the backup"));
  // The machine as the drive table names it, as in the backup window.
  browser_ = new ShellBrowser;
  layout->addWidget(browser_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  browser_->tree()->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The item is appended to existing_ as well as added_, so a second "Add to list" or a later
  // Chosen() will not return the same path again.
  connect(AddAction(browser_->tree(), "Add to list"), &QAction::triggered, this, [this] {
    const std::string folder = browser_->TreeFolder();
    if (folder.empty()) return;
    for (SessionItem& item : WithoutListed({ItemForPath(folder, true)})) {
      existing_.push_back(item);
      added_.push_back(std::move(item));
    }
  });
  connect(AddAction(browser_->tree(), "Refresh"), &QAction::triggered, this,
          [this] { browser_->OpenFolder(browser_->folder()); });
  const QString home = QDir::homePath();
  // OpenFolder takes the Windows form of a path, so the home folder is converted first; a missing
  // home leaves the browser at its own start.
  if (QDir(home).exists()) OpenFolder(Q(platform::ToWindowsPath(S(home))));
  resize(760, 520);
}

QTreeWidget* BackupItemsDialog::tree() const { return browser_->tree(); }
QTreeWidget* BackupItemsDialog::files() const { return browser_->files(); }

void BackupItemsDialog::OpenFolder(const QString& windows_folder) { browser_->OpenFolder(S(windows_folder)); }

// Keeps input order and drops any item whose path matches an existing_ item or an earlier kept
// one: with existing {A}, input {A, B, B} gives {B}.
std::vector<SessionItem> BackupItemsDialog::WithoutListed(std::vector<SessionItem> items) const {
  std::vector<SessionItem> kept;
  for (SessionItem& item : items) {
    const auto same = [&](const SessionItem& other) { return other.path == item.path; };
    if (std::none_of(existing_.begin(), existing_.end(), same) && std::none_of(kept.begin(), kept.end(), same)) {
      kept.push_back(std::move(item));
    }
  }
  return kept;
}

std::vector<SessionItem> BackupItemsDialog::Chosen() const {
  std::vector<SessionItem> items;
  for (const auto& [path, is_folder] : browser_->SelectedEntries()) items.push_back(ItemForPath(path, is_folder));
  // With no list entries selected, the tree's current folder stands in; if that is empty too, the
  // result is empty.
  if (items.empty()) {
    const std::string folder = browser_->TreeFolder();
    if (!folder.empty()) items.push_back(ItemForPath(folder, true));
  }
  return WithoutListed(std::move(items));
}

DocumentsFilterDialog::DocumentsFilterDialog(std::string program_folder, std::string filter_name, Prompts prompts,
                                             QWidget* parent)
    : QDialog(parent), program_folder_(std::move(program_folder)), filter_name_(std::move(filter_name)),
      prompts_(std::move(prompts)) {
  setObjectName("TfrmMaskWiz");
  setWindowTitle("Documents Filter");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Specify the filter you want to apply to your backup");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  none_ = new QRadioButton("No filters");
  use_ = new QRadioButton("Use this filter:");
  layout->addWidget(none_);
  auto* use_row = new QHBoxLayout;
  use_row->addWidget(use_);
  types_ = new QComboBox;
  types_->addItem(Q(kSelectFilter));
  for (const std::string& type : FilterTypes(program_folder_)) types_->addItem(Q(type));
  use_row->addWidget(types_, 1);
  layout->addLayout(use_row);
  layout->addWidget(new QLabel("Selected filter list:"));
  auto* list_row = new QHBoxLayout;
  patterns_ = new QListWidget;
  list_row->addWidget(patterns_, 1);
  auto* side = new QVBoxLayout;
  new_pattern_ = new QLineEdit;
  new_pattern_->setPlaceholderText(Q(kNewFilterPrompt));
  side->addWidget(new_pattern_);
  auto* plus_minus = new QHBoxLayout;
  plus_ = new QPushButton("+");
  minus_ = new QPushButton("-");
  plus_minus->addWidget(plus_);
  plus_minus->addWidget(minus_);
  side->addLayout(plus_minus);
  defaults_ = new QPushButton("Load Defaults");
  side->addWidget(defaults_);
  side->addStretch(1);
  list_row->addLayout(side);
  layout->addLayout(list_row, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &DocumentsFilterDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(none_, &QRadioButton::toggled, this, [this](bool on) { SetNoFilters(on); });
  connect(types_, &QComboBox::textActivated, this, &DocumentsFilterDialog::ChooseType);
  connect(plus_, &QPushButton::clicked, this, [this] { AddPattern(new_pattern_->text()); });
  connect(new_pattern_, &QLineEdit::returnPressed, this, [this] { AddPattern(new_pattern_->text()); });
  connect(minus_, &QPushButton::clicked, this, &DocumentsFilterDialog::RemoveSelectedPattern);
  connect(defaults_, &QPushButton::clicked, this, &DocumentsFilterDialog::LoadDefaults);

  // The current filter, else -=Office=- when there is one, else the
  // default patterns under "Select filter...".
  const bool had_filter = !filter_name_.empty();
  // MatchFixedString compares without case. Index 0 is the kSelectFilter placeholder, so the `> 0`
  // test below never treats it as a filter.
  int index = had_filter ? types_->findText(Q(filter_name_), Qt::MatchFixedString) : -1;
  if (index < 0) index = types_->findText(Q(kOfficeFilter), Qt::MatchFixedString);
  if (index > 0) {
    ChooseType(types_->itemText(index));
  } else {
    LoadDefaults();
  }
  // LoadDefaults and ChooseType leave the dialog as it opened, not edited by the user, so an
  // unchanged OK does not ask for a name or write a file.
  changed_ = false;
  // Checking use_ first leaves exactly one radio set either way. SetNoFilters is then called
  // directly because toggled does not fire when none_ stays unchecked.
  use_->setChecked(true);
  none_->setChecked(!had_filter);
  SetNoFilters(none_->isChecked());
  resize(460, 360);
}

void DocumentsFilterDialog::SetNoFilters(bool none) {
  // When reached from none_'s toggled signal the radios already match, so nothing is re-checked.
  // Outside calls bring the radios into line with `none`.
  if (none_->isChecked() != none) (none ? none_ : use_)->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{patterns_, types_, plus_, minus_, defaults_, new_pattern_}) {
    w->setEnabled(!none);
  }
}

void DocumentsFilterDialog::ChooseType(const QString& type) {
  const int index = types_->findText(type, Qt::MatchFixedString);
  // Unknown text (-1) and the placeholder (0) are ignored, and the list and name stay as they
  // were.
  if (index <= 0) return;
  types_->setCurrentIndex(index);
  patterns_->clear();
  for (const std::string& pattern : FilterPatterns(program_folder_, S(type))) patterns_->addItem(Q(pattern));
  // The name is taken from the combo rather than `type`, so a case-different match stores the
  // listed spelling.
  filter_name_ = S(types_->itemText(index));
}

void DocumentsFilterDialog::AddPattern(const QString& typed) {
  // Patterns are trimmed and upper-cased, so " *.doc " becomes "*.DOC". The duplicate check is
  // case-insensitive, and on a duplicate it only warns.
  const QString pattern = typed.trimmed().toUpper();
  if (pattern.isEmpty()) return;
  if (!patterns_->findItems(pattern, Qt::MatchFixedString).isEmpty()) {
    prompts_.tell(this, Q(kMsgFilterExists), MessageKind::kWarning);
    return;
  }
  patterns_->addItem(pattern);
  new_pattern_->clear();
  changed_ = true;
}

void DocumentsFilterDialog::RemoveSelectedPattern() {
  const int row = patterns_->currentRow();
  if (row < 0) return;
  delete patterns_->takeItem(row);
  changed_ = true;
}

void DocumentsFilterDialog::LoadDefaults() {
  patterns_->clear();
  for (std::string_view pattern : kDefaultFilterPatterns) patterns_->addItem(Q(pattern));
  // The default patterns belong to no named filter, so the name is cleared and the combo goes back
  // to the placeholder.
  filter_name_.clear();
  types_->setCurrentIndex(0);
  changed_ = true;
}

std::vector<std::string> DocumentsFilterDialog::Patterns() const {
  std::vector<std::string> patterns;
  for (int i = 0; i < patterns_->count(); ++i) patterns.push_back(S(patterns_->item(i)->text()));
  return patterns;
}

void DocumentsFilterDialog::accept() {
  if (none_->isChecked()) {
    filter_name_.clear();
    QDialog::accept();
    return;
  }
  // The placeholder gives an empty name. After edits the user must type a name; Cancel there, or
  // an empty name in any case, returns without closing. Example: picking -=Office=- without edits
  // closes with that name and writes nothing.
  std::string name = types_->currentIndex() > 0 ? S(types_->currentText()) : std::string();
  if (changed_) {
    const std::optional<QString> typed =
        prompts_.text(this, "Filter name", "Please name the filter, for later use.", Q(name));
    if (!typed) return;
    name = S(typed->trimmed());
  }
  if (name.empty()) return;
  // The wrapped form is both the name written with the patterns and the name handed back through
  // filter_name().
  name = WrapFilterName(name);
  if (changed_) {
    // A failed write shows its message and keeps the dialog open, with filter_name_ unchanged.
    if (const Status written = WriteFilter(program_folder_, name, Patterns()); !written.ok()) {
      prompts_.tell(this, Q(written.message()), MessageKind::kError);
      return;
    }
  }
  filter_name_ = std::move(name);
  QDialog::accept();
}

}  // namespace vek::config::gui
