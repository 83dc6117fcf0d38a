// The mail archive: the store that a restore builds from backed-up mail
// items, in the folder layout that Linux mail clients keep for their local
// folders. The archive is a folder; its root folder is an mbox file named
// after the root folder, and each child folder of a folder F is the mbox
// file F.sbd/<child> (mboxrd, one message per item, "From " lines
// escaped). Every folder has its mbox file, empty or not. The kinds of the
// folders, which an mbox cannot hold, are kept in the small INI file
// ".folders.vek" at the archive's top, with the root's name.
//
// Appends are whole or nothing: a failed append is cut off again at once,
// and before a folder's first append of a build the archive notes the
// folder's size in the journal ".vekappend.vek". A build that is killed
// leaves that journal; the next opening of the archive cuts every folder
// it names back to the noted size and removes it, so no mbox keeps a half
// message. Finish makes the appends durable and removes the journal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "mailbox/mail_folder.h"
#include "platform/files.h"
#include "platform/status.h"

namespace vek::mailbox {

inline constexpr std::string_view kArchiveTypesFile = ".folders.vek";
inline constexpr std::string_view kArchiveJournal = ".vekappend.vek";
inline constexpr std::string_view kDefaultRootName = "Personal Folders";

class ArchiveFolder;

class MailArchive {
 public:
  // Opens the archive folder `windows_folder`, creating it (with a root
  // folder named kDefaultRootName) when missing.
  static Result<std::unique_ptr<MailArchive>> Open(std::string windows_folder);
  ~MailArchive();
  MailArchive(const MailArchive&) = delete;
  MailArchive& operator=(const MailArchive&) = delete;

  MailFolder& root();
  // Appends one message ("\n" line ends) to a folder of this archive as an
  // mbox entry; the bytes appended. Nothing of the message stays on a
  // failure.
  Result<std::uint64_t> Append(MailFolder* folder, std::string_view message);
  // The bytes of the archive's mail: every folder file of the tree (the
  // archive's own dot files left out).
  std::uint64_t size() const { return size_; }
  const std::string& folder() const { return folder_; }
  // Flushes the appends to the disk and removes the journal.
  Status Finish();

  // The archive folder for a location as the restore request names it: a
  // trailing ".pst" (any letter case) is dropped.
  static std::string FolderOfLocation(std::string_view location);
  // A folder name as it can stand on the disk: separators, control and
  // wildcard characters, a leading "." and the endings ".sbd" and ".msf"
  // are made harmless.
  static std::string DiskName(std::string_view name);

 private:
  friend class ArchiveFolder;
  explicit MailArchive(std::string folder);
  Status UndoInterruptedBuild();
  Status NoteBeforeFirstAppend(ArchiveFolder& folder);
  void NoteType(const ArchiveFolder& folder);
  std::string RelativePath(const ArchiveFolder& folder) const;

  std::string folder_;  // ends in "\"
  std::unique_ptr<ArchiveFolder> root_;
  std::unordered_set<const MailFolder*> folders_;
  std::uint64_t size_ = 0;
  bool journal_open_ = false;
  ArchiveFolder* open_folder_ = nullptr;
  platform::AppendingFile open_file_;
};

}  // namespace vek::mailbox
