/*
 * Maps the kind codes kept with folders to MailFolderType values, and walks a backslash-separated
 * path down from the root, finding each folder or creating it. The walk uses only the MailFolder
 * interface, so it runs the same way on the archive and on the test fake. The first component
 * always stands for the root itself and is never looked up as a child of it.
 */
#include "mailbox/mail_folder.h"

#include <algorithm>
#include <string>

namespace vek::mailbox {

// Codes outside 1 to 5, including 0, negatives, 6 and 99, give kMail.
MailFolderType FolderTypeOfCode(int code) {
  switch (code) {
    case 1:
      return MailFolderType::kCalendar;
    case 2:
      return MailFolderType::kContacts;
    case 3:
      return MailFolderType::kTasks;
    case 4:
      return MailFolderType::kJournal;
    case 5:
      return MailFolderType::kNotes;
    default:
      return MailFolderType::kMail;
  }
}

// system_path decides where the components split; name_path only supplies each component's display
// text.
Result<MailFolder*> FindOrCreateFolder(MailFolder& root, std::string_view system_path, std::string_view name_path,
                                       int type_code) {
  MailFolder* current = &root;
  bool at_root = true;
  // One component against the current folder.
  auto resolve = [&](std::string_view component) -> Result<MailFolder*> {
    // Takes name_path up to its next backslash. If that differs from the system component, the
    // display name is cut at the system component's length instead. For system "a_b" and names
    // "a\b\c", "a" differs from "a_b", so the name becomes the three characters "a\b".
    std::string_view name = name_path.substr(0, std::min(name_path.find('\\'), name_path.size()));
    // Display names may hold "\": only the system component's length counts.
    if (name != component) name = name_path.substr(0, std::min(component.size(), name_path.size()));
    if (at_root) {
      at_root = false;
      if (root.Name() != name) {
        if (Status renamed = root.Rename(name); !renamed.ok()) return renamed;
      }
      return &root;
    }
    if (MailFolder* child = current->FindChild(name)) return child;
    // Every missing folder on the way, not only the last one, gets the kind of type_code.
    return current->AddChild(name, FolderTypeOfCode(type_code));
  };
  for (std::size_t slash = system_path.find('\\'); slash != std::string_view::npos; slash = system_path.find('\\')) {
    const std::string_view component = system_path.substr(0, slash);
    Result<MailFolder*> next = resolve(component);
    if (!next.ok()) return next.status();
    current = *next;
    system_path.remove_prefix(slash + 1);
    // min keeps remove_prefix in range when name_path is shorter than system_path.
    name_path.remove_prefix(std::min(slash + 1, name_path.size()));
  }
  // Handles the last component, or the only one when system_path has no backslash.
  return resolve(system_path);
}

}  // namespace vek::mailbox
