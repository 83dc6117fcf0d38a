// The backup drive's windows: "Select backup drive" (the drive selection
// dialog) and "Backup Drive Error" (the store's drive is missing at start).
#pragma once

#include <QDialog>
#include <optional>

#include "config/backup_drive.h"
#include "config/gui/app_context.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace vek::config::gui {

class DriveSelectDialog : public QDialog {
  Q_OBJECT
 public:
  enum class CancelButton { kHidden, kShown };
  DriveSelectDialog(Prompts prompts, CancelButton cancel, QWidget* parent = nullptr);

  // "&Refresh": the drive table read again.
  void Refresh();
  // "&Select" on the current row; true when a drive was taken.
  bool SelectCurrent();
  // The drive taken and whether it counts as removable.
  std::optional<char> letter() const { return letter_; }
  bool removable() const { return removable_; }

  QTreeWidget* list() const { return list_; }
  QCheckBox* removable_box() const { return removable_box_; }

  void done(int result) override;

 private:
  Prompts prompts_;
  bool cancel_shown_;
  std::vector<DriveRow> rows_;
  std::optional<char> letter_;
  bool removable_ = false;
  QTreeWidget* list_;
  QCheckBox* removable_box_;
};

class DriveErrorDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Choice { kNone, kIgnore, kLetterChanged };
  DriveErrorDialog(char letter, QWidget* parent = nullptr);
  Choice choice() const;

  QRadioButton* ignore_button() const { return ignore_; }
  QRadioButton* changed_button() const { return changed_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  QRadioButton* ignore_;
  QRadioButton* changed_;
  QPushButton* ok_;
};

}  // namespace vek::config::gui
