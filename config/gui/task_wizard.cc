/*
 * A modal, multi-page wizard that leads the user through backing up, scheduling and restoring. It
 * does each step by driving the backup, schedule and restore child windows it is given. All pages
 * sit in one stacked widget indexed by Page. GoTo pushes the current page onto a trail that Back
 * pops, and Enter refreshes the new page's data, shows it, and sets which navigation buttons are
 * on. Most commands copy the wizard's selection onto the child's own list and trigger the child's
 * matching action, so the session, job and restore state stay in the children. The add_items,
 * run_restore_browser and choose_filter members wrap the modal dialogs the wizard opens.
 */
#include "config/gui/task_wizard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMdiSubWindow>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "common/ini.h"
#include "config/backup_drive.h"
#include "config/gui/backup_child.h"
#include "config/gui/restore_child.h"
#include "config/gui/restore_dialogs.h"
#include "config/restore_options.h"
#include "config/gui/schedule_child.h"
#include "config/gui/wizard_dialogs.h"
#include "platform/paths.h"

namespace vek::config::gui {
namespace {

// The item flags the overview shows beside the path.
constexpr Column kOverviewColumns[] = {kSub, kUpdate, kBackup, kHidden, kRemoveArchive};

// Gives the host's standard folder as a Windows-style path. Returns an empty string when the
// location is unknown or missing on disk, so an absent folder leaves an empty entry instead of a
// path that does not exist.
std::string WindowsFolder(QStandardPaths::StandardLocation location) {
  const QString host = QStandardPaths::writableLocation(location);
  if (host.isEmpty() || !QDir(host).exists()) return {};
  return platform::ToWindowsPath(S(QDir::cleanPath(host)));
}

// Divides by 1024³ and keeps two decimals, so 5368709120 bytes reads "5.00 GB" and 1610612736
// bytes reads "1.50 GB".
QString GigabytesText(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + " GB";
}

// A grey secondary label; the layout it is added to takes ownership.
QLabel* Hint(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet("color: #606060;");
  return label;
}

// Builds a wrapping grid of checkable day items. columns is the cell width in pixels given to
// setGridSize, not a column count. Item index d is the day index that ShowScheduleChoices writes
// and Schedule reads, so the order of days must not change.
QListWidget* DayList(const QStringList& days, int columns) {
  auto* list = new QListWidget;
  list->setViewMode(QListView::IconMode);
  list->setFlow(QListView::LeftToRight);
  list->setWrapping(true);
  list->setResizeMode(QListView::Adjust);
  list->setMovement(QListView::Static);
  list->setGridSize(QSize(columns, 22));
  for (const QString& day : days) {
    auto* item = new QListWidgetItem(day, list);
    // Items are enabled and checkable but not selectable, so a click only changes the tick.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  // Ctrl+click inverts the whole choice.
  QObject::connect(list, &QListWidget::itemClicked, list, [list](QListWidgetItem* clicked) {
    // A plain click returns at once. With Ctrl held, the clicked item is skipped and keeps
    // whatever state the click gave it, while every other item flips.
    if (!(QApplication::keyboardModifiers() & Qt::ControlModifier)) return;
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      if (item == clicked) continue;
      item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
  });
  return list;
}

}  // namespace

// Builds every page up front and wires the navigation buttons and dialog hooks. It then enters the
// page that section names. The children are borrowed pointers. restore_ may be null, and every
// restore path checks it.
TaskWizard::TaskWizard(AppContext context, Prompts prompts, BackupChild* backup, ScheduleChild* schedule,
                       Section section, QWidget* parent, RestoreChild* restore)
    : QDialog(parent), context_(std::move(context)), prompts_(std::move(prompts)), backup_(backup),
      schedule_(schedule), restore_(restore) {
  setObjectName("TfrmWizard");
  setWindowTitle(Q(kWizardCaption));
  setModal(true);
  // Documents and desktop come from the host's standard locations; favorites stays empty unless
  // the folder checked below exists.
  user_folders = {WindowsFolder(QStandardPaths::DocumentsLocation), WindowsFolder(QStandardPaths::DesktopLocation),
                  {}};
  // The browser's bookmarks live in its profile folder.
  if (QDir(QDir::homePath() + "/.mozilla").exists()) {
    user_folders.favorites = platform::ToWindowsPath(S(QDir::homePath() + "/.mozilla"));
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  auto* header = new QFrame;
  header->setObjectName("WizardHeader");
  header->setStyleSheet("#WizardHeader { background: white; border-bottom: 1px solid #c0c0c0; }");
  auto* header_layout = new QVBoxLayout(header);
  title_ = new QLabel;
  QFont big = title_->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 3);
  title_->setFont(big);
  subtitle_ = new QLabel;
  subtitle_->setWordWrap(true);
  session_label_ = new QLabel;
  session_label_->setStyleSheet("color: #204080;");
  header_layout->addWidget(title_);
  header_layout->addWidget(subtitle_);
  header_layout->addWidget(session_label_);
  layout->addWidget(header);
  pages_ = new QStackedWidget;
  layout->addWidget(pages_, 1);
  // Both vectors must hold kPageCount entries before any MakePage call, because MakePage writes
  // into them by page index.
  titles_.resize(kPageCount);
  subtitles_.resize(kPageCount);

  // Welcome.
  {
    QWidget* page = MakePage(kWelcome, "Welcome to VEK - Vektorium", "Welcome to the VEK Backup & Restore system");
    auto* box = new QVBoxLayout(page);
    auto* panel = new QGroupBox("VEK - Vektorium");
    auto* panel_layout = new QVBoxLayout(panel);
    // The letter comes from the configured backup drive. The space query takes the root form, so
    // drive 'D' is queried as "D:\".
    const char drive = ConfiguredBackupDrive(context_.sessions_folder);
    const QString letter = QString(QChar(drive));
    const Result<platform::VolumeSpace> space = platform::GetVolumeSpace(std::string(1, drive) + ":\\");
    panel_layout->addWidget(new QLabel("Backup & restore of files, folders and machines, by schedule."));
    // When the volume query fails, the panel says the drive was not found instead of showing
    // sizes.
    if (space.ok()) {
      panel_layout->addWidget(new QLabel("Backup drive " + letter + ":  size " + GigabytesText(space->total_bytes) +
                                         ",  free " + GigabytesText(space->free_bytes)));
    } else {
      panel_layout->addWidget(new QLabel("Backup drive " + letter + ":  not found"));
    }
    // The size limit a run checks first, and how near the drive is to it.
    auto* fullness = new QLabel(Q(DriveFullnessText(drive, BackupDriveFullness(context_.sessions_folder))));
    fullness->setObjectName("DriveFullness");
    fullness->setWordWrap(true);
    panel_layout->addWidget(fullness);
    box->addWidget(panel);
    box->addStretch(1);
    always_show_ = new QCheckBox("Always show welcome screen");
    // The flag defaults to true when the ini holds no value. clicked fires only on user action, so
    // setting the initial state here does not write it back.
    always_show_->setChecked(IniFile(context_.sessions_path()).ReadBool("General", "ShowWizard", true));
    connect(always_show_, &QCheckBox::clicked, this, [this](bool on) {
      IniFile(context_.sessions_path()).WriteBool("General", "ShowWizard", on);
    });
    box->addWidget(always_show_);
  }
  // Choose.
  {
    QWidget* page = MakePage(kChoose, "Backup, Schedule or Restore",
                             "You can backup machines, files and folders, schedule a defined backup session or "
                             "restoring data from backup");
    auto* box = new QVBoxLayout(page);
    choose_backup_ = new QRadioButton("Backup");
    choose_schedule_ = new QRadioButton("Schedule");
    choose_restore_ = new QRadioButton("Restore");
    // Backup starts checked, so ChooseNext always finds one choice set.
    choose_backup_->setChecked(true);
    const std::pair<QRadioButton*, const char*> choices[] = {
        {choose_backup_, "Select what to backup - machines, folders and files"},
        {choose_schedule_, "Define when to run a backup session"},
        {choose_restore_, "Select items to restore from previous backups"}};
    for (const auto& [radio, hint] : choices) {
      box->addWidget(radio);
      QLabel* label = Hint(hint);
      label->setContentsMargins(24, 0, 0, 8);
      box->addWidget(label);
    }
    box->addStretch(1);
  }
  // Backup session.
  {
    QWidget* page = MakePage(kBackupSession, "Backup Session", "Create new backup session or select an existing one");
    auto* box = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Sessions List:"));
    sessions_ = new QListWidget;
    sessions_->setObjectName("WizardSessions");
    left->addWidget(sessions_);
    box->addLayout(left, 1);
    auto* buttons = new QVBoxLayout;
    // These captions also select the branch in SessionCommand and are looked up by control() to
    // hide the buttons in shell-add mode. A caption change must be made in all three places.
    for (const char* caption : {"New", "Modify", "Delete", "Run Now", "Schedule"}) {
      auto* button = new QPushButton(caption);
      buttons->addWidget(button);
      connect(button, &QPushButton::clicked, this, [this, caption] { SessionCommand(caption); });
    }
    buttons->addStretch(1);
    box->addLayout(buttons);
    // Double-clicking a session works like the Modify button.
    connect(sessions_, &QListWidget::itemDoubleClicked, this, [this] { ModifySession(); });
  }
  // What to back up.
  {
    QWidget* page =
        MakePage(kWhatToBackUp, "What to Backup", "Specify the items you want to backup on your computer or the network");
    auto* box = new QVBoxLayout(page);
    select_myself_ = new QRadioButton("I will select files, folders and machines i want to backup");
    my_files_ = new QRadioButton("Backup my files, folders and settings:");
    // The my-files choice is the default. The other choice defers picking items to the item dialog
    // that opens on the overview page.
    my_files_->setChecked(true);
    box->addWidget(select_myself_);
    box->addWidget(my_files_);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 0, 0);
    documents_ = new QCheckBox("My Documents folder");
    documents_->setChecked(true);
    filter_label_ = new QLabel;
    desktop_ = new QCheckBox("My Desktop");
    favorites_ = new QCheckBox("Internet Favorites");
    auto* filter = new QPushButton("Filter...");
    grid->addWidget(documents_, 0, 0);
    grid->addWidget(filter_label_, 0, 1);
    grid->addWidget(filter, 0, 2);
    grid->addWidget(desktop_, 1, 0);
    grid->addWidget(favorites_, 2, 0);
    grid->setColumnStretch(1, 1);
    box->addLayout(grid);
    box->addStretch(1);
    // The two radios share a parent, so choosing select_myself_ also fires this with on false and
    // greys out the folder options and the filter.
    connect(my_files_, &QRadioButton::toggled, this, [this, filter](bool on) {
      for (QWidget* w : std::initializer_list<QWidget*>{documents_, desktop_, favorites_, filter, filter_label_}) {
        w->setEnabled(on);
      }
    });
    connect(filter, &QPushButton::clicked, this, [this] {
      // A cancelled filter dialog leaves filter_name_ as it was. The label is redrawn either way,
      // and an empty name means all files.
      if (const std::optional<std::string> chosen = choose_filter(filter_name_)) filter_name_ = *chosen;
      filter_label_->setText(filter_name_.empty() ? "(All files)" : "(" + Q(filter_name_) + ")");
    });
  }
  // Session overview.
  {
    QWidget* page = MakePage(kOverview, "Backup Session Overview", "View, modify or delete session's items collection");
    auto* box = new QVBoxLayout(page);
    box->addWidget(new QLabel("Items List:"));
    items_ = new QTreeWidget;
    items_->setObjectName("WizardItems");
    // Column values are offset by one into the caption table, whose first entry heads the path
    // column.
    QStringList captions{Q(kItemColumnCaptions[0])};
    for (Column c : kOverviewColumns) captions << Q(kItemColumnCaptions[c + 1]);
    items_->setHeaderLabels(captions);
    items_->setRootIsDecorated(false);
    items_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    items_->setContextMenuPolicy(Qt::ActionsContextMenu);
    items_->header()->resizeSection(0, 300);
    // The overview columns are path, kSub, kUpdate, kBackup, kHidden and kRemoveArchive, so
    // section 4 (kHidden) is widened to 150 pixels and every other flag column gets 64.
    for (int c = 1; c < items_->columnCount(); ++c) items_->header()->resizeSection(c, c == 4 ? 150 : 64);
    box->addWidget(items_, 1);
    // ItemCommand forwards these texts to the backup editor's actions by name, so each must equal
    // the editor's action text exactly.
    for (const char* text : {"Add item", "Edit Enrty", "Delete Entry", "Pause / UnPause Entry", "Move up", "Move down"}) {
      connect(AddAction(items_, text), &QAction::triggered, this, [this, text] { ItemCommand(text); });
    }
    // Double-click routes through the same edit command as the context menu.
    connect(items_, &QTreeWidget::itemDoubleClicked, this, [this] { ItemCommand("Edit Enrty"); });
    auto* row = new QHBoxLayout;
    row->addWidget(Hint("(Use right-click for more options)"));
    row->addWidget(Hint("Double-click for item's properties"));
    row->addStretch(1);
    auto* add = new QPushButton("Add Items");
    auto* options = new QPushButton("Advance Options...");
    row->addWidget(add);
    row->addWidget(options);
    box->addLayout(row);
    // The item dialog receives the session's current items. The returned items go to the editor,
    // and the overview is redrawn from the editor's session.
    connect(add, &QPushButton::clicked, this, [this] {
      backup_->AddItems(add_items(backup_->session().items));
      RefreshItems();
    });
    // The options dialog opens for the session named in working_, which may still be the untitled
    // marker.
    connect(options, &QPushButton::clicked, this, [this] { backup_->OpenSessionOptionsFor(working_); });
  }
  // Backup end.
  {
    QWidget* page = MakePage(kBackupEnd, "Backup finished", "Please apply a name to the session for further use");
    auto* box = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Session name:"));
    name_ = new QLineEdit;
    name_->setObjectName("WizardSessionName");
    row->addWidget(name_, 1);
    box->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Every button first names or saves the session through NameSession, and nothing else happens
    // if that fails.
    for (const char* caption : {"Run Now", "Schedule", "Save"}) {
      auto* button = new QPushButton(caption);
      buttons->addWidget(button);
      connect(button, &QPushButton::clicked, this, [this, caption] {
        if (!NameSession()) return;
        const QString which = caption;
        if (which == "Run Now") {
          // Run Now starts the backup and leaves the wizard on this page.
          backup_->RunNow(false);
        } else if (which == "Schedule") {
          // Resetting the schedule editor and loading default choices treats this as a new job for
          // the just-named session.
          schedule_->CancelPressed();
          ShowScheduleChoices(WizardSchedule{});
          GoTo(kScheduleType);
        } else {
          GoTo(kFinish);
        }
      });
    }
    box->addLayout(buttons);
    box->addStretch(1);
  }
  // Schedule jobs.
  {
    QWidget* page = MakePage(kScheduleJobs, "Schedule", "View, modify or set a new schedule to a backup session");
    auto* box = new QVBoxLayout(page);
    box->addWidget(new QLabel("Active schedule jobs:"));
    jobs_ = new QTreeWidget;
    jobs_->setObjectName("WizardJobs");
    jobs_->setHeaderLabels({"Job#", "Session", "Time", "When", "Next run"});
    jobs_->setRootIsDecorated(false);
    // Column 0 holds the job number. It is hidden but kept, because RefreshJobs and JobCommand
    // match rows between lists by its text.
    jobs_->setColumnHidden(0, true);
    jobs_->setContextMenuPolicy(Qt::ActionsContextMenu);
    jobs_->header()->resizeSection(1, 110);
    jobs_->header()->resizeSection(2, 150);
    jobs_->header()->resizeSection(3, 170);
    box->addWidget(jobs_, 1);
    // JobCommand forwards these texts, mnemonic ampersand included, to the schedule child's
    // actions of the same text.
    for (const char* text : {"&Delete Job", "Edit Job", "Pause"}) {
      connect(AddAction(jobs_, text), &QAction::triggered, this, [this, text] { JobCommand(text); });
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* edit = new QPushButton("Edit schedule job");
    auto* add = new QPushButton("Add new job");
    row->addWidget(edit);
    row->addWidget(add);
    box->addLayout(row);
    connect(edit, &QPushButton::clicked, this, [this] { JobCommand("Edit Job"); });
    connect(add, &QPushButton::clicked, this, [this] { GoTo(kScheduleSession); });
    // Runs for the dialog's whole life, but the job list is only rebuilt every 5000 ms while the
    // jobs page is showing.
    timer_ = new QTimer(this);
    timer_->setInterval(5000);
    connect(timer_, &QTimer::timeout, this, [this] {
      if (page_ == kScheduleJobs) RefreshJobs();
    });
    timer_->start();
  }
  // Schedule session.
  {
    QWidget* page = MakePage(kScheduleSession, "Schedule Session", "Select a backup session to apply its scheduling");
    auto* box = new QVBoxLayout(page);
    box->addWidget(new QLabel("Sessions list:"));
    schedule_sessions_ = new QListWidget;
    schedule_sessions_->setObjectName("WizardScheduleSessions");
    box->addWidget(schedule_sessions_, 1);
  }
  // Schedule type.
  {
    QWidget* page = MakePage(kScheduleType, "Schedule Options", "Select the time cycle you want this session to run");
    auto* box = new QVBoxLayout(page);
    once_ = new QRadioButton("Run only once");
    once_a_day_ = new QRadioButton("Once a day");
    interval_ = new QRadioButton("By interval");
    once_->setChecked(true);
    for (QRadioButton* radio : {once_, once_a_day_, interval_}) {
      box->addWidget(radio);
      // Changing the choice emits toggled on two radios, so the fields and summary are updated
      // twice per change.
      connect(radio, &QRadioButton::toggled, this, &TaskWizard::UpdateScheduleFields);
    }
    box->addStretch(1);
  }
  // Schedule time.
  {
    QWidget* page = MakePage(kScheduleTime, "Schedule Settings", "Select the time and day(s) you want this session to run.");
    auto* box = new QGridLayout(page);
    // Fields show 24-hour HH:mm and wrap, so stepping past 23:59 returns to 00:00.
    auto time_field = [](const QString& object) {
      auto* field = new QTimeEdit;
      field->setObjectName(object);
      field->setDisplayFormat("HH:mm");
      field->setWrapping(true);
      return field;
    };
    start_ = time_field("StartTime");
    every_ = time_field("RunEvery");
    stop_ = time_field("StopTime");
    box->addWidget(new QLabel("Start time :"), 0, 0);
    box->addWidget(start_, 0, 1);
    box->addWidget(new QLabel("Run every :"), 1, 0);
    box->addWidget(every_, 1, 1);
    box->addWidget(new QLabel("Do not run later then :"), 2, 0);
    box->addWidget(stop_, 2, 1);
    auto* week_box = new QGroupBox("Days of week");
    auto* week_layout = new QVBoxLayout(week_box);
    // Week cells are 54 pixels wide, and the height cap keeps the seven days on one row.
    week_ = DayList({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}, 54);
    week_->setObjectName("WizardWeek");
    week_->setMaximumHeight(34);
    week_layout->addWidget(week_);
    box->addWidget(week_box, 3, 0, 1, 3);
    auto* month_box = new QGroupBox("Days of month");
    auto* month_layout = new QVBoxLayout(month_box);
    QStringList month_days;
    for (int d = 1; d <= 31; ++d) month_days << QString::number(d);
    // Month days 1 to 31 sit at item indices 0 to 30, in 44-pixel cells.
    month_ = DayList(month_days, 44);
    month_->setObjectName("WizardMonth");
    month_->setMaximumHeight(100);
    month_layout->addWidget(month_);
    box->addWidget(month_box, 4, 0, 1, 3);
    summary_ = new QPlainTextEdit;
    summary_->setReadOnly(true);
    summary_->setMaximumHeight(60);
    // The read-only summary fills column 2 beside the three time rows, and column 2 takes the
    // extra width.
    box->addWidget(summary_, 0, 2, 3, 1);
    auto* save = new QPushButton("Save");
    box->addWidget(save, 5, 2, Qt::AlignRight);
    box->setColumnStretch(2, 1);
    connect(save, &QPushButton::clicked, this, &TaskWizard::SaveJob);
    // Every time change redraws the summary. ShowScheduleChoices blocks these signals while it
    // loads a schedule.
    for (QTimeEdit* field : {start_, every_, stop_}) {
      connect(field, &QTimeEdit::timeChanged, this, &TaskWizard::UpdateScheduleFields);
    }
    for (QListWidget* list : {week_, month_}) {
      // itemChanged also fires on check-state changes, so a Ctrl+click inversion calls the update
      // once per item it flips.
      connect(list, &QListWidget::itemChanged, this, &TaskWizard::UpdateScheduleFields);
    }
  }
  // Finish.
  {
    // The empty subtitle makes ShowHeader hide the subtitle line on this page.
    QWidget* page = MakePage(kFinish, "Finish", "");
    auto* box = new QVBoxLayout(page);
    box->addWidget(new QLabel("Thank you for using VEK."));
    box->addStretch(1);
  }

  // Restore items.
  {
    QWidget* page = MakePage(kRestoreItems, "Restore", "Select items to restore from backup");
    auto* box = new QVBoxLayout(page);
    box->addWidget(new QLabel("Selected items to restore:"));
    restore_items_ = new QTreeWidget;
    restore_items_->setObjectName("WizardRestoreItems");
    restore_items_->setHeaderLabels({"Item", "Account"});
    restore_items_->setRootIsDecorated(false);
    restore_items_->header()->resizeSection(0, 440);
    box->addWidget(restore_items_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(Hint("Double-click for item's histories"));
    row->addStretch(1);
    auto* add = new QPushButton("Add Items");
    row->addWidget(add);
    box->addLayout(row);
    connect(add, &QPushButton::clicked, this, &TaskWizard::OpenRestoreBrowser);
    // Double-clicking a row reopens the browser, just as Add Items does.
    connect(restore_items_, &QTreeWidget::itemDoubleClicked, this, &TaskWizard::OpenRestoreBrowser);
  }
  // Restore to.
  {
    QWidget* page = MakePage(kRestoreTo, "Restore To", "Choose where to restore the selected item(s)");
    auto* box = new QGridLayout(page);
    to_original_ = new QRadioButton("Restore to original location.");
    to_folder_ = new QRadioButton("Restore to this folder:");
    to_email_ = new QRadioButton("Send file(s) as e-mail attachment(s) to:");
    to_original_->setChecked(true);
    location_ = new QComboBox;
    location_->setEditable(true);
    location_->setObjectName("WizardRestoreLocation");
    auto* browse = new QPushButton("&Browse");
    address_ = new QLineEdit;
    address_->setObjectName("WizardRestoreAddress");
    each_file_ = new QCheckBox("Each file in a separate e-mail");
    box->addWidget(to_original_, 0, 0, 1, 3);
    box->addWidget(to_folder_, 1, 0, 1, 3);
    box->addWidget(location_, 2, 0, 1, 2);
    box->addWidget(browse, 2, 2);
    box->addWidget(to_email_, 3, 0, 1, 3);
    box->addWidget(address_, 4, 0, 1, 2);
    box->addWidget(each_file_, 5, 0, 1, 3);
    box->setRowStretch(6, 1);
    box->setColumnStretch(0, 1);
    connect(browse, &QPushButton::clicked, this, [this] {
      const QString folder = QFileDialog::getExistingDirectory(this, "Select folder");
      // A cancelled folder dialog leaves the typed location alone; a chosen folder replaces it as
      // a Windows-style path.
      if (!folder.isEmpty()) location_->setEditText(Q(platform::ToWindowsPath(S(folder))));
    });
  }
  // Restore options.
  {
    QWidget* page = MakePage(kRestoreOptions, "Restore Options", "Specify restore options");
    auto* box = new QVBoxLayout(page);
    auto* account_row = new QHBoxLayout;
    account_row->addWidget(new QLabel("Use this account : "));
    account_ = new QComboBox;
    account_row->addWidget(account_, 1);
    box->addLayout(account_row);
    create_dirs_ = new QCheckBox("Create Directories if not exist");
    create_dirs_->setChecked(true);
    box->addWidget(create_dirs_);
    auto* existing = new QGroupBox("Existing files:");
    auto* existing_layout = new QHBoxLayout(existing);
    // RestoreNow casts each button's index to Duplicate, so the order here must follow that enum.
    for (const char* text : {"Rename file", "Overwrite", "Choose while copying"}) {
      existing_.push_back(new QRadioButton(text));
      existing_layout->addWidget(existing_.back());
    }
    // Renaming is the default handling for files that already exist.
    existing_.front()->setChecked(true);
    box->addWidget(existing);
    box->addStretch(1);
    auto* go = new QPushButton("Restore!");
    box->addWidget(go, 0, Qt::AlignRight);
    connect(go, &QPushButton::clicked, this, &TaskWizard::RestoreNow);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch(1);
  back_ = new QPushButton("< &Back");
  next_ = new QPushButton("&Next >");
  finish_ = new QPushButton("&Finish");
  cancel_ = new QPushButton("Cancel");
  // With auto-default off, focusing a navigation button does not make it the dialog's default, so
  // Return does not step the wizard.
  for (QPushButton* b : {back_, next_, finish_, cancel_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(back_, &QPushButton::clicked, this, &TaskWizard::Back);
  connect(next_, &QPushButton::clicked, this, &TaskWizard::Next);
  connect(finish_, &QPushButton::clicked, this, &TaskWizard::Finish);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Items that the dialog reports as added are returned even when it is cancelled. The chosen
  // items are appended only when it is accepted.
  add_items = [this](const std::vector<SessionItem>& existing) {
    BackupItemsDialog dialog(existing, this);
    std::vector<SessionItem> items;
    if (dialog.exec() == QDialog::Accepted) {
      items = dialog.added();
      for (SessionItem& item : dialog.Chosen()) items.push_back(std::move(item));
    } else {
      items = dialog.added();
    }
    return items;
  };
  // Runs the borrowed browser dialog modally; swapping this member changes how the dialog is run.
  run_restore_browser = [](QDialog& dialog) { dialog.exec(); };
  // Returns nullopt when the filter dialog is cancelled, which the Filter button treats as no
  // change.
  choose_filter = [this](const std::string& filter) -> std::optional<std::string> {
    DocumentsFilterDialog dialog(context_.program_folder, filter, prompts_, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.filter_name();
  };

  // Loads default schedule choices so the schedule fields and summary hold sensible values before
  // any schedule page is shown.
  ShowScheduleChoices(WizardSchedule{});
  section_ = section;
  switch (section) {
    case Section::kWelcome: page_ = kWelcome; break;
    case Section::kBackup: page_ = kBackupSession; break;
    case Section::kSchedule: page_ = kScheduleJobs; break;
    case Section::kShellNew: page_ = kOverview; break;
    case Section::kRestore: page_ = kRestoreItems; break;
    // page_ must be set before the lookups, because control() searches only the current page's
    // buttons.
    case Section::kShellAdd:
      page_ = kBackupSession;
      for (const char* caption : {"New", "Modify", "Delete", "Run Now", "Schedule"}) control(caption)->hide();
      break;
  }
  // Enters the start page directly instead of through GoTo, so the trail stays empty and Back
  // starts disabled.
  Enter(page_);
  resize(640, 500);
}

// Inserts at index page, so the stack index equals the Page value only when pages are made in
// ascending order. insertWidget shifts later widgets and appends indices out of range, and Enter
// depends on that index.
QWidget* TaskWizard::MakePage(Page page, const QString& title, const QString& subtitle) {
  auto* widget = new QWidget;
  pages_->insertWidget(page, widget);
  titles_[page] = title;
  subtitles_[page] = subtitle;
  return widget;
}

// Matches a button by its exact text, ampersands included. It searches the current page first,
// then the four navigation buttons, and returns nullptr when none matches.
QAbstractButton* TaskWizard::control(const QString& caption) const {
  for (QAbstractButton* button : pages_->widget(page_)->findChildren<QAbstractButton*>()) {
    if (button->text() == caption) return button;
  }
  for (QAbstractButton* button : {back_, next_, finish_, cancel_}) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

// Redraws the header for page_. The subtitle line is hidden when its text is empty, and the
// session line always shows working_.
void TaskWizard::ShowHeader() {
  title_->setText(titles_[page_]);
  subtitle_->setText(subtitles_[page_]);
  subtitle_->setVisible(!subtitles_[page_].isEmpty());
  session_label_->setText("Session: " + Q(working_));
}

// Records the page being left so Back can return to it, then enters the new one.
void TaskWizard::GoTo(Page page) {
  trail_.push_back(page_);
  page_ = page;
  Enter(page);
}

// Does nothing at the first page. Otherwise it re-enters the earlier page, so that page's refresh
// runs again. Going back to kWhatToBackUp, for example, starts a fresh editor session again.
void TaskWizard::Back() {
  if (trail_.empty()) return;
  page_ = trail_.back();
  trail_.pop_back();
  Enter(page_);
}

// Runs the refresh for the page, then shows it and updates the header and buttons. The refresh
// comes first, so the page is never shown with stale lists.
void TaskWizard::Enter(Page page) {
  switch (page) {
    case kBackupSession: RefreshSessions(); break;
    case kWhatToBackUp:
      // A new session in the editor.
      backup_->NewSession();
      // The filter label is redrawn from filter_name_, which NewSession clears and a cancelled
      // filter dialog leaves unchanged.
      filter_label_->setText(filter_name_.empty() ? "(All files)" : "(" + Q(filter_name_) + ")");
      break;
    case kOverview:
      RefreshItems();
      // WhatToBackUpNext sets this flag when the user picks items themselves. It is cleared before
      // use, so re-entering the overview does not open the item dialog again.
      if (select_items_at_once_) {
        select_items_at_once_ = false;
        backup_->AddItems(add_items(backup_->session().items));
        RefreshItems();
      }
      break;
    case kBackupEnd: {
      // An untitled session shows a blank, editable name. A named session shows its name
      // read-only, since it is saved under that name.
      const bool untitled = working_ == kWizardUntitled;
      name_->setText(untitled ? QString() : Q(working_));
      name_->setReadOnly(!untitled);
      break;
    }
    case kScheduleJobs: RefreshJobs(); break;
    case kScheduleSession:
      schedule_sessions_->clear();
      // The list is cleared and refilled on each visit, so renamed or deleted sessions never
      // linger.
      for (const std::string& name : SchedulableSessions(context_.sessions_path())) {
        schedule_sessions_->addItem(Q(name));
      }
      break;
    case kScheduleTime: UpdateScheduleFields(); break;
    case kRestoreItems:
      RefreshRestoreItems();
      // The browser opens by itself the first time in a wizard run.
      if (!restore_browser_shown_ && restore_) {
        // The flag is set before the deferred call, so entering the page again does not queue a
        // second automatic opening.
        restore_browser_shown_ = true;
        // The zero-delay call runs after Enter has shown the page, and it is skipped if
        // RestoreListPrepared arrived meanwhile.
        QTimer::singleShot(0, this, [this] {
          if (!restore_list_prepared_) OpenRestoreBrowser();
        });
      }
      break;
    case kRestoreTo: EnterRestoreTo(); break;
    default: break;
  }
  pages_->setCurrentIndex(page);
  ShowHeader();
  // Back is available whenever the trail holds a page to return to.
  back_->setEnabled(!trail_.empty());
  next_->setEnabled(page != kFinish && page != kScheduleTime);
  // Next is off on the last page of each path. Finish is on where it saves the job, starts the
  // restore, or closes the dialog.
  next_->setEnabled(page != kFinish && page != kScheduleTime && page != kRestoreOptions);
  finish_->setEnabled(page == kScheduleType || page == kScheduleTime || page == kFinish || page == kRestoreOptions);
}

// Steps forward from page_. Pages that validate input stay where they are when the check fails,
// usually after a warning.
void TaskWizard::Next() {
  switch (page_) {
    case kWelcome: GoTo(kChoose); break;
    case kChoose: ChooseNext(); break;
    case kBackupSession:
      // In shell-add mode a listed session must be chosen. Otherwise an empty selection starts a
      // new session and a selection modifies it.
      if (SelectedSession().empty() && section_ == Section::kShellAdd) {
        prompts_.tell(this, Q(ShellAddChooseSessionMessage()), MessageKind::kWarning);
      } else if (SelectedSession().empty()) {
        NewSession();
      } else {
        ModifySession();
      }
      break;
    case kWhatToBackUp:
      if (WhatToBackUpNext()) GoTo(kOverview);
      break;
    case kOverview: GoTo(kBackupEnd); break;
    case kBackupEnd:
      if (NameSession()) {
        schedule_->CancelPressed();
        ShowScheduleChoices(WizardSchedule{});
        GoTo(kScheduleType);
      }
      break;
    case kScheduleJobs: GoTo(kScheduleSession); break;
    case kScheduleSession: {
      const QList<QListWidgetItem*> chosen = schedule_sessions_->selectedItems();
      // Without a chosen session the warning is shown and the wizard stays on the page.
      if (chosen.isEmpty()) {
        prompts_.tell(this, Q(kMsgSelectSessionToSchedule), MessageKind::kWarning);
        return;
      }
      working_ = S(chosen.first()->text());
      schedule_->CancelPressed();  // a new job
      ShowScheduleChoices(WizardSchedule{});
      GoTo(kScheduleType);
      break;
    }
    case kScheduleType: GoTo(kScheduleTime); break;
    case kRestoreItems:
      if (RestoreItemsNext()) GoTo(kRestoreTo);
      break;
    case kRestoreTo: GoTo(kRestoreOptions); break;
    default: break;
  }
}

// On the schedule pages this saves the job and lands on the jobs list instead of closing. On the
// restore options page it starts the restore, and elsewhere it closes with accept.
void TaskWizard::Finish() {
  if (page_ == kScheduleType || page_ == kScheduleTime) {
    SaveJob();
    return;
  }
  if (page_ == kRestoreOptions) {
    RestoreNow();
    return;
  }
  accept();
}

// Restore is offered only when a restore child exists and its Refresh succeeds; otherwise a
// warning keeps the wizard on this page.
void TaskWizard::ChooseNext() {
  if (choose_backup_->isChecked()) {
    GoTo(kBackupSession);
  } else if (choose_schedule_->isChecked()) {
    GoTo(kScheduleJobs);
  } else if (!restore_ || !restore_->Refresh()) {
    prompts_.tell(this, Q(kMsgRestoreNotAvailable), MessageKind::kWarning);
  } else {
    GoTo(kRestoreItems);
  }
}

// Borrows the main window's restore browser for a modal dialog and returns it afterwards. The
// dialog lives on the stack and deletes its children, so restore_ must leave its layout and be
// reparented before this function returns.
void TaskWizard::OpenRestoreBrowser() {
  if (!restore_) return;
  // The browser of the main window, lent to the dialog and given back.
  QWidget* holder = restore_->parentWidget();
  auto* window = qobject_cast<QMdiSubWindow*>(holder);
  // Detaches the browser from its subwindow so the dialog's layout can take it.
  if (window) window->setWidget(nullptr);
  QDialog dialog(this);
  dialog.setObjectName("TfrmRestoreWiz");
  dialog.setWindowTitle("Items to Restore");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(restore_);
  restore_->SetWizardMode(true);
  restore_->show();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, [this, &dialog] {
    // Adds the browser's selection to the restore list. For each entry already listed, the user is
    // asked Yes, No or Cancel about replacing it.
    const RestoreChild::SelectionAdded outcome = restore_->AddSelectionToList([this, &dialog](const std::string& listed) {
      return prompts_.ask(&dialog, Q(ReplaceEntryQuestion(listed)),
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    });
    RefreshRestoreItems();
    if (outcome.cancelled) return;
    // Stays open while nothing could be added, unless the user chose nothing
    // and the list holds items already.
    if (outcome.added == 0 && (outcome.chosen > 0 || restore_->restore_list().empty())) return;
    dialog.accept();
  });
  dialog.resize(1000, 640);
  // Cancel closes without adding anything. The list is still redrawn below, after the browser is
  // back in its window.
  run_restore_browser(dialog);
  layout->removeWidget(restore_);
  restore_->SetWizardMode(false);
  if (window) {
    window->setWidget(restore_);
  } else {
    restore_->setParent(holder);
  }
  RefreshRestoreItems();
}

// Marks the list as ready so the deferred automatic opening is skipped and not queued again.
void TaskWizard::RestoreListPrepared() {
  restore_list_prepared_ = true;
  restore_browser_shown_ = true;
  RefreshRestoreItems();
}

// Rebuilds the page from the restore child's list, one row per entry with path and account. The
// page stays empty without a restore child.
void TaskWizard::RefreshRestoreItems() {
  restore_items_->clear();
  if (!restore_) return;
  for (const RestoreRow& row : restore_->restore_list().rows()) {
    new QTreeWidgetItem(restore_items_, {Q(row.path), Q(row.account)});
  }
}

// Moving on needs a restore child, a non-empty list, and no refusal text from CheckRestoreRows,
// whose refusal is shown as given.
bool TaskWizard::RestoreItemsNext() {
  if (!restore_ || restore_->restore_list().empty()) {
    prompts_.tell(this, Q(kMsgAddRestoreItems), MessageKind::kWarning);
    return false;
  }
  const RestoreKind kind = CheckRestoreRows(restore_->restore_list().rows());
  if (!kind.refusal.empty()) {
    prompts_.tell(this, Q(kind.refusal), MessageKind::kWarning);
    return false;
  }
  return true;
}

// The default e-mail fills the address only while it is empty, so a typed address survives.
// Locations are reloaded on every visit but the typed text is kept. Accounts load once, with the
// default account first.
void TaskWizard::EnterRestoreTo() {
  if (address_->text().isEmpty()) {
    address_->setText(Q(BigIniFile(context_.sessions_path()).ReadString("General", "DefaultEmail", "")));
  }
  const QString typed = location_->currentText();
  location_->clear();
  for (const std::string& location :
       ReadRestoreLocations(context_.sessions_folder + std::string(kRestoreLocationsFile)).locations) {
    location_->addItem(Q(location));
  }
  location_->setEditText(typed);
  if (account_->count() == 0) {
    account_->addItem(Q(kDefaultAccountName));
    for (const std::string& account : StoredAccounts(context_.sessions_folder)) account_->addItem(Q(account));
  }
}

void TaskWizard::RestoreNow() {
  // The choices go into the restore options dialog of the browser, whose
  // "O&k" checks them; the browser writes the request and starts the run.
  bool confirmed = false;
  // The browser's hook is swapped for one that fills its options dialog from the wizard's choices,
  // and it is put back once the run returns.
  const auto previous = restore_->run_options_dialog;
  restore_->run_options_dialog = [this, &confirmed](RestoreOptionsDialog& dialog) {
    (to_original_->isChecked() ? dialog.original() : to_folder_->isChecked() ? dialog.specific() : dialog.email())
        ->setChecked(true);
    // The chosen radio is checked in the dialog, whether original location, specific folder or
    // e-mail, and the location and address are copied in.
    dialog.location()->setEditText(location_->currentText());
    dialog.address()->setText(address_->text());
    // The check boxes are matched by caption, so these strings must equal the dialog's captions
    // exactly.
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
      if (box->text() == "Each item in a seperate Email") box->setChecked(each_file_->isChecked());
      if (box->text() == "Create Directories if not exist") box->setChecked(create_dirs_->isChecked());
    }
    // The position of the checked existing-file button becomes the Duplicate value, for example 1
    // for Overwrite.
    for (std::size_t i = 0; i < existing_.size(); ++i) {
      if (existing_[i]->isChecked()) dialog.duplicate(static_cast<Duplicate>(i))->setChecked(true);
    }
    // The account is copied only when the dialog lists the same name; otherwise the dialog keeps
    // its own choice.
    const int account = dialog.account()->findText(account_->currentText());
    if (account >= 0) dialog.account()->setCurrentIndex(account);
    dialog.Confirm();
    // Confirm runs the dialog's checks, and the result tells whether the run went ahead.
    confirmed = dialog.result() == QDialog::Accepted;
    return confirmed;
  };
  restore_->RestoreNow();
  // Puts back the earlier hook, so later restores started from the browser itself act as before.
  restore_->run_options_dialog = previous;
  RefreshRestoreItems();
  // Only a confirmed run that emptied the list finishes the wizard. It also clears the shown flag,
  // so a later pass opens the browser by itself again.
  if (confirmed && restore_->restore_list().empty()) {
    restore_browser_shown_ = false;
    GoTo(kFinish);
  }
}

// Fills the list with session names only, in the order ListSessions returns them.
void TaskWizard::RefreshSessions() {
  sessions_->clear();
  for (const SessionListRow& row : ListSessions(context_.sessions_path())) sessions_->addItem(Q(row.name));
}

// Returns the first selected name, or an empty string when nothing is selected.
std::string TaskWizard::SelectedSession() const {
  const QList<QListWidgetItem*> chosen = sessions_->selectedItems();
  return chosen.isEmpty() ? std::string() : S(chosen.first()->text());
}

// Marks the work as untitled and clears the filter. The editor session itself is reset when
// kWhatToBackUp is entered.
void TaskWizard::NewSession() {
  working_ = kWizardUntitled;
  filter_name_.clear();
  GoTo(kWhatToBackUp);
}

// Needs a selected session. If the editor cannot load it, the wizard stays on this page with
// nothing more shown here.
void TaskWizard::ModifySession() {
  const std::string name = SelectedSession();
  if (name.empty()) {
    prompts_.tell(this, Q(kMsgSelectSession), MessageKind::kWarning);
    return;
  }
  if (!backup_->LoadSession(name)) return;
  working_ = name;
  GoTo(kOverview);
}

// New and Modify do their own checks. Delete, Run Now and Schedule need a selected session first.
void TaskWizard::SessionCommand(const QString& which) {
  if (which == "New") {
    NewSession();
    return;
  }
  if (which == "Modify") {
    ModifySession();
    return;
  }
  const std::string name = SelectedSession();
  if (name.empty()) {
    prompts_.tell(this, Q(kMsgSelectSession), MessageKind::kWarning);
    return;
  }
  if (which == "Delete") {
    // The session list is refreshed first. Then only the row whose first column matches the name
    // is selected, so the editor's delete command acts on that session alone.
    backup_->RefreshSessionList();
    QTreeWidget* list = backup_->session_list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      list->topLevelItem(i)->setSelected(S(list->topLevelItem(i)->text(0)) == name);
    }
    backup_->DeleteSelectedSession();
    RefreshSessions();
  } else if (which == "Run Now") {
    // The session is loaded into the editor before running, and a failed load skips the run.
    if (backup_->LoadSession(name)) backup_->RunNow(false);
  } else if (which == "Schedule") {
    working_ = name;
    schedule_->CancelPressed();
    ShowScheduleChoices(WizardSchedule{});
    GoTo(kScheduleType);
  }
}

// Picking items oneself just sets the flag for the overview page. Otherwise at least one folder
// must be ticked, and its items are built from the user folders, the filter and the items the
// session already has.
bool TaskWizard::WhatToBackUpNext() {
  if (select_myself_->isChecked()) {
    select_items_at_once_ = true;
    return true;
  }
  const WhatToBackUp choice{documents_->isChecked(), desktop_->isChecked(), favorites_->isChecked()};
  if (!choice.documents && !choice.desktop && !choice.favorites) {
    prompts_.tell(this, Q(kMsgSelectItem), MessageKind::kWarning);
    return false;
  }
  backup_->AddItems(WhatToBackUpItems(choice, user_folders, filter_name_, backup_->session().items));
  return true;
}

// Rebuilds the overview from the editor's session. Paused items are greyed in every column.
void TaskWizard::RefreshItems() {
  items_->clear();
  for (const SessionItem& item : backup_->session().items) {
    QStringList texts{Q(item.path)};
    for (Column c : kOverviewColumns) texts << Q(item.columns[c]);
    auto* row = new QTreeWidgetItem(items_, texts);
    if (item.Paused()) {
      for (int c = 0; c < items_->columnCount(); ++c) row->setForeground(c, Qt::gray);
    }
  }
}

void TaskWizard::ItemCommand(const QString& text) {
  // The editor's rows are selected as the wizard's, then its command runs.
  QTreeWidget* editor = backup_->item_list();
  // Rows are paired by index, so the overview and editor lists must list items in the same order;
  // the loop stops at the shorter list.
  QTreeWidgetItem* current = nullptr;
  for (int i = 0; i < items_->topLevelItemCount() && i < editor->topLevelItemCount(); ++i) {
    const bool selected = items_->topLevelItem(i)->isSelected();
    editor->topLevelItem(i)->setSelected(selected);
    if (items_->topLevelItem(i) == items_->currentItem()) current = editor->topLevelItem(i);
  }
  if (current) editor->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  // "Add item" maps to the editor's "New Entry" action. An unknown text finds no action and does
  // nothing, and the overview is redrawn either way.
  if (QAction* action = backup_->action(text == "Add item" ? QString("New Entry") : text)) action->trigger();
  RefreshItems();
}

// A blank name is refused with a warning. An untitled session is saved under the typed name and
// then shown read-only. A named session is saved only when the editor reports changes.
bool TaskWizard::NameSession() {
  const QString typed = name_->text().trimmed();
  if (typed.isEmpty()) {
    prompts_.tell(this, Q(kMsgEnterSessionName), MessageKind::kWarning);
    return false;
  }
  if (working_ == kWizardUntitled) {
    if (!backup_->SaveNamed(S(typed))) return false;
    // The working name is taken from the editor after saving, not from the typed text.
    working_ = backup_->current_name();
    name_->setText(Q(working_));
    name_->setReadOnly(true);
    ShowHeader();
    return true;
  }
  return !backup_->modified() || backup_->Save();
}

// Rebuilds the job list from the schedule child, copying the first five columns with their colours
// and fonts. Rows are reselected by job number, so the selection survives each timed refresh.
void TaskWizard::RefreshJobs() {
  schedule_->Refresh();
  QStringList selected;
  for (QTreeWidgetItem* row : jobs_->selectedItems()) selected << row->text(0);
  jobs_->clear();
  QTreeWidget* source = schedule_->job_list();
  for (int i = 0; i < source->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* from = source->topLevelItem(i);
    QStringList texts;
    for (int c = 0; c < 5; ++c) texts << from->text(c);
    auto* row = new QTreeWidgetItem(jobs_, texts);
    for (int c = 0; c < 5; ++c) {
      row->setForeground(c, from->foreground(c));
      row->setFont(c, from->font(c));
    }
    row->setSelected(selected.contains(texts[0]));
  }
}

// Edit needs a selection and warns without one. Other commands do nothing without one. The chosen
// rows are selected in the schedule child by job number, and the first one becomes current.
void TaskWizard::JobCommand(const QString& text) {
  const QList<QTreeWidgetItem*> chosen = jobs_->selectedItems();
  if (text == "Edit Job" && chosen.isEmpty()) {
    prompts_.tell(this, Q(kMsgSelectTask), MessageKind::kWarning);
    return;
  }
  if (chosen.isEmpty()) return;
  QStringList wanted;
  for (QTreeWidgetItem* row : chosen) wanted << row->text(0);
  QTreeWidget* editor = schedule_->job_list();
  for (int i = 0; i < editor->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = editor->topLevelItem(i);
    row->setSelected(wanted.contains(row->text(0)));
    if (row->text(0) == wanted.first()) editor->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
  }
  if (text == "Edit Job") {
    schedule_->EditSelectedJob();
    // If the child did not start editing, the wizard stays on the jobs page. Otherwise the job's
    // session and settings are loaded into the schedule pages.
    if (!schedule_->editing_job()) return;
    const JobControls controls = schedule_->Controls();
    working_ = controls.session;
    ShowScheduleChoices(WizardScheduleOf(controls));
    GoTo(kScheduleType);
    return;
  }
  // "&Delete Job" and "Pause" run the schedule child's own actions, and the list is then rebuilt.
  if (QAction* action = schedule_->action(text)) action->trigger();
  RefreshJobs();
}

// Loads a schedule into the fields with their signals blocked, so the summary is not redrawn once
// per field. The radios are not blocked, and the final call redraws the summary from the finished
// state.
void TaskWizard::ShowScheduleChoices(const WizardSchedule& s) {
  const QSignalBlocker block_start(start_), block_every(every_), block_stop(stop_), block_week(week_),
      block_month(month_);
  (s.cycle == WizardCycle::kOnce ? once_ : s.cycle == WizardCycle::kOnceADay ? once_a_day_ : interval_)
      ->setChecked(true);
  // The schedule's hour and minute values must form a valid QTime; each field shows HH:mm.
  start_->setTime(QTime(s.start_hour, s.start_minute));
  every_->setTime(QTime(s.every_hour, s.every_minute));
  stop_->setTime(QTime(s.stop_hour, s.stop_minute));
  for (int d = 0; d < 7; ++d) week_->item(d)->setCheckState(s.week[d] ? Qt::Checked : Qt::Unchecked);
  for (int d = 0; d < 31; ++d) month_->item(d)->setCheckState(s.month[d] ? Qt::Checked : Qt::Unchecked);
  UpdateScheduleFields();
}

// Reads the fields back into a schedule. Once wins over once-a-day, and interval is taken when
// neither is checked.
WizardSchedule TaskWizard::Schedule() const {
  WizardSchedule s;
  s.cycle = once_->isChecked() ? WizardCycle::kOnce : once_a_day_->isChecked() ? WizardCycle::kOnceADay
                                                                               : WizardCycle::kInterval;
  s.start_hour = start_->time().hour();
  s.start_minute = start_->time().minute();
  s.every_hour = every_->time().hour();
  s.every_minute = every_->time().minute();
  s.stop_hour = stop_->time().hour();
  s.stop_minute = stop_->time().minute();
  for (int d = 0; d < 7; ++d) s.week[d] = week_->item(d)->checkState() == Qt::Checked;
  for (int d = 0; d < 31; ++d) s.month[d] = month_->item(d)->checkState() == Qt::Checked;
  return s;
}

// Run-every applies only to interval runs, and the stop time applies to every cycle but a single
// run.
void TaskWizard::UpdateScheduleFields() {
  every_->setEnabled(interval_->isChecked());
  stop_->setEnabled(!once_->isChecked());
  summary_->setPlainText(Q(WizardScheduleSummary(working_, Schedule())));
}

// Hands the session and choices to the schedule child and has it add the job. The trail is then
// cleared, so Back cannot return to the schedule pages, and the jobs list is shown.
void TaskWizard::SaveJob() {
  schedule_->ReloadSessions(Q(working_));
  schedule_->SetControls(WizardJobControls(working_, Schedule()));
  schedule_->AddPressed();
  trail_.clear();
  page_ = kScheduleJobs;
  Enter(page_);
}

}  // namespace vek::config::gui
