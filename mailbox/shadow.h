// The mail exporter of the shadow folder (`vekshadow`): a Linux user's mail
// (Maildir trees, mbox trees with "<name>.sbd" subfolders, trees of ".msg"
// files) goes into the shadow folder as one ".msg" item per message, and
// the items a restore hands back (".rst", listed in "RestoreInfo.vek") go
// back into the mail client's folders.
//
// Layout of one source in the shadow folder:
//   <shadow>\<user>-<kind>\<source name>\Mailbox\<folders>\<items>
// with an "info.vek" per folder (FolderType 6, FolderName "Mailbox\..."),
// and "vekoutlookshadowlogs\" at the mailbox level holding the record of
// what was exported ("exported.vek": per message its file name, the hash
// of its Message-ID and the hash of its contents) and the log. Each
// message is exported once; a changed message again under its name; a
// message gone from the client leaves "<name>.del" for the engine.
//
// Folder names: Maildir's own folder is "Inbox", its Maildir++ folders
// ".A.B" are "Inbox\A\B", folders nested as directories keep their path;
// an mbox file F is "F", its subfolders "F.sbd\G" are "F\G"; a ".msg" tree
// keeps its folders ("Inbox" for the files at its top). Every name goes
// through the store's name escape where it needs one, so the shadow folder
// holds no name that the engine or the file system would read otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini.h"
#include "platform/status.h"

namespace vek::mailbox::shadow {

enum class SourceKind { kMaildir, kMbox, kMsg };

// "Maildir", "mbox", "msg".
std::string_view KindName(SourceKind kind);
std::optional<SourceKind> KindOfName(std::string_view name);

struct ShadowSource {
  SourceKind kind = SourceKind::kMaildir;
  std::string folder;  // Windows form, without a trailing "\"
  std::string name;    // the account or profile (second level); the folder's name when empty
  bool operator==(const ShadowSource&) const = default;
};

// sessions.vek [General]: "ShadowFolder" (default "c:\outlook shadow"),
// "ShadowEncrypt" (boolean), "ShadowSources Number" and per source i
// "ShadowSource<i>", "ShadowSourceType<i>", "ShadowSourceName<i>".
struct ShadowSettings {
  std::string shadow_folder;  // without a trailing "\"
  bool encrypt = false;
  std::vector<ShadowSource> sources;
};
inline constexpr std::string_view kDefaultShadowFolder = "c:\\outlook shadow";
ShadowSettings ReadShadowSettings(const IniFile& sessions);
// Writes the sources and the encryption switch (not "ShadowFolder", which
// the options own); sources beyond the new count are removed.
Status WriteShadowSources(IniFile& sessions, const ShadowSettings& settings);

inline constexpr std::string_view kMailboxName = "Mailbox";
inline constexpr std::string_view kLogsFolder = "vekoutlookshadowlogs";
inline constexpr std::string_view kRecordFile = "exported.vek";
inline constexpr std::string_view kLogFile = "vekshadow.log";
inline constexpr std::string_view kRestoreInfo = "RestoreInfo.vek";
inline constexpr std::string_view kRestoredItems = "Restored items";
// The key of encrypted items.
inline constexpr std::string_view kItemKey = "KWTZ";

// A name as it may stand in the shadow folder, and back.
std::string ShadowName(std::string_view name);
std::string NameOfShadowName(std::string_view shadow_name);

// The mailbox-level folder of a source, with a trailing "\".
std::string MailboxFolder(const ShadowSettings& settings, const ShadowSource& source, std::string_view user);

// The hash that tells a message's contents apart: SHA-1 over the message
// without the status headers mail clients rewrite in place (X-Mozilla-
// Status, X-Mozilla-Status2, X-Mozilla-Keys, Status, X-Status).
std::string ContentHash(std::string_view message);

// Lines for the user: each goes to the log file and to the caller.
using LogFn = std::function<void(const std::string& line)>;

struct ExportCounts {
  std::uint64_t exported = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t deleted = 0;
  std::uint64_t skipped = 0;  // damaged or too large, each with a log line
};

// Exports one source. A damaged message or mbox is skipped with a log
// line; a failing write into the shadow folder (a full disk) stops the
// export with the error, leaving no half item under a final name and the
// record of what was written before.
Result<ExportCounts> ExportSource(const ShadowSettings& settings, const ShadowSource& source, std::string_view user,
                                  const LogFn& log);

struct ImportCounts {
  std::uint64_t delivered = 0;
  std::uint64_t kept = 0;    // "OverWrite=False" and the message was there
  std::uint64_t failed = 0;  // left in place with a log line
};

// Takes the source's "RestoreInfo.vek" (renamed into the logs folder, so an
// engine that writes meanwhile starts a new one) and delivers every item it
// lists: into a Maildir folder as a new message in "new/" (written through
// "tmp/"); for an mbox client into the mirror of its folder below the new
// folder "Restored items" (appended whole under the clients' locks; the
// live folders are never rewritten); into a ".msg" tree as the item. With
// "OverWrite=True" a Maildir message or ".msg" item of the same Message-ID
// or name is replaced; with "False" an existing one is kept. Delivered
// items are removed; an item that cannot be delivered stays listed for the
// next run.
Result<ImportCounts> ImportSource(const ShadowSettings& settings, const ShadowSource& source, std::string_view user,
                                  const LogFn& log);

// The mail sources of the usual clients below a home folder (Windows form,
// trailing "\"): ~/Maildir, ~/.mail and ~/Mail when they hold Maildirs,
// each account of ~/.thunderbird/*/Mail and ~/.thunderbird/*/ImapMail, and
// ~/mbox-style ~/Mail folders.
std::vector<ShadowSource> FindMail(std::string_view home);

// The kind of mail a folder holds (Windows form): a Maildir tree, a folder
// of mbox files, or ".msg" files; nothing when it holds no mail.
std::optional<SourceKind> DetectSourceKind(std::string_view folder);

}  // namespace vek::mailbox::shadow
