/*
 * Matches names against wildcard patterns in three ways and keeps a file of named pattern lists,
 * with a copy-back of missing session files from a backup store. NameMatch runs a memoized match
 * in which "*" and "?" may stand in the pattern and in the name alike; FileMaskMatch, FolderMatch
 * and ExcludeList first fold both texts with ExcludeText, then compile a file mask into elements
 * or walk a folder pattern star by star. TAutoRecovery reads sessions.vek for the backup drive and
 * copies a file back from the store's Current tree or, newest first, from the runs the store index
 * lists. TMaskManage keeps masks.vek open, each section but Default holding a description and
 * patterns item0, item1, ..., and brackets each rewrite by setting and clearing the Lock flag of
 * Default, declining when the flag is already on.
 */
#include "common/uMaskClass.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vek {
namespace {

// The item match works on (i, j) positions of pattern and name; a "*" on
// either side tries every rest of the other text. Results of inner tries are
// remembered, so a name full of "*" cannot make the scan take exponential time.
class WildcardMatcher {
 public:
  // One memo slot per (i, j) pair, ends included, at i * (|s| + 1) + j.
  WildcardMatcher(std::string_view p, std::string_view s)
      : p_(p), s_(s), memo_((p.size() + 1) * (s.size() + 1), kUnknown) {}

  // Compute calls back into Match for each star try, so each (i, j) pair is computed at most once.
  bool Match(size_t i, size_t j) {
    uint8_t& slot = memo_[i * (s_.size() + 1) + j];
    if (slot != kUnknown) return slot == kTrue;
    bool result = Compute(i, j);
    slot = result ? kTrue : kFalse;
    return result;
  }

 private:
  static constexpr uint8_t kUnknown = 0, kFalse = 1, kTrue = 2;

  bool Compute(size_t i, size_t j) {
    while (i < p_.size() && j < s_.size()) {
      // A "?" on either side takes one character, even a "*" on the other side, because this test
      // comes before the star cases.
      if (p_[i] == '?' || s_[j] == '?') {
        ++i;
        ++j;
      } else if (p_[i] == '*') {
        if (i + 1 == p_.size()) {
          // A closing "*" takes the whole rest of the name.
          ++i;
          j = s_.size();
        } else {
          // k runs up to the end of the name, so the star may also take nothing or everything.
          for (size_t k = j; k <= s_.size(); ++k) {
            if (Match(i + 1, k)) return true;
          }
          return false;
        }
      } else if (s_[j] == '*') {
        // A "*" in the name mirrors one in the pattern: it may take any rest of the pattern.
        if (j + 1 == s_.size()) {
          ++j;
          i = p_.size();
        } else {
          for (size_t k = i; k <= p_.size(); ++k) {
            if (Match(k, j + 1)) return true;
          }
          return false;
        }
      } else if (AsciiUpper(p_[i]) == AsciiUpper(s_[j])) {
        ++i;
        ++j;
      } else {
        return false;
      }
    }
    // The pattern is used up; the name may end only in stars.
    if (i == p_.size()) {
      while (j < s_.size() && s_[j] == '*') ++j;
      return j == s_.size();
    }
    // The name is used up: only "*" may remain in the pattern.
    return std::all_of(p_.begin() + static_cast<std::ptrdiff_t>(i), p_.end(),
                       [](char c) { return c == '*'; });
  }

  std::string_view p_;
  std::string_view s_;
  std::vector<uint8_t> memo_;
};

// Texts of the exclude test are compared as code points with letter case
// folded the way the layer folds Windows names, ASCII letters in upper case
// (so that a set such as "[0-Z]" keeps meaning what it meant for ASCII).
std::u32string ExcludeText(std::string_view text) {
  std::u32string out = platform::CaseFoldedName(text);
  for (char32_t& c : out) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  }
  return out;
}

// One element of a file mask: a literal, "?", "*" or a bracket set.
struct MaskElement {
  enum class Kind { kLiteral, kAny, kStar, kSet };
  explicit MaskElement(Kind k, char32_t c = 0) : kind(k), literal(c) {}

  Kind kind;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool Takes(char32_t c) const {
    switch (kind) {
      case Kind::kLiteral:
        return c == literal;
      case Kind::kAny:
        return true;
      case Kind::kStar:
        // A star takes no character itself; FoldedFileMaskMatch handles it by backtracking.
        return false;
      case Kind::kSet: {
        bool in = false;
        for (const auto& [lo, hi] : ranges) {
          if (c >= lo && c <= hi) {
            in = true;
            break;
          }
        }
        // Comparing with negated flips the result for a "[!...]" set.
        return in != negated;
      }
    }
    return false;
  }
};

// `mask` is folded already (ExcludeText).
std::vector<MaskElement> CompileMask(std::u32string_view mask) {
  std::vector<MaskElement> out;
  for (size_t i = 0; i < mask.size(); ++i) {
    char32_t c = mask[i];
    if (c == U'*') {
      // Runs of stars collapse into one element, so "**" acts as "*".
      if (out.empty() || out.back().kind != MaskElement::Kind::kStar) {
        out.emplace_back(MaskElement::Kind::kStar);
      }
    } else if (c == U'?') {
      out.emplace_back(MaskElement::Kind::kAny);
    } else if (c == U'[' && mask.find(U']', i + 1) != std::u32string_view::npos) {
      MaskElement set(MaskElement::Kind::kSet);
      size_t k = i + 1;
      if (k < mask.size() && mask[k] == U'!') {
        set.negated = true;
        ++k;
      }
      const size_t close = mask.find(U']', k);
      std::u32string_view body = mask.substr(k, close - k);
      for (size_t b = 0; b < body.size(); ++b) {
        char32_t lo = body[b];
        char32_t hi = lo;
        // "A-Z" becomes one range; a "-" first or last in the body stays a member: "[A-]" holds
        // "A" and "-".
        if (b + 2 < body.size() && body[b + 1] == U'-') {
          hi = body[b + 2];
          b += 2;
        }
        // A reversed range such as "[Z-A]" is read as "[A-Z]".
        if (lo > hi) std::swap(lo, hi);
        set.ranges.emplace_back(lo, hi);
      }
      out.push_back(std::move(set));
      i = close;
    } else {
      out.emplace_back(MaskElement::Kind::kLiteral, c);
    }
  }
  return out;
}

// Both texts folded (ExcludeText).
bool FoldedFileMaskMatch(std::u32string_view mask, std::u32string_view name) {
  const std::vector<MaskElement> elements = CompileMask(mask);
  // Greedy scan with one back-track point: the last "*" seen. Linear in
  // practice, at most |mask| x |name|.
  size_t e = 0, n = 0;
  size_t star_e = std::u32string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (e < elements.size() && elements[e].kind == MaskElement::Kind::kStar) {
      // The last star seen becomes the backtrack point; e.g. "*A" against "BA" fails on "B", then
      // retries from the next name position and matches.
      star_e = e++;
      star_n = n;
    } else if (e < elements.size() && elements[e].Takes(name[n])) {
      ++e;
      ++n;
    } else if (star_e != std::u32string_view::npos) {
      e = star_e + 1;
      // Each backtrack lets the star take one more character and restarts just after it.
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (e < elements.size() && elements[e].kind == MaskElement::Kind::kStar) ++e;
  return e == elements.size();
}

// Both texts folded (ExcludeText), so "ignoring case" is plain equality.
bool FoldedFolderMatch(std::u32string d, std::u32string pd) {
  for (;;) {
    size_t star = pd.find(U'*');
    // An empty pattern takes any folder, so an exclude entry without a backslash applies in every
    // folder.
    if (star == std::u32string::npos) return pd.empty() || d == pd;
    std::u32string_view head_p = std::u32string_view(pd).substr(0, star);
    std::u32string_view head_d = std::u32string_view(d).substr(0, std::min(star, d.size()));
    // The text before the star must equal the same-length start of the folder.
    if (!head_p.empty() && head_d != head_p) return false;
    pd.erase(0, star);
    d.erase(0, std::min(star, d.size()));
    // A pattern ending in "*\" takes the folder reached so far and every folder below it:
    // "C:\DATA\*\" takes "C:\DATA\" and "C:\DATA\A\B\".
    if (pd == U"*\\" || pd == U"\\*\\") return true;
    pd.erase(0, 1);
    size_t next = pd.find(U'*');
    std::u32string_view literal = std::u32string_view(pd).substr(0, next);
    size_t at = d.find(literal);
    // The folder jumps to the first occurrence of the next literal piece; if it is missing, the
    // next pass compares and fails. Example: "C:\*\TEMP\" against "C:\USERS\X\TEMP\" keeps
    // "\TEMP\", which then equals the pattern.
    if (at != std::u32string::npos) d.erase(0, at);
  }
}

std::string RemoveDriveColon(std::string_view folder) {
  std::string out(folder);
  // "C:\X" becomes "C\X", the form the store path uses.
  if (out.size() >= 2 && out[1] == ':') out.erase(1, 1);
  return out;
}

}  // namespace

bool NameMatch(std::string_view pattern, std::string_view name) {
  // "*.*" takes every name: a name without a dot is given one below, and the
  // pattern's dot meets the name's last one.
  if (pattern == "*.*" && !name.empty()) return true;
  std::string p(pattern);
  std::string s(name);
  // With a dot added to each side, a pattern such as "*." takes a name without an extension:
  // "README" is compared as "README.".
  if (p.find('.') == std::string::npos) p += '.';
  if (s.find('.') == std::string::npos) s += '.';
  WildcardMatcher matcher(p, s);
  return matcher.Match(0, 0);
}

bool FileMaskMatch(std::string_view mask, std::string_view name) {
  return FoldedFileMaskMatch(ExcludeText(mask), ExcludeText(name));
}

bool FolderMatch(std::string_view dir, std::string_view pattern) {
  return FoldedFolderMatch(ExcludeText(dir), ExcludeText(pattern));
}

PathParts SplitAtLastBackslash(std::string_view path) {
  size_t slash = path.rfind('\\');
  // The folder keeps its trailing backslash; a path without one is all name.
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

ExcludeList::ExcludeList(std::vector<std::string> entries) {
  entries_.reserve(entries.size());
  // Entries are split once here; their folding is redone on each Excludes call.
  for (const std::string& entry : entries) entries_.push_back(SplitAtLastBackslash(entry));
}

ExcludeList ExcludeList::FromWorkList(const std::function<std::string(std::string_view)>& value_of) {
  const std::string count_text = value_of("Exclude Number");
  char* end = nullptr;
  long long count = std::strtoll(count_text.c_str(), &end, 10);
  // The count must be a whole decimal number with nothing after it and above zero; otherwise the
  // list is empty.
  if (count_text.empty() || end == count_text.c_str() || *end != '\0' || count <= 0) return {};
  std::vector<std::string> entries;
  for (long long i = 1; i <= count; ++i) {
    entries.push_back(value_of("Exclude" + std::to_string(i)));
  }
  return ExcludeList(std::move(entries));
}

bool ExcludeList::Excludes(std::string_view file_path) const {
  if (entries_.empty()) return false;
  const PathParts file = SplitAtLastBackslash(file_path);
  const std::u32string folder = ExcludeText(file.folder);
  const std::u32string name = ExcludeText(file.name);
  for (const PathParts& entry : entries_) {
    // Folder and name must both match the same entry.
    if (FoldedFolderMatch(folder, ExcludeText(entry.folder)) && FoldedFileMaskMatch(ExcludeText(entry.name), name)) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------

TAutoRecovery::TAutoRecovery(AutoRecoveryPlaces places) : places_(std::move(places)) {}

bool TAutoRecovery::CopyOver(const std::string& from, const std::string& to) const {
  // The copy is tried as it is first; only if that fails are the target's folders created and the
  // copy tried once more.
  if (platform::ShellCopy(from, to).ok()) return true;
  platform::CreateFolders(SplitAtLastBackslash(to).folder);
  return platform::ShellCopy(from, to).ok();
}

std::string TAutoRecovery::RestoreMissingFile(std::string_view file_name) const {
  const std::string sessions_ini = places_.sessions_folder + "sessions.vek";
  // Without sessions.vek, or with the option off, nothing is copied.
  if (!platform::FileExists(sessions_ini)) return "";
  IniFile sessions(sessions_ini);
  if (!sessions.ReadBool("General", "UseAutoRecovery", false)) return "";
  std::string drive_text = sessions.ReadString("General", "BackupDrive", "");
  // The first character of BackupDrive, or the default drive when it is empty, in upper case.
  const char drive = AsciiUpper(drive_text.empty() ? places_.default_backup_drive : drive_text[0]);

  const std::string x(file_name);
  const std::string target = places_.sessions_folder + x;
  const std::string store = std::string(1, drive) + ":\\Backup\\";
  // The sessions folder's place in the store: its path without the drive
  // colon, below the host label. The index of the same folder lists the runs
  // that hold earlier copies.
  const std::string relative = places_.host_label + "\\" + RemoveDriveColon(places_.sessions_folder);

  const std::string current = store + "Current\\" + relative + x;
  // The Current copy is preferred; if it exists but cannot be copied, the history runs are tried.
  if (platform::FileExists(current) && CopyOver(current, target)) return current;

  BigIniFile index(store + "Database\\" + relative + "files.vek");
  const std::int64_t count = index.ReadInteger(x, "Histories_Number", 0);
  // From the highest-numbered history down; empty entries are skipped. The path of the copy used
  // is returned, or "" when none worked.
  for (std::int64_t k = count; k >= 1; --k) {
    const std::string run = index.ReadString(x, "History" + std::to_string(k), "");
    if (run.empty()) continue;
    const std::string candidate = store + "History\\" + run + "\\" + relative + x;
    if (platform::FileExists(candidate) && CopyOver(candidate, target)) return candidate;
  }
  return "";
}

// ---------------------------------------------------------------------------

namespace {
constexpr std::string_view kDefaultSection = "Default";
constexpr std::string_view kLockKey = "Lock";

std::string MaskFilePath(std::string_view program_folder) {
  return std::string(program_folder) + "\\sessions\\masks.vek";
}

BigIniFile OpenMaskFile(const std::string& path, MaskFileRecovery recovery,
                        const AutoRecoveryPlaces& places) {
  if (recovery == MaskFileRecovery::kCopyBack && !platform::FileExists(path)) {
    // Runs only with kCopyBack and when masks.vek is missing; its result is ignored and the file
    // is opened either way.
    TAutoRecovery(places).RestoreMissingFile("masks.vek");
  }
  return BigIniFile(path);
}
}  // namespace

TMaskManage::TMaskManage(std::string_view program_folder, MaskFileRecovery recovery,
                         const AutoRecoveryPlaces& places)
    : path_(MaskFilePath(program_folder)), file_(OpenMaskFile(path_, recovery, places)) {
  // The Lock key is written as off when it is off or absent; a lock already on stays as it is.
  if (!file_.ReadBool(kDefaultSection, kLockKey, false)) file_.WriteBool(kDefaultSection, kLockKey, false);
}

TMaskManage::~TMaskManage() {
  // The lock is cleared whatever its state before the file is closed.
  file_.WriteBool(kDefaultSection, kLockKey, false);
  file_.Close();
}

bool TMaskManage::MaskExists(std::string_view name) const {
  return !EqualsIgnoreCase(name, kDefaultSection) && file_.SectionExists(name);
}

std::string TMaskManage::MaskName(int index) const {
  if (index < 0) return "";
  int at = 0;
  for (const std::string& section : file_.ReadSections()) {
    if (EqualsIgnoreCase(section, kDefaultSection)) continue;
    // index counts sections in file order, skipping Default; one past the end gives "".
    if (at++ == index) return section;
  }
  return "";
}

std::string TMaskManage::Description(std::string_view name) const {
  return file_.ReadString(name, "Description", "");
}

void TMaskManage::SetDescription(std::string_view name, std::string_view text) {
  file_.WriteString(name, "Description", text);
}

bool TMaskManage::Patterns(std::string_view name, std::vector<std::string>* patterns) const {
  // A file that exists but cannot be read gives no pattern at all.
  if (!file_.load_status().ok()) return false;
  // The highest k of an item<k> the section holds bounds the list, so that
  // a damaged count cannot make it endless; the missing ones read as empty.
  std::int64_t last = -1;
  for (const std::string& key : file_.ReadSection(name)) {
    // Keys are matched as "item" plus digits in any letter case; a bare "item", or digits followed
    // by anything, is skipped.
    if (!StartsWithIgnoreCase(key, "item") || key.size() == 4) continue;
    const std::string_view digits = std::string_view(key).substr(4);
    std::int64_t k = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (error == std::errc() && end == digits.data() + digits.size()) last = std::max(last, k);
  }
  // An ItemsCount of 10 with item3 the highest key gives four patterns; with no item key, last
  // stays -1 and nothing is read.
  const std::int64_t count = std::min(file_.ReadInteger(name, "ItemsCount", 0), last + 1);
  for (std::int64_t k = 0; k < count; ++k) {
    patterns->push_back(file_.ReadString(name, "item" + std::to_string(k), ""));
  }
  return true;
}

bool TMaskManage::AddPattern(std::string_view name, std::string_view pattern) {
  const std::int64_t count = file_.ReadInteger(name, "ItemsCount", 0);
  file_.WriteString(name, "item" + std::to_string(count), pattern);
  file_.WriteInteger(name, "ItemsCount", count + 1);
  return true;
}

bool TMaskManage::Locked() const {
  if (file_.ReadBool(kDefaultSection, kLockKey, false)) return true;
  // Another program may have taken the lock after this file was loaded.
  return IniFile(path_).ReadBool(kDefaultSection, kLockKey, false);
}

void TMaskManage::SetLock(bool on) {
  file_.WriteBool(kDefaultSection, kLockKey, on);
  // Flushed at once so that another program's Locked sees it.
  file_.Flush();
}

void TMaskManage::WritePatterns(std::string_view name, std::string_view description,
                                const std::vector<std::string>& patterns) {
  file_.WriteString(name, "Description", description);
  // Items past the new count are not erased here; RemovePattern and Rename erase the section
  // first, and Patterns reads no further than ItemsCount.
  file_.WriteInteger(name, "ItemsCount", static_cast<std::int64_t>(patterns.size()));
  for (size_t k = 0; k < patterns.size(); ++k) {
    file_.WriteString(name, "item" + std::to_string(k), patterns[k]);
  }
}

bool TMaskManage::RemovePattern(std::string_view name, std::string_view pattern) {
  if (Locked()) return false;
  SetLock(true);
  std::vector<std::string> patterns;
  // Description and patterns are read before the erase, as the section is rebuilt from them.
  Patterns(name, &patterns);
  const std::string description = Description(name);
  // Removes every entry equal to pattern, letter case included; the rewrite then numbers the rest
  // from item0 without gaps.
  std::erase(patterns, std::string(pattern));
  file_.EraseSection(name);
  WritePatterns(name, description, patterns);
  SetLock(false);
  return true;
}

bool TMaskManage::Rename(std::string_view old_name, std::string_view new_name,
                         std::string_view description) {
  if (Locked()) return false;
  SetLock(true);
  std::vector<std::string> patterns;
  Patterns(old_name, &patterns);
  // Patterns were read before the erase, so a new name equal to the old one still gets its
  // patterns back.
  file_.EraseSection(old_name);
  WritePatterns(new_name, description, patterns);
  SetLock(false);
  return true;
}

bool TMaskManage::Copy(std::string_view old_name, std::string_view new_name,
                       std::string_view description) {
  if (Locked()) return false;
  SetLock(true);
  std::vector<std::string> patterns;
  Patterns(old_name, &patterns);
  // The source mask stays; the copy gets the description passed, not the source's.
  WritePatterns(new_name, description, patterns);
  SetLock(false);
  return true;
}

bool TMaskManage::Delete(std::string_view name) {
  if (Locked()) return false;
  SetLock(true);
  file_.EraseSection(name);
  SetLock(false);
  return true;
}

}  // namespace vek
