/*
 * Mirrors a user's mail-client folders (Maildir, mbox files, or a tree of ".msg" files) into a
 * shadow mailbox of ".msg" items, and takes restored items back. ExportSource finds the client's
 * folders and reads each folder's messages through a reader for its kind, which calls take, skip
 * and known callbacks. New or changed messages are converted to items and written, optionally
 * encrypted, under an escaped shadow path. A record file in the logs folder keeps each exported
 * item's key, file name, content hash and file stamp, so later runs skip unchanged files and leave
 * a deletion marker for vanished ones. ImportSource works through the RestoreInfo lists,
 * decrypting and converting each listed ".rst" item and delivering it to the client's folders.
 */
#include "mailbox/shadow.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "cipher/item_cipher.h"
#include "engine/store.h"
#include "mailbox/mime.h"
#include "mailbox/msg.h"
#include "mailbox/rfc822.h"
#include "mailbox/utf16.h"
#include "platform/clock.h"
#include "platform/accounts.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/mail_files.h"
#include "platform/sync.h"
#include "platform/system.h"

namespace vek::mailbox::shadow {
namespace {

// Folders nest at most this deep in a source.
constexpr int kMaxFolderDepth = 32;
// The record and the restore list are read up to this size.
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;
// Encrypted items are a little larger than the message.
constexpr std::uint64_t kMaxItemBytes = kMaxMessageBytes * 3;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Writes two lower-case digits per byte, high half first: 0xA5 gives "a5".
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Returns the SHA-1 of the bytes as 40 lower-case hex digits.
std::string Sha1Hex(std::string_view bytes) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Always returns at least one piece: empty text gives {""}, and "a\b\" gives {"a", "b", ""}, so a
// trailing separator leaves an empty last piece.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(separator, at);
    out.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The client's folders.

struct ClientFolder {
  std::vector<std::string> names;  // the folder's path of names, as the client has them on its disk
  std::string path;                // the Maildir folder, mbox file or ".msg" folder (Windows form)
};

bool IsLink(const platform::FileInfo& e) { return (e.attributes & platform::kAttrReparsePoint) != 0; }
// True only for regular files, never for folders, links or devices.
bool IsPlainFile(const platform::FileInfo& e) {
  return !e.is_directory() && !IsLink(e) && (e.attributes & platform::kAttrDevice) == 0;
}

// A folder counts as a Maildir when it has a "cur" or "new" subfolder that is not a link; "tmp" is
// not required. A folder that cannot be listed is not a Maildir.
bool IsMaildir(const std::string& folder) {
  Result<std::vector<platform::FileInfo>> list = platform::ListFolder(folder, platform::ListDetail::kNames);
  if (!list.ok()) return false;
  int found = 0;
  for (const platform::FileInfo& e : *list) {
    if (e.is_directory() && !IsLink(e) && (e.name == "cur" || e.name == "new")) ++found;
  }
  return found > 0;
}

// Descends through every subfolder that is not hidden, not a link, and not a Maildir's own cur,
// new or tmp, recording each Maildir under its path of names. It keeps descending through folders
// that are not Maildirs, down to kMaxFolderDepth.
void NestedMaildirs(const std::string& folder, std::vector<std::string> names, int depth,
                    std::vector<ClientFolder>& out) {
  if (depth > kMaxFolderDepth) return;
  Result<std::vector<platform::FileInfo>> list = platform::ListFolder(folder, platform::ListDetail::kNames);
  if (!list.ok()) return;
  for (const platform::FileInfo& e : *list) {
    if (!e.is_directory() || IsLink(e) || e.name.starts_with(".") || e.name == "cur" || e.name == "new" ||
        e.name == "tmp") {
      continue;
    }
    // Each child gets its own copy of the names, which is why names is passed by value.
    std::vector<std::string> sub = names;
    sub.push_back(e.name);
    const std::string path = folder + "\\" + e.name;
    if (IsMaildir(path)) out.push_back(ClientFolder{sub, path});
    NestedMaildirs(path, sub, depth + 1, out);
  }
}

// Gathers three layouts in turn: the root itself as "Inbox", Maildir++ folders with a leading dot
// directly below the root, and plainly nested Maildirs found by NestedMaildirs, which names them
// without "Inbox".
std::vector<ClientFolder> MaildirFolders(const std::string& root) {
  std::vector<ClientFolder> out;
  if (IsMaildir(root)) out.push_back(ClientFolder{{"Inbox"}, root});
  Result<std::vector<platform::FileInfo>> list = platform::ListFolder(root, platform::ListDetail::kNames);
  if (!list.ok()) return out;
  for (const platform::FileInfo& e : *list) {
    // The length check drops "." and the explicit test drops "..".
    if (!e.is_directory() || IsLink(e) || e.name.size() < 2 || e.name[0] != '.' || e.name == "..") continue;
    const std::string path = root + "\\" + e.name;
    if (!IsMaildir(path)) continue;
    std::vector<std::string> names{"Inbox"};
    // ".Work.Old" gives the names {"Inbox", "Work", "Old"}.
    for (std::string& part : Split(std::string_view(e.name).substr(1), '.')) names.push_back(std::move(part));
    out.push_back(ClientFolder{names, path});
  }
  NestedMaildirs(root, {}, 0, out);
  return out;
}

// Files a mail client keeps beside its mbox files that are not folders.
bool IsMboxCompanion(std::string_view name) {
  const std::string n = Lower(name);
  for (std::string_view end : {".msf", ".dat", ".json", ".sqlite", ".html", ".lock", ".db", ".mab", ".js"}) {
    if (n.ends_with(end)) return true;
  }
  return false;
}

// An empty file counts as an mbox with no messages; any other file must start with "From ". Read
// may return fewer bytes than asked, hence the loop.
bool LooksLikeMbox(const std::string& path, std::uint64_t size) {
  if (size == 0) return true;
  Result<platform::FileReader> reader = platform::FileReader::Open(path);
  if (!reader.ok()) return false;
  char head[5];
  std::size_t got = 0;
  while (got < sizeof head) {
    Result<std::size_t> n = reader->Read(head + got, sizeof head - got);
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  return got == sizeof head && std::string_view(head, 5) == "From ";
}

// An mbox folder's subfolders live in a directory named after it plus ".sbd", so the file "Inbox"
// and "Inbox.sbd\Work" give {"Inbox"} and {"Inbox", "Work"}. Other directories are passed over,
// and companion files and files that do not look like mbox are not folders.
void MboxFolders(const std::string& folder, std::vector<std::string> names, int depth, std::vector<ClientFolder>& out) {
  if (depth > kMaxFolderDepth) return;
  Result<std::vector<platform::FileInfo>> list = platform::ListFolder(folder, platform::ListDetail::kBasic);
  if (!list.ok()) return;
  for (const platform::FileInfo& e : *list) {
    if (e.name.starts_with(".") || IsLink(e)) continue;
    const std::string path = folder + "\\" + e.name;
    if (e.is_directory()) {
      if (e.name.size() > 4 && Lower(e.name).ends_with(".sbd")) {
        std::vector<std::string> sub = names;
        sub.push_back(e.name.substr(0, e.name.size() - 4));
        MboxFolders(path, sub, depth + 1, out);
      }
      continue;
    }
    if (!IsPlainFile(e) || IsMboxCompanion(e.name) || !LooksLikeMbox(path, e.size)) continue;
    std::vector<std::string> sub = names;
    sub.push_back(e.name);
    out.push_back(ClientFolder{sub, path});
  }
}

// Every directory counts as a folder here, empty ones included. The root is named "Inbox", and its
// subfolders start a name path of their own.
void MsgFolders(const std::string& folder, std::vector<std::string> names, int depth, std::vector<ClientFolder>& out) {
  if (depth > kMaxFolderDepth) return;
  out.push_back(ClientFolder{names.empty() ? std::vector<std::string>{"Inbox"} : names, folder});
  Result<std::vector<platform::FileInfo>> list = platform::ListFolder(folder, platform::ListDetail::kNames);
  if (!list.ok()) return;
  for (const platform::FileInfo& e : *list) {
    if (!e.is_directory() || IsLink(e) || e.name.starts_with(".")) continue;
    std::vector<std::string> sub = names;
    sub.push_back(e.name);
    MsgFolders(folder + "\\" + e.name, sub, depth + 1, out);
  }
}

// An out-of-range kind gives no folders.
std::vector<ClientFolder> ClientFolders(const ShadowSource& source) {
  std::vector<ClientFolder> out;
  switch (source.kind) {
    case SourceKind::kMaildir:
      return MaildirFolders(source.folder);
    case SourceKind::kMbox:
      MboxFolders(source.folder, {}, 0, out);
      return out;
    case SourceKind::kMsg:
      MsgFolders(source.folder, {}, 0, out);
      return out;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The messages of a folder.

struct Message {
  std::string bytes;    // the message (RFC 5322), or the ".msg" item of a ".msg" tree
  std::string origin;   // for log lines
  // Filled only by the ".msg" reader; for the other kinds the Message-ID is read from the header
  // later.
  std::string message_id;
  std::string stamp;    // the file's own stamp, for a file that holds one message
};

// What tells a file unchanged without reading it: its name (for a Maildir
// message the part before the flags, which a flag change leaves as it is),
// size and modification time.
std::string FileStamp(std::string_view name, const platform::FileInfo& e) {
  return std::string(name) + "|" + std::to_string(e.size) + "|" + std::to_string(e.last_write_ns);
}

// Calls `take` for each message; damaged ones go to `skip` with a reason.
// A file whose stamp `known` recognises is not read at all.
using TakeFn = std::function<Status(Message&&)>;
using SkipFn = std::function<void(const std::string& origin, const std::string& reason)>;
using KnownFn = std::function<bool(const std::string& stamp)>;

// Walks "cur" then "new", each sorted by name, so every run sees the same order. A file that known
// recognises is passed over before its size is checked. Files over kMaxMessageBytes and unreadable
// files go to skip. An error from take stops the walk and is returned; a missing subfolder is
// passed over.
Status MaildirMessages(const ClientFolder& folder, const TakeFn& take, const SkipFn& skip, const KnownFn& known) {
  for (const char* sub : {"cur", "new"}) {
    const std::string dir = folder.path + "\\" + sub;
    Result<std::vector<platform::FileInfo>> list = platform::ListFolder(dir, platform::ListDetail::kBasic);
    if (!list.ok()) continue;
    std::sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::FileInfo& e : *list) {
      if (e.name.starts_with(".") || !IsPlainFile(e)) continue;
      const std::string path = dir + "\\" + e.name;
      // The name is cut at ':', where the flags part starts, so a flag change that renames the
      // file keeps its stamp.
      const std::string stamp = FileStamp(std::string_view(e.name).substr(0, e.name.find(':')), e);
      if (known && known(stamp)) continue;
      if (e.size > kMaxMessageBytes) {
        skip(path, "larger than " + std::to_string(kMaxMessageBytes >> 20) + " MB");
        continue;
      }
      Result<platform::FileReader> reader = platform::FileReader::Open(path);
      if (!reader.ok()) {
        skip(path, reader.status().message());
        continue;
      }
      Result<std::string> bytes = reader->ReadAll(kMaxMessageBytes);
      if (!bytes.ok()) {
        skip(path, bytes.status().message());
        continue;
      }
      Message m{std::move(*bytes), path, "", stamp};
      if (Status s = take(std::move(m)); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

// Thunderbird keeps a deleted message in its mbox, flagged, until the
// folder is compacted.
bool MarkedExpunged(std::string_view message) {
  // The header value is read as hex; a missing or unreadable value counts as not deleted.
  std::optional<std::string> status = HeaderValue(message, "X-Mozilla-Status");
  if (!status) return false;
  unsigned value = 0;
  if (std::sscanf(status->c_str(), "%x", &value) != 1) return false;
  return (value & 0x0008) != 0;
}

// Reads the file in 64 KiB chunks and splits it into lines. A "From " line that follows an empty
// line, or starts the file, begins a new message and is itself dropped. An unreadable file gives
// one skip and no error; only an error from take is returned.
Status MboxMessages(const ClientFolder& folder, const TakeFn& take, const SkipFn& skip) {
  Result<platform::FileReader> reader = platform::FileReader::Open(folder.path);
  if (!reader.ok()) {
    skip(folder.path, reader.status().message());
    return Status::Ok();
  }
  std::string buffer;
  std::string message;
  bool in_message = false;
  bool oversized = false;
  // Starts true so that a "From " first line opens the first message.
  bool previous_empty = true;
  // Numbers every message, oversized and deleted ones included, so "#3" in a log line names the
  // file's third message.
  std::uint64_t number = 0;
  auto flush = [&]() -> Status {
    if (!in_message) return Status::Ok();
    ++number;
    const std::string origin = folder.path + " #" + std::to_string(number);
    // An oversized message was never kept, only noted, so memory stays bounded.
    if (oversized) {
      skip(origin, "larger than " + std::to_string(kMaxMessageBytes >> 20) + " MB");
    } else {
      // The empty line before the next "From " line belongs to the file.
      if (message.ends_with("\r\n\r\n")) message.resize(message.size() - 2);
      else if (message.ends_with("\n\n")) message.pop_back();
      // Messages flagged as deleted are dropped without a skip.
      if (!MarkedExpunged(message)) {
        if (Status s = take(Message{std::move(message), origin, "", ""}); !s.ok()) return s;
      }
    }
    // Cleared explicitly because a moved-from string's contents are unspecified.
    message.clear();
    oversized = false;
    return Status::Ok();
  };
  auto line_of = [&](std::string_view line) -> Status {
    // `line` holds its line end.
    const bool is_from = line.starts_with("From ") && previous_empty;
    std::string_view bare = line;
    if (bare.ends_with("\n")) bare.remove_suffix(1);
    if (bare.ends_with("\r")) bare.remove_suffix(1);
    previous_empty = bare.empty();
    if (is_from) {
      if (Status s = flush(); !s.ok()) return s;
      in_message = true;
      return Status::Ok();
    }
    if (!in_message) {
      // Blank lines before the first "From " line are passed over.
      if (!bare.empty()) {
        skip(folder.path, "damaged mail folder: text before its first message");
        in_message = true;  // the text is kept as a message of its own
        message.append(line);
      }
      return Status::Ok();
    }
    if (oversized) return Status::Ok();
    // Removes one '>' from a line of '>' signs followed by "From ", so ">>From x" comes back as
    // ">From x".
    const std::size_t quotes = line.find_first_not_of('>');
    if (quotes != std::string_view::npos && quotes > 0 && line.substr(quotes).starts_with("From ")) {
      line.remove_prefix(1);
    }
    // Once a message outgrows the limit, its text is dropped and further lines are ignored until
    // the next "From " line.
    if (message.size() + line.size() > kMaxMessageBytes) {
      oversized = true;
      message.clear();
      return Status::Ok();
    }
    message.append(line);
    return Status::Ok();
  };
  char chunk[1 << 16];
  while (true) {
    Result<std::size_t> n = reader->Read(chunk, sizeof chunk);
    if (!n.ok()) {
      skip(folder.path, n.status().message());
      return Status::Ok();
    }
    if (*n == 0) break;
    buffer.append(chunk, *n);
    std::size_t at = 0;
    // Hands on each complete line with its '\n'; the unfinished rest stays in buffer for the next
    // chunk.
    for (std::size_t end; (end = buffer.find('\n', at)) != std::string::npos; at = end + 1) {
      if (Status s = line_of(std::string_view(buffer).substr(at, end + 1 - at)); !s.ok()) return s;
    }
    buffer.erase(0, at);
    if (buffer.size() > kMaxMessageBytes) {
      // One line without an end, longer than any message may be.
      oversized = true;
      buffer.clear();
    }
  }
  // A last line without a line end is still taken.
  if (!buffer.empty()) {
    if (Status s = line_of(buffer); !s.ok()) return s;
  }
  return flush();
}

// Reads each ".msg" file in name order. ReadMsg parses each file only to refuse damaged ones and
// to get its Internet Message-ID; take receives the bytes unchanged. A folder that cannot be
// listed yields no messages.
Status MsgTreeMessages(const ClientFolder& folder, const TakeFn& take, const SkipFn& skip, const KnownFn& known) {
  Result<std::vector<platform::FileInfo>> list = platform::ListFolder(folder.path, platform::ListDetail::kBasic);
  if (!list.ok()) return Status::Ok();
  std::sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::FileInfo& e : *list) {
    if (!IsPlainFile(e) || !Lower(e.name).ends_with(".msg")) continue;
    const std::string path = folder.path + "\\" + e.name;
    const std::string stamp = FileStamp(e.name, e);
    if (known && known(stamp)) continue;
    if (e.size > kMaxMessageBytes) {
      skip(path, "larger than " + std::to_string(kMaxMessageBytes >> 20) + " MB");
      continue;
    }
    Result<platform::FileReader> reader = platform::FileReader::Open(path);
    Result<std::string> bytes = reader.ok() ? reader->ReadAll(kMaxMessageBytes) : Result<std::string>(reader.status());
    if (!bytes.ok()) {
      skip(path, bytes.status().message());
      continue;
    }
    Result<MsgItem> item = ReadMsg(*bytes);
    if (!item.ok()) {
      skip(path, item.status().message());
      continue;
    }
    Message m{std::move(*bytes), path, item->properties.Text(kPidInternetMessageId).value_or(""), stamp};
    if (Status s = take(std::move(m)); !s.ok()) return s;
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------
// The record of what was exported, one line each:
//   "D\t<folder>\t<stamp of an mbox file>"                  a folder
//   "M\t<folder>\t<file name>\t<id hash>\t<content hash>\t<file stamp>"
// the folder as its shadow path below the mailbox ("Inbox\Sub").

struct Entry {
  // The item's file name in the shadow folder.
  std::string name;
  // The ContentHash of the message, or for a ".msg" source the SHA-1 of its file.
  std::string hash;
  // The file stamp the message was read from; empty for mbox messages.
  std::string stamp;
};
struct FolderRecord {
  // The mbox file's stamp after the last export without skips; empty for other kinds.
  std::string stamp;
  // Keys are the Sha1Hex of the Message-ID, or "c" plus the content hash when there is no
  // Message-ID.
  std::map<std::string, Entry> by_key;       // id hash -> entry
  // A reverse index that recognises unchanged files without reading them.
  std::map<std::string, std::string> by_stamp;  // file stamp -> id hash
};
using Record = std::map<std::string, FolderRecord>;

// A name that stands for itself in a path: no separator, not "." or "..".
bool IsPlainName(std::string_view name) {
  // Rejects empty names, "." and "..", both separators and NUL.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Every part must be plain, so an empty path, or one with an empty part from a doubled or trailing
// "\", fails.
bool IsPlainPath(std::string_view path) {
  for (const std::string& part : Split(path, '\\')) {
    if (!IsPlainName(part)) return false;
  }
  return true;
}

// Drops lines with the wrong field count or an unknown tag. A later line for the same key replaces
// an earlier one, and a D line alone is enough to create the folder's record.
Record ParseRecord(std::string_view text) {
  Record record;
  for (const std::string& line : Split(text, '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    // A line that would lead out of its folder is no line of ours.
    if (f.size() < 3 || !IsPlainPath(f[1]) || (f.size() == 6 && !IsPlainName(f[2]))) continue;
    if (f.size() == 3 && f[0] == "D") {
      record[f[1]].stamp = f[2];
    } else if (f.size() == 6 && f[0] == "M" && !f[2].empty() && !f[3].empty()) {
      FolderRecord& fr = record[f[1]];
      fr.by_key[f[3]] = Entry{f[2], f[4], f[5]};
      if (!f[5].empty()) fr.by_stamp[f[5]] = f[3];
    }
  }
  return record;
}

// Writes one D line per folder, even for a folder with no stamp, then its M lines in key order.
std::string RecordText(const Record& record) {
  std::string out;
  for (const auto& [folder, fr] : record) {
    out += "D\t" + folder + "\t" + fr.stamp + "\n";
    for (const auto& [key, e] : fr.by_key) {
      out += "M\t" + folder + "\t" + e.name + "\t" + key + "\t" + e.hash + "\t" + e.stamp + "\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------

bool IsReservedName(std::string_view name) {
  // Lists the names the shadow mailbox uses for itself, compared without case; ShadowName escapes
  // any item or folder that has one of them.
  for (std::string_view reserved : {kLogsFolder, std::string_view("Configuration Files"), std::string_view("info.vek"),
                                    kRestoreInfo, std::string_view(".."), std::string_view(".")}) {
    if (EqualsNoCase(name, reserved)) return true;
  }
  return false;
}

// A display name for "FolderName": one line, no "\" (the separator).
std::string DisplayName(std::string_view disk_name) {
  // Converts the disk name to UTF-8 first; "\" then becomes "/" and control bytes become blanks.
  std::string out = EightBitToUtf8(disk_name);
  for (char& c : out) {
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// FolderName is kMailboxName followed by the display names, joined with "\". FolderSysPath is the
// same with every "/" after the mailbox name turned into "_", so "A/B" appears as "A_B" and each
// part keeps its length.
std::string InfoVek(const std::vector<std::string>& names) {
  std::vector<std::string> shown{std::string(kMailboxName)};
  for (const std::string& n : names) shown.push_back(DisplayName(n));
  const std::string name = Join(shown, "\\");
  std::string sys = name;
  // Component lengths stay those of the name.
  for (std::size_t i = std::string(kMailboxName).size(); i < sys.size(); ++i) {
    if (sys[i] == '/') sys[i] = '_';
  }
  return "[General]\r\nFolderType=6\r\nFolderName=" + name + "\r\nFolderSysPath=" + sys + "\r\n";
}

// Escapes each name as needed and joins the parts with "\".
std::string ShadowPath(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (const std::string& n : names) parts.push_back(ShadowName(n));
  return Join(parts, "\\");
}

// The start of an item's file name: the subject's letters, digits and a
// few marks, at most 40 bytes.
std::string SubjectStem(std::string_view subject) {
  // Keeps ASCII letters, digits and - _ , ( ) & +, turns each run of other ASCII bytes into one
  // blank, and keeps whole UTF-8 sequences. A byte for which Utf8SequenceLength gives 0 is
  // dropped. "Re: Q3 plan!" gives "Re Q3 plan".
  std::string out;
  for (std::size_t i = 0; i < subject.size() && out.size() < 40;) {
    const unsigned char c = static_cast<unsigned char>(subject[i]);
    if (c >= 0x80) {
      const std::size_t n = engine::Utf8SequenceLength(subject, i);
      if (n == 0) {
        ++i;
        continue;
      }
      // A sequence that would pass 40 bytes ends the stem, so a sequence is never cut in the
      // middle.
      if (out.size() + n > 40) break;
      out.append(subject.substr(i, n));
      i += n;
      continue;
    }
    if (std::isalnum(c) || c == '-' || c == '_' || c == ',' || c == '(' || c == ')' || c == '&' || c == '+') {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != ' ') {
      out.push_back(' ');
    }
    ++i;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Runs one export of one source into one shadow mailbox. It keeps references to the settings,
// source and log function, so these must outlive Run. record_ is loaded at the start of Run and
// saved along the way and at its end.
class Exporter {
 public:
  Exporter(const ShadowSettings& settings, const ShadowSource& source, std::string mailbox, const LogFn& log)
      : settings_(settings), source_(source), mailbox_(std::move(mailbox)), log_(log) {}

  Result<ExportCounts> Run() {
    const std::string logs = mailbox_ + std::string(kLogsFolder);
    // The record lives in the logs folder, so that folder must exist before anything else.
    if (Status s = platform::CreateFolders(logs); !s.ok()) return s;
    record_path_ = logs + "\\" + std::string(kRecordFile);
    Result<std::string> text = platform::ReadWholeFile(record_path_, kMaxRecordBytes);
    if (text.ok()) {
      record_ = ParseRecord(*text);
    } else if (text.status().code() != kErrorFileNotFound) {
      return text.status();
    }
    // The items are flushed to the disk together, once, before the record
    // that names them is written: a crash never leaves a record of items
    // the disk does not hold (only items that are written again).
    if (Status s = platform::DeferFlushesBelow(mailbox_); !s.ok()) return s;
    // Deferred flushes are cleared on every way out of Run, errors included.
    struct Undefer {
      ~Undefer() { platform::ClearDeferredFlushes(); }
    } undefer;
    std::set<std::string> present;
    for (const ClientFolder& folder : ClientFolders(source_)) {
      const std::string shadow = ShadowPath(folder.names);
      // Only the first client folder of a given shadow path, compared without case, is exported; a
      // later one is passed over entirely.
      if (!present.insert(Lower(shadow)).second) continue;  // two client folders of one shadow name
      if (Status s = ExportFolder(folder, shadow); !s.ok()) {
        // Saves the record on the way out, so finished items are not written again next time. The
        // save's own status is dropped, and the export error is returned instead.
        SaveRecord();
        return s;
      }
      // Saving every kSaveEvery items bounds how much a crash makes the next run redo.
      if (since_save_ >= kSaveEvery) {
        if (Status s = SaveRecord(); !s.ok()) return s;
      }
    }
    // Folders gone from the client: every message in them was deleted.
    for (auto it = record_.begin(); it != record_.end();) {
      // Compares without case, matching the way present was filled.
      if (present.count(Lower(it->first)) != 0) {
        ++it;
        continue;
      }
      for (const auto& [key, e] : it->second.by_key) {
        if (Status s = MarkDeleted(it->first, e.name); !s.ok()) {
          SaveRecord();
          return s;
        }
      }
      it = record_.erase(it);
      dirty_ = true;
    }
    if (Status s = SaveRecord(); !s.ok()) return s;
    return counts_;
  }

 private:
  Status ExportFolder(const ClientFolder& folder, const std::string& shadow) {
    // A folder met for the first time makes the record dirty, so its D line is written even when
    // no item is.
    const bool known = record_.count(shadow) != 0;
    FolderRecord& fr = record_[shadow];
    if (!known) dirty_ = true;
    // An mbox file as it was at the last export holds what it held then.
    std::string folder_stamp;
    if (source_.kind == SourceKind::kMbox) {
      if (Result<platform::FileInfo> info = platform::GetFileInfo(folder.path); info.ok()) {
        folder_stamp = FileStamp("", *info);
      }
      // A whole mbox file unchanged since the last run without skips is not read; every recorded
      // item of it counts as unchanged.
      if (known && !folder_stamp.empty() && folder_stamp == fr.stamp) {
        counts_.unchanged += fr.by_key.size();
        return Status::Ok();
      }
    }
    // used holds, lower-cased, the file names already taken in this folder, so new names never
    // clash. seen holds the keys met in this run; every recorded key not in it at the end is
    // marked deleted.
    std::set<std::string> used;
    for (const auto& [key, e] : fr.by_key) used.insert(Lower(e.name));
    std::set<std::string> seen;
    const std::string target = mailbox_ + shadow + "\\";
    bool info_written = false;

    auto take = [&](Message&& m) -> Status {
      std::string id = m.message_id;
      if (source_.kind != SourceKind::kMsg) {
        // A message without an empty line and without any ':' has no header block; HeaderBlock
        // returns all of it.
        if (HeaderBlock(m.bytes).size() == m.bytes.size() && m.bytes.find(':') == std::string::npos) {
          Skip(m.origin, "damaged message: no header");
          return Status::Ok();
        }
        // The Message-ID is taken as written, angle brackets included, and hashed into the key.
        id = HeaderValue(m.bytes, "Message-ID").value_or("");
      }
      // ContentHash leaves out the client's status headers, so a flag changed inside an mbox does
      // not make a message new.
      const std::string hash = source_.kind == SourceKind::kMsg ? Sha1Hex(m.bytes) : ContentHash(m.bytes);
      std::string key = id.empty() ? "c" + hash : Sha1Hex(id);
      // A second message with the same Message-ID in one folder falls back to its content key. A
      // copy that is also identical in content is dropped without being counted.
      if (seen.count(key) != 0) {
        // The same Message-ID twice in one folder: the second by its contents.
        key = "c" + hash;
        if (seen.count(key) != 0) return Status::Ok();
      }
      seen.insert(key);
      auto it = fr.by_key.find(key);
      // Same key and same content means nothing is written. A changed file stamp is still taken
      // over, so the next run can pass over the file unread.
      if (it != fr.by_key.end() && it->second.hash == hash) {
        if (it->second.stamp != m.stamp) {
          fr.by_stamp.erase(it->second.stamp);
          it->second.stamp = m.stamp;
          if (!m.stamp.empty()) fr.by_stamp[m.stamp] = key;
          dirty_ = true;
        }
        ++counts_.unchanged;
        return Status::Ok();
      }
      MsgItem item;
      std::string msg_bytes;
      if (source_.kind == SourceKind::kMsg) {
        msg_bytes = std::move(m.bytes);
      } else {
        // MessageToMsg always returns an item; only writing it can fail, and that failure is a
        // skip.
        item = MessageToMsg(m.bytes);
        Result<std::string> written = WriteMsg(item);
        if (!written.ok()) {
          Skip(m.origin, written.status().message());
          return Status::Ok();
        }
        msg_bytes = std::move(*written);
      }
      std::string name;
      // A changed message keeps its old file name, so the new item replaces the old one in place.
      if (it != fr.by_key.end()) {
        name = it->second.name;
      } else {
        std::string subject;
        if (source_.kind == SourceKind::kMsg) {
          // For a ".msg" source the subject comes from parsing the file again; if that fails, the
          // stem has no subject.
          Result<MsgItem> read = ReadMsg(msg_bytes);
          if (read.ok()) subject = read->properties.Text(kPidSubject).value_or("");
        } else {
          subject = item.properties.Text(kPidSubject).value_or("");
        }
        std::string stem = SubjectStem(subject);
        // The stem is followed by the first 12 hex digits of the key's hash. Subject "Hello" and
        // key "c0123456789abcdef…" give "Hello 0123456789ab.msg".
        stem += (stem.empty() ? "" : " ") + key.substr(key[0] == 'c' ? 1 : 0, 12);
        const std::string ending = settings_.encrypt ? ".msg.enc" : ".msg";
        name = stem + ending;
        // A clashing name gets "-2", "-3" and so on before the ending.
        for (int n = 2; used.count(Lower(name)) != 0; ++n) name = stem + "-" + std::to_string(n) + ending;
        name = ShadowName(name);
        used.insert(Lower(name));
      }
      // The folder and its info.vek are made with the first item written, so a folder that brings
      // no new item creates nothing. info.vek is written only when the folder is new to the record
      // or the file is gone.
      if (!info_written) {
        if (Status s = platform::CreateFolders(target); !s.ok()) return s;
        if (!known || !platform::FileExists(target + "info.vek")) {
          if (Status s = platform::WriteFileAtomic(target + "info.vek", InfoVek(folder.names), 0600); !s.ok()) return s;
        }
        info_written = true;
      }
      // With encryption on, the file holds the item encrypted under kItemKey, and its name ends
      // ".msg.enc"; ImportItem strips ".enc" again.
      const std::string bytes = settings_.encrypt ? cipher::EncryptBytes(msg_bytes, kItemKey) : msg_bytes;
      // Written to a temporary name and renamed: a full disk leaves no half item.
      if (Status s = platform::WriteFileAtomic(target + name, bytes, 0600); !s.ok()) return s;
      // A marker from an earlier deletion of this name no longer holds.
      if (platform::FileExists(target + name + std::string(engine::kShadowDeletedMarker))) {
        platform::DeleteFile(target + name + std::string(engine::kShadowDeletedMarker));
      }
      // Removes the old stamp's index entry before the new one goes in, so by_stamp never points a
      // stale stamp at this key.
      if (it != fr.by_key.end()) fr.by_stamp.erase(it->second.stamp);
      fr.by_key[key] = Entry{name, hash, m.stamp};
      if (!m.stamp.empty()) fr.by_stamp[m.stamp] = key;
      dirty_ = true;
      ++since_save_;
      ++counts_.exported;
      return Status::Ok();
    };
    auto skip = [&](const std::string& origin, const std::string& reason) { Skip(origin, reason); };
    // A file met before, unchanged: its message stays as exported.
    auto unchanged_file = [&](const std::string& stamp) {
      auto it = fr.by_stamp.find(stamp);
      // A stamp whose key is gone from the record, or was already claimed by another file in this
      // run, does not count; that file is then read as usual.
      if (it == fr.by_stamp.end() || fr.by_key.count(it->second) == 0 || seen.count(it->second) != 0) return false;
      seen.insert(it->second);
      ++counts_.unchanged;
      return true;
    };
    Status walked;
    switch (source_.kind) {
      case SourceKind::kMaildir:
        walked = MaildirMessages(folder, take, skip, unchanged_file);
        break;
      case SourceKind::kMbox:
        // mbox messages carry no file stamp, so no known callback is passed; the whole-file stamp
        // check above covers that case.
        walked = MboxMessages(folder, take, skip);
        break;
      case SourceKind::kMsg:
        walked = MsgTreeMessages(folder, take, skip, unchanged_file);
        break;
    }
    // A stopped walk returns before the deletion pass, so items not yet seen are not marked
    // deleted.
    if (!walked.ok()) return walked;
    // The folder stamp is stored only after a walk without skips, so a folder with a skipped
    // message is read again next time. skipped_here_ is then reset for the next folder.
    if (skipped_here_ == 0 && fr.stamp != folder_stamp) {
      fr.stamp = folder_stamp;
      dirty_ = true;
    }
    skipped_here_ = 0;
    for (auto it = fr.by_key.begin(); it != fr.by_key.end();) {
      if (seen.count(it->first) != 0) {
        ++it;
        continue;
      }
      // Recorded items not met in this walk were deleted in the client.
      if (Status s = MarkDeleted(shadow, it->second.name); !s.ok()) return s;
      fr.by_stamp.erase(it->second.stamp);
      it = fr.by_key.erase(it);
      dirty_ = true;
    }
    return Status::Ok();
  }

  // Removes the item if it is still there and leaves an empty marker file beside its name. The
  // folder is created first, so the marker can be written even when the folder is gone.
  Status MarkDeleted(const std::string& shadow, const std::string& name) {
    const std::string folder = mailbox_ + shadow + "\\";
    if (Status s = platform::CreateFolders(folder); !s.ok()) return s;
    // An item the engine has not taken yet goes at once.
    if (platform::FileExists(folder + name)) platform::DeleteFile(folder + name);
    if (Status s = platform::CreateEmptyFile(folder + name + std::string(engine::kShadowDeletedMarker)); !s.ok()) {
      return s;
    }
    ++counts_.deleted;
    return Status::Ok();
  }

  void Skip(const std::string& origin, const std::string& reason) {
    ++counts_.skipped;
    ++skipped_here_;
    log_("Skipped " + origin + ": " + reason);
  }

  // Writes nothing while the record is unchanged. The volume is synced first, so the deferred item
  // writes reach the disk before the record that names them. On failure dirty_ stays set and the
  // next save tries again.
  Status SaveRecord() {
    if (!dirty_) return Status::Ok();
    if (Status s = platform::SyncVolume(mailbox_); !s.ok()) return s;
    Status s = platform::WriteFileAtomic(record_path_, RecordText(record_), 0600);
    if (s.ok()) {
      dirty_ = false;
      since_save_ = 0;
    }
    return s;
  }

  // The record is written after every so many new items, and at the end.
  static constexpr std::uint64_t kSaveEvery = 2000;

  const ShadowSettings& settings_;
  const ShadowSource& source_;
  const std::string mailbox_;
  const LogFn& log_;
  std::string record_path_;
  Record record_;
  bool dirty_ = false;
  std::uint64_t since_save_ = 0;
  std::uint64_t skipped_here_ = 0;  // a folder with a skipped message is read again next time
  ExportCounts counts_;
};

// ---------------------------------------------------------------------------
// Import.

// The client folder of a shadow folder path (names as the client has them).
std::string ClientFolderPath(const ShadowSource& source, const std::vector<std::string>& names) {
  // For Maildir, {"Inbox"} is the root and {"Inbox", "Work", "Old"} the Maildir++ folder
  // ".Work.Old"; other names nest as plain folders. A ".msg" source maps a lone "Inbox" to the
  // root unless the root has an "Inbox" folder. For mbox, items go to a mirror: {"Inbox", "Work"}
  // gives <root>\<kRestoredItems>.sbd\Inbox.sbd\Work.
  if (source.kind == SourceKind::kMaildir) {
    if (!names.empty() && names[0] == "Inbox") {
      if (names.size() == 1) return source.folder;
      std::vector<std::string> rest(names.begin() + 1, names.end());
      return source.folder + "\\." + Join(rest, ".");
    }
    return source.folder + "\\" + Join(names, "\\");
  }
  if (source.kind == SourceKind::kMsg) {
    if (names.size() == 1 && names[0] == "Inbox" && !platform::FolderExists(source.folder + "\\Inbox")) {
      return source.folder;
    }
    return source.folder + "\\" + Join(names, "\\");
  }
  // mbox: the mirror below "Restored items".
  std::string path = source.folder + "\\" + std::string(kRestoredItems);
  for (const std::string& n : names) path += ".sbd\\" + n;
  return path;
}

// Returns the client's own mbox file for the names: {"Inbox", "Work"} gives <root>\Inbox.sbd\Work.
std::string LiveMboxPath(const ShadowSource& source, const std::vector<std::string>& names) {
  std::string path = source.folder;
  for (std::size_t i = 0; i < names.size(); ++i) path += (i ? ".sbd\\" : "\\") + names[i];
  return path;
}

// Message-IDs of an mbox file's messages (an unreadable file has none).
std::set<std::string> MboxMessageIds(const std::string& path) {
  // Messages flagged as deleted are not counted, since MboxMessages drops them; skips are ignored.
  std::set<std::string> ids;
  ClientFolder f{{}, path};
  MboxMessages(
      f,
      [&](Message&& m) {
        if (auto id = HeaderValue(m.bytes, "Message-ID")) ids.insert(*id);
        return Status::Ok();
      },
      [](const std::string&, const std::string&) {});
  return ids;
}

// Message-IDs of a Maildir folder's messages, with their files.
std::multimap<std::string, std::string> MaildirMessageIds(const std::string& folder) {
  // Several files can share a Message-ID, hence the multimap from ID to file path. Only the first
  // 64 KiB of each file is read, so a longer header block may hide its ID.
  std::multimap<std::string, std::string> ids;
  for (const char* sub : {"cur", "new"}) {
    const std::string dir = folder + "\\" + sub;
    Result<std::vector<platform::FileInfo>> list = platform::ListFolder(dir, platform::ListDetail::kNames);
    if (!list.ok()) continue;
    for (const platform::FileInfo& e : *list) {
      if (e.name.starts_with(".") || e.is_directory() || IsLink(e)) continue;
      Result<platform::FileReader> reader = platform::FileReader::Open(dir + "\\" + e.name);
      if (!reader.ok()) continue;
      std::string head(64 * 1024, '\0');
      std::size_t got = 0;
      while (got < head.size()) {
        Result<std::size_t> n = reader->Read(head.data() + got, head.size() - got);
        if (!n.ok() || *n == 0) break;
        got += *n;
      }
      head.resize(got);
      if (auto id = HeaderValue(head, "Message-ID")) ids.emplace(*id, dir + "\\" + e.name);
    }
  }
  return ids;
}

// Builds <seconds>.M<microseconds>Q<counter>R<12 hex digits>.<host>; the counter and random bytes
// tell apart names made in the same microsecond. '/', ':' and '\' would break the name, so they
// become '_' in the host.
std::string UniqueMaildirName() {
  static unsigned counter = 0;
  std::uint8_t random[6];
  platform::RandomBytes(random, sizeof random);
  const std::int64_t now = platform::SystemClock().NowUnixNs();
  std::string host = platform::ComputerName();
  for (char& c : host) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  if (host.empty()) host = "localhost";
  return std::to_string(now / 1000000000) + ".M" + std::to_string((now / 1000) % 1000000) + "Q" + std::to_string(++counter) + "R" + Hex(random, sizeof random) + "." + host;
}

// "tmp" is needed too, because delivery writes there first.
Status EnsureMaildir(const std::string& folder) {
  for (const char* sub : {"cur", "new", "tmp"}) {
    if (Status s = platform::CreateFolders(folder + "\\" + sub); !s.ok()) return s;
  }
  return Status::Ok();
}

// An empty mbox file for each folder above a mirror folder, so the client
// shows the way down to it.
Status EnsureMboxParents(const std::string& path) {
  // Each ".sbd\" marks a parent. For <root>\R.sbd\Inbox.sbd\Work, the files <root>\R and
  // <root>\R.sbd\Inbox are created empty if missing, then the folder that holds Work.
  std::size_t at = 0;
  while ((at = path.find(".sbd\\", at)) != std::string::npos) {
    const std::string parent = path.substr(0, at);
    if (!platform::FileExists(parent)) {
      if (Status s = platform::CreateFolders(parent.substr(0, parent.rfind('\\'))); !s.ok()) return s;
      if (Status s = platform::AppendToMailFile(parent, ""); !s.ok()) return s;
    }
    // Skips past the five bytes of ".sbd\" to find the next one.
    at += 5;
  }
  return platform::CreateFolders(path.substr(0, path.rfind('\\')));
}

// Takes back the restored items the RestoreInfo lists name, one list file after another, counting
// delivered, kept and failed items. Like Exporter, it holds references that must outlive Run.
class Importer {
 public:
  Importer(const ShadowSource& source, std::string mailbox, const LogFn& log)
      : source_(source), mailbox_(std::move(mailbox)), log_(log) {}

  Result<ImportCounts> Run() {
    const std::string logs = mailbox_ + std::string(kLogsFolder);
    const std::string info = mailbox_ + std::string(kRestoreInfo);
    // Moves the live list into the logs folder under a name stamped with the current time, so a
    // new list can arrive while this one is worked.
    if (platform::FileExists(info)) {
      if (Status s = platform::CreateFolders(logs); !s.ok()) return s;
      const std::string taken =
          logs + "\\RestoreInfo-" + std::to_string(platform::SystemClock().NowUnixNs()) + ".vek";
      if (Status s = platform::MoveFile(info, taken); !s.ok()) return s;
    }
    Result<std::vector<platform::FileInfo>> list = platform::ListFolder(logs, platform::ListDetail::kNames);
    // Without a logs folder there is nothing to take back.
    if (!list.ok()) return counts_;
    std::vector<std::string> lists;
    for (const platform::FileInfo& e : *list) {
      if (e.name.starts_with("RestoreInfo-") && e.name.ends_with(".vek") && !e.is_directory()) lists.push_back(e.name);
    }
    // Stamp names of equal length sort in time order, so older lists go first, including lists
    // left over from earlier runs.
    std::sort(lists.begin(), lists.end());
    for (const std::string& name : lists) {
      // A list file that cannot be read or written stops the run.
      if (Status s = ImportList(logs + "\\" + name); !s.ok()) return s;
    }
    return counts_;
  }

 private:
  Status ImportList(const std::string& path) {
    Result<std::string> text = platform::ReadWholeFile(path, kMaxRecordBytes);
    if (!text.ok()) return text.status();
    bool overwrite = false;
    std::string left = "RestoreExists=True\r\n";
    std::vector<std::string> lines;
    // Separates the list's own header lines from the item lines: RestoreExists is dropped, and
    // OverWrite, in any letter case, sets overwrite.
    for (std::string line : Split(*text, '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || EqualsNoCase(line, "RestoreExists=True")) continue;
      if (Lower(line).starts_with("overwrite=")) {
        overwrite = EqualsNoCase(line.substr(10), "True");
        continue;
      }
      lines.push_back(line);
    }
    // Writes the header lines back first, so a list left with items keeps its form and its
    // overwrite choice.
    left += std::string("OverWrite=") + (overwrite ? "True" : "False") + "\r\n";
    bool all_done = true;
    for (const std::string& line : lines) {
      if (!ImportItem(line, overwrite)) {
        all_done = false;
        left += line + "\r\n";
      }
    }
    // Removes a list once every item is done; otherwise only the items to try again stay in it.
    if (all_done) return platform::DeleteFile(path);
    return platform::WriteFileAtomic(path, left, 0600);
  }

  // False when the item is to be tried again.
  bool ImportItem(const std::string& relative, bool overwrite) {
    // Returns true when the item is done (delivered, kept, or refused for good) and false when it
    // should stay in the list. The path must name a folder and a file ending ".rst", with no
    // empty, ".", ".." part and no "/" or ":".
    std::vector<std::string> parts = Split(relative, '\\');
    const bool plausible = parts.size() >= 2 && Lower(parts.back()).ends_with(".rst") &&
                           std::none_of(parts.begin(), parts.end(), [](const std::string& p) {
                             return p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos ||
                                    p.find(':') != std::string::npos;
                           });
    if (!plausible) {
      log_("Not a restored item, left out: " + relative);
      ++counts_.failed;
      return true;  // never to be tried again
    }
    const std::string rst = mailbox_ + relative;
    // A missing ".rst" file counts as failed and is not tried again.
    if (!platform::FileExists(rst)) {
      log_("Restored item missing: " + rst);
      ++counts_.failed;
      return true;
    }
    Result<platform::FileReader> reader = platform::FileReader::Open(rst);
    Result<std::string> bytes = reader.ok() ? reader->ReadAll(kMaxItemBytes) : Result<std::string>(reader.status());
    if (!bytes.ok()) return Fail(rst, bytes.status().message());
    // "Inbox\Hello.msg.enc.rst" gives "Hello.msg.enc", and then "Hello.msg" after decryption.
    std::string file_name = parts.back().substr(0, parts.back().size() - 4);  // without ".rst"
    if (Lower(file_name).ends_with(".enc")) {
      Result<std::string> plain = cipher::DecryptBytes(*bytes, kItemKey);
      if (!plain.ok()) return Fail(rst, plain.status().message());
      bytes = std::move(*plain);
      file_name.resize(file_name.size() - 4);
    }
    // Every kind parses the item, so a damaged item is caught before delivery.
    Result<MsgItem> item = ReadMsg(*bytes);
    if (!item.ok()) return Fail(rst, item.status().message());
    std::vector<std::string> names;
    // Turns each folder name back from its escaped shadow form.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) names.push_back(NameOfShadowName(parts[i]));
    // Names come back from their escaped form: none may lead elsewhere.
    if (!std::all_of(names.begin(), names.end(), IsPlainName) || !IsPlainName(NameOfShadowName(file_name))) {
      log_("Not a restored item, left out: " + relative);
      ++counts_.failed;
      return true;
    }
    Status delivered;
    bool kept = false;
    if (source_.kind == SourceKind::kMsg) {
      // A ".msg" source gets the decrypted item file under its unescaped name.
      delivered = DeliverMsg(names, NameOfShadowName(file_name), *bytes, overwrite, kept);
    } else {
      std::string message;
      // Maildir and mbox get the kept original message bytes as they were; only an item without
      // them is converted to MIME.
      if (std::optional<std::string> original = OriginalMessage(*item)) {
        message = std::move(*original);
      } else {
        Result<std::string> mime = MsgFileToMime(*bytes, file_name);
        if (!mime.ok()) return Fail(rst, mime.status().message());
        message = std::move(*mime);
      }
      delivered = source_.kind == SourceKind::kMaildir ? DeliverMaildir(names, message, overwrite, kept)
                                                        : DeliverMbox(names, message, overwrite, kept);
    }
    if (!delivered.ok()) return Fail(rst, delivered.message());
    if (kept) {
      ++counts_.kept;
    } else {
      ++counts_.delivered;
    }
    // The ".rst" file is removed only after delivery or keeping succeeded.
    platform::DeleteFile(rst);
    return true;
  }

  // Logs and counts a failure that stays in the list, so an item failing in every run is counted
  // again each time.
  bool Fail(const std::string& rst, const std::string& reason) {
    log_("Cannot take back " + rst + ": " + reason);
    ++counts_.failed;
    return false;
  }

  // If a message with the same Message-ID is already there and overwrite is off, the message is
  // kept. A message without a Message-ID is always delivered.
  Status DeliverMaildir(const std::vector<std::string>& names, const std::string& message, bool overwrite, bool& kept) {
    const std::string folder = ClientFolderPath(source_, names);
    if (Status s = EnsureMaildir(folder); !s.ok()) return s;
    const std::optional<std::string> id = HeaderValue(message, "Message-ID");
    std::vector<std::string> same;
    if (id) {
      const std::multimap<std::string, std::string> ids = MaildirMessageIds(folder);
      auto [from, to] = ids.equal_range(*id);
      for (auto it = from; it != to; ++it) same.push_back(it->second);
      if (!same.empty() && !overwrite) {
        kept = true;
        return Status::Ok();
      }
    }
    const std::string name = UniqueMaildirName();
    const std::string tmp = folder + "\\tmp\\" + name;
    // Writes to tmp and then moves into new, so the client never sees half a message; a failed
    // move removes the tmp file.
    if (Status s = platform::WriteFileAtomic(tmp, message, 0600); !s.ok()) return s;
    if (Status s = platform::MoveFile(tmp, folder + "\\new\\" + name); !s.ok()) {
      platform::DeleteFile(tmp);
      return s;
    }
    // The restored message is in place: the one it replaces goes.
    for (const std::string& old : same) platform::DeleteFile(old);
    return Status::Ok();
  }

  Status DeliverMbox(const std::vector<std::string>& names, const std::string& message, bool overwrite, bool& kept) {
    const std::string target = ClientFolderPath(source_, names);
    const std::optional<std::string> id = HeaderValue(message, "Message-ID");
    // Reads the Message-IDs of the client's own file and the mirror file once per target and
    // caches them in ids_ for the rest of the run.
    if (id && !overwrite) {
      auto& known = ids_[target];
      if (!known) {
        known = MboxMessageIds(LiveMboxPath(source_, names));
        known->merge(MboxMessageIds(target));
      }
      if (known->count(*id) != 0) {
        kept = true;
        return Status::Ok();
      }
    }
    if (Status s = EnsureMboxParents(target); !s.ok()) return s;
    std::string text = message;
    // The mbox form takes "\n" line ends.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    if (Status s = platform::AppendToMailFile(target, MboxEntry(text)); !s.ok()) return s;
    // The new ID joins the cache, so a second item with the same ID in this run is kept.
    if (id && ids_[target]) ids_[target]->insert(*id);
    return Status::Ok();
  }

  Status DeliverMsg(const std::vector<std::string>& names, const std::string& file_name, const std::string& bytes,
                    bool overwrite, bool& kept) {
    const std::string folder = ClientFolderPath(source_, names);
    if (Status s = platform::CreateFolders(folder); !s.ok()) return s;
    const std::string target = folder + "\\" + file_name;
    // An existing file of that name is kept unless overwrite is on, in which case the write
    // replaces it atomically.
    if (platform::FileExists(target) && !overwrite) {
      kept = true;
      return Status::Ok();
    }
    return platform::WriteFileAtomic(target, bytes, 0600);
  }

  const ShadowSource& source_;
  const std::string mailbox_;
  const LogFn& log_;
  ImportCounts counts_;
  // Maps each mbox target to the Message-IDs known there; the optional stays empty until the first
  // read.
  std::map<std::string, std::optional<std::set<std::string>>> ids_;
};

// A source may be read only by the user it belongs to.
Status CheckOwner(const ShadowSource& source) {
  // The source folder must not be a link and must belong to the user running this, checked by
  // numeric user ID.
  Result<platform::FileOwner> owner = platform::GetFileOwner(source.folder);
  if (!owner.ok()) return owner.status();
  if (owner->is_link) return Status::Error(kErrorAccessDenied, "The mail source is a link: " + source.folder);
  if (owner->uid != platform::CurrentUserId()) {
    return Status::Error(kErrorAccessDenied, "The mail source belongs to another user (" +
                                                 platform::UserNameOf(owner->uid) + "): " + source.folder);
  }
  return Status::Ok();
}

// Sends each line to log and also, with the local time in front, to the log file in the mailbox's
// logs folder; a log file that cannot be written is passed over. The lambda captures copies, so it
// outlives its arguments.
LogFn FileLog(const std::string& mailbox, const LogFn& log) {
  return [mailbox, log](const std::string& line) {
    log(line);
    const std::string logs = mailbox + std::string(kLogsFolder);
    if (platform::CreateFolders(logs).ok()) {
      const platform::CivilTime t = platform::SystemClock().NowLocal();
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
      platform::AppendToFile(logs + "\\" + std::string(kLogFile), stamp + line + "\n");
    }
  };
}

}  // namespace

std::string_view KindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kMaildir:
      return "Maildir";
    case SourceKind::kMbox:
      return "mbox";
    case SourceKind::kMsg:
      return "msg";
  }
  // An out-of-range kind is named "Maildir".
  return "Maildir";
}

// Ignores case, so "MBOX" gives kMbox.
std::optional<SourceKind> KindOfName(std::string_view name) {
  for (SourceKind k : {SourceKind::kMaildir, SourceKind::kMbox, SourceKind::kMsg}) {
    if (EqualsNoCase(name, KindName(k))) return k;
  }
  return std::nullopt;
}

ShadowSettings ReadShadowSettings(const IniFile& sessions) {
  ShadowSettings s;
  s.shadow_folder = sessions.ReadString("General", "ShadowFolder", "");
  // An empty setting takes the default folder. Trailing backslashes are removed, but only down to
  // three characters, so a drive root like "C:\" keeps its own.
  if (s.shadow_folder.empty()) s.shadow_folder = kDefaultShadowFolder;
  while (s.shadow_folder.size() > 3 && s.shadow_folder.back() == '\\') s.shadow_folder.pop_back();
  s.encrypt = sessions.ReadBool("General", "ShadowEncrypt", false);
  // Clamps the count to 0..255. Entries with an empty folder are dropped, so positions in sources
  // need not match key numbers.
  const std::int64_t count = std::clamp<std::int64_t>(sessions.ReadInteger("General", "ShadowSources Number", 0), 0, 255);
  for (std::int64_t i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    ShadowSource source;
    source.folder = sessions.ReadString("General", "ShadowSource" + n, "");
    while (source.folder.size() > 3 && source.folder.back() == '\\') source.folder.pop_back();
    if (source.folder.empty()) continue;
    // A missing or unknown type counts as Maildir.
    source.kind = KindOfName(sessions.ReadString("General", "ShadowSourceType" + n, "Maildir")).value_or(SourceKind::kMaildir);
    source.name = sessions.ReadString("General", "ShadowSourceName" + n, "");
    s.sources.push_back(std::move(source));
  }
  return s;
}

// Writes sources 1..n and deletes the keys numbered above n up to the old count (at most 255). The
// shadow folder itself is not written. The first failed write stops the work, and its status is
// returned.
Status WriteShadowSources(IniFile& sessions, const ShadowSettings& settings) {
  const std::int64_t old = sessions.ReadInteger("General", "ShadowSources Number", 0);
  if (Status s = sessions.WriteBool("General", "ShadowEncrypt", settings.encrypt); !s.ok()) return s;
  if (Status s = sessions.WriteInteger("General", "ShadowSources Number", static_cast<std::int64_t>(settings.sources.size()));
      !s.ok()) {
    return s;
  }
  for (std::size_t i = 0; i < settings.sources.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const ShadowSource& source = settings.sources[i];
    for (auto [key, value] : {std::pair<std::string, std::string>{"ShadowSource" + n, source.folder},
                              {"ShadowSourceType" + n, std::string(KindName(source.kind))},
                              {"ShadowSourceName" + n, source.name}}) {
      if (Status s = sessions.WriteString("General", key, value); !s.ok()) return s;
    }
  }
  for (std::int64_t i = static_cast<std::int64_t>(settings.sources.size()) + 1; i <= std::min<std::int64_t>(old, 255); ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& key : {"ShadowSource" + n, "ShadowSourceType" + n, "ShadowSourceName" + n}) {
      if (Status s = sessions.DeleteKey("General", key); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

// An empty name becomes "_". A name is escaped when the engine says so, when it is reserved,
// starts with '.', holds a character Windows forbids in names, or ends in ".rst" (the ending
// ImportItem looks for) or ".del". Otherwise it is kept as it is.
std::string ShadowName(std::string_view name) {
  if (name.empty()) return "_";
  const bool unsafe = engine::NeedsEscape(name) || IsReservedName(name) || name.starts_with(".") ||
                      name.find_first_of("\\/:*?\"<>|") != std::string_view::npos ||
                      Lower(name).ends_with(".rst") || Lower(name).ends_with(".del");
  return unsafe ? engine::EscapeName(name) : std::string(name);
}

std::string NameOfShadowName(std::string_view shadow_name) { return engine::SourceName(shadow_name); }

std::string MailboxFolder(const ShadowSettings& settings, const ShadowSource& source, std::string_view user) {
  std::string name = source.name;
  if (name.empty()) name = source.folder.substr(source.folder.rfind('\\') + 1);
  return settings.shadow_folder + "\\" + ShadowName(std::string(user) + "-" + std::string(KindName(source.kind))) +
         "\\" + ShadowName(name) + "\\" + std::string(kMailboxName) + "\\";
}

// Hashes the header block without the client's status headers and their continuation lines, then
// the body; lines are hashed with their line ends. Two copies that differ only in "Status: RO"
// hash the same.
std::string ContentHash(std::string_view message) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  const std::string_view block = HeaderBlock(message);
  bool skipping = false;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\n', at);
    end = end == std::string_view::npos ? block.size() : end + 1;
    std::string_view line = block.substr(at, end - at);
    at = end;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (skipping) continue;
    } else {
      // A line without ':' is taken whole as the name, which matches none of the skipped headers.
      const std::string name = Lower(line.substr(0, line.find(':')));
      skipping = name == "x-mozilla-status" || name == "x-mozilla-status2" || name == "x-mozilla-keys" ||
                 name == "status" || name == "x-status";
      if (skipping) continue;
    }
    sha1_update(&ctx, line.size(), reinterpret_cast<const std::uint8_t*>(line.data()));
  }
  const std::string_view body = message.substr(block.size());
  sha1_update(&ctx, body.size(), reinterpret_cast<const std::uint8_t*>(body.data()));
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

Result<ExportCounts> ExportSource(const ShadowSettings& settings, const ShadowSource& source, std::string_view user,
                                  const LogFn& log) {
  // The mailbox path comes first because the file log lives in it. The owner check runs before
  // anything is exported, and its error goes only to the caller's log.
  const std::string mailbox = MailboxFolder(settings, source, user);
  const LogFn to_file = FileLog(mailbox, log);
  if (Status s = CheckOwner(source); !s.ok()) {
    log(s.message());
    return s;
  }
  Exporter exporter(settings, source, mailbox, to_file);
  Result<ExportCounts> counts = exporter.Run();
  if (!counts.ok()) {
    to_file("Export stopped: " + counts.status().message());
  } else {
    to_file("Exported " + std::to_string(counts->exported) + ", unchanged " + std::to_string(counts->unchanged) +
            ", deleted " + std::to_string(counts->deleted) + ", skipped " + std::to_string(counts->skipped) + ": " +
            source.folder);
  }
  return counts;
}

Result<ImportCounts> ImportSource(const ShadowSettings& settings, const ShadowSource& source, std::string_view user,
                                  const LogFn& log) {
  const std::string mailbox = MailboxFolder(settings, source, user);
  // A source never exported has no mailbox folder and nothing to take back.
  if (!platform::FolderExists(mailbox)) return ImportCounts{};
  const LogFn to_file = FileLog(mailbox, log);
  if (Status s = CheckOwner(source); !s.ok()) {
    log(s.message());
    return s;
  }
  Importer importer(source, mailbox, to_file);
  Result<ImportCounts> counts = importer.Run();
  if (!counts.ok()) {
    to_file("Import stopped: " + counts.status().message());
  } else if (counts->delivered + counts->kept + counts->failed > 0) {
    to_file("Taken back " + std::to_string(counts->delivered) + ", kept " + std::to_string(counts->kept) +
            ", failed " + std::to_string(counts->failed) + ": " + source.folder);
  }
  return counts;
}

// Looks under the home folder for a few usual mail folder names. One counts as Maildir when it
// holds any Maildir, and otherwise as mbox when it holds mbox files. Then each account folder of
// each profile below ".thunderbird" is added as an mbox source without checking its contents.
std::vector<ShadowSource> FindMail(std::string_view home) {
  std::vector<ShadowSource> found;
  std::string base(home);
  if (!base.empty() && base.back() == '\\') base.pop_back();
  for (const char* name : {"Maildir", ".maildir", ".mail", "Mail", "mail"}) {
    const std::string path = base + "\\" + name;
    if (!platform::FolderExists(path)) continue;
    if (!MaildirFolders(path).empty()) {
      found.push_back(ShadowSource{SourceKind::kMaildir, path, ""});
      continue;
    }
    std::vector<ClientFolder> mbox;
    MboxFolders(path, {}, 0, mbox);
    if (!mbox.empty()) found.push_back(ShadowSource{SourceKind::kMbox, path, ""});
  }
  // The desktop client's profiles: each account's folder of mbox files.
  const std::string profiles = base + "\\.thunderbird";
  if (Result<std::vector<platform::FileInfo>> list = platform::ListFolder(profiles, platform::ListDetail::kNames); list.ok()) {
    for (const platform::FileInfo& profile : *list) {
      if (!profile.is_directory() || IsLink(profile)) continue;
      for (const char* kind : {"Mail", "ImapMail"}) {
        const std::string folder = profiles + "\\" + profile.name + "\\" + kind;
        Result<std::vector<platform::FileInfo>> accounts = platform::ListFolder(folder, platform::ListDetail::kNames);
        if (!accounts.ok()) continue;
        for (const platform::FileInfo& account : *accounts) {
          if (!account.is_directory() || IsLink(account)) continue;
          // The label is the profile name after its first '.', then the account, so profile
          // "x.default" and account "Local Folders" give "default Local Folders".
          std::string label = profile.name.substr(profile.name.find('.') + 1) + " " + account.name;
          found.push_back(ShadowSource{SourceKind::kMbox, folder + "\\" + account.name, label});
        }
      }
    }
  }
  return found;
}

// Tries Maildir, then mbox, then a ".msg" tree, which needs at least one ".msg" file in some
// folder. Returns nullopt when the folder is missing or no kind fits.
std::optional<SourceKind> DetectSourceKind(std::string_view folder) {
  std::string path(folder);
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  if (!platform::FolderExists(path)) return std::nullopt;
  if (!MaildirFolders(path).empty()) return SourceKind::kMaildir;
  std::vector<ClientFolder> mbox;
  MboxFolders(path, {}, 0, mbox);
  if (!mbox.empty()) return SourceKind::kMbox;
  std::vector<ClientFolder> msg;
  MsgFolders(path, {}, 0, msg);
  for (const ClientFolder& f : msg) {
    Result<std::vector<platform::FileInfo>> list = platform::ListFolder(f.path, platform::ListDetail::kNames);
    if (!list.ok()) continue;
    for (const platform::FileInfo& e : *list) {
      if (!e.is_directory() && Lower(e.name).ends_with(".msg")) return SourceKind::kMsg;
    }
  }
  return std::nullopt;
}

}  // namespace vek::mailbox::shadow
