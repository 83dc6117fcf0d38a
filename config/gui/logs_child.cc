/*
 * Builds the Logs window: a banner naming stale sessions with its day threshold, a list of runs
 * read from the histories file, and a read-only view of the chosen run's log. Fill asks the logs
 * model for rows under filter_ and passes them to ShowRows, which makes the first row current and
 * loads its log; every later change of current row reloads the text. The list's actions also serve
 * the pop-up menu, which BuildMenu builds again at each opening, so its filter entries follow
 * filter_ and the sessions file. KeepOnly narrows the rows already shown rather than rereading the
 * file, and DeleteSelected removes only the rows that DeleteLogs reports as deleted.
 */
#include "config/gui/logs_child.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/schedule_model.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vek::config::gui {
namespace {

// Picks the colour for a row's icon and name text. kWarning breaks out to the shared amber return,
// which any other enum value would reach as well.
QColor OutcomeColour(LogOutcome outcome) {
  switch (outcome) {
    case LogOutcome::kError: return QColor(0xc0, 0x10, 0x10);
    case LogOutcome::kSuccess: return QColor(0x10, 0x80, 0x20);
    case LogOutcome::kWarning: break;
  }
  return QColor(0xd0, 0x80, 0x00);
}

// A round mark in the outcome's colour.
QIcon OutcomeIcon(LogOutcome outcome) {
  // A 12 by 12 transparent pixmap with an antialiased 10-pixel disc at (1, 1), filled with the
  // outcome's colour and outlined in the darker(130) shade of it.
  QPixmap mark(12, 12);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(OutcomeColour(outcome));
  painter.setPen(OutcomeColour(outcome).darker(130));
  painter.drawEllipse(1, 1, 10, 10);
  return QIcon(mark);
}

// Item data role that holds the row's outcome as an int, so KeepOnly can rebuild LogRow values
// from the shown items. The offset past Qt::UserRole keeps it apart from the built-in roles.
constexpr int kOutcomeRole = Qt::UserRole + 1;

}  // namespace

// filter_ starts at the all-logs filter. The constructor reads no runs; the list stays empty until
// Fill is called.
LogsChild::LogsChild(AppContext context, Prompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts)), filter_(Q(kAllLogsFilter)) {
  setObjectName("TLogsChild");
  setWindowTitle("Logs");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);

  auto* flag_row = new QHBoxLayout;
  stale_ = new QLabel;
  stale_->setObjectName("StaleSessions");
  stale_->setWordWrap(true);
  stale_->setStyleSheet("QLabel { background: #fff0c0; color: #803000; padding: 3px; border: 1px solid #d0a040; }");
  flag_row->addWidget(stale_, 1);
  flag_row->addWidget(new QLabel("Flag sessions without a good run for more than"));
  stale_days_ = new QSpinBox;
  stale_days_->setRange(0, 3650);
  stale_days_->setSpecialValueText("off");
  // The threshold is set before the valueChanged connection below, so loading it does not write it
  // back. A value of 0 shows as "off" through the special value text.
  stale_days_->setValue(static_cast<int>(ReadStaleDays(context_.sessions_path())));
  flag_row->addWidget(stale_days_);
  flag_row->addWidget(new QLabel("days"));
  layout->addLayout(flag_row);
  // Each change, including each single spin-box step, writes the days to the sessions file and
  // recomputes the banner at once.
  connect(stale_days_, &QSpinBox::valueChanged, this, [this](int days) {
    WriteStaleDays(context_.sessions_path(), days);
    ShowStale();
  });

  auto* split = new QSplitter(Qt::Vertical);
  layout->addWidget(split, 1);
  list_ = new QTreeWidget;
  list_->setObjectName("LogView");
  QStringList captions;
  // Column 0 holds the run name. Fill later replaces its caption with one that names the current
  // filter.
  for (std::string_view c : kLogColumnCaptions) captions << Q(c);
  list_->setHeaderLabels(captions);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The header cannot be clicked, so there is no sorting: rows keep the order in which the model
  // returns them.
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(false);
  list_->header()->resizeSection(0, 300);
  // Every figure column is right-aligned; column 7 is 90 pixels wide and the others are 72.
  for (int c = 1; c < list_->columnCount(); ++c) {
    list_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    list_->header()->resizeSection(c, c == 7 ? 90 : 72);
  }
  split->addWidget(list_);
  text_ = new QPlainTextEdit;
  text_->setObjectName("LogMemo");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFont("Monospace", 9));
  text_->document()->setDefaultFont(QFont("Monospace", 9));
  split->addWidget(text_);
  split->setSizes({260, 340});

  // The actions belong to the list itself, so their shortcuts work while the list has focus.
  // action() and BuildMenu find them again through list_->actions().
  connect(AddAction(list_, "Open with text editor", Qt::Key_Return), &QAction::triggered, this,
          &LogsChild::OpenInEditor);
  connect(AddAction(list_, "Select &All", QKeySequence("Ctrl+A")), &QAction::triggered, list_, &QTreeWidget::selectAll);
  connect(AddAction(list_, "&Delete selected", Qt::Key_Delete), &QAction::triggered, this, &LogsChild::DeleteSelected);
  connect(AddAction(list_, "Set Font"), &QAction::triggered, this, [this] {
    // Only the log text takes the new font. MonospacedFonts is switched off so that every font is
    // offered.
    QFontDialog dialog(text_->font(), this);
    dialog.setOption(QFontDialog::MonospacedFonts, false);
    if (dialog.exec() == QDialog::Accepted) text_->setFont(dialog.selectedFont());
  });
  connect(list_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // A new menu is built for each opening and released with deleteLater once exec returns, so its
    // checked filter and its session entries are always current.
    QMenu* menu = BuildMenu();
    menu->exec(list_->viewport()->mapToGlobal(at));
    menu->deleteLater();
  });
  // Any change of current row reloads the log, including the change that ShowRows makes.
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { LoadCurrentLog(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    // A double click opens only a log that is there.
    if (platform::FileExists(CurrentLogPath())) OpenInEditor();
  });

  // open_file is public, so it can be replaced; by default it hands the host path to OpenForUser.
  open_file = [this](const std::string& host_path) { OpenForUser(this, prompts_, host_path); };
}

// Matches the text exactly, '&' mnemonics included, and returns nullptr when no action of the list
// has that text.
QAction* LogsChild::action(const QString& text) const {
  for (QAction* a : list_->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

QMenu* LogsChild::BuildMenu() {
  auto* menu = new QMenu(this);
  QMenu* filters = menu->addMenu("Filter");
  // The action group makes the checkable filter entries exclusive. The entry whose name equals
  // filter_ starts checked.
  auto* group = new QActionGroup(filters);
  auto add_filter = [&](const QString& name) {
    QAction* entry = filters->addAction(name);
    entry->setCheckable(true);
    entry->setChecked(name == filter_);
    group->addAction(entry);
    // name is captured by value because the slot runs long after add_filter has returned.
    connect(entry, &QAction::triggered, this, [this, name] { SetFilter(name); });
  };
  for (std::string_view fixed : kFixedLogFilters) add_filter(Q(fixed));
  filters->addSeparator();
  // The session entries follow a separator. SchedulableSessions reads them from the sessions file
  // each time the menu is built.
  for (const std::string& session : SchedulableSessions(context_.sessions_path())) add_filter(Q(session));
  connect(menu->addAction("Filter (-= All =-)"), &QAction::triggered, this, [this] { SetFilter(Q(kAllLogsFilter)); });
  // These entry texts name the current filter, for example "Filter (Mail only errors)". They act
  // on the rows now shown, through KeepOnly.
  connect(menu->addAction("Filter (" + filter_ + " only errors)"), &QAction::triggered, this,
          [this] { KeepOnly(LogOutcome::kError); });
  connect(menu->addAction("Filter (" + filter_ + " only warnings)"), &QAction::triggered, this,
          [this] { KeepOnly(LogOutcome::kWarning); });
  menu->addSeparator();
  // The list's own actions are added to the menu rather than copies, so choosing one runs the same
  // slots as the shortcuts.
  for (QAction* a : list_->actions()) menu->addAction(a);
  return menu;
}

void LogsChild::Fill() {
  text_->clear();
  // Sets the column 0 caption from the filter, for example "Logs (Filter: -= All =-)".
  list_->headerItem()->setText(0, Q(LogsColumnCaption(S(filter_))));
  // The histories file is found directly in the sessions folder. The figures are formatted with
  // the system's regional settings.
  ShowRows(ListLogs(context_.sessions_folder + std::string(kHistoriesFileName), S(filter_),
                    platform::GetRegionalSettings()));
  ShowStale();
}

void LogsChild::ShowRows(const std::vector<LogRow>& rows) {
  // clear() deletes the old items. The text is cleared too, so no earlier log stays on screen when
  // no rows come back.
  list_->clear();
  text_->clear();
  for (const LogRow& row : rows) {
    QStringList texts{Q(row.name)};
    for (const std::string& figure : row.figures) texts << Q(figure);
    auto* item = new QTreeWidgetItem(list_, texts);
    item->setIcon(0, OutcomeIcon(row.outcome));
    item->setForeground(0, OutcomeColour(row.outcome));
    // Keeps the outcome on the item so that KeepOnly can rebuild the row later.
    item->setData(0, kOutcomeRole, static_cast<int>(row.outcome));
    for (int c = 1; c < list_->columnCount(); ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  // With rows, the first row becomes current and selected. LoadCurrentLog is also called directly,
  // so the log shows even when setCurrentItem reports no change. With no rows the caption goes
  // back to plain "Logs".
  if (list_->topLevelItemCount() > 0) {
    list_->setFocus();
    list_->setCurrentItem(list_->topLevelItem(0));
    list_->topLevelItem(0)->setSelected(true);
    LoadCurrentLog();
  } else {
    Q_EMIT CaptionChanged("Logs");
  }
}

void LogsChild::ShowStale() {
  // StaleSessions compares the sessions in the sessions file with their runs in the histories
  // file, using the threshold and the local time now.
  const std::vector<StaleSession> stale =
      StaleSessions(context_.sessions_path(), context_.sessions_folder + std::string(kHistoriesFileName),
                    stale_days_->value(), platform::SystemClock().NowLocal());
  // When nothing is stale, a green confirmation appears while the threshold is above 0, and the
  // banner is hidden when it is "off".
  if (stale.empty()) {
    stale_->setText(stale_days_->value() > 0 ? "Every session had a good run within the days below." : "");
    stale_->setVisible(stale_days_->value() > 0);
    stale_->setStyleSheet("QLabel { background: #e0f4e0; color: #105010; padding: 3px; border: 1px solid #80c080; }");
    return;
  }
  QStringList names;
  for (const StaleSession& s : stale) {
    // A negative day count means the session has no good run at all, giving "Mail (never)";
    // otherwise the entry reads like "Daily (12 days)".
    names << (s.days < 0 ? Q(s.name) + " (never)" : Q(s.name) + " (" + QString::number(s.days) + " days)");
  }
  // Example: with a threshold of 7 the banner reads "No good run for more than 7 days: Daily (12
  // days), Mail (never)", in amber.
  stale_->setText("No good run for more than " + QString::number(stale_days_->value()) + " days: " + names.join(", "));
  stale_->setStyleSheet("QLabel { background: #fff0c0; color: #803000; padding: 3px; border: 1px solid #d0a040; }");
  stale_->setVisible(true);
}

void LogsChild::SetFilter(const QString& filter) {
  filter_ = filter;
  // Fill rereads the histories file, so any narrowing done by KeepOnly is lost.
  Fill();
}

void LogsChild::KeepOnly(LogOutcome outcome) {
  // Shows a wait cursor while the rows are rebuilt from the items: the name from column 0, the
  // outcome from kOutcomeRole, and the figures from columns 1 to 8.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<LogRow> kept;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    LogRow row{S(item->text(0)), {}, static_cast<LogOutcome>(item->data(0, kOutcomeRole).toInt())};
    // Columns 1 to 8 fill figures 0 to 7.
    for (int c = 0; c < 8; ++c) row.figures[static_cast<std::size_t>(c)] = S(item->text(c + 1));
    kept.push_back(std::move(row));
  }
  // ShowRows replaces the list, so calling KeepOnly again narrows the result further, until the
  // next Fill.
  ShowRows(KeepOutcome(kept, outcome));
  QApplication::restoreOverrideCursor();
}

// Returns an empty string when there is no current row. Otherwise LogPath builds the path from the
// logs folder and the row's name.
std::string LogsChild::CurrentLogPath() const {
  const QTreeWidgetItem* item = list_->currentItem();
  if (!item) return {};
  return LogPath(LogsFolder(context_.sessions_folder, context_.program_folder), S(item->text(0)));
}

void LogsChild::LoadCurrentLog() {
  const QTreeWidgetItem* item = list_->currentItem();
  if (!item) return;
  text_->clear();
  const std::string path = CurrentLogPath();
  // The caption is set before the file is read, so it names the run even when its log cannot be
  // read.
  Q_EMIT CaptionChanged("Logs  [" + item->text(0) + ".log]");
  const Result<std::string> log = platform::ReadWholeFile(path);
  // When the read fails, an error message names the path and the text stays empty, since it was
  // cleared above.
  if (!log.ok()) {
    prompts_.tell(this, Q(MissingLogMessage(path)), MessageKind::kError);
    return;
  }
  // The log bytes are decoded as UTF-8.
  text_->setPlainText(QString::fromUtf8(log->data(), static_cast<int>(log->size())));
}

void LogsChild::OpenInEditor() {
  const std::string path = CurrentLogPath();
  // Does nothing when there is no current row. Only a path that converts to a host path is handed
  // to open_file.
  if (path.empty()) return;
  const Result<std::string> host = platform::ToHostPath(path);
  if (host.ok()) open_file(*host);
}

// Collects the selected names in list order.
std::vector<std::string> LogsChild::SelectedNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (list_->topLevelItem(i)->isSelected()) names.push_back(S(list_->topLevelItem(i)->text(0)));
  }
  return names;
}

void LogsChild::DeleteSelected() {
  const std::vector<std::string> names = SelectedNames();
  if (names.empty()) return;
  // Any answer other than Yes cancels the deletion, and nothing changes.
  if (prompts_.ask(this, Q(DeleteLogsQuestion(names)), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  const Result<DeleteLogsResult> done =
      DeleteLogs(context_.sessions_folder + std::string(kHistoriesFileName),
                 LogsFolder(context_.sessions_folder, context_.program_folder), names);
  if (!done.ok()) {
    prompts_.tell(this, Q(done.status().message()), MessageKind::kError);
    return;
  }
  // For each name the model refused, one warning is shown and that row is deselected but kept in
  // the list.
  for (const std::string& refused : done->refused) {
    prompts_.tell(this, Q(kMsgDeleteLastLog), MessageKind::kWarning);
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      if (S(list_->topLevelItem(i)->text(0)) == refused) list_->topLevelItem(i)->setSelected(false);
    }
  }
  for (const std::string& deleted : done->deleted) {
    // Walks backwards so that takeTopLevelItem does not shift the rows still to be visited. delete
    // frees each taken item.
    for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
      if (S(list_->topLevelItem(i)->text(0)) == deleted) delete list_->takeTopLevelItem(i);
    }
  }
}

void LogsChild::Print() {
  // With an empty log, no print dialog is shown.
  if (text_->document()->isEmpty()) return;
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // PrintTo returns false only when the painter cannot begin on the printer; that case shows the
  // no-printer warning.
  if (!PrintTo(&printer)) prompts_.tell(this, Q(kMsgNoDefaultPrinter), MessageKind::kWarning);
}

bool LogsChild::PrintTo(QPrinter* printer) const {
  // The wait cursor is restored on both the failure path and the success path.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QPainter painter;
  if (!painter.begin(printer)) {
    QApplication::restoreOverrideCursor();
    return false;
  }
  QFont font("Courier New", 11);
  font.setStyleHint(QFont::TypeWriter);
  painter.setFont(font);
  // The metrics are taken for the printer device, so line heights are in the same printer pixels
  // as page_height.
  const QFontMetrics metrics(font, printer);
  const int page_height = printer->pageLayout().paintRectPixels(printer->resolution()).height();
  int y = 0;
  // PrintLines cuts the text into print lines. A line that would pass the page bottom starts a new
  // page at y = 0. Example: with page_height 1000 and a line height of 60, 16 lines fit, because
  // the 17th would end at 1020.
  for (const std::string& line : PrintLines(S(text_->toPlainText()))) {
    if (y + metrics.height() > page_height) {
      printer->newPage();
      y = 0;
    }
    // drawText takes the baseline as y, so the ascent is added to the line's top.
    painter.drawText(0, y + metrics.ascent(), Q(line));
    y += metrics.height();
  }
  painter.end();
  QApplication::restoreOverrideCursor();
  return true;
}

}  // namespace vek::config::gui
