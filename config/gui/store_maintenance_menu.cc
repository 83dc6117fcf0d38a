/*
 * Adds store maintenance commands to a RestoreChild's menus: folder size annotations, find,
 * renaming a stored folder, and deleting items or history runs. The object is parented to the
 * child window; its actions go before "Refresh" in the tree menu and right after "Open" in the
 * file menu. Commands that change the store take a MaintenanceLock through TakeLock and release it
 * before the view is refreshed, while size annotation acquires the lock but goes on whether or not
 * it is held. FindFilesDialog searches the store from the child's current folder or from its top,
 * and a chosen result reopens that folder in the child.
 */
#include "config/gui/store_maintenance_menu.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/gui/restore_child.h"
#include "config/gui/store_tools.h"
#include "config/layout.h"
#include "platform/text.h"

namespace vek::config::gui {
namespace {

// The caption a node had before its sizes were put in front of it.
constexpr int kBareCaptionRole = Qt::UserRole + 20;

// Returns the first action whose text matches exactly, or null; inserting before null appends, so
// a missing anchor puts the new entries at the menu's end.
QAction* MenuEntry(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// Runs `work` with the busy cursor.
template <typename Work>
auto Busy(Work&& work) {
  // work must return a value, since its result is stored and returned; callers with nothing to
  // return yield 0.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  auto result = work();
  QApplication::restoreOverrideCursor();
  return result;
}

// The folder map and the name of a node's store path ("PC1\C\Data\" ->
// "PC1\C\", "Data").
std::pair<std::string, std::string> SplitNode(const std::string& relative) {
  // One trailing backslash is dropped so the last component is the folder's own name.
  const std::string path = relative.ends_with('\\') ? relative.substr(0, relative.size() - 1) : relative;
  return {engine::FolderOf(path), engine::NameOf(path)};
}

}  // namespace

StoreMaintenanceMenu::StoreMaintenanceMenu(RestoreChild* child, AppContext context, Prompts prompts)
    : QObject(child), child_(child), context_(std::move(context)), prompts_(std::move(prompts)),
      layout_(StoreOf(context_)) {
  // Defaults: renaming ends by quitting the application, and Find runs its dialog modally.
  terminate = [] { QCoreApplication::quit(); };
  run_find_dialog = [](QDialog& dialog) { dialog.exec(); };

  QMenu* tree_menu = child_->tree_menu();
  QAction* before = MenuEntry(tree_menu, "Refresh");
  // Each action is inserted before "Refresh", so they appear above it in call order, followed by a
  // separator.
  const auto add_tree = [&](const char* text, void (StoreMaintenanceMenu::*slot)()) {
    QAction* action = new QAction(text, tree_menu);
    tree_menu->insertAction(before, action);
    connect(action, &QAction::triggered, this, slot);
  };
  add_tree("View DirSize ", &StoreMaintenanceMenu::ViewDirSize);
  add_tree("Hide DirSize", &StoreMaintenanceMenu::HideDirSize);
  add_tree("Find...", &StoreMaintenanceMenu::Find);
  add_tree("Rename", &StoreMaintenanceMenu::RenameSelected);
  tree_menu->insertSeparator(before);

  QMenu* file_menu = child_->file_menu();
  QAction* open = MenuEntry(file_menu, "Open");
  const QList<QAction*> file_actions = file_menu->actions();
  const qsizetype open_at = file_actions.indexOf(open);
  // Null when "Open" is missing or last, in which case both entries are appended; otherwise
  // inserting both before this action keeps them in order just after "Open".
  QAction* after_open = open_at >= 0 && open_at + 1 < file_actions.size() ? file_actions[open_at + 1] : nullptr;
  QAction* delete_item = new QAction("Delete Item", file_menu);
  QAction* delete_history = new QAction("Delete History", file_menu);
  file_menu->insertAction(after_open, delete_item);
  file_menu->insertAction(after_open, delete_history);
  connect(delete_item, &QAction::triggered, this, &StoreMaintenanceMenu::DeleteSelectedItems);
  connect(delete_history, &QAction::triggered, this, &StoreMaintenanceMenu::DeleteSelectedHistory);
  // Both delete entries are enabled only while the file list has a selection; it runs once here
  // for the starting state.
  const auto enable = [this, delete_item, delete_history] {
    const bool any = !child_->file_list()->selectedItems().isEmpty();
    delete_item->setEnabled(any);
    delete_history->setEnabled(any);
  };
  enable();
  connect(child_->file_list(), &QTreeWidget::itemSelectionChanged, this, enable);

  // Nodes opened while the sizes are shown get theirs too.
  connect(child_->tree(), &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
    // Only while sizes are shown; the lock is tried but a refused lock does not stop the
    // annotation.
    if (!sizes_shown_) return;
    MaintenanceLock lock;
    lock.Acquire(layout_);
    for (int i = 0; i < node->childCount(); ++i) Annotate(node->child(i), lock);
  });
  // The view mode is kept on disk, so sizes come back at start when they were last left shown.
  if (ReadStoreViewMode(context_.program_folder).dirhistsize == kDirHistSizeShown) ViewDirSize();
}

// Any outcome other than kHeld shows LockRefusal's text as a warning and returns false.
bool StoreMaintenanceMenu::TakeLock(MaintenanceLock& lock) {
  const MaintenanceLock::Outcome outcome = lock.Acquire(layout_);
  if (outcome == MaintenanceLock::Outcome::kHeld) return true;
  prompts_.tell(child_, Q(LockRefusal(outcome)), MessageKind::kWarning);
  return false;
}

void StoreMaintenanceMenu::KeepViewMode(int mode) {
  StoreViewMode view = ReadStoreViewMode(context_.program_folder);
  view.dirhistsize = mode;
  WriteStoreViewMode(context_.program_folder, view);
}

void StoreMaintenanceMenu::Annotate(QTreeWidgetItem* node, const MaintenanceLock& lock) {
  // The bare caption is saved only the first time, so annotating again does not stack sizes onto
  // an already annotated caption.
  if (!node->data(0, kBareCaptionRole).isValid()) node->setData(0, kBareCaptionRole, node->text(0));
  const QString bare = node->data(0, kBareCaptionRole).toString();
  const std::string relative = child_->relative_of(node);
  FolderSizes sizes;
  // An empty relative path is the store's top node, which uses the root sizes.
  if (relative.empty()) {
    sizes = StoredRootSizes(layout_, lock);
  } else {
    const auto [parent, name] = SplitNode(relative);
    sizes = StoredFolderSizes(layout_, parent, name, lock);
  }
  node->setText(0, Q(AnnotatedCaption(sizes, S(bare))));
}

void StoreMaintenanceMenu::AnnotateBelow(QTreeWidgetItem* node, const MaintenanceLock& lock) {
  Annotate(node, lock);
  // Recurses through children that already exist; nodes created later are annotated when expanded.
  for (int i = 0; i < node->childCount(); ++i) AnnotateBelow(node->child(i), lock);
}

void StoreMaintenanceMenu::ViewDirSize() {
  // Set first so nodes expanded after this call get annotated too.
  sizes_shown_ = true;
  // Sizes missing from an index are measured once and written back when the
  // store is free; otherwise they are only shown.
  MaintenanceLock lock;
  lock.Acquire(layout_);
  Busy([&] {
    for (int i = 0; i < child_->tree()->topLevelItemCount(); ++i) {
      AnnotateBelow(child_->tree()->topLevelItem(i), lock);
    }
    return 0;
  });
  KeepViewMode(kDirHistSizeShown);
}

void StoreMaintenanceMenu::HideDirSize() {
  sizes_shown_ = false;
  // Restores each saved caption and clears the role, so a later Annotate records the caption
  // afresh.
  std::function<void(QTreeWidgetItem*)> strip = [&](QTreeWidgetItem* node) {
    if (node->data(0, kBareCaptionRole).isValid()) {
      node->setText(0, node->data(0, kBareCaptionRole).toString());
      node->setData(0, kBareCaptionRole, QVariant());
    }
    for (int i = 0; i < node->childCount(); ++i) strip(node->child(i));
  };
  for (int i = 0; i < child_->tree()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = child_->tree()->topLevelItem(i);
    strip(root);
    // The root names what the sizes would be.
    root->setText(0, " [Current Size] {History Size}Current");
    // With "Current" as the bare caption, a later ViewDirSize builds the root's caption from it.
    root->setData(0, kBareCaptionRole, "Current");
  }
  KeepViewMode(0);
}

void StoreMaintenanceMenu::RenameSelected() {
  QTreeWidgetItem* node = child_->tree()->currentItem();
  if (!node) return;
  const std::string relative = child_->relative_of(node);
  if (relative.empty()) return;  // the store's top is no stored folder
  const QString bare = Q(StripSizeAnnotations(S(node->text(0))));
  const std::optional<QString> typed = prompts_.text(child_, "Rename", "Enter new name", bare);
  // Cancel, a blank name or the unchanged name ends the rename with nothing done.
  if (!typed || typed->trimmed().isEmpty() || *typed == bare) return;
  // Siblings are checked case-insensitively before asking or locking; a top-level node has no
  // parent and skips this, leaving duplicates to RenameStoredFolder.
  if (QTreeWidgetItem* parent = node->parent()) {
    for (int i = 0; i < parent->childCount(); ++i) {
      QTreeWidgetItem* sibling = parent->child(i);
      if (sibling != node && Q(StripSizeAnnotations(S(sibling->text(0)))).compare(*typed, Qt::CaseInsensitive) == 0) {
        prompts_.tell(child_, Q(kDuplicateFolderMessage), MessageKind::kError);
        return;
      }
    }
  }
  if (prompts_.ask(child_, Q(kRenameQuestion), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  MaintenanceLock lock;
  if (!TakeLock(lock)) return;
  const auto [parent, name] = SplitNode(relative);
  const RenameOutcome outcome = RenameStoredFolder(layout_, parent, name, S(typed->trimmed()), lock);
  // The lock is released before any message, so the store is free while the user reads it.
  lock.Release();
  switch (outcome) {
    case RenameOutcome::kDuplicate:
      prompts_.tell(child_, Q(kDuplicateFolderMessage), MessageKind::kError);
      return;
    case RenameOutcome::kBadName:
      prompts_.tell(child_, Q(kBadFolderNameMessage), MessageKind::kError);
      return;
    // These outcomes end silently, with no refresh or message.
    case RenameOutcome::kNothingToDo:
    case RenameOutcome::kNotHeld:
      return;
    // An unfinished rename warns and then carries on like a completed one.
    case RenameOutcome::kUnfinished:
      prompts_.tell(child_, Q(kRenameUnfinishedMessage), MessageKind::kWarning);
      break;
    case RenameOutcome::kRenamed:
      break;
  }
  child_->Refresh();
  prompts_.tell(child_, Q(kMustCloseMessage), MessageKind::kInformation);
  // After any rename that reaches here the user is told to close, then terminate runs.
  if (terminate) terminate();
}

void StoreMaintenanceMenu::DeleteSelectedItems() {
  const std::vector<StoreEntry> selected = child_->selected_entries();
  if (selected.empty()) return;
  // Both questions must be answered Yes; the second is only asked after a Yes to the first.
  if (prompts_.ask(child_, Q(DeleteItemsQuestion(selected.size())), QMessageBox::Yes | QMessageBox::No) !=
          QMessageBox::Yes ||
      prompts_.ask(child_, Q(kDeleteItemsWarning), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  MaintenanceLock lock;
  if (!TakeLock(lock)) return;
  std::vector<std::string> names;
  // Each selected folder gets its own question while the lock is held; No skips just that folder,
  // and files are not asked again.
  for (const StoreEntry& entry : selected) {
    if (entry.folder && prompts_.ask(child_, Q(DeleteFolderQuestion(entry.display_name)),
                                     QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      continue;
    }
    names.push_back(entry.store_name);
  }
  const std::string folder = child_->folder();
  const DeleteReport report = Busy([&] { return DeleteStoredItems(layout_, folder, names, lock); });
  lock.Release();
  // The tree is refreshed only when folders were removed and the user agrees; the file list is
  // always reloaded.
  if (report.folders_removed > 0 &&
      prompts_.ask(child_, Q(FoldersDeletedQuestion(report.folders_removed)), QMessageBox::Yes | QMessageBox::No) ==
          QMessageBox::Yes) {
    child_->Refresh();
  }
  child_->ShowFolder(folder);
}

void StoreMaintenanceMenu::DeleteSelectedHistory() {
  // The selection only gates the command; the runs come from every row of child_->versions().
  if (child_->selected_entries().empty()) return;
  if (prompts_.ask(child_, Q(kDeleteHistoryWarning), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  std::vector<std::string> runs;
  for (const VersionRow& row : child_->versions()) {
    const QString location = Q(row.location).trimmed();
    // Blank and "Current" rows (any case) are skipped and repeats dropped in first-seen order,
    // e.g. R1, Current, R1, R2 gives R1, R2.
    if (location.isEmpty() || location.compare("Current", Qt::CaseInsensitive) == 0) continue;
    if (std::find(runs.begin(), runs.end(), row.location) == runs.end()) runs.push_back(row.location);
  }
  if (runs.empty()) return;
  MaintenanceLock lock;
  if (!TakeLock(lock)) return;
  const std::string folder = child_->folder();
  Busy([&] { return DeleteHistoryRuns(layout_, runs, lock); });
  lock.Release();
  child_->ShowFolder(folder);
}

void StoreMaintenanceMenu::Find() {
  // The dialog lives on the stack and exists only while run_find_dialog runs.
  FindFilesDialog dialog(child_, layout_, prompts_, child_);
  if (run_find_dialog) run_find_dialog(dialog);
}

// ---------------------------------------------------------------------------

FindFilesDialog::FindFilesDialog(RestoreChild* child, const engine::StoreLayout& layout, Prompts prompts,
                                 QWidget* parent)
    : QDialog(parent), child_(child), layout_(layout), prompts_(std::move(prompts)) {
  setWindowTitle("Find Files");
  QVBoxLayout* layout_box = new QVBoxLayout(this);
  QHBoxLayout* name_row = new QHBoxLayout;
  name_row->addWidget(new QLabel("Name of file :"));
  name_ = new QLineEdit;
  name_row->addWidget(name_, 1);
  layout_box->addLayout(name_row);
  layout_box->addWidget(new QLabel("(wildcards are allowed)"));
  QHBoxLayout* buttons = new QHBoxLayout;
  QPushButton* from_current = new QPushButton("Find from currnet location");
  from_current->setDefault(true);
  QPushButton* from_root = new QPushButton("Find from root location");
  QPushButton* clear = new QPushButton("Clear");
  QPushButton* close = new QPushButton("Close");
  for (QPushButton* b : {from_current, from_root, clear, close}) buttons->addWidget(b);
  layout_box->addLayout(buttons);
  results_ = new QListWidget;
  layout_box->addWidget(results_, 1);
  connect(from_current, &QPushButton::clicked, this, [this] { Search(false); });
  connect(from_root, &QPushButton::clicked, this, [this] { Search(true); });
  connect(clear, &QPushButton::clicked, results_, &QListWidget::clear);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(results_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { OpenResult(results_->row(item)); });
  resize(520, 360);
}

// The progress callback pumps events at most once per 100 ms so the window keeps repainting, and
// always returns true so the search runs to the end.
std::vector<std::string> FindFilesDialog::Walk(const std::string& start) {
  qint64 last = 0;
  return Busy([&] {
    return FindStoredFiles(layout_, start, S(name_->text()), [&] {
      const qint64 now = QDateTime::currentMSecsSinceEpoch();
      if (now - last > 100) {
        last = now;
        QApplication::processEvents();
      }
      return true;
    });
  });
}

void FindFilesDialog::Search(bool from_root) {
  results_->clear();
  // A root search first moves the child to the store's top.
  if (from_root) child_->ShowFolder("");
  const std::string start = from_root ? std::string() : child_->folder();
  std::vector<std::string> found = Walk(start);
  if (found.empty()) {
    // Nothing found from the top ends with a message; from a subfolder the user may retry from the
    // top, which moves the child there first.
    if (start.empty()) {
      prompts_.tell(this, Q(kNotFoundMessage), MessageKind::kInformation);
      return;
    }
    if (prompts_.ask(this, Q(kSearchFromStartQuestion), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
    child_->ShowFolder("");
    found = Walk("");
    if (found.empty()) {
      prompts_.tell(this, Q(kNotFoundMessage), MessageKind::kInformation);
      return;
    }
  }
  for (const std::string& folder : found) results_->addItem(Q(folder));
  child_->file_list()->setFocus();
  // The typed name is selected in whatever folder the child now shows.
  child_->SelectEntries({name_->text()});
}

void FindFilesDialog::OpenResult(int row) {
  // Rows out of range are ignored; otherwise the result's folder opens in the child with the name
  // selected, and the dialog closes as accepted.
  if (row < 0 || row >= results_->count()) return;
  child_->ShowFolder(S(results_->item(row)->text()));
  child_->SelectEntries({name_->text()});
  child_->tree()->setFocus();
  accept();
}

}  // namespace vek::config::gui
