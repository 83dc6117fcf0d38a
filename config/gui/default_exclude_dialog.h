// "Default Exclude/Force": the general exclude and force lists that a
// session takes until it has lists of its own.
#pragma once

#include <QDialog>

#include "config/gui/app_context.h"

namespace vek::config::gui {

class EntryList;

class DefaultExcludeDialog : public QDialog {
  Q_OBJECT
 public:
  DefaultExcludeDialog(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // "Defaults": the factory list of DefExculde.vek, over or after the list
  // as the user answers.
  void LoadDefaults();
  // "&Close": writes the lists and closes.
  void CloseAndWrite();

  EntryList* excludes() const { return excludes_; }
  EntryList* forces() const { return forces_; }

 private:
  AppContext context_;
  Prompts prompts_;
  EntryList* excludes_;
  EntryList* forces_;
};

}  // namespace vek::config::gui
