#include "config/gui/entry_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/session_model.h"

namespace vek::config::gui {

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
  connect(add, &QPushButton::clicked, this, [this] {
    if (std::optional<QString> entry = prompts_.text(this, "Add / Edit File", "File/Path", "")) AddEntry(*entry);
  });
  connect(edit, &QPushButton::clicked, this, [this] {
    QListWidgetItem* row = list_->currentItem();
    if (!row) return;
    if (std::optional<QString> entry = prompts_.text(this, "Edit entry", "Enter new entry", row->text())) {
      row->setText(entry->trimmed());
      Q_EMIT Changed();
    }
  });
  connect(del, &QPushButton::clicked, this, &EntryList::DeleteSelected);
}

void EntryList::SetEntries(const std::vector<std::string>& entries) {
  FillList(list_, entries);
  Q_EMIT Changed();
}

void EntryList::AddEntry(const QString& entry) {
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
  if (list_->selectedItems().isEmpty()) return;
  qDeleteAll(list_->selectedItems());
  Q_EMIT Changed();
}

}  // namespace vek::config::gui
