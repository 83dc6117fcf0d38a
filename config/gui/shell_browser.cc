/*
 * Folder browser: a tree of the places from CurrentBrowsePlaces(), filled one level per expansion,
 * a file list of the open folder, a combo of places and opened folders, and an address edit. Every
 * way of navigating (tree click, file-list activation, combo choice, Enter in the address) ends in
 * OpenFolder, which checks the folder, brings the tree, combo and address in line, refills the
 * file list and emits FolderOpened. Each item stores its full path under kPathRole; tree nodes
 * mark with kFilledRole that their children were listed, and file rows mark with kFolderRole
 * whether they are folders.
 */
#include "config/gui/shell_browser.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "config/browse_places.h"
#include "config/gui/app_context.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "platform/text.h"

namespace vek::config::gui {
namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;
constexpr int kFolderRole = Qt::UserRole + 2;

// Adds one backslash unless the path is empty or already ends with one: "C:\data" becomes
// "C:\data\". An empty path stays empty so OpenFolder can reject it.
std::string WithSlash(std::string path) {
  if (!path.empty() && !path.ends_with('\\')) path += '\\';
  return path;
}

// Subfolders or every entry of a folder, folders first, by name.
std::vector<platform::FileInfo> Entries(const std::string& folder, bool folders_only) {
  // A listing that fails gives an empty vector, so an unreadable folder shows as empty.
  Result<std::vector<platform::FileInfo>> listed = platform::ListFolder(folder, platform::ListDetail::kBasic);
  std::vector<platform::FileInfo> entries = listed.ok() ? std::move(*listed) : std::vector<platform::FileInfo>{};
  if (folders_only) {
    std::erase_if(entries, [](const platform::FileInfo& e) { return !e.is_directory(); });
  }
  // Folders sort before files, then names compare case-insensitively: a folder "b" comes before
  // the file "A.txt", and "a.txt" before "B.txt".
  std::sort(entries.begin(), entries.end(), [](const platform::FileInfo& a, const platform::FileInfo& b) {
    if (a.is_directory() != b.is_directory()) return a.is_directory();
    return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
  });
  return entries;
}

}  // namespace

ShellBrowser::ShellBrowser(QWidget* parent) : QWidget(parent) {
  setObjectName("ShellBrowser");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  path_ = new QComboBox;
  path_->setObjectName("PathCombo");
  path_->setEditable(false);
  address_ = new QLineEdit;
  address_->setObjectName("AddressEdit");
  address_->setPlaceholderText("Type a path and press Enter");
  layout->addWidget(path_);
  layout->addWidget(address_);
  auto* split = new QSplitter(Qt::Vertical);
  tree_ = new QTreeWidget;
  tree_->setObjectName("FolderTree");
  tree_->setHeaderHidden(true);
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  files_ = new QTreeWidget;
  files_->setObjectName("BfilesView");
  files_->setHeaderLabels({"Name", "Size", "Modified"});
  files_->setRootIsDecorated(false);
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  files_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  files_->header()->setStretchLastSection(false);
  split->addWidget(tree_);
  split->addWidget(files_);
  layout->addWidget(split, 1);

  connect(tree_, &QTreeWidget::itemExpanded, this, &ShellBrowser::FillChildren);
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) {
    OpenFolder(S(node->data(0, kPathRole).toString()));
  });
  connect(files_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    if (item->data(0, kFolderRole).toBool()) OpenFolder(S(item->data(0, kPathRole).toString()));
  });
  // The combo's item data holds the path; the caption is only what is shown.
  connect(path_, &QComboBox::activated, this, [this](int index) { OpenFolder(S(path_->itemData(index).toString())); });
  connect(address_, &QLineEdit::returnPressed, this, [this] {
    const std::string typed = S(address_->text().trimmed());
    // When the typed text is not a folder, the folder FolderOfAddress derives from it is tried; if
    // that fails too, nothing changes.
    if (!OpenFolder(typed)) OpenFolder(FolderOfAddress(typed, false));
  });
  Reload();
}

// Rebuilds the tree and the combo from scratch, dropping folders added to the combo earlier;
// folder_ and the file list are left as they are.
void ShellBrowser::Reload() {
  tree_->clear();
  path_->clear();
  QStyle* style = QApplication::style();
  for (const BrowsePlace& place : CurrentBrowsePlaces()) {
    auto* node = new QTreeWidgetItem(tree_, {Q(place.caption)});
    node->setIcon(0, style->standardIcon(place.network ? QStyle::SP_DriveNetIcon : QStyle::SP_DriveHDIcon));
    node->setData(0, kPathRole, Q(place.path));
    // Showing the arrow before any children exist makes the node expandable, so itemExpanded fires
    // and FillChildren lists it.
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    path_->addItem(node->icon(0), Q(place.caption), Q(place.path));
  }
}

void ShellBrowser::FillChildren(QTreeWidgetItem* node) {
  // Marked before listing, so each node is listed at most once, even when the listing comes back
  // empty.
  if (node->data(0, kFilledRole).toBool()) return;
  node->setData(0, kFilledRole, true);
  const std::string folder = S(node->data(0, kPathRole).toString());
  const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  for (const platform::FileInfo& entry : Entries(folder, true)) {
    auto* child = new QTreeWidgetItem(node, {Q(entry.name)});
    child->setIcon(0, icon);
    // A child's path is its parent's path plus name plus backslash, e.g. "C:\" and "data" give
    // "C:\data\".
    child->setData(0, kPathRole, Q(folder + entry.name + "\\"));
    child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  // An empty folder loses its expand arrow after the first try.
  if (node->childCount() == 0) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Walks from the first place whose path is a case-insensitive prefix of the folder, filling and
// expanding each level. For "C:\data\x\" under place "C:\" it passes "C:\data\" and stops at
// "C:\data\x\"; because child paths end with a backslash, "C:\da\" can never match there. Returns
// null when no place or child matches.
QTreeWidgetItem* ShellBrowser::NodeFor(const std::string& folder) {
  // The place whose path begins the folder, then one level at a time.
  QTreeWidgetItem* node = nullptr;
  for (int i = 0; i < tree_->topLevelItemCount() && !node; ++i) {
    if (StartsWithIgnoreCase(folder, S(tree_->topLevelItem(i)->data(0, kPathRole).toString()))) {
      node = tree_->topLevelItem(i);
    }
  }
  while (node && !EqualsIgnoreCase(S(node->data(0, kPathRole).toString()), folder)) {
    FillChildren(node);
    node->setExpanded(true);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount() && !next; ++i) {
      if (StartsWithIgnoreCase(folder, S(node->child(i)->data(0, kPathRole).toString()))) next = node->child(i);
    }
    node = next;
  }
  return node;
}

bool ShellBrowser::OpenFolder(const std::string& windows_folder) {
  const std::string folder = WithSlash(windows_folder);
  // An empty or missing folder returns false before any state changes.
  if (folder.empty() || !platform::FolderExists(folder)) return false;
  folder_ = folder;
  if (QTreeWidgetItem* node = NodeFor(folder)) {
    tree_->setCurrentItem(node);
    tree_->scrollToItem(node);
  }
  address_->setText(Q(folder_));
  // The opened folder is added to the combo once; findData compares exact strings, so "C:\Data\"
  // and "C:\data\" become separate entries.
  if (path_->findData(Q(folder_)) < 0) path_->addItem(QApplication::style()->standardIcon(QStyle::SP_DirIcon),
                                                      Q(folder_), Q(folder_));
  path_->setCurrentIndex(path_->findData(Q(folder_)));
  ShowFiles();
  Q_EMIT FolderOpened(Q(folder_));
  return true;
}

void ShellBrowser::ShowFiles() {
  files_->clear();
  QStyle* style = QApplication::style();
  const QIcon folder_icon = style->standardIcon(QStyle::SP_DirIcon);
  const QIcon file_icon = style->standardIcon(QStyle::SP_FileIcon);
  // Regional settings are read once per refill and used for every row's size and date.
  const platform::RegionalSettings regional = platform::GetRegionalSettings();
  for (const platform::FileInfo& entry : Entries(folder_, false)) {
    auto* item = new QTreeWidgetItem(files_, {Q(entry.name)});
    const bool is_folder = entry.is_directory();
    item->setIcon(0, is_folder ? folder_icon : file_icon);
    item->setData(0, kPathRole, Q(folder_ + entry.name));
    item->setData(0, kFolderRole, is_folder);
    if (!is_folder) {
      // Sizes are shown for files only; folders get just the date.
      item->setText(1, Q(platform::FormatThousands(static_cast<std::int64_t>(entry.size), regional)));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    item->setText(2, Q(platform::FormatDateTime("dd/mm/yyyy hh:nn", platform::LocalFromUnixNs(entry.last_write_ns),
                                                regional)));
  }
  // Column 0 stretches, so only the size and date columns are fitted to their contents.
  files_->resizeColumnToContents(1);
  files_->resizeColumnToContents(2);
}

// Walks rows in list order, so results follow display order, not the order they were selected in.
std::vector<std::pair<std::string, bool>> ShellBrowser::SelectedEntries() const {
  std::vector<std::pair<std::string, bool>> selected;
  for (int i = 0; i < files_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = files_->topLevelItem(i);
    if (item->isSelected()) selected.emplace_back(S(item->data(0, kPathRole).toString()), item->data(0, kFolderRole).toBool());
  }
  return selected;
}

std::string ShellBrowser::TreeFolder() const {
  const QTreeWidgetItem* node = tree_->currentItem();
  return node ? S(node->data(0, kPathRole).toString()) : std::string();
}

}  // namespace vek::config::gui
