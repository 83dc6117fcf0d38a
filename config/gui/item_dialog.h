// "Item's Properties": one row of the session's item list.
#pragma once

#include <QDialog>
#include <QStringList>

#include "config/gui/app_context.h"
#include "config/session_model.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace vek::config::gui {

class ItemDialog : public QDialog {
  Q_OBJECT
 public:
  // mask_types: the filter names of masks.vek ("-=Documents=-", ...).
  ItemDialog(const SessionItem& item, const QStringList& accounts, const QStringList& mask_types,
             Prompts prompts, QWidget* parent = nullptr);
  // The row as the controls say; valid after "&Apply" was accepted.
  const SessionItem& item() const { return item_; }
  // Checks the number boxes and copies the controls into the row; false
  // (with the message shown) when a size is not a number.
  bool Apply();

  QLineEdit* path_edit() const { return path_; }
  QCheckBox* subfolders_box() const { return subs_; }
  QSpinBox* keep_box() const { return keep_; }
  QCheckBox* size_limits_box() const { return size_limits_; }
  QCheckBox* min_box() const { return min_; }
  QLineEdit* min_number() const { return min_number_; }
  QComboBox* min_unit() const { return min_unit_; }
  QCheckBox* pause_box() const { return pause_; }

 private:
  void UpdateEnabling();
  void SetPathLastPart(const QString& part);

  SessionItem item_;
  Prompts prompts_;
  QLineEdit* path_;
  QCheckBox* subs_;
  QComboBox* account_;
  QRadioButton* no_filter_;
  QRadioButton* use_filter_;
  QComboBox* filter_;
  QCheckBox* dates_;
  QCheckBox* before_;
  QDateEdit* before_date_;
  QTimeEdit* before_time_;
  QCheckBox* after_;
  QDateEdit* after_date_;
  QTimeEdit* after_time_;
  QCheckBox* size_limits_;
  QCheckBox* min_;
  QLineEdit* min_number_;
  QComboBox* min_unit_;
  QCheckBox* max_;
  QLineEdit* max_number_;
  QComboBox* max_unit_;
  QCheckBox* not_available_;
  QCheckBox* pause_;
  QSpinBox* keep_;
};

}  // namespace vek::config::gui
