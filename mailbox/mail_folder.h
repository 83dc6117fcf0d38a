// The folders of a mail store, as the folder walk of GetFProvider0 sees
// them: a name that can be changed, children found by name, children added
// with a kind. The mail archive (mail_archive.h) is the real store; tests
// use a fake.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::mailbox {

// The kinds of folder, numbered as the mail client's default folders are.
enum class MailFolderType : int {
  kMail = 6,
  kCalendar = 9,
  kContacts = 10,
  kJournal = 11,
  kNotes = 12,
  kTasks = 13,
};

// The kind of a folder from the code kept in the shadow folder's
// "info.vek": 1 calendar, 2 contacts, 3 tasks, 4 journal, 5 notes, any
// other mail.
MailFolderType FolderTypeOfCode(int code);

class MailFolder {
 public:
  virtual ~MailFolder() = default;
  virtual std::string Name() const = 0;
  virtual Status Rename(std::string_view name) = 0;
  // The child of that name, letter case ignored; null when there is none.
  virtual MailFolder* FindChild(std::string_view name) = 0;
  // A new child. The folder belongs to the store, as every folder does.
  virtual Result<MailFolder*> AddChild(std::string_view name, MailFolderType type) = 0;
};

// The folder walk: the folder named by `system_path` below and including
// `root` ("Personal Folders\Inbox\Projects"), found or created. Component k
// of `name_path` with the length of system component k is the display
// name; the first component renames the root when it differs; every folder
// created on the way gets the kind of `type_code`.
Result<MailFolder*> FindOrCreateFolder(MailFolder& root, std::string_view system_path, std::string_view name_path,
                                       int type_code);

}  // namespace vek::mailbox
