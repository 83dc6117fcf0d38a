/*
 * Keeps settings and passwords in an enciphered store file, and reads the two cipher keys from the
 * registry. The first line of the file is deciphered with key a and split at spaces into entries,
 * and each entry deciphers with key b to a "Section.Key=value" text. Every public operation of
 * TCryptedFile reloads the file, works on entries_ and ends with FinishOperation, which reports
 * the first invalid-data problem met along the way. Changes go through ReplaceEntries or
 * DeleteAccountPassword, which set modified_ and call Save, and the destructor saves anything
 * still marked modified.
 */
#include "common/security.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>

#include "platform/files.h"
#include "shared/password_cipher.h"

namespace vek {
namespace {

constexpr std::string_view kGeneralSection = "General";
constexpr std::string_view kDefaultUsernameKey = "Default_Username";
constexpr std::string_view kDefaultPasswordKey = "Default_Password";
constexpr std::string_view kPasswordKey = "Password";
constexpr std::string_view kPasswordMarker = ".Password=";
// Inclusive upper bound of the spaces appended after the entries on each save.
constexpr int kMaxPadding = 511;

// A missing or empty registry value gives the built-in key.
std::string KeyOrDefault(platform::Registry& registry, std::string_view name, std::string_view fallback) {
  std::optional<std::string> value = registry.ReadString(platform::Hive::kLocalMachine, platform::kKey180, name);
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

// "General" and "Default_Username" give "General.Default_Username="; the closing "=" stops the key
// "Pass" from matching an entry for "Password".
std::string EntryPrefix(std::string_view section, std::string_view key) {
  std::string prefix;
  prefix.reserve(section.size() + key.size() + 2);
  prefix.append(section).append(".").append(key).append("=");
  return prefix;
}

bool IsDefaultAccount(std::string_view account) {
  return account.empty() || account == kDefaultAccountName;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  // std::from_chars accepts no leading plus, so one is dropped first: "+42" gives 42, while "42x",
  // "" and "+" give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Leading and trailing blanks and control characters go, as the line may
// carry a stray line break.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::size_t RandomPadding() {
  // Seeded from the clock and the system's entropy: the length of the tail
  // must not be predictable from one save to the next.
  static std::mt19937 generator([] {
    std::random_device device;
    std::seed_seq seed{static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
                       static_cast<std::uint64_t>(device()), static_cast<std::uint64_t>(device())};
    return std::mt19937(seed);
  }());
  // The static generator is seeded once, on the first call; each call then draws a length from 0
  // to 511.
  return std::uniform_int_distribution<std::size_t>(0, kMaxPadding)(generator);
}

}  // namespace

SecurityKeys ReadSecurityKeys(platform::Registry& registry) {
  return {KeyOrDefault(registry, kSecurityKeyAValue, kDefaultSecurityKeyA),
          KeyOrDefault(registry, kSecurityKeyBValue, kDefaultSecurityKeyB)};
}

TCryptedFile::TCryptedFile(std::string windows_path, SecurityProblemHandler on_problem)
    : TCryptedFile(std::move(windows_path), ReadSecurityKeys(), std::move(on_problem)) {}

TCryptedFile::TCryptedFile(std::string windows_path, SecurityKeys keys, SecurityProblemHandler on_problem)
    : path_(std::move(windows_path)), keys_(std::move(keys)), on_problem_(std::move(on_problem)) {}

// Save returns at once when nothing is modified; a failed write here reaches only the problem
// handler.
TCryptedFile::~TCryptedFile() { Save(); }

Status TCryptedFile::Load() {
  Status status = LoadEntries();
  FinishOperation();
  return status;
}

Status TCryptedFile::LoadEntries() {
  entries_.clear();
  // A missing file is an empty store, not an error.
  if (!platform::FileExists(path_)) return Status::Ok();
  Result<std::string> data = platform::ReadWholeFile(path_);
  if (!data.ok()) return data.status();
  modified_ = false;
  // The first line without its line break: LF, or CR LF after a line-end
  // conversion (or a lone CR).
  std::string_view line = *data;
  line = line.substr(0, line.find_first_of("\r\n"));

  const std::string plain = Decrypt(line, keys_.a);
  // Trim also removes the padding Save appended, so "X Y " plus padding gives the entries "X" and
  // "Y".
  std::string_view rest = Trim(plain);
  // Split at every space; the text after the last one is an entry too, so an
  // empty line gives one empty entry.
  while (true) {
    const std::size_t space = rest.find(' ');
    entries_.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return Status::Ok();
}

Status TCryptedFile::Save() {
  if (!modified_) return Status::Ok();
  std::string line;
  // Each entry is followed by one space, and the padding adds 0 to 511 more, which loading trims
  // away.
  for (const std::string& entry : entries_) line.append(entry).append(" ");
  line.append(RandomPadding(), ' ');
  // A failed write leaves the old file whole, and the change is dropped
  // rather than retried when the object goes.
  modified_ = false;
  // The whole line is enciphered with key a; mode 0600 and administrators-only access limit who
  // can open the file.
  Status status = platform::WriteFileAtomic(path_, EncipherPassword(line, keys_.a), 0600,
                                            platform::FileAccess::kAdministrators);
  if (!status.ok()) Report(SecurityProblem::kWriteFailed, status);
  return status;
}

std::string TCryptedFile::ReadValue(std::string_view section, std::string_view key, std::string_view fallback) {
  std::optional<std::string> value = FindValue(section, key);
  FinishOperation();
  return value ? std::move(*value) : std::string(fallback);
}

std::int64_t TCryptedFile::ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) {
  std::optional<std::string> value = FindValue(section, key);
  std::optional<std::int64_t> number;
  if (value) {
    number = ParseInteger(*value);
    // Only the first problem of an operation is kept, and an unparsable value returns the
    // fallback.
    if (!number && !invalid_) {
      invalid_ = Status::Error(kErrorInvalidData, path_ + ": " + std::string(section) + "." +
                                                      std::string(key) + " is not a number");
    }
  }
  FinishOperation();
  return number.value_or(fallback);
}

Status TCryptedFile::WriteValue(std::string_view section, std::string_view key, std::string_view value) {
  const std::string prefix = EntryPrefix(section, key);
  // The new entry replaces every entry with this prefix, or is appended when no entry has it.
  return ReplaceEntries(prefix, prefix + std::string(value));
}

Status TCryptedFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
  return WriteValue(section, key, std::to_string(value));
}

Status TCryptedFile::DeleteKey(std::string_view section, std::string_view key) {
  return ReplaceEntries(EntryPrefix(section, key), std::nullopt);
}

Status TCryptedFile::DeleteAccountPassword(std::string_view account) {
  Status loaded = LoadEntries();
  if (!loaded.ok()) {
    FinishOperation();
    return loaded;  // never write over a store that could not be read
  }
  // An entry is dropped when the text before its first ".Password=" is exactly the account:
  // "bob.Password=..." goes for "bob" but not for "bo".
  std::vector<std::string> kept;
  for (std::string& entry : entries_) {
    const std::string plain = Decrypt(entry, keys_.b);
    const std::size_t marker = plain.find(kPasswordMarker);
    if (marker != std::string::npos && std::string_view(plain).substr(0, marker) == account) continue;
    kept.push_back(std::move(entry));
  }
  entries_ = std::move(kept);
  // The store is marked modified and saved even when no entry was dropped.
  modified_ = true;
  FinishOperation();
  return Save();
}

void TCryptedFile::SectionNames(std::vector<std::string>* names) {
  // A failed load leaves entries_ empty, so nothing is added.
  LoadEntries();
  for (const std::string& entry : entries_) {
    const std::string plain = Decrypt(entry, keys_.b);
    const std::size_t dot = plain.find('.');
    if (dot == std::string::npos) continue;  // no "Section.Key=" entry
    std::string name = plain.substr(0, dot);
    // Names are appended to what the caller passed in, each once, in the order they are first
    // seen.
    if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(std::move(name));
  }
  FinishOperation();
}

std::string TCryptedFile::UserName(std::string_view account) {
  // Named accounts are their own user names; only the default account (empty or
  // kDefaultAccountName) is looked up.
  if (!IsDefaultAccount(account)) return std::string(account);
  Status loaded;
  std::optional<std::string> name = FindValue(kGeneralSection, kDefaultUsernameKey, &loaded);
  FinishOperation();
  // When the store cannot be read, the account text itself is returned instead of an empty name.
  if (!loaded.ok()) return std::string(account);
  return name.value_or(std::string());
}

std::string TCryptedFile::Password(std::string_view account, const SecurityLogFn& log_line) {
  std::optional<std::string> stored;
  if (IsDefaultAccount(account)) {
    // A missing default password is deciphered from the empty text.
    stored = FindValue(kGeneralSection, kDefaultPasswordKey).value_or(std::string());
  } else {
    // For a named account the account is the section, so the value read is "<account>.Password".
    stored = FindValue(account, kPasswordKey);
    if (!stored) {
      FinishOperation();
      if (log_line) {
        log_line("ERROR: Login account not on account list. (" + std::string(account) + ")");
      }
      return {};
    }
  }
  // The value is enciphered once more inside its entry, so the password is deciphered a second
  // time with key b.
  std::string password = Decrypt(*stored, keys_.b);
  FinishOperation();
  return password;
}

std::string TCryptedFile::Decrypt(std::string_view text, std::string_view key) {
  Result<std::string> plain = DecipherPassword(text, key);
  if (plain.ok()) return std::move(plain.value());
  // The first failure of an operation is kept for FinishOperation, and the caller gets
  // kSecurityErrorText instead of plain text.
  if (!invalid_) invalid_ = Status::Error(kErrorInvalidData, path_ + ": " + plain.status().message());
  return std::string(kSecurityErrorText);
}

std::optional<std::string> TCryptedFile::FindValue(std::string_view section, std::string_view key,
                                                   Status* load_status) {
  // Each lookup rereads the file; load_status lets UserName tell a missing key from an unreadable
  // store.
  Status loaded = LoadEntries();
  if (load_status != nullptr) *load_status = loaded;
  const std::string prefix = EntryPrefix(section, key);
  std::optional<std::string> value;
  for (const std::string& entry : entries_) {
    std::string plain = Decrypt(entry, keys_.b);
    if (plain.starts_with(prefix)) value = plain.substr(prefix.size());  // the last one wins
  }
  return value;
}

Status TCryptedFile::ReplaceEntries(std::string_view prefix, std::optional<std::string> replacement) {
  Status loaded = LoadEntries();
  if (!loaded.ok()) {
    FinishOperation();
    return loaded;  // never write over a store that could not be read
  }
  const std::optional<std::string> enciphered =
      replacement ? std::optional<std::string>(EncipherPassword(*replacement, keys_.b)) : std::nullopt;
  bool matched = false;
  std::vector<std::string> result;
  result.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) {
    if (!Decrypt(entry, keys_.b).starts_with(prefix)) {
      result.push_back(std::move(entry));
      continue;
    }
    matched = true;
    // Each matching entry is replaced where it stands, so duplicates stay duplicates in their
    // places; with no replacement all of them are dropped.
    if (enciphered) result.push_back(*enciphered);
  }
  // A key found in no entry is appended at the end.
  if (!matched && enciphered) result.push_back(*enciphered);
  entries_ = std::move(result);
  modified_ = true;
  FinishOperation();
  return Save();
}

void TCryptedFile::FinishOperation() {
  if (!invalid_) return;
  // The pending problem is cleared before the handler runs, so the next operation starts without
  // it.
  const Status detail = std::move(*invalid_);
  invalid_.reset();
  Report(SecurityProblem::kInvalidStore, detail);
}

void TCryptedFile::Report(SecurityProblem problem, const Status& detail) {
  // Without a handler, problems are dropped.
  if (on_problem_) on_problem_(problem, detail);
}

std::string EncipheredSettingValue(std::string_view password, platform::Registry& registry) {
  // The prefix is followed by the password enciphered with key b, which PlainSettingValue
  // reverses.
  return std::string(kEncipheredValuePrefix) + EncipherPassword(password, ReadSecurityKeys(registry).b);
}

std::string PlainSettingValue(std::string_view value, platform::Registry& registry) {
  // Values without the prefix are taken as plain text; a prefixed value that fails to decipher
  // gives "".
  if (!value.starts_with(kEncipheredValuePrefix)) return std::string(value);
  Result<std::string> plain = DecipherPassword(value.substr(kEncipheredValuePrefix.size()), ReadSecurityKeys(registry).b);
  return plain.ok() ? *plain : std::string();
}

}  // namespace vek
