/*
 * Browses a backup store and builds a restore list from it. The left tree holds store folders,
 * read one level at a time as nodes open. The file list shows the chosen folder's entries, the
 * versions list shows the history of the current entry, and the bottom list collects the paths
 * that "Restore Now!" hands to the engine. Every tree node carries its store-relative path ending
 * in a backslash. Rows of the file and version lists map back into entries_ and versions_ through
 * an index role or by position, so those vectors are rebuilt together with the views. Entries
 * reach the restore list through the pop-up menus, through activation, or by dragging them onto
 * the restore list. In wizard mode the restore panel is hidden and the list is filled through
 * SelectStoreNames, AddStorePaths and AddSelectionToList.
 */
#include "config/gui/restore_child.h"

#include <QApplication>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "common/ini.h"
#include "common/security.h"
#include "config/gui/restore_dialogs.h"
#include "config/installation.h"
#include "config/layout.h"
#include "config/session_model.h"
#include "engine/store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::config::gui {
namespace {

// Per-row data: kRelativeRole holds a node's store-relative path ("" for the root), kFilledRole
// marks a node whose children have been read, and kIndexRole holds a file row's position in
// entries_.
constexpr int kRelativeRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;

// kFolder, and any kind without a case of its own, falls back to the plain folder icon.
QIcon IconOf(NodeKind kind) {
  QStyle* style = QApplication::style();
  switch (kind) {
    case NodeKind::kComputer: return style->standardIcon(QStyle::SP_ComputerIcon);
    case NodeKind::kLocalDrives: return style->standardIcon(QStyle::SP_DesktopIcon);
    case NodeKind::kOutlook: return style->standardIcon(QStyle::SP_FileDialogInfoView);
    case NodeKind::kFtp: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case NodeKind::kDrive: return style->standardIcon(QStyle::SP_DriveHDIcon);
    case NodeKind::kDeletedFolder: return style->standardIcon(QStyle::SP_TrashIcon);
    case NodeKind::kFolder: break;
  }
  return style->standardIcon(QStyle::SP_DirIcon);
}

// A flat list with multiple selection; its context menu is shown by the window's own handler
// rather than by Qt.
QTreeWidget* MakeList(const QStringList& headers, const QString& name) {
  auto* list = new QTreeWidget;
  list->setObjectName(name);
  list->setHeaderLabels(headers);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  return list;
}

// The temporary folder of "Open": TMP, else TEMP, else the system's, with a
// trailing "\".
std::string TemporaryFolder() {
  std::string folder;
  for (const char* name : {"TMP", "TEMP"}) {
    // An empty variable is skipped like a missing one, so an empty TMP falls through to TEMP, and
    // then to the standard library's folder.
    if (std::optional<std::string> value = platform::EnvironmentVariable(name); value && !value->empty()) {
      folder = *value;
      break;
    }
  }
  if (folder.empty()) folder = std::filesystem::temp_directory_path().string();
  // Host paths starting with "/" are put into Windows form; a trailing backslash is added only
  // when it is missing.
  if (folder.starts_with('/')) folder = platform::ToWindowsPath(folder);
  if (!folder.ends_with('\\')) folder += '\\';
  return folder;
}

}  // namespace

// browser_ is built from the member context_, already moved into place, so this relies on context_
// being declared before browser_ in the class.
RestoreChild::RestoreChild(AppContext context, Prompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts)), browser_(context_.store_root()) {
  setObjectName("TRestoreChild");
  setWindowTitle("Restore");
  // A clock hook read by the rollback dialog and its request; it can be replaced to fix the time.
  now_ns = [] { return platform::SystemClock().NowUnixNs(); };

  tree_ = new QTreeWidget;
  tree_->setObjectName("StoreTree");
  tree_->setHeaderHidden(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Long captions (with their sizes) widen the tree, which then scrolls.
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  files_ = MakeList({"Name", "Size", "Modified", "Versions"}, "FileView");
  versions_view_ = MakeList({"Location", "Size", "Date", "Keep Copies"}, "InfoView");
  restore_ = MakeList({"Files to Restore", "Account"}, "RestoreView");
  // Header sorting stays off, so rows are never reordered by clicks; the order comes from
  // SortEntries in ShowList.
  files_->setSortingEnabled(false);
  files_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  files_->header()->setStretchLastSection(false);
  versions_view_->header()->setStretchLastSection(false);
  versions_view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  restore_->header()->setStretchLastSection(false);
  restore_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  restore_button_ = new QPushButton("Restore Now!");

  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(files_);
  auto* versions_box = new QWidget;
  auto* versions_layout = new QVBoxLayout(versions_box);
  versions_layout->setContentsMargins(0, 0, 0, 0);
  versions_caption_ = new QLabel("Item's versions:");
  // The versions caption and the wizard heading are shown only in wizard mode.
  versions_caption_->hide();
  versions_layout->addWidget(versions_caption_);
  versions_layout->addWidget(versions_view_);
  right->addWidget(versions_box);
  auto* bottom = new QWidget;
  restore_panel_ = bottom;
  auto* bottom_layout = new QVBoxLayout(bottom);
  bottom_layout->setContentsMargins(0, 0, 0, 0);
  bottom_layout->addWidget(restore_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(restore_button_);
  bottom_layout->addLayout(buttons);
  right->addWidget(bottom);
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 2);
  right->setStretchFactor(2, 2);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(tree_);
  split->addWidget(right);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  wizard_heading_ = new QLabel("Select files, folders or specify a file or a folder version:");
  wizard_heading_->hide();
  layout->addWidget(wizard_heading_);
  layout->addWidget(split, 1);

  // The stored sort is clamped to 0..3, so an out-of-range value still picks one of the four
  // orders; for example, a stored 7 is used as 3 and -1 as 0.
  order_ = static_cast<EntryOrder>(std::clamp(ReadStoreViewMode(context_.program_folder).sort, 0, 3));
  // Only the file and version lists can be dragged from, and only as sources. The restore list
  // takes drops through the filter on its viewport, which is where drop events arrive.
  files_->setDragEnabled(true);
  files_->setDragDropMode(QAbstractItemView::DragOnly);
  versions_view_->setDragEnabled(true);
  versions_view_->setDragDropMode(QAbstractItemView::DragOnly);
  restore_->setAcceptDrops(true);
  restore_->viewport()->installEventFilter(this);
  // All four menus must exist before action() is used, since it searches each of them.
  BuildTreeMenu();
  BuildFileMenu();
  BuildVersionMenu();
  BuildRestoreMenu();

  connect(tree_, &QTreeWidget::itemExpanded, this, &RestoreChild::FillChildren);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &RestoreChild::TreeSelectionChanged);
  connect(files_, &QTreeWidget::itemSelectionChanged, this, &RestoreChild::FileSelectionChanged);
  connect(files_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { FileActivated(item); });
  connect(restore_button_, &QPushButton::clicked, this, &RestoreChild::RestoreNow);
  // The first fill; when the store is unavailable, the views stay empty.
  Refresh();
}

// ---------------------------------------------------------------------------
// Pop-up menus.

QAction* RestoreChild::action(const QString& text) const {
  // Matches the exact text, ampersands and case included, and returns the first hit in the order
  // tree, file, version, restore. So "Add to list" finds the tree menu's action and "Add to List"
  // finds the version menu's; nullptr when nothing matches.
  for (QMenu* menu : {tree_menu_, file_menu_, version_menu_, restore_menu_}) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
    }
  }
  return nullptr;
}

void RestoreChild::BuildTreeMenu() {
  tree_menu_ = new QMenu(tree_);
  connect(tree_menu_->addAction("Add to list"), &QAction::triggered, this, &RestoreChild::AddTreeFolderToList);
  tree_menu_->addSeparator();
  connect(tree_menu_->addAction("Refresh"), &QAction::triggered, this, [this] { Refresh(); });
  tree_menu_->addAction("Properties")->setEnabled(false);
  connect(tree_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { tree_menu_->popup(tree_->viewport()->mapToGlobal(at)); });
}

void RestoreChild::BuildFileMenu() {
  file_menu_ = new QMenu(files_);
  connect(file_menu_->addAction("Add to list"), &QAction::triggered, this, &RestoreChild::AddSelectedEntriesToList);
  connect(file_menu_->addAction("RollBack"), &QAction::triggered, this, &RestoreChild::RollBackSelected);
  connect(file_menu_->addAction("Open"), &QAction::triggered, this, [this] { OpenSelected(false); });
  file_menu_->addSeparator();
  file_menu_->addAction("Quick View")->setEnabled(false);  // no viewer is registered on this system
  QMenu* arrange = file_menu_->addMenu("Arrange &Icons");
  const std::pair<const char*, EntryOrder> orders[] = {{"by &Name", EntryOrder::kName},
                                                       {"by &Type", EntryOrder::kType},
                                                       {"by &Size", EntryOrder::kSize},
                                                       {"by &Date", EntryOrder::kDate}};
  for (const auto& [text, order] : orders) {
    connect(arrange->addAction(text), &QAction::triggered, this, [this, order] { Arrange(order); });
  }
  // This Refresh only re-lists the current folder with the browser as it is; the tree's Refresh
  // builds a new browser and rebuilds the tree.
  connect(file_menu_->addAction("Refresh"), &QAction::triggered, this, [this] { ShowFolder(folder_); });
  file_menu_->addAction("Properties")->setEnabled(false);
  connect(files_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { file_menu_->popup(files_->viewport()->mapToGlobal(at)); });
}

void RestoreChild::BuildVersionMenu() {
  version_menu_ = new QMenu(versions_view_);
  connect(version_menu_->addAction("Add to List"), &QAction::triggered, this,
          &RestoreChild::AddSelectedVersionsToList);
  connect(version_menu_->addAction("Open"), &QAction::triggered, this, [this] { OpenSelected(true); });
  version_menu_->addAction("Quick View")->setEnabled(false);
  connect(versions_view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { version_menu_->popup(versions_view_->viewport()->mapToGlobal(at)); });
  // Activating a version row adds the selected versions, the same as the menu's "Add to List".
  connect(versions_view_, &QTreeWidget::itemActivated, this, [this] { AddSelectedVersionsToList(); });
}

void RestoreChild::BuildRestoreMenu() {
  restore_menu_ = new QMenu(restore_);
  // One action serves both the Delete key given through AddAction and the menu entry, so both
  // remove the selected rows.
  QAction* del = AddAction(restore_, "&Del entry", Qt::Key_Delete);
  connect(del, &QAction::triggered, this, &RestoreChild::RemoveSelectedRows);
  restore_menu_->addAction(del);
  connect(restore_menu_->addAction("&Clear All"), &QAction::triggered, this, &RestoreChild::ClearList);
  connect(restore_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { restore_menu_->popup(restore_->viewport()->mapToGlobal(at)); });
}

// ---------------------------------------------------------------------------
// Tree and lists.

bool RestoreChild::Refresh() {
  // A new browser rereads the store; the shown folder is kept before everything is cleared so it
  // can be shown again.
  browser_ = StoreBrowser(context_.store_root());
  const std::string shown = folder_;
  tree_->clear();
  files_->clear();
  versions_view_->clear();
  entries_.clear();
  versions_.clear();
  // folder_ is emptied so that ShowFolder sees a different folder and lists it anew.
  folder_.clear();
  // An unavailable store returns false with the tree and all lists empty.
  if (!browser_.Available()) return false;
  auto* root = new QTreeWidgetItem(tree_, {"Current"});
  root->setToolTip(0, Q(browser_.current_root()));
  root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
  root->setData(0, kRelativeRole, QString());
  // The root is filled before it is expanded. The itemExpanded signal then calls FillChildren
  // again, which returns at once because of the filled flag.
  FillChildren(root);
  root->setExpanded(true);
  // The folder may be gone from the new store; ShowFolder then returns false and the file list
  // stays empty.
  if (!shown.empty()) ShowFolder(shown);
  return true;
}

std::string RestoreChild::relative_of(const QTreeWidgetItem* node) const {
  return node ? S(node->data(0, kRelativeRole).toString()) : std::string();
}

// Reads a node's folders only once; takeChildren removes anything already under the node before
// the real children are added.
void RestoreChild::FillChildren(QTreeWidgetItem* node) {
  if (node->data(0, kFilledRole).toBool()) return;
  node->setData(0, kFilledRole, true);
  qDeleteAll(node->takeChildren());
  const std::string relative = relative_of(node);
  for (const StoreEntry& folder : browser_.Folders(relative)) {
    // A child's path extends its parent's with the store name, not the display name: "" + "A"
    // gives "A\", then "A\" + "B" gives "A\B\".
    const std::string child_relative = relative + folder.store_name + "\\";
    auto* child = new QTreeWidgetItem(node, {Q(folder.display_name)});
    child->setData(0, kRelativeRole, Q(child_relative));
    child->setIcon(0, IconOf(KindOfFolder(child_relative)));
    // Folders are read when opened; until then each may have children.
    child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  // A node without folders loses its expand arrow once it has been read.
  if (node->childCount() == 0) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Walks the path one segment at a time, filling and expanding each level, and compares the prefix
// up to each backslash without case. For "A\B\" it looks for "A\" under the root, then "A\B\"
// under that node. An empty path returns the root. A tail without a backslash is ignored. A
// missing level or an empty tree gives nullptr.
QTreeWidgetItem* RestoreChild::NodeFor(const std::string& relative) {
  if (tree_->topLevelItemCount() == 0) return nullptr;
  QTreeWidgetItem* node = tree_->topLevelItem(0);
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t end = relative.find('\\', start);
    if (end == std::string::npos) break;
    FillChildren(node);
    node->setExpanded(true);
    const std::string prefix = relative.substr(0, end + 1);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount() && !next; ++i) {
      if (EqualsIgnoreCase(relative_of(node->child(i)), prefix)) next = node->child(i);
    }
    if (!next) return nullptr;
    node = next;
    start = end + 1;
  }
  return node;
}

bool RestoreChild::ShowFolder(const std::string& relative) {
  std::string folder = relative;
  // "A\B" becomes "A\B\"; an empty path stays empty and names the root.
  if (!folder.empty() && !folder.ends_with('\\')) folder += '\\';
  QTreeWidgetItem* node = NodeFor(folder);
  if (!node) return false;
  tree_->setCurrentItem(node);
  // The file list is rebuilt only when the folder differs from the one listed or the list is
  // empty.
  if (folder_ != folder || files_->topLevelItemCount() == 0) ShowList();
  return true;
}

void RestoreChild::TreeSelectionChanged() {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  // An empty selection, as while the tree is being cleared, changes nothing.
  if (selected.isEmpty()) return;
  folder_ = relative_of(selected.first());
  ShowList();
}

// Lists the tree's current item, which need not be the selected one. The versions are reset
// because their rows would no longer match the new entries.
void RestoreChild::ShowList() {
  QTreeWidgetItem* node = tree_->currentItem();
  folder_ = relative_of(node);
  files_->clear();
  versions_view_->clear();
  versions_.clear();
  Result<std::vector<StoreEntry>> listed = browser_.List(folder_);
  // A failed listing is shown as an empty folder, with no message.
  entries_ = listed.ok() ? std::move(*listed) : std::vector<StoreEntry>();
  // For kName the listed order is kept as it comes from the browser.
  if (order_ != EntryOrder::kName) SortEntries(entries_, order_);
  // Regional settings are read once per listing and used for the size and date formats of every
  // row.
  const platform::RegionalSettings settings = platform::GetRegionalSettings();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<int>(entries_.size()));
  QStyle* style = QApplication::style();
  const QIcon folder_icon = style->standardIcon(QStyle::SP_DirIcon);
  const QIcon file_icon = style->standardIcon(QStyle::SP_FileIcon);
  const QIcon ghost_icon = style->standardIcon(QStyle::SP_TrashIcon);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const StoreEntry& e = entries_[i];
    auto* item = new QTreeWidgetItem;
    item->setText(0, Q(e.display_name));
    item->setIcon(0, e.deleted ? ghost_icon : e.folder ? folder_icon : file_icon);
    // Size is shown only for files that still exist; folders and deleted entries leave the column
    // blank.
    if (!e.folder && !e.deleted) item->setText(1, Q(platform::FormatThousands(static_cast<std::int64_t>(e.size), settings)));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(2, Q(platform::FormatDateTime("dd/mm/yyyy hh:nn", platform::LocalFromUnixNs(e.last_write_ns),
                                                settings)));
    item->setText(3, QString::number(e.histories.size()));
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    // The position in entries_ after sorting, so each row finds its entry whatever order it is
    // shown in.
    item->setData(0, kIndexRole, static_cast<qulonglong>(i));
    // Deleted entries are shown in grey with the trash icon.
    if (e.deleted) item->setForeground(0, QColor(0x80, 0x80, 0x80));
    items.push_back(item);
  }
  files_->addTopLevelItems(items);
  for (int c = 1; c < 4; ++c) files_->resizeColumnToContents(c);
  // FolderShown carries the relative path that has just been listed.
  Q_EMIT FolderShown(Q(folder_));
}

// A read-modify-write of the stored view mode keeps its other fields. The new order is used at
// once and is read again by the next window built.
void RestoreChild::Arrange(EntryOrder order) {
  order_ = order;
  StoreViewMode mode = ReadStoreViewMode(context_.program_folder);
  mode.sort = static_cast<int>(order);
  WriteStoreViewMode(context_.program_folder, mode);
  ShowList();
}

// Only the restore list's viewport is handled here; every other watched object goes to the base
// class.
bool RestoreChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched != restore_->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Drags from the two lists are accepted as copies and any other source is refused; returning
      // true keeps the viewport from handling the event itself.
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->source() == files_ || drag->source() == versions_view_) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      // The drop adds the source list's current selection rather than reading the drag's data, so
      // what is added is whatever is selected in that list.
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->source() == files_) AddSelectedEntriesToList();
      if (drop->source() == versions_view_) AddSelectedVersionsToList();
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

// Indices into entries_, read from kIndexRole, in row order.
std::vector<std::size_t> RestoreChild::SelectedEntries() const {
  std::vector<std::size_t> selected;
  for (int i = 0; i < files_->topLevelItemCount(); ++i) {
    if (files_->topLevelItem(i)->isSelected()) {
      selected.push_back(static_cast<std::size_t>(files_->topLevelItem(i)->data(0, kIndexRole).toULongLong()));
    }
  }
  return selected;
}

// Copies of the selected entries; indices beyond entries_ are skipped.
std::vector<StoreEntry> RestoreChild::selected_entries() const {
  std::vector<StoreEntry> selected;
  for (std::size_t at : SelectedEntries()) {
    if (at < entries_.size()) selected.push_back(entries_[at]);
  }
  return selected;
}

// Selects rows by display text, ignoring case. FileSelectionChanged is called directly so the
// versions list follows the new current item.
void RestoreChild::SelectEntries(const QStringList& names) {
  files_->clearSelection();
  for (int i = 0; i < files_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = files_->topLevelItem(i);
    if (names.contains(item->text(0), Qt::CaseInsensitive)) {
      files_->setCurrentItem(item, 0, QItemSelectionModel::Select);
      item->setSelected(true);
    }
  }
  FileSelectionChanged();
}

// Versions are shown only for the current item, and only when it is selected. versions_ and the
// rows of versions_view_ stay parallel by position, which the add and open actions rely on.
void RestoreChild::FileSelectionChanged() {
  versions_view_->clear();
  versions_.clear();
  const QTreeWidgetItem* current = files_->currentItem();
  if (!current || !current->isSelected()) return;
  const std::size_t at = static_cast<std::size_t>(current->data(0, kIndexRole).toULongLong());
  if (at >= entries_.size()) return;
  versions_ = browser_.Versions(folder_, entries_[at], platform::GetRegionalSettings());
  for (const VersionRow& row : versions_) {
    auto* item = new QTreeWidgetItem(versions_view_, {Q(row.location), Q(row.size), Q(row.date), Q(row.keep)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // Versions that no longer exist are shown in grey.
    if (!row.exists) item->setForeground(0, QColor(0x80, 0x80, 0x80));
  }
  for (int c = 1; c < 4; ++c) versions_view_->resizeColumnToContents(c);
}

void RestoreChild::FileActivated(QTreeWidgetItem* item) {
  const std::size_t at = static_cast<std::size_t>(item->data(0, kIndexRole).toULongLong());
  // Activating a folder opens it below the current folder; activating a file does nothing here.
  if (at < entries_.size() && entries_[at].folder) ShowFolder(folder_ + entries_[at].store_name + "\\");
}

// ---------------------------------------------------------------------------
// The restore list.

void RestoreChild::Tell(ListAddResult result) {
  // Results whose message is empty show nothing.
  const std::string_view message = ListAddMessage(result);
  if (!message.empty()) prompts_.tell(this, Q(message), MessageKind::kInformation);
}

void RestoreChild::AddTreeFolderToList() {
  const std::string relative = relative_of(tree_->currentItem());
  // The root has an empty path and is never added.
  if (relative.empty()) return;
  Tell(AddTreeFolder(list_, browser_, relative));
  ShowRestoreList();
}

void RestoreChild::AddSelectedEntriesToList() {
  for (std::size_t at : SelectedEntries()) {
    // Each entry is added and told separately, so several refused entries give several messages.
    const ListAddResult result = AddEntry(list_, browser_, folder_, entries_[at]);
    Tell(result);
  }
  ShowRestoreList();
}

void RestoreChild::AddSelectedVersionsToList() {
  for (int i = 0; i < versions_view_->topLevelItemCount(); ++i) {
    // Row i stands for versions_[i]; selected rows past the end of versions_ are skipped.
    if (versions_view_->topLevelItem(i)->isSelected() && static_cast<std::size_t>(i) < versions_.size()) {
      Tell(AddVersion(list_, versions_[static_cast<std::size_t>(i)]));
    }
  }
  ShowRestoreList();
}

void RestoreChild::RemoveSelectedRows() {
  // Row positions are collected in ascending order. They match list_.rows() because
  // ShowRestoreList builds one row per entry, in order.
  std::vector<std::size_t> positions;
  for (int i = 0; i < restore_->topLevelItemCount(); ++i) {
    if (restore_->topLevelItem(i)->isSelected()) positions.push_back(static_cast<std::size_t>(i));
  }
  list_.Remove(positions);
  ShowRestoreList();
}

void RestoreChild::ClearList() {
  list_.Clear();
  ShowRestoreList();
}

void RestoreChild::ShowRestoreList() {
  restore_->clear();
  // The list is rebuilt in full after every change to list_.
  for (const RestoreRow& row : list_.rows()) new QTreeWidgetItem(restore_, {Q(row.path), Q(row.account)});
}

// Only the first selected entry is rolled back, whatever else is selected.
void RestoreChild::RollBackSelected() {
  const std::vector<std::size_t> selected = SelectedEntries();
  if (selected.empty()) return;
  RollBackDialog dialog(prompts_, now_ns(), this);
  // run_rollback_dialog, when set, replaces exec(). The rollback goes ahead only when the dialog
  // is accepted and has a moment set.
  const bool accepted = run_rollback_dialog ? run_rollback_dialog(dialog) : dialog.exec() == QDialog::Accepted;
  if (!accepted || !dialog.moment()) return;
  RollBackRequest request;
  request.relative = folder_;
  request.entry = entries_[selected.front()];
  request.moment_ns = *dialog.moment();
  // The clock is read again for the request, separately from the time given to the dialog.
  request.now_ns = now_ns();
  // The rollback's scratch file lives in the sessions folder.
  request.scratch_path = context_.sessions_folder + std::string(kRollBackScratchFile);
  const std::vector<std::string> taken = RollBack(browser_, request, list_);
  if (taken.empty()) {
    prompts_.tell(this, Q(kMsgNoRollBackFiles), MessageKind::kInformation);
    return;
  }
  // Each path returned is added to the list with no message per path.
  for (const std::string& path : taken) list_.Add(path);
  ShowRestoreList();
}

// Copies a stored file to a private folder and opens the copy. The path is the current version
// row's when called from the versions list; otherwise it is the current path of the first selected
// entry.
void RestoreChild::OpenSelected(bool from_versions) {
  std::string path;
  bool folder = false;
  bool deleted = false;
  if (from_versions) {
    const QTreeWidgetItem* item = versions_view_->currentItem();
    const int at = item ? versions_view_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
    if (at < 0 || static_cast<std::size_t>(at) >= versions_.size()) return;
    path = versions_[static_cast<std::size_t>(at)].path;
    // A version path ending in "\" counts as a folder. A version counts as deleted when it does
    // not exist and its size column reads "Deleted".
    folder = path.ends_with('\\');
    deleted = !versions_[static_cast<std::size_t>(at)].exists && versions_[static_cast<std::size_t>(at)].size == "Deleted";
  } else {
    const std::vector<std::size_t> selected = SelectedEntries();
    if (selected.empty()) return;
    const StoreEntry& entry = entries_[selected.front()];
    path = browser_.CurrentPath(folder_, entry);
    folder = entry.folder;
    deleted = entry.deleted;
  }
  if (folder) {
    prompts_.tell(this, Q(kMsgCannotOpenFolder), MessageKind::kWarning);
    return;
  }
  if (deleted) {
    prompts_.tell(this, Q(kMsgCurrentDeleted), MessageKind::kWarning);
    return;
  }
  // The suffix test ignores case, so ".ENC" is refused too.
  if (EndsWithIgnoreCase(path, ".enc")) {
    prompts_.tell(this, Q(kMsgCannotOpenEncrypted), MessageKind::kWarning);
    return;
  }
  // The copy keeps the stored file's mode; the folder of this user's own
  // keeps everybody else from it, however open that mode is.
  if (!open_folder_) {
    // The private folder is created on the first open and reused for as long as the window lives;
    // if it cannot be created, the call ends silently.
    Result<platform::PrivateFolder> made = platform::PrivateFolder::Create(TemporaryFolder());
    if (!made.ok()) return;
    open_folder_ = std::move(*made);
  }
  const std::string temporary = open_folder_->windows_path();
  // Nothing is copied unless the user answers Ok to the question that names the folder.
  if (prompts_.ask(this, Q(OpenCopyQuestion(temporary)), QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  // When the path holds no backslash, rfind returns npos and npos + 1 wraps to 0, so the whole
  // path becomes the name.
  std::string name = path.substr(path.rfind('\\') + 1);
  // The copy takes the name SourceName gives the stored name; an earlier copy with that name is
  // overwritten, and a failed copy ends the call silently.
  const std::string copy = temporary + engine::SourceName(name);
  if (!platform::CopyFileEx(path, copy, platform::Overwrite::kYes, {}, nullptr).ok()) return;
  if (const Result<std::string> host = platform::ToHostPath(copy); host.ok()) {
    // open_file, when set, receives the host path instead of OpenForUser.
    if (open_file) {
      open_file(*host);
    } else {
      OpenForUser(this, prompts_, *host);
    }
  }
}

// The steps run in order: the engine command must resolve, the list must pass CheckRestoreRows,
// the options dialog must be accepted, and the request must be written. Each failure tells the
// reason and stops before the list is cleared; a cancelled dialog stops silently.
void RestoreChild::RestoreNow() {
  if (!platform::ResolveCommandLine(context_.engine_path()).ok()) {
    prompts_.tell(this, Q(kMsgNoEngineForRestore), MessageKind::kWarning);
    return;
  }
  const RestoreKind kind = CheckRestoreRows(list_.rows());
  if (!kind.refusal.empty()) {
    prompts_.tell(this, Q(kind.refusal), MessageKind::kWarning);
    return;
  }
  // A managed computer's own settings and service do the restore there.
  const Installation& installation = CurrentInstallation();
  // The options dialog's defaults, the accounts, the password and the written request all come
  // from this one folder.
  const std::string sessions_folder = installation.remote() ? installation.sessions_folder : context_.sessions_folder;
  const std::string sessions_path = sessions_folder + "sessions.vek";
  const BigIniFile sessions(sessions_path);
  RestoreOptionsDialog::Setup setup;
  setup.kind = kind.kind;
  // The default mail address from sessions.vek seeds the dialog's initial options for the kind of
  // rows listed.
  setup.initial = InitialOptions(kind.kind, sessions.ReadString("General", "DefaultEmail", ""));
  setup.locations = ReadRestoreLocations(sessions_folder + std::string(kRestoreLocationsFile));
  for (const std::string& account : StoredAccounts(sessions_folder)) setup.accounts << Q(account);
  setup.rows = list_.rows();
  setup.store_root = browser_.root();
  const std::string computer = installation.remote() ? installation.computer : platform::ComputerName();
  // An empty computer name is shown as kLocalDrivesLabel.
  setup.host_label = computer.empty() ? std::string(kLocalDrivesLabel) : computer;
  RestoreOptionsDialog dialog(context_, prompts_, setup, this);
  const bool accepted = run_options_dialog ? run_options_dialog(dialog) : dialog.exec() == QDialog::Accepted;
  if (!accepted) return;
  const RestoreOptions options = dialog.options();
  RestoreRequestText request;
  // The request only points at options and at the list rows; both stay alive until
  // WriteRestoreRequest returns.
  request.options = &options;
  request.rows = &list_.rows();
  // kSelectAccount means no account was chosen, so the default account's password is used.
  const std::string account = options.account == kSelectAccount ? std::string(kDefaultAccountName) : options.account;
  request.password = AccountPassword(sessions_folder, account);
  request.add_ftp = dialog.locations().add_ftp;
  request.remote_mode = installation.remote();
  if (const Status written = WriteRestoreRequest(sessions_path, request); !written.ok()) {
    prompts_.tell(this, Q(written.message()), MessageKind::kError);
    return;
  }
  // The new and FTP locations are remembered for the next dialog, except after an FTP restore.
  if (kind.kind != RowKind::kFtp) {
    RememberRestoreLocations(sessions_folder + std::string(kRestoreLocationsFile), options.new_location,
                             options.ftp_location);
  }
  // Remote: a request file is written in the remote program folder, stamped with the local time.
  // Local: the engine is started with the restore session.
  if (installation.remote()) {
    WriteRemoteRestoreRequest(installation.program_folder, platform::LocalFromUnixNs(now_ns()));
  } else {
    StartEngineOrTell(this, prompts_, context_, std::string(kRestoreSession));
  }
  // The list is cleared once the request has been written, on either path.
  ClearList();
}

}  // namespace vek::config::gui

namespace vek::config::gui {

// Turning wizard mode on shows the heading and the versions caption and hides the restore list and
// its button; turning it off reverses all three.
void RestoreChild::SetWizardMode(bool on) {
  wizard_heading_->setVisible(on);
  versions_caption_->setVisible(on);
  restore_panel_->setVisible(!on);
}

// Matches store names, ignoring case, where SelectEntries matches display text; the versions are
// then refreshed for the new current item.
void RestoreChild::SelectStoreNames(const std::vector<std::string>& store_names) {
  files_->clearSelection();
  for (int i = 0; i < files_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = files_->topLevelItem(i);
    const std::size_t at = static_cast<std::size_t>(item->data(0, kIndexRole).toULongLong());
    if (at >= entries_.size()) continue;
    const bool wanted = std::any_of(store_names.begin(), store_names.end(), [&](const std::string& name) {
      return EqualsIgnoreCase(name, entries_[at].store_name);
    });
    if (!wanted) continue;
    files_->setCurrentItem(item, 0, QItemSelectionModel::Select);
    item->setSelected(true);
  }
  FileSelectionChanged();
}

int RestoreChild::AddStorePaths(const std::vector<std::string>& paths) {
  int added = 0;
  for (std::string path : paths) {
    // An existing folder without a trailing "\" gets one, so the list takes it as a folder.
    if (!path.ends_with('\\') && platform::FolderExists(path)) path += '\\';
    const ListAddResult result = list_.Add(path);
    // Only kAdded is counted, but every result is told.
    if (result == ListAddResult::kAdded) ++added;
    Tell(result);
  }
  ShowRestoreList();
  return added;
}

// Picks what to add in order of priority: the selected versions; if there are none, the selected
// entries; if there are none, the tree's current folder.
RestoreChild::SelectionAdded RestoreChild::AddSelectionToList(
    const std::function<QMessageBox::StandardButton(const std::string& listed)>& replace) {
  std::vector<std::string> paths;
  std::vector<ListAddResult> refused;
  for (int i = 0; i < versions_view_->topLevelItemCount(); ++i) {
    if (versions_view_->topLevelItem(i)->isSelected() && static_cast<std::size_t>(i) < versions_.size()) {
      paths.push_back(versions_[static_cast<std::size_t>(i)].path);
    }
  }
  if (paths.empty()) {
    for (std::size_t at : SelectedEntries()) {
      // Deleted entries are not added; a kDeleted refusal is kept and told before the paths are
      // added.
      if (entries_[at].deleted) {
        refused.push_back(ListAddResult::kDeleted);
      } else {
        paths.push_back(browser_.CurrentPath(folder_, entries_[at]));
      }
    }
  }
  SelectionAdded outcome;
  // chosen counts paths plus refusals; for example, three selected entries with one of them
  // deleted give 3.
  outcome.chosen = static_cast<int>(paths.size() + refused.size());
  if (paths.empty() && refused.empty()) {
    // Nothing chosen in the lists: the folder of the tree.
    const std::string relative = relative_of(tree_->currentItem());
    // With nothing selected and the tree at the root, the result is chosen 0 and nothing is added.
    if (relative.empty()) return outcome;
    outcome.chosen = 1;
    const ListAddResult result = AddTreeFolder(list_, browser_, relative);
    if (result == ListAddResult::kAdded) ++outcome.added;
    Tell(result);
    ShowRestoreList();
    return outcome;
  }
  for (ListAddResult result : refused) Tell(result);
  for (const std::string& path : paths) {
    // When another version of the same item is already listed, replace is asked with that listed
    // path. Cancel stops here and keeps the paths added so far. Yes removes the listed row first.
    // Any other answer leaves it, and the new path is added as far as Add accepts it.
    if (const std::optional<std::size_t> other = OtherVersionRow(list_, browser_, path)) {
      const QMessageBox::StandardButton answer = replace(list_.rows()[*other].path);
      if (answer == QMessageBox::Cancel) {
        outcome.cancelled = true;
        break;
      }
      if (answer == QMessageBox::Yes) list_.Remove({*other});
    }
    const ListAddResult result = list_.Add(path);
    if (result == ListAddResult::kAdded) ++outcome.added;
    Tell(result);
  }
  ShowRestoreList();
  // added counts only kAdded results; cancelled tells the caller that the loop stopped early.
  return outcome;
}

}  // namespace vek::config::gui
