/*
 * Edits the mask types and their filter patterns kept by TMaskManage. The dialog holds no
 * TMaskManage of its own. Each read or change opens one through OpenMasks and drops it at the end
 * of the statement or block, so the mask file is reopened for every operation. The type tree
 * drives the filter list through currentItemChanged, and every change is followed by Refresh or
 * ShowFilters to show the file's new state.
 */
#include "config/gui/filter_manager.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/uMaskClass.h"
#include "config/filter_types.h"
#include "engine/names.h"
#include "platform/system.h"

namespace vek::config::gui {
namespace {

// The mask file, opened for one operation (written back when it ends).
std::unique_ptr<TMaskManage> OpenMasks(const AppContext& context) {
  AutoRecoveryPlaces places;
  places.sessions_folder = context.sessions_folder;
  places.host_label = platform::ComputerName();
  // With no computer name, the local drives label is used as the host label.
  if (places.host_label.empty()) places.host_label = engine::kLocalDrivesLabel;
  places.default_backup_drive = 'e';
  return std::make_unique<TMaskManage>(context.program_folder, MaskFileRecovery::kCopyBack, places);
}

}  // namespace

FilterManager::FilterManager(AppContext context, Prompts prompts, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), prompts_(std::move(prompts)) {
  setObjectName("TfrmMaskManager");
  setWindowTitle("Filter Manager");
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Type List"), 0, 0);
  layout->addWidget(new QLabel("Filters"), 0, 1);
  types_ = new QTreeWidget;
  types_->setHeaderLabels({"Type", "Description"});
  types_->setRootIsDecorated(false);
  types_->header()->resizeSection(0, 150);
  layout->addWidget(types_, 1, 0);
  filters_ = new QListWidget;
  filters_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(filters_, 1, 1);
  auto* buttons = new QVBoxLayout;
  auto* add_type = new QPushButton("&Add new type");
  auto* duplicate = new QPushButton("&Duplicate type");
  auto* add_filter = new QPushButton("&Add new filter");
  auto* remove = new QPushButton("&Delete");
  auto* close = new QPushButton("&Close");
  for (QPushButton* b : {add_type, duplicate, add_filter, remove}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons, 1, 2);
  // Spare width is shared 3 to 2 between the type tree and the filter list.
  layout->setColumnStretch(0, 3);
  layout->setColumnStretch(1, 2);
  connect(add_type, &QPushButton::clicked, this, &FilterManager::AddType);
  connect(duplicate, &QPushButton::clicked, this, &FilterManager::DuplicateType);
  connect(add_filter, &QPushButton::clicked, this, &FilterManager::AddFilter);
  connect(remove, &QPushButton::clicked, this, &FilterManager::DeleteSelected);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(types_, &QTreeWidget::currentItemChanged, this, &FilterManager::ShowFilters);
  resize(640, 360);
  Refresh();
}

QString FilterManager::SelectedType() const {
  return types_->currentItem() ? types_->currentItem()->text(0) : QString();
}

void FilterManager::Refresh() {
  const QString keep = SelectedType();
  types_->clear();
  const std::unique_ptr<TMaskManage> masks = OpenMasks(context_);
  // Types are read by index until MaskName gives an empty name.
  for (int i = 0;; ++i) {
    const std::string name = masks->MaskName(i);
    if (name.empty()) break;
    auto* row = new QTreeWidgetItem(types_, {Q(name), Q(masks->Description(name))});
    // The type selected before clear() is selected again by name if it still exists.
    if (Q(name) == keep) types_->setCurrentItem(row);
  }
  // Falls back to the first type; a list that is still empty leaves no current item.
  if (!types_->currentItem() && types_->topLevelItemCount() > 0) types_->setCurrentItem(types_->topLevelItem(0));
  // Called explicitly so the filter list matches even when the current item did not change and
  // currentItemChanged was not emitted.
  ShowFilters();
}

void FilterManager::ShowFilters() {
  filters_->clear();
  const QString type = SelectedType();
  if (type.isEmpty()) return;
  std::vector<std::string> patterns;
  OpenMasks(context_)->Patterns(S(type), &patterns);
  for (const std::string& p : patterns) filters_->addItem(Q(p));
}

void FilterManager::AddType() {
  const std::optional<QString> typed = prompts_.text(this, "New type", "Type name", "");
  if (!typed) return;
  // The name FilterTypeName derives is checked, not the typed text; an empty name is refused
  // before the mask file is opened.
  const std::string name = FilterTypeName(S(typed->trimmed()));
  if (name.empty()) {
    prompts_.tell(this, Q(kMsgEmptyString), MessageKind::kWarning);
    return;
  }
  const std::optional<QString> description = prompts_.text(this, "New type", "Description", "");
  // Cancelling the description writes nothing.
  if (!description) return;
  OpenMasks(context_)->SetDescription(name, S(*description));
  Refresh();
  // Refresh restored the old selection, so the new name is selected afterwards.
  SelectType(Q(name));
}

void FilterManager::SelectType(const QString& name) {
  for (int i = 0; i < types_->topLevelItemCount(); ++i) {
    if (types_->topLevelItem(i)->text(0) == name) types_->setCurrentItem(types_->topLevelItem(i));
  }
}

void FilterManager::DuplicateType() {
  const QString type = SelectedType();
  if (type.isEmpty()) {
    prompts_.tell(this, Q(kMsgSelectType), MessageKind::kWarning);
    return;
  }
  const std::optional<QString> name = prompts_.text(this, "New type", "Enter a name for this type:", "");
  if (!name || name->trimmed().isEmpty()) return;
  {
    const std::unique_ptr<TMaskManage> masks = OpenMasks(context_);
    // The copy is given the source type's description.
    if (!masks->Copy(S(type), S(name->trimmed()), masks->Description(S(type)))) {
      prompts_.tell(this, Q(kMsgCannotUpdate), MessageKind::kError);
    }
  }
  Refresh();
  SelectType(name->trimmed());
}

void FilterManager::AddFilter() {
  const QString type = SelectedType();
  if (type.isEmpty()) {
    prompts_.tell(this, Q(kMsgSelectType), MessageKind::kWarning);
    return;
  }
  const std::optional<QString> mask = prompts_.text(this, "New filter", "Enter new mask", "");
  if (!mask) return;
  if (mask->trimmed().isEmpty()) {
    prompts_.tell(this, Q(kMsgEmptyString), MessageKind::kWarning);
    return;
  }
  if (!OpenMasks(context_)->AddPattern(S(type), S(mask->trimmed()))) {
    prompts_.tell(this, Q(kMsgCannotUpdate), MessageKind::kError);
  }
  // Only the filters are read again; a new pattern does not change the type list.
  ShowFilters();
}

void FilterManager::DeleteSelected() {
  const QString type = SelectedType();
  if (type.isEmpty()) return;
  const QList<QListWidgetItem*> chosen = filters_->selectedItems();
  if (chosen.isEmpty()) {
    if (prompts_.ask(this, Q(DeleteTypeQuestion(S(type))), QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
      return;
    }
    if (!OpenMasks(context_)->Delete(S(type))) prompts_.tell(this, Q(kMsgCannotDeleteGroup), MessageKind::kError);
    Refresh();
    return;
  }
  for (QListWidgetItem* row : chosen) {
    if (prompts_.ask(this, Q(DeleteMaskQuestion(S(row->text()), S(type))), QMessageBox::Ok | QMessageBox::Cancel) !=
        QMessageBox::Ok) {
      // Cancel skips only this filter; the remaining selected filters are still asked about one by
      // one.
      continue;
    }
    // Each removal opens and writes the mask file on its own. The row texts stay readable here
    // because filters_ is only cleared by ShowFilters after the loop.
    if (!OpenMasks(context_)->RemovePattern(S(type), S(row->text()))) {
      prompts_.tell(this, Q(kMsgCannotDeleteItem), MessageKind::kError);
    }
  }
  ShowFilters();
}

}  // namespace vek::config::gui
