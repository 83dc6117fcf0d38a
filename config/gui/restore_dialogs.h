// The dialogs of the restore browser: the restore options ("Restore
// Options:", TfrmRestoreOptions) and the roll-back moment ("RollBack
// Options", TfrmRollBackOptions).
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/gui/app_context.h"
#include "config/restore_options.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

namespace vek::config::gui {

class RestoreOptionsDialog : public QDialog {
  Q_OBJECT
 public:
  struct Setup {
    RowKind kind = RowKind::kFile;
    RestoreOptions initial;
    RestoreLocations locations;
    QStringList accounts;  // besides "-=default=-"
    std::vector<RestoreRow> rows;
    std::string store_root;
    std::string host_label;
  };
  RestoreOptionsDialog(AppContext context, Prompts prompts, Setup setup, QWidget* parent = nullptr);

  // The options as the controls show them.
  RestoreOptions options() const;
  // "O&k": the checks, then accept (the dialog stays open on a refusal).
  void Confirm();

  QRadioButton* original() const { return original_; }
  QRadioButton* specific() const { return specific_; }
  QRadioButton* email() const { return email_; }
  QRadioButton* ftp() const { return ftp_; }
  QComboBox* location() const { return location_; }
  QComboBox* ftp_location() const { return ftp_location_; }
  QLineEdit* address() const { return address_; }
  QRadioButton* duplicate(Duplicate d) const;
  QCheckBox* only_new() const { return only_new_; }
  QCheckBox* only_updated() const { return only_updated_; }
  QCheckBox* full_path() const { return full_path_; }
  QComboBox* account() const { return account_; }
  QRadioButton* pst() const { return pst_; }
  QLineEdit* pst_path() const { return pst_path_; }
  QSpinBox* pst_limit() const { return pst_limit_; }
  QPushButton* ok_button() const { return ok_; }
  // restore.vek as last read (again after the FTP store editor has closed).
  const RestoreLocations& locations() const { return setup_.locations; }

 private:
  void UpdateEnabled();
  void SelectFolder();
  void SelectPst();
  void StartFtpEditor();

  AppContext context_;
  Prompts prompts_;
  Setup setup_;
  QGroupBox* group_;
  QRadioButton* original_;
  QRadioButton* specific_;
  QComboBox* location_;
  QPushButton* select_;
  QRadioButton* email_;
  QLineEdit* address_;
  QCheckBox* separate_;
  QRadioButton* ftp_;
  QComboBox* ftp_location_;
  QPushButton* ftp_button_;
  QCheckBox* create_dirs_;
  QStackedWidget* pages_;
  QButtonGroup* duplicates_;
  QCheckBox* only_new_;
  QCheckBox* only_updated_;
  QCheckBox* full_path_;
  QComboBox* account_;
  QRadioButton* regular_;
  QRadioButton* pst_;
  QLineEdit* pst_path_;
  QCheckBox* outlook_overwrite_;
  QCheckBox* overflow_;
  QSpinBox* pst_limit_;
  QPushButton* ok_;
};

class RollBackDialog : public QDialog {
  Q_OBJECT
 public:
  RollBackDialog(Prompts prompts, std::int64_t now_ns, QWidget* parent = nullptr);
  // The chosen moment; set once "&Calculation" accepted the fields.
  std::optional<std::int64_t> moment() const { return moment_; }
  void Calculate();
  QDateEdit* date() const { return date_; }
  QTimeEdit* time() const { return time_; }

 private:
  Prompts prompts_;
  QDateEdit* date_;
  QTimeEdit* time_;
  std::optional<std::int64_t> moment_;
};

}  // namespace vek::config::gui
