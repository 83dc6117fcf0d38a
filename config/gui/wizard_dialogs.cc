#include "config/gui/wizard_dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "config/wizard_model.h"
#include "platform/paths.h"

namespace vek::config::gui {

BackupItemsDialog::BackupItemsDialog(std::vector<SessionItem> existing, QWidget* parent)
    : QDialog(parent), existing_(std::move(existing)) {
  setObjectName("TfrmBackupWiz");
  setWindowTitle("Add items to backup");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Select items to include in the backup"));
  path_ = new QLineEdit;
  path_->setObjectName("PathEdit");
  layout->addWidget(path_);
  auto* split = new QSplitter(Qt::Horizontal);
  tree_model_ = new QFileSystemModel(this);
  tree_model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  tree_model_->setRootPath("/");
  tree_ = new QTreeView;
  tree_->setModel(tree_model_);
  for (int c = 1; c < tree_model_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setHeaderHidden(true);
  tree_->setContextMenuPolicy(Qt::ActionsContextMenu);
  split->addWidget(tree_);
  files_model_ = new QFileSystemModel(this);
  files_model_->setFilter(QDir::AllEntries | QDir::NoDot | QDir::Hidden);
  files_ = new QListView;
  files_->setModel(files_model_);
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  split->addWidget(files_);
  split->setSizes({260, 420});
  layout->addWidget(split, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* add = AddAction(tree_, "Add to list");
  connect(add, &QAction::triggered, this, [this] {
    const QModelIndex index = tree_->currentIndex();
    if (!index.isValid() || tree_model_->filePath(index) == "/") return;
    for (SessionItem& item :
         WithoutListed({ItemForPath(platform::ToWindowsPath(S(tree_model_->filePath(index))), true)})) {
      existing_.push_back(item);
      added_.push_back(std::move(item));
    }
  });
  connect(AddAction(tree_, "Refresh"), &QAction::triggered, this, [this] {
    OpenFolder(files_model_->rootPath());
  });
  connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    OpenFolder(tree_model_->filePath(index));
  });
  connect(files_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    if (files_model_->isDir(index)) OpenFolder(QDir::cleanPath(files_model_->filePath(index)));
  });
  connect(path_, &QLineEdit::returnPressed, this, [this] { OpenFolder(path_->text()); });
  OpenFolder(QDir::homePath());
  resize(760, 480);
}

void BackupItemsDialog::OpenFolder(const QString& host_folder) {
  if (!QFileInfo(host_folder).isDir()) return;
  files_->setRootIndex(files_model_->setRootPath(host_folder));
  const QModelIndex in_tree = tree_model_->index(host_folder);
  tree_->setCurrentIndex(in_tree);
  tree_->scrollTo(in_tree);
  path_->setText(host_folder);
}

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
  for (const QModelIndex& index : files_->selectionModel()->selectedIndexes()) {
    if (files_model_->fileName(index) == "..") continue;
    const QString path = QDir::cleanPath(files_model_->filePath(index));
    items.push_back(ItemForPath(platform::ToWindowsPath(S(path)), files_model_->isDir(index)));
  }
  if (items.empty()) {
    const QModelIndex index = tree_->currentIndex();
    if (index.isValid() && tree_model_->filePath(index) != "/") {
      items.push_back(ItemForPath(platform::ToWindowsPath(S(tree_model_->filePath(index))), true));
    }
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
  int index = had_filter ? types_->findText(Q(filter_name_), Qt::MatchFixedString) : -1;
  if (index < 0) index = types_->findText(Q(kOfficeFilter), Qt::MatchFixedString);
  if (index > 0) {
    ChooseType(types_->itemText(index));
  } else {
    LoadDefaults();
  }
  changed_ = false;
  use_->setChecked(true);
  none_->setChecked(!had_filter);
  SetNoFilters(none_->isChecked());
  resize(460, 360);
}

void DocumentsFilterDialog::SetNoFilters(bool none) {
  if (none_->isChecked() != none) (none ? none_ : use_)->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{patterns_, types_, plus_, minus_, defaults_, new_pattern_}) {
    w->setEnabled(!none);
  }
}

void DocumentsFilterDialog::ChooseType(const QString& type) {
  const int index = types_->findText(type, Qt::MatchFixedString);
  if (index <= 0) return;
  types_->setCurrentIndex(index);
  patterns_->clear();
  for (const std::string& pattern : FilterPatterns(program_folder_, S(type))) patterns_->addItem(Q(pattern));
  filter_name_ = S(types_->itemText(index));
}

void DocumentsFilterDialog::AddPattern(const QString& typed) {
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
  std::string name = types_->currentIndex() > 0 ? S(types_->currentText()) : std::string();
  if (changed_) {
    const std::optional<QString> typed =
        prompts_.text(this, "Filter name", "Please name the filter, for later use.", Q(name));
    if (!typed) return;
    name = S(typed->trimmed());
  }
  if (name.empty()) return;
  name = WrapFilterName(name);
  if (changed_) {
    if (const Status written = WriteFilter(program_folder_, name, Patterns()); !written.ok()) {
      prompts_.tell(this, Q(written.message()), MessageKind::kError);
      return;
    }
  }
  filter_name_ = std::move(name);
  QDialog::accept();
}

}  // namespace vek::config::gui
