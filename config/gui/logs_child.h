// The "Logs" child of vekconfig (TLogsChild): the runs of histories.vek with
// their figures and outcome colour, the chosen run's log below, filters,
// opening in the desktop's text editor, printing and deleting old logs. It
// shows the logs model and forwards the user's commands to it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "config/gui/app_context.h"
#include "config/logs_model.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QSpinBox;
class QTreeWidget;

namespace vek::config::gui {

class LogsChild : public QWidget {
  Q_OBJECT
 public:
  LogsChild(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // Reads histories.vek again with the current filter, selects the newest
  // run and loads its log; the stale-session flag is computed again.
  void Fill();
  // A filter of the "Filter" submenu ("-= All =-", "Restore", a session...).
  void SetFilter(const QString& filter);
  // "only errors" / "only warnings": keeps the rows of that outcome.
  void KeepOnly(LogOutcome outcome);
  // Loads the current row's log into the text below the list.
  void LoadCurrentLog();
  // "Open with text editor": the current row's log in the desktop's editor.
  void OpenInEditor();
  // "&Delete selected", after the question.
  void DeleteSelected();
  // "&Print Log": the print dialog, then PrintTo.
  void Print();
  // Prints the log text: Courier New 11 pt, lines cut at 84 characters, a
  // new page when the page is full. False when the printer cannot start.
  bool PrintTo(QPrinter* printer) const;
  // The list's pop-up menu as it is built at each opening.
  QMenu* BuildMenu();

  const QString& filter() const { return filter_; }
  QTreeWidget* list() const { return list_; }
  QPlainTextEdit* text() const { return text_; }
  QLabel* stale_label() const { return stale_; }
  QSpinBox* stale_days() const { return stale_days_; }
  QAction* action(const QString& text) const;
  // Starts the desktop's program for a file (xdg-open); the tests replace it.
  std::function<void(const std::string& host_path)> open_file;

 Q_SIGNALS:
  // The window caption: "Logs" or "Logs  [<run>.log]".
  void CaptionChanged(const QString& caption);

 private:
  void ShowRows(const std::vector<LogRow>& rows);
  void ShowStale();
  std::vector<std::string> SelectedNames() const;
  std::string CurrentLogPath() const;

  AppContext context_;
  Prompts prompts_;
  QString filter_;
  QTreeWidget* list_;
  QPlainTextEdit* text_;
  QLabel* stale_;
  QSpinBox* stale_days_;
};

}  // namespace vek::config::gui
