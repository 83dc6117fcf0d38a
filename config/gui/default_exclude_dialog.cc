/*
 * Lets the user edit the general exclude and force lists stored under the sessions path. The
 * constructor reads both lists once into two EntryList columns. "Defaults" merges the factory
 * excludes into the exclude column, and "&Close" writes both columns back. Only the Close button
 * writes; closing the window any other way leaves the stored lists as they were.
 */
#include "config/gui/default_exclude_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/general_lists.h"
#include "config/gui/entry_list.h"
#include "config/session_model.h"

namespace vek::config::gui {

DefaultExcludeDialog::DefaultExcludeDialog(AppContext context, Prompts prompts, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), prompts_(std::move(prompts)) {
  setObjectName("TfrmDefaultExclude");
  setWindowTitle("Default Exclude/Force");
  std::vector<std::string> excludes, forces;
  // Both vectors are filled before the EntryLists copy them; the dialog does not read the stored
  // lists again while it is open.
  ReadGeneralLists(context_.sessions_path(), &excludes, &forces);
  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  excludes_ = new EntryList("&Exclude Files", excludes, prompts_);
  forces_ = new EntryList("Fo&rce Files", forces, prompts_);
  lists->addWidget(excludes_);
  lists->addWidget(forces_);
  layout->addLayout(lists);
  auto* buttons = new QHBoxLayout;
  auto* defaults = new QPushButton("Defaults");
  auto* close = new QPushButton("&Close");
  buttons->addWidget(defaults);
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(defaults, &QPushButton::clicked, this, &DefaultExcludeDialog::LoadDefaults);
  connect(close, &QPushButton::clicked, this, &DefaultExcludeDialog::CloseAndWrite);
  resize(620, 380);
}

void DefaultExcludeDialog::LoadDefaults() {
  const std::vector<std::string> factory = FactoryExcludes(context_.sessions_folder);
  MergeMode mode = MergeMode::kOverwrite;
  // An empty exclude list takes the factory list with no question. Otherwise Yes overwrites, No
  // adds to what is there, and Cancel leaves the list untouched.
  if (excludes_->list()->count() > 0) {
    const auto answer = prompts_.ask(this, Q(kMsgOverwriteExcludes),
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return;
    mode = answer == QMessageBox::Yes ? MergeMode::kOverwrite : MergeMode::kAdd;
  }
  excludes_->SetEntries(MergeExcludes(excludes_->entries(), factory, mode));
}

void DefaultExcludeDialog::CloseAndWrite() {
  const Status written = WriteGeneralLists(context_.sessions_path(), excludes_->entries(), forces_->entries());
  if (!written.ok()) prompts_.tell(this, Q(written.message()), MessageKind::kError);
  // The dialog closes even when writing failed, after the error has been shown.
  accept();
}

}  // namespace vek::config::gui
