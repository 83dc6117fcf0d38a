/*
 * Keeps registry keys and values in a REGEDIT4 text file under the system root, one Registry
 * instance per file. Impl caches the parsed Data under a mutex and reloads it whenever the file's
 * stamp changes. Every write goes through Modify: under a cross-process lock file, it applies the
 * change to a copy of fresh data, then writes, flushes and renames a temporary file over the
 * original. Key paths and value names match case-insensitively but keep their first spelling.
 * Unreadable lines become warnings, and typed hex values are carried through verbatim.
 */
#include "platform/registry.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/lock_file.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::platform {

namespace {

// Full hive names are what Serialize writes; HiveFromName also takes the short forms HKLM and
// HKCU.
constexpr std::string_view kLocalMachineName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kCurrentUserName = "HKEY_CURRENT_USER";

// Only spaces and tabs are stripped; a trailing "\r" is removed separately by Parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "\SOFTWARE\\Quorvane Ltd.\" -> "SOFTWARE\Quorvane Ltd.": a leading "\"
// means the same as none, and empty components are dropped.
std::string NormalizeKey(std::string_view key) {
  std::string out;
  size_t pos = 0;
  // Running pos up to key.size() inclusive takes the component after the last backslash; empty
  // input gives an empty path, which callers treat as a root key.
  while (pos <= key.size()) {
    size_t end = key.find('\\', pos);
    if (end == std::string_view::npos) end = key.size();
    if (end > pos) {
      if (!out.empty()) out += '\\';
      out.append(key.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return out;
}

// The cast keeps bytes from 0x80 up, such as UTF-8 sequences, from counting as negative and being
// refused.
bool HasControlCharacter(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// kRaw holds hex and other typed data exactly as written after "=", so a rewrite does not change
// it.
enum class ValueType { kString, kDword, kRaw };

struct Value {
  std::string name;  // as first written; empty is the default value "@"
  // Filled by SetValue; every lookup compares against this, not against name.
  std::string lower_name;
  ValueType type = ValueType::kString;
  std::string text;  // kString: the text; kRaw: the data after "=" as found
  std::uint32_t dword = 0;
};

// Values stay in insertion order, which Serialize keeps, so rewrites do not reorder the file.
struct Key {
  Hive hive = Hive::kLocalMachine;
  std::string path;  // normalized, as first written
  std::string lower_path;
  std::vector<Value> values;

  // A linear, case-insensitive search: "sDate" and "SDATE" find the same value.
  Value* FindValue(std::string_view name) {
    std::string lower = AsciiLower(name);
    for (Value& v : values) {
      if (v.lower_name == lower) return &v;
    }
    return nullptr;
  }
  // Replaces the value of that name (keeping its spelling and place) or adds it.
  // False when the value was there already, of the same type and data.
  bool SetValue(Value value) {
    value.lower_name = AsciiLower(value.name);
    if (Value* old = FindValue(value.name)) {
      // Fields a type leaves unused stay at their defaults, so comparing all three is exact; an
      // unchanged write then costs no rewrite.
      if (old->type == value.type && old->text == value.text && old->dword == value.dword) return false;
      // Writing "SDATE" over "sDate" keeps the stored spelling "sDate".
      value.name = old->name;
      *old = std::move(value);
    } else {
      values.push_back(std::move(value));
    }
    return true;
  }
};

// Warnings are filled by Parse and cleared by Modify before a write, so a freshly written file
// reports none.
struct Data {
  std::vector<Key> keys;  // file order
  std::vector<std::string> warnings;

  Key* FindKey(Hive hive, std::string_view normalized) {
    std::string lower = AsciiLower(normalized);
    for (Key& k : keys) {
      if (k.hive == hive && k.lower_path == lower) return &k;
    }
    return nullptr;
  }
  // Returns a reference into keys; the push_back can move the vector, so a Key pointer taken
  // earlier must not be held across this call.
  Key& FindOrAddKey(Hive hive, std::string_view normalized) {
    if (Key* k = FindKey(hive, normalized)) return *k;
    Key k;
    k.hive = hive;
    k.path = std::string(normalized);
    k.lower_path = AsciiLower(normalized);
    keys.push_back(std::move(k));
    return keys.back();
  }
  // True when the key is listed or some key below it is (regedit creates
  // the parents of every key it imports).
  bool KeyExists(Hive hive, std::string_view normalized) {
    // An empty path is a root key, which always exists.
    if (normalized.empty()) return true;
    std::string lower = AsciiLower(normalized);
    // The trailing backslash keeps "Soft" from matching "Software" as a parent.
    std::string prefix = lower + "\\";
    for (const Key& k : keys) {
      if (k.hive != hive) continue;
      if (k.lower_path == lower || k.lower_path.compare(0, prefix.size(), prefix) == 0) {
        return true;
      }
    }
    return false;
  }
};

// ---- Text form ----

// Reads a quoted text starting at s[*pos] == '"'; leaves *pos after the
// closing quote. False when the quote is not closed.
bool ParseQuoted(std::string_view s, size_t* pos, std::string* out, bool* odd_escape) {
  // Skips the opening quote; odd_escape is only ever set here, so the caller starts it false.
  size_t i = *pos + 1;
  out->clear();
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    // A backslash that is the last character has nothing to escape and is copied as plain text;
    // the loop then ends with the quote unclosed.
    if (c == '\\' && i + 1 < s.size()) {
      char next = s[i + 1];
      switch (next) {
        case '\\':
        case '"':
          *out += next;
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        default:
          // A lone backslash (a hand-written "C:\dir") is kept as written.
          *out += '\\';
          *out += next;
          *odd_escape = true;
          break;
      }
      i += 2;
      continue;
    }
    *out += c;
    ++i;
  }
  return false;
}

// Escapes exactly what ParseQuoted unescapes, backslash, quote, newline and carriage return, so
// any text written here reads back unchanged and stays on one line.
void AppendQuoted(std::string* out, std::string_view s) {
  *out += '"';
  for (char c : s) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '"':
        *out += "\\\"";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        *out += c;
        break;
    }
  }
  *out += '"';
}

// Case-insensitive; nullopt makes Parse warn and drop every value under that key line.
std::optional<Hive> HiveFromName(std::string_view name) {
  if (EqualsIgnoreCase(name, kLocalMachineName) || EqualsIgnoreCase(name, "HKLM")) {
    return Hive::kLocalMachine;
  }
  if (EqualsIgnoreCase(name, kCurrentUserName) || EqualsIgnoreCase(name, "HKCU")) {
    return Hive::kCurrentUser;
  }
  return std::nullopt;
}

Data Parse(std::string_view content, const std::string& file) {
  Data data;
  std::vector<std::string_view> lines;
  // Drops a UTF-8 byte order mark so the header comparison still matches.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  for (size_t pos = 0; pos < content.size();) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    // Accepts CRLF line ends as well as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  // Warnings read "file:line: message" with 1-based line numbers.
  auto warn = [&](size_t index, std::string_view what) {
    data.warnings.push_back(file + ":" + std::to_string(index + 1) + ": " + std::string(what));
  };

  // A missing header only warns; the first line is then parsed as content.
  size_t first = 0;
  if (!lines.empty()) {
    std::string_view header = Trim(lines[0]);
    if (header == "REGEDIT4" || header == "Windows Registry Editor Version 5.00") {
      first = 1;
    } else {
      warn(0, "missing REGEDIT4 header");
    }
  }

  Key* current = nullptr;
  // Set by every key line and cleared only when the key is accepted, so a rejected key line warns
  // once and its values are dropped without further warnings.
  bool skipping = false;  // values below a key line that could not be read
  for (size_t n = first; n < lines.size(); ++n) {
    std::string_view line = Trim(lines[n]);
    if (line.empty() || line[0] == ';') continue;

    if (line[0] == '[') {
      current = nullptr;
      skipping = true;
      if (line.back() != ']') {
        warn(n, "key line without closing bracket; its values are ignored");
        continue;
      }
      std::string_view inner = line.substr(1, line.size() - 2);
      if (!inner.empty() && inner[0] == '-') {
        warn(n, "key deletion lines are not supported; ignored");
        continue;
      }
      // For "[HKCU]" there is no backslash, so the whole text is the root and the empty path is
      // refused below.
      size_t slash = inner.find('\\');
      std::string_view root = inner.substr(0, slash);
      std::optional<Hive> hive = HiveFromName(root);
      if (!hive) {
        warn(n, "unknown root key \"" + std::string(root) + "\"; its values are ignored");
        continue;
      }
      std::string path =
          NormalizeKey(slash == std::string_view::npos ? "" : inner.substr(slash + 1));
      if (path.empty()) {
        warn(n, "values directly under a root key are not supported; ignored");
        continue;
      }
      // A key listed twice merges into its first entry; a later value of the same name replaces
      // the earlier one.
      current = &data.FindOrAddKey(*hive, path);
      skipping = false;
      continue;
    }

    if (skipping) continue;
    if (current == nullptr) {
      warn(n, "value outside any key; ignored");
      continue;
    }

    Value value;
    size_t pos = 0;
    bool odd_escape = false;
    // "@" is the default value, which keeps an empty name.
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!ParseQuoted(line, &pos, &value.name, &odd_escape)) {
        warn(n, "unreadable line");
        continue;
      }
    } else {
      warn(n, "unreadable line");
      continue;
    }
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=') {
      warn(n, "unreadable line");
      continue;
    }
    rest = Trim(rest.substr(1));
    if (!rest.empty() && rest[0] == '"') {
      size_t end = 0;
      // Text after the closing quote makes the whole line unreadable.
      if (!ParseQuoted(rest, &end, &value.text, &odd_escape) || !Trim(rest.substr(end)).empty()) {
        warn(n, "unreadable line");
        continue;
      }
      value.type = ValueType::kString;
    } else if (StartsWithIgnoreCase(rest, "dword:")) {
      std::string_view hex = rest.substr(6);
      std::uint32_t number = 0;
      auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), number, 16);
      // At most eight hex digits, all of the rest consumed; "dword:0000001f" gives 31. from_chars
      // takes no "0x" prefix and refuses overflow.
      if (hex.empty() || hex.size() > 8 || ec != std::errc() || ptr != hex.data() + hex.size()) {
        warn(n, "bad dword value");
        continue;
      }
      value.type = ValueType::kDword;
      value.dword = number;
    } else if (StartsWithIgnoreCase(rest, "hex")) {
      // Binary and other typed values are kept as found, joined from their
      // continuation lines, so a rewrite does not lose them.
      std::string raw(rest);
      // A trailing backslash joins the next trimmed line, and n advances past it so it is not
      // parsed again: "hex:01,02,\" then "  03" gives "hex:01,02,03".
      while (!raw.empty() && raw.back() == '\\' && n + 1 < lines.size()) {
        raw.pop_back();
        raw += Trim(lines[++n]);
      }
      value.type = ValueType::kRaw;
      value.text = std::move(raw);
    } else {
      warn(n, "unreadable line");
      continue;
    }
    // The value is still stored; the warning only flags the literal backslash.
    if (odd_escape) warn(n, "backslash without escape meaning; kept as written");
    current->SetValue(std::move(value));
  }
  return data;
}

// Writes the REGEDIT4 header, full hive names and a blank line after each key. Keys without values
// are written too, so CreateKey persists; comments and lines Parse rejected are lost.
std::string Serialize(const Data& data) {
  std::string out = "REGEDIT4\n\n";
  for (const Key& k : data.keys) {
    out += '[';
    out += k.hive == Hive::kLocalMachine ? kLocalMachineName : kCurrentUserName;
    out += '\\';
    out += k.path;
    out += "]\n";
    for (const Value& v : k.values) {
      if (v.name.empty()) {
        out += '@';
      } else {
        AppendQuoted(&out, v.name);
      }
      out += '=';
      switch (v.type) {
        case ValueType::kString:
          AppendQuoted(&out, v.text);
          break;
        case ValueType::kDword: {
          char buf[16];
          // Eight lower-case hex digits, 31 as "dword:0000001f", the form Parse reads back.
          std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
          out += buf;
          break;
        }
        case ValueType::kRaw:
          out += v.text;
          break;
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

// ---- Files ----

// What identifies one version of the file: every writer renames a new file
// into place, so the inode alone changes on each write; size and times also
// catch a file edited in place.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  // Times are in nanoseconds, so two writes within the same second still differ.
  static FileStamp Of(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
  }
  // A missing file leaves all fields at their defaults, so two missing-file stamps compare equal
  // and cause no reload.
  bool operator==(const FileStamp&) const = default;
};

FileStamp StatFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links; any failure reads as a missing file.
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  return FileStamp::Of(st);
}

// Loops over short writes and retries on EINTR; any other error becomes a Status naming the path.
Status WriteAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, path);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

}  // namespace

// Counts successful rewrites by any Registry in this process, not by other processes; relaxed
// order suffices for a bare count.
static std::atomic<std::uint64_t>& ChangeCounter() {
  static std::atomic<std::uint64_t> changes{0};
  return changes;
}

// mu guards loaded, stamp and data; file, lock_file and access are set once in the constructor.
struct Registry::Impl {
  std::string file;
  std::string lock_file;
  Access access = Access::kAsBefore;
  std::mutex mu;
  bool loaded = false;
  FileStamp stamp;
  Data data;

  // Brings `data` up to date with the file. REQUIRES: mu held.
  void Refresh() {
    FileStamp now = StatFile(file);
    // The first call always loads; afterwards only a changed stamp reloads.
    if (loaded && now == stamp) return;
    Load();
  }

  // Replaces data and stamp in full; it never merges with what was cached.
  void Load() {
    // Set even when opening fails, so a missing file is not reopened until its stamp changes.
    loaded = true;
    // Without blocking: a FIFO put in the file's place must not hang us.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      int err = errno;
      data = Data{};
      stamp = StatFile(file);
      // A missing file reads as an empty registry with no warning; any other open error is kept as
      // a warning.
      if (err != ENOENT) data.warnings.push_back(Status::FromErrno(err, file).message());
      return;
    }
    struct stat st;
    std::string content;
    if (::fstat(fd, &st) == 0) {
      stamp = FileStamp::Of(st);
      // Only a regular file of sane size is read; anything else reads as
      // empty, with a warning naming the file.
      if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxWholeFileBytes) {
        ::close(fd);
        data = Data{};
        data.warnings.push_back(file + (S_ISREG(st.st_mode) ? ": larger than " + std::to_string(kMaxWholeFileBytes) +
                                                                   " bytes, not read"
                                                             : std::string(": not a regular file, not read")));
        return;
      }
      content.reserve(static_cast<size_t>(st.st_size));
    } else {
      // An empty stamp differs from the file's real stamp, so the next Refresh loads again.
      stamp = FileStamp{};
    }
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      content.append(buf, static_cast<size_t>(n));
      // Reading stops once content passes the limit, because the file can grow after fstat.
      if (content.size() > kMaxWholeFileBytes) break;
    }
    ::close(fd);
    data = Parse(content, file);
  }

  // Applies `change` to the freshest contents under the file lock and
  // replaces the file. `change` returns false when it changed nothing.
  template <typename Change>
  Status Modify(Change change) {
    // The group is looked up before the registry is held: the look-up
    // reads the registry.
    std::optional<gid_t> admins = AdministratorsGroupId();
    // The mutex is taken before the file lock, ordering this process's threads before the
    // cross-process lock.
    std::lock_guard<std::mutex> guard(mu);
    Result<LockFile> lock = LockFile::Acquire(lock_file, kLockWaitLimit, admins);
    // On lock failure nothing is changed and the lock's status is returned.
    if (!lock.ok()) return lock.status();
    // Reloading under the lock keeps another process's recent writes from being overwritten.
    Refresh();
    // The change works on a copy, so an error or a no-op leaves the cache untouched and the file
    // unwritten.
    Data updated = data;
    bool changed = false;
    Status status = change(updated, &changed);
    if (!status.ok() || !changed) return status;
    updated.warnings.clear();

    // The temporary file sits beside the target, so the rename stays in one directory.
    std::string tmp = file + ".new";
    // A file of secrets is its writer's alone until it is the
    // administrators'.
    ::unlink(tmp.c_str());
    // The unlink removes a leftover; O_EXCL with O_NOFOLLOW then refuses any file or symbolic link
    // that appears at that name in the meantime.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    access == Access::kAdministrators ? 0600 : 0644);
    if (fd < 0) return Status::FromErrno(errno, tmp);
    if (access == Access::kAdministrators) {
      // Prefers group-readable 0660 for the administrators group, falling back to owner-only 0600.
      if (!RestrictToAdministrators(fd, admins, 0660).ok()) ::fchmod(fd, 0600);
    } else if (struct stat old_st; ::stat(file.c_str(), &old_st) == 0) {
      ::fchmod(fd, old_st.st_mode & 07777);  // keep its mode
    }
    status = WriteAll(fd, Serialize(updated), tmp);
    // The contents reach the disk before the name does, so a crash leaves
    // the old file or the new one, never an empty one.
    if (status.ok() && ::fsync(fd) != 0) status = Status::FromErrno(errno, tmp);
    ::close(fd);
    if (!status.ok()) {
      ::unlink(tmp.c_str());
      return status;
    }
    // These warnings come from the last load, so they describe the file about to be replaced.
    if (!data.warnings.empty()) {
      // The damaged file's unreadable lines are not carried over; keep the
      // file itself beside the new one so nothing written by hand is lost.
      std::string damaged = file + ".damaged";
      ::unlink(damaged.c_str());
      if (::link(file.c_str(), damaged.c_str()) != 0) {
        // Best effort: the readable values are carried over in any case.
      }
    }
    // rename replaces the target in one step; on failure the temporary file is removed and the old
    // file stays.
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
      status = Status::FromErrno(errno, file);
      ::unlink(tmp.c_str());
      return status;
    }
    // Caching the written data and the new stamp keeps the next Refresh from reloading this
    // process's own write.
    data = std::move(updated);
    stamp = StatFile(file);
    loaded = true;
    ChangeCounter().fetch_add(1, std::memory_order_relaxed);
    return Status::Ok();
  }

  // Looks a value up in fresh data. REQUIRES: mu held.
  Value* FindValue(Hive hive, std::string_view key, std::string_view name) {
    Refresh();
    Key* k = data.FindKey(hive, NormalizeKey(key));
    return k == nullptr ? nullptr : k->FindValue(name);
  }
};

namespace {

// Checks the normalized path for bytes below 0x20.
Status CheckKeyName(std::string_view normalized) {
  if (HasControlCharacter(normalized)) {
    return Status::Error(kErrorInvalidParameter, "registry key name with a control character");
  }
  return Status::Ok();
}

// Only NUL is refused; newlines and carriage returns are escaped by AppendQuoted and other bytes
// are written raw.
Status CheckValueText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Status::Error(kErrorInvalidParameter, "registry text with a NUL character");
  }
  return Status::Ok();
}

// The whole text must be base-10 digits: "42" gives 42, while " 42", "-1" and "4294967296" give
// nullopt.
std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
  std::uint32_t number = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

Registry& Registry::Default() {
  // One instance per file, never destroyed: callers keep references across
  // the whole process, also from static destructors.
  static std::mutex mu;
  static auto* instances = new std::map<std::string, Registry*>();
  // The path is rebuilt on every call, so a different system root gets its own instance while
  // earlier ones stay alive.
  std::string file = SystemRoot() + "/registry.reg";
  std::lock_guard<std::mutex> guard(mu);
  Registry*& slot = (*instances)[file];
  if (slot == nullptr) slot = new Registry(file);
  return *slot;
}

// Like Default, but for secrets.reg with administrator access, so rewrites are created 0600 and
// then restricted to the administrators group.
Registry& Registry::Secrets() {
  static std::mutex mu;
  static auto* instances = new std::map<std::string, Registry*>();
  std::string file = SystemRoot() + "/secrets.reg";
  std::lock_guard<std::mutex> guard(mu);
  Registry*& slot = (*instances)[file];
  if (slot == nullptr) slot = new Registry(file, Access::kAdministrators);
  return *slot;
}

Registry::Registry(std::string host_file, Access access) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(host_file);
  impl_->lock_file = impl_->file + ".lock";
  impl_->access = access;
}

Registry::~Registry() = default;

const std::string& Registry::host_file() const { return impl_->file; }

// A key counts as existing when only keys below it are listed.
bool Registry::KeyExists(Hive hive, std::string_view key) {
  std::lock_guard<std::mutex> guard(impl_->mu);
  impl_->Refresh();
  return impl_->data.KeyExists(hive, NormalizeKey(key));
}

// No rewrite when the key or any key below it is already listed; an empty path is a root key and
// succeeds without writing.
Status Registry::CreateKey(Hive hive, std::string_view key) {
  std::string path = NormalizeKey(key);
  if (Status s = CheckKeyName(path); !s.ok()) return s;
  return impl_->Modify([&](Data& data, bool* changed) {
    if (data.KeyExists(hive, path)) return Status::Ok();
    data.FindOrAddKey(hive, path);
    *changed = true;
    return Status::Ok();
  });
}

// Removes the key and every key below it in that hive; finding none is an error and leaves the
// file alone.
Status Registry::DeleteKey(Hive hive, std::string_view key) {
  std::string path = NormalizeKey(key);
  if (path.empty()) return Status::Error(kErrorAccessDenied, "a root key cannot be deleted");
  std::string lower = AsciiLower(path);
  std::string prefix = lower + "\\";
  return impl_->Modify([&](Data& data, bool* changed) {
    std::erase_if(data.keys, [&](const Key& k) {
      bool doomed = k.hive == hive && (k.lower_path == lower ||
                                       k.lower_path.compare(0, prefix.size(), prefix) == 0);
      if (doomed) *changed = true;
      return doomed;
    });
    if (!*changed) return Status::Error(kErrorFileNotFound, "registry key not found: " + path);
    return Status::Ok();
  });
}

// A dword reads as decimal text (31 as "31"); raw typed values read as nullopt.
std::optional<std::string> Registry::ReadString(Hive hive, std::string_view key,
                                                std::string_view name) {
  std::lock_guard<std::mutex> guard(impl_->mu);
  const Value* v = impl_->FindValue(hive, key, name);
  if (v == nullptr) return std::nullopt;
  switch (v->type) {
    case ValueType::kString:
      return v->text;
    case ValueType::kDword:
      return std::to_string(v->dword);
    case ValueType::kRaw:
      break;
  }
  return std::nullopt;
}

// A string value is read as a whole unsigned decimal; anything else gives nullopt.
std::optional<std::uint32_t> Registry::ReadInteger(Hive hive, std::string_view key,
                                                   std::string_view name) {
  std::lock_guard<std::mutex> guard(impl_->mu);
  const Value* v = impl_->FindValue(hive, key, name);
  if (v == nullptr) return std::nullopt;
  switch (v->type) {
    case ValueType::kDword:
      return v->dword;
    case ValueType::kString:
      return ParseDecimal(v->text);
    case ValueType::kRaw:
      break;
  }
  return std::nullopt;
}

// Any non-zero number is true; a missing or non-numeric value gives fallback.
bool Registry::ReadBool(Hive hive, std::string_view key, std::string_view name, bool fallback) {
  std::optional<std::uint32_t> v = ReadInteger(hive, key, name);
  return v ? *v != 0 : fallback;
}

// All checks run before Modify, so refused input takes no lock and touches no file.
Status Registry::WriteString(Hive hive, std::string_view key, std::string_view name,
                             std::string_view value) {
  std::string path = NormalizeKey(key);
  if (path.empty()) return Status::Error(kErrorAccessDenied, "no values directly under a root key");
  if (Status s = CheckKeyName(path); !s.ok()) return s;
  if (Status s = CheckValueText(name); !s.ok()) return s;
  if (Status s = CheckValueText(value); !s.ok()) return s;
  return impl_->Modify([&](Data& data, bool* changed) {
    Value v;
    v.name = std::string(name);
    v.type = ValueType::kString;
    v.text = std::string(value);
    // A value written as it stands leaves the file alone: no rewrite, no flush.
    *changed = data.FindOrAddKey(hive, path).SetValue(std::move(v)) || *changed;
    return Status::Ok();
  });
}

// Stored as a dword; only the value name needs the NUL check.
Status Registry::WriteInteger(Hive hive, std::string_view key, std::string_view name,
                              std::uint32_t value) {
  std::string path = NormalizeKey(key);
  if (path.empty()) return Status::Error(kErrorAccessDenied, "no values directly under a root key");
  if (Status s = CheckKeyName(path); !s.ok()) return s;
  if (Status s = CheckValueText(name); !s.ok()) return s;
  return impl_->Modify([&](Data& data, bool* changed) {
    Value v;
    v.name = std::string(name);
    v.type = ValueType::kDword;
    v.dword = value;
    *changed = data.FindOrAddKey(hive, path).SetValue(std::move(v)) || *changed;
    return Status::Ok();
  });
}

// Stored as dword 1 or 0, so ReadString returns "1" or "0".
Status Registry::WriteBool(Hive hive, std::string_view key, std::string_view name, bool value) {
  return WriteInteger(hive, key, name, value ? 1 : 0);
}

Status Registry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  std::string path = NormalizeKey(key);
  // The name matches case-insensitively; an empty name deletes the default value "@".
  std::string lower = AsciiLower(name);
  return impl_->Modify([&](Data& data, bool* changed) {
    Key* k = data.FindKey(hive, path);
    if (k != nullptr) {
      *changed = std::erase_if(k->values, [&](const Value& v) { return v.lower_name == lower; }) > 0;
    }
    // A missing key or value is an error and leaves the file unwritten.
    if (!*changed) {
      return Status::Error(kErrorFileNotFound, "registry value not found: " + std::string(name));
    }
    return Status::Ok();
  });
}

// Names keep their first spelling and file order; the default value appears as "".
std::vector<std::string> Registry::ValueNames(Hive hive, std::string_view key) {
  std::lock_guard<std::mutex> guard(impl_->mu);
  impl_->Refresh();
  std::vector<std::string> names;
  if (Key* k = impl_->data.FindKey(hive, NormalizeKey(key))) {
    for (const Value& v : k->values) names.push_back(v.name);
  }
  return names;
}

// Children are derived from listed paths, so a key listed only as "A\B\C" makes "B" a subkey of
// "A".
std::vector<std::string> Registry::SubKeyNames(Hive hive, std::string_view key) {
  std::lock_guard<std::mutex> guard(impl_->mu);
  impl_->Refresh();
  std::string prefix = AsciiLower(NormalizeKey(key));
  // An empty key lists the top-level names of the hive.
  if (!prefix.empty()) prefix += '\\';
  std::vector<std::string> names;
  std::vector<std::string> seen;  // lower-case
  for (const Key& k : impl_->data.keys) {
    if (k.hive != hive || k.lower_path.compare(0, prefix.size(), prefix) != 0) continue;
    size_t end = k.path.find('\\', prefix.size());
    std::string child = k.path.substr(prefix.size(), end - prefix.size());
    std::string lower = AsciiLower(child);
    // Duplicates are dropped case-insensitively, keeping the spelling of the first key listed.
    if (child.empty() || std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(lower);
    names.push_back(child);
  }
  return names;
}

// Warnings from the last load; after a successful write in this process the list is empty.
std::vector<std::string> Registry::Warnings() {
  std::lock_guard<std::mutex> guard(impl_->mu);
  impl_->Refresh();
  return impl_->data.warnings;
}

// Reflects only writes made through this process's Registry instances.
std::uint64_t internal::RegistryChangeCount() { return ChangeCounter().load(std::memory_order_relaxed); }

}  // namespace vek::platform
