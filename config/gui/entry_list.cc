/*
 * Builds the editable exclude/force list widget and its "Add / Edit File" dialog. EntryList keeps
 * its rows only in the QListWidget, and entries() reads them back. The buttons, the pop-up actions
 * and SetEntries all rewrite rows and emit Changed. Adding goes through AddListEntry on a copy of
 * the rows and then refills the list, while editing and deleting change items in place. The
 * edit_entry and pick members hold the dialogs the list runs, so they can be swapped for other
 * callables.
 */
#include "config/gui/entry_list.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/session_model.h"
#include "platform/paths.h"

namespace vek::config::gui {
namespace {

// A file or folder chosen in the system's dialog, in Windows form.
std::optional<QString> PickPath(QWidget* parent, bool folder) {
  const QString host = folder ? QFileDialog::getExistingDirectory(parent, "Select Folder")
                              : QFileDialog::getOpenFileName(parent, "Select File");
  // An empty name means the system dialog was cancelled.
  if (host.isEmpty()) return std::nullopt;
  // cleanPath tidies separators and dot parts before the path is turned into Windows form.
  return Q(platform::ToWindowsPath(S(QDir::cleanPath(host))));
}

}  // namespace

std::vector<std::string> ListEntries(const QListWidget* list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list->count(); ++i) entries.push_back(S(list->item(i)->text()));
  return entries;
}

void FillList(QListWidget* list, const std::vector<std::string>& entries) {
  list->clear();
  for (const std::string& e : entries) list->addItem(Q(e));
}

EntryList::EntryList(const QString& caption, const std::vector<std::string>& entries, Prompts prompts,
                     QWidget* parent)
    : QWidget(parent), prompts_(std::move(prompts)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(caption);
  column->addWidget(label);
  list_ = new QListWidget;
  label->setBuddy(list_);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FillList(list_, entries);
  column->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton("&Add");
  auto* edit = new QPushButton("&Edit");
  auto* del = new QPushButton("&Del");
  buttons->addWidget(add);
  buttons->addWidget(edit);
  buttons->addWidget(del);
  column->addLayout(buttons);
  // Default editor: runs AddFileDialog modally with the row's text, or an empty text for Add, and
  // returns its entry() only on OK.
  edit_entry = [this](const QString& initial) -> std::optional<QString> {
    AddFileDialog dialog(initial, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.entry();
  };
  pick = [this](bool folder) { return PickPath(this, folder); };
  // The pop-up "Edit entry" asks for plain text through prompts_, while the "&Edit" button goes
  // through edit_entry. Both write the trimmed text straight into the row, without passing through
  // AddListEntry.
  auto edit_row = [this] {
    QListWidgetItem* row = list_->currentItem();
    if (!row) return;
    if (std::optional<QString> entry = prompts_.text(this, "Edit entry", "Enter new entry", row->text())) {
      row->setText(entry->trimmed());
      Q_EMIT Changed();
    }
  };
  connect(add, &QPushButton::clicked, this, [this] {
    if (std::optional<QString> entry = edit_entry(QString())) AddEntry(*entry);
  });
  connect(edit, &QPushButton::clicked, this, [this] {
    QListWidgetItem* row = list_->currentItem();
    if (!row) return;
    if (std::optional<QString> entry = edit_entry(row->text())) {
      row->setText(entry->trimmed());
      Q_EMIT Changed();
    }
  });
  connect(del, &QPushButton::clicked, this, &EntryList::DeleteSelected);

  // ActionsContextMenu shows the widget's own actions as the pop-up menu, which is also where
  // action() looks them up.
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(AddAction(list_, "New &File"), &QAction::triggered, this, [this] {
    if (std::optional<QString> file = pick(false)) AddEntry(*file);
  });
  connect(AddAction(list_, "New F&older"), &QAction::triggered, this, [this] {
    if (std::optional<QString> folder = pick(true)) AddFolder(*folder);
  });
  connect(AddAction(list_, "Edit entry"), &QAction::triggered, this, edit_row);
  connect(AddAction(list_, "Edit Mask"), &QAction::triggered, this, &EntryList::EditMask);
  connect(AddAction(list_, "&Delete selected", Qt::Key_Delete), &QAction::triggered, this, &EntryList::DeleteSelected);
  connect(AddAction(list_, "Se&lect All", QKeySequence("Ctrl+A")), &QAction::triggered, list_, &QListWidget::selectAll);
}

QAction* EntryList::action(const QString& text) const {
  for (QAction* a : list_->actions()) {
    // Texts compare exactly, mnemonic included, e.g. "New &File", not "New File".
    if (a->text() == text) return a;
  }
  return nullptr;
}

void EntryList::AddFolder(const QString& windows_folder) {
  QString folder = windows_folder;
  // A trailing backslash is dropped, so "C:\Data\" and "C:\Data" both give "C:\Data\*.*".
  if (folder.endsWith('\\')) folder.chop(1);
  QString entry = folder + "\\*.*";
  // A folder listed already takes another mask.
  while (list_->findItems(entry, Qt::MatchFixedString).size() > 0) {
    std::optional<QString> mask = prompts_.text(this, "VEK", "Enter new mask (use only one mask)", "*.*");
    if (!mask) return;
    QString typed = mask->trimmed();
    // Only the part after the last backslash is kept, so typing "sub\*.txt" gives "C:\Data\*.txt".
    // The loop asks again while that entry is listed too (the match ignores case), and Cancel adds
    // nothing.
    typed = typed.mid(typed.lastIndexOf('\\') + 1);
    entry = folder + "\\" + typed;
  }
  AddEntry(entry);
}

void EntryList::EditMask() {
  QListWidgetItem* row = list_->currentItem();
  if (!row) return;
  const QString text = row->text();
  // For "C:\Data\*.*", slash points at the last backslash and the mask shown is "*.*". With no
  // backslash, slash is -1 and the whole text counts as the mask and is replaced.
  const int slash = text.lastIndexOf('\\');
  std::optional<QString> mask = prompts_.text(this, "Edit Mask", "Enter new mask", text.mid(slash + 1));
  if (!mask) return;
  // MaskAllowed sees the mask as typed; the stored text is trimmed afterwards.
  if (!MaskAllowed(S(*mask))) {
    prompts_.tell(this, Q(kMsgForbiddenMask), MessageKind::kWarning);
    return;
  }
  row->setText(text.left(slash + 1) + mask->trimmed());
  Q_EMIT Changed();
}

AddFileDialog::AddFileDialog(const QString& initial, QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmAddFile");
  setWindowTitle("Add / Edit File");
  pick = [this](bool folder) { return PickPath(this, folder); };
  auto* layout = new QVBoxLayout(this);
  item_ = new QLineEdit(initial);
  item_->setMinimumWidth(380);
  layout->addWidget(item_);
  auto* pickers = new QHBoxLayout;
  auto* file = new QPushButton("&Select File");
  auto* folder = new QPushButton("&Select Folder");
  pickers->addWidget(file);
  pickers->addWidget(folder);
  pickers->addStretch(1);
  layout->addLayout(pickers);
  any_path_ = new QCheckBox("Any Path before");
  sub_folders_ = new QCheckBox("include sub folders");
  layout->addWidget(any_path_);
  layout->addWidget(sub_folders_);
  auto* help = new QLabel(
      "You should define the item in this way : machine\\folder\\subfolder\\file\n"
      "for example, if you want to exclude any \"temp\" folders from any location, with "
      "the sub folders, define the item in this way : *\\temp\\*\\*");
  help->setWordWrap(true);
  help->setStyleSheet("color: #404040;");
  layout->addWidget(help);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(file, &QPushButton::clicked, this, [this] {
    if (std::optional<QString> path = pick(false)) item_->setText(*path);
  });
  connect(folder, &QPushButton::clicked, this, [this] {
    // A root such as "C:\" already ends in a backslash and becomes "C:\*.*"; other folders get
    // "\*.*" appended.
    if (std::optional<QString> path = pick(true)) item_->setText(path->endsWith('\\') ? *path + "*.*" : *path + "\\*.*");
  });
}

QString AddFileDialog::entry() const {
  std::string entry = S(item_->text().trimmed());
  // When both boxes are checked, the sub-folder step works on the result of the any-path step.
  if (any_path_->isChecked()) entry = AnyPathBefore(entry);
  if (sub_folders_->isChecked()) entry = IncludeSubFolders(entry);
  return Q(entry);
}

void EntryList::SetEntries(const std::vector<std::string>& entries) {
  FillList(list_, entries);
  Q_EMIT Changed();
}

void EntryList::AddEntry(const QString& entry) {
  // AddListEntry works on a copy, so a refused entry leaves the list and its selection untouched;
  // on success the whole list is refilled.
  std::vector<std::string> rows = entries();
  const Status added = AddListEntry(&rows, S(entry));
  if (!added.ok()) {
    prompts_.tell(this, Q(added.message()), MessageKind::kWarning);
    return;
  }
  FillList(list_, rows);
  Q_EMIT Changed();
}

void EntryList::DeleteSelected() {
  // With no selection nothing is deleted and Changed is not emitted.
  if (list_->selectedItems().isEmpty()) return;
  // Deleting a QListWidgetItem removes it from its list, so no separate takeItem is needed.
  qDeleteAll(list_->selectedItems());
  Q_EMIT Changed();
}

}  // namespace vek::config::gui
