/*
 * Implements the vekdrive command line. RunDriveCommand picks a subcommand from the first argument
 * and hands the rest to List, Map, Unmap or Share, and Share hands "account" on to Account. Each
 * path appends text to the two strings held by Output and returns a DriveExit, leaving printing to
 * the caller. The drive, share and account work is done by the platform layer. This file checks
 * the arguments, turns a failing Status into a message and an exit code, and formats tables. After
 * a successful map or share add the updated table is listed again.
 */
#include "drives/vekdrive.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/sizetext.h"
#include "platform/ask.h"
#include "platform/drive_table.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace vek::drives {
namespace {

using platform::DriveType;
using platform::MissingFolder;

constexpr std::string_view kUsage =
    "Usage: vekdrive [list]\n"
    "       vekdrive map <letter>: <host folder> [fixed|removable|cdrom] [--create]\n"
    "       vekdrive map <letter>: \\\\server\\share\n"
    "       vekdrive unmap <letter>:\n"
    "       vekdrive share list\n"
    "       vekdrive share add \\\\server\\share <host folder> [--create]\n"
    "       vekdrive share remove \\\\server\\share\n"
    "       vekdrive share account list\n"
    "       vekdrive share account add \\\\server\\share <user>\n"
    "       vekdrive share account remove \\\\server\\share\n"
    "\n"
    "Shows and edits the drive table (the host folder each drive letter of the\n"
    "settings stands for) and the share table (host folders that stand in for\n"
    "network shares) in the registry of the system root: $VEK_SYSTEM_ROOT, or\n"
    "/var/lib/vek. A host folder that does not exist is refused unless --create\n"
    "makes it. Map a removable drive to a folder on the medium, not to the bare\n"
    "mount point: the drive is present when that folder exists on a mounted\n"
    "medium (not on the root file system), and --create makes it only there.\n"
    "\n"
    "A share of the share table may require an account: \"share account add\"\n"
    "reads its password from the terminal (without echo) or from standard\n"
    "input, never from the command line, and keeps only a salted hash of it.\n"
    "A \"domain\\user\" name is matched by user, and by domain where both name one.\n"
    "\n"
    "Exit codes: 0 done, 1 the change could not be made, 2 wrong arguments,\n"
    "3 the registry file is damaged (nothing is changed).\n";

// Messages are appended, never assigned, so a note and a following listing accumulate in the same
// string.
struct Output {
  std::string* out;
  std::string* err;

  DriveExit Usage(const std::string& problem) const {
    *err += "vekdrive: " + problem + "\n" + "Try 'vekdrive --help'.\n";
    return DriveExit::kUsage;
  }
  DriveExit Failure(const Status& status, std::string_view hint = {}) const {
    *err += "vekdrive: " + status.message();
    // The hint is added only for kErrorPathNotFound, so "(add --create to make it)" follows a
    // missing host folder and no other failure.
    if (!hint.empty() && status.code() == kErrorPathNotFound) *err += " " + std::string(hint);
    *err += "\n";
    // kErrorInvalidData is treated as a damaged registry and gives exit 3. Every other error gives
    // 1.
    return status.code() == kErrorInvalidData ? DriveExit::kDamagedRegistry : DriveExit::kFailed;
  }
};

// Left-aligned columns, two blanks apart; the last column is not padded.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // widths grows to the longest row, so rows may differ in length, and each column is as wide as
  // its longest cell, header included.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Padding is the width minus the cell length plus two. "C:" under "Drive" (width 5) gets 5 -
      // 2 + 2 = 5 blanks, giving "C:     fixed".
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

std::string RegistryFile() { return platform::Registry::Default().host_file(); }

DriveExit List(const Output& o) {
  Result<std::vector<platform::DriveEntry>> drives = platform::ListDrives();
  if (!drives.ok()) return o.Failure(drives.status());
  // The header row takes part in the widths like any other row.
  std::vector<std::vector<std::string>> rows = {{"Drive", "Type", "Present", "File system", "Free", "Host folder"}};
  bool implicit = false;
  for (const platform::DriveEntry& d : *drives) {
    // If any entry is implicit, the note below explains that C: stands for /.
    implicit = implicit || d.implicit;
    // Bytes are divided by 1024 before MakeSizeText. A drive without space information shows "-".
    const std::string free = d.space ? MakeSizeText(d.space->free_bytes / 1024, ".").ToString() : "-";
    // Network drives show "-" under Present instead of yes or no.
    rows.push_back({std::string(1, d.letter) + ":", std::string(platform::DriveTypeName(d.type)),
                    d.network ? "-" : (d.present ? "yes" : "no"), d.file_system.empty() ? "-" : d.file_system, free,
                    d.target});
  }
  *o.out += "Drive table of " + RegistryFile() + ":\n" + Table(rows);
  if (implicit) *o.out += "(No letter is mapped yet: C: stands for / until one is.)\n";
  return DriveExit::kDone;
}

DriveExit ListShares(const Output& o) {
  Result<std::vector<platform::ShareEntry>> shares = platform::ListShares();
  if (!shares.ok()) return o.Failure(shares.status());
  // An empty table gets a sentence instead of a header-only table.
  if (shares->empty()) {
    *o.out += "The share table of " + RegistryFile() + " is empty: every \\\\server\\share is reached over SMB.\n";
    return DriveExit::kDone;
  }
  std::vector<std::vector<std::string>> rows = {{"Share", "Present", "Host folder"}};
  for (const platform::ShareEntry& s : *shares) rows.push_back({s.name, s.present ? "yes" : "no", s.folder});
  *o.out += "Share table of " + RegistryFile() + ":\n" + Table(rows);
  return DriveExit::kDone;
}

// Takes "--create" out of the arguments.
MissingFolder TakeCreateFlag(std::vector<std::string>& args) {
  // Only the first "--create" is removed, wherever it stands. It is taken out before the
  // positional arguments are counted.
  auto it = std::find(args.begin(), args.end(), "--create");
  if (it == args.end()) return MissingFolder::kRefuse;
  args.erase(it);
  return MissingFolder::kCreate;
}

constexpr std::string_view kCreateHint = "(add --create to make it)";

DriveExit Map(std::vector<std::string> args, const Output& o) {
  const MissingFolder missing = TakeCreateFlag(args);
  // Without the flag, two arguments are the letter and the folder, and a third is the type.
  if (args.size() < 2 || args.size() > 3) return o.Usage("map takes a letter, a host folder and an optional type");
  const std::optional<char> letter = platform::ParseDriveLetter(args[0]);
  if (!letter) return o.Usage("not a drive letter: " + args[0]);
  // Without a type argument the drive is mapped as fixed.
  DriveType type = DriveType::kFixed;
  if (args.size() == 3) {
    const std::optional<DriveType> parsed = platform::ParseDriveType(args[2]);
    if (!parsed) return o.Usage("not a drive type (fixed, removable or cdrom): " + args[2]);
    type = *parsed;
  }
  bool kept_default_c = false;
  // MapDrive sets kept_default_c when it also wrote C: = /, which the listing had shown implicitly
  // before any letter was mapped.
  const Status status = platform::MapDrive(*letter, args[1], type, missing, &kept_default_c);
  if (!status.ok()) return o.Failure(status, kCreateHint);
  if (kept_default_c) *o.out += "C: = / written as well: it stood for / while no letter was mapped.\n";
  *o.out += std::string(1, *letter) + ": mapped.\n";
  // The exit code is List's, so a mapping that succeeded can still end with a failing listing.
  return List(o);
}

DriveExit Unmap(const std::vector<std::string>& args, const Output& o) {
  if (args.size() != 1) return o.Usage("unmap takes one drive letter");
  const std::optional<char> letter = platform::ParseDriveLetter(args[0]);
  if (!letter) return o.Usage("not a drive letter: " + args[0]);
  const Status status = platform::UnmapDrive(*letter);
  if (!status.ok()) return o.Failure(status);
  *o.out += std::string(1, *letter) + ": unmapped.\n";
  return DriveExit::kDone;
}

DriveExit ListAccounts(const Output& o) {
  // ListShareAccounts returns a plain vector, so there is no error path here.
  const std::vector<platform::ShareAccount> accounts = platform::ListShareAccounts();
  if (accounts.empty()) {
    *o.out += "No share of " + RegistryFile() + " requires an account.\n";
    return DriveExit::kDone;
  }
  std::vector<std::vector<std::string>> rows = {{"Share", "User"}};
  for (const platform::ShareAccount& a : accounts) rows.push_back({a.share, a.user});
  *o.out += "Share accounts of " + RegistryFile() + ":\n" + Table(rows);
  return DriveExit::kDone;
}

DriveExit Account(std::vector<std::string> args, const Output& o) {
  // No subcommand means list. "list" followed by arguments falls through to the usage message.
  const std::string command = args.empty() ? "list" : args[0];
  if (!args.empty()) args.erase(args.begin());
  if (command == "list" && args.empty()) return ListAccounts(o);
  if ((command == "add" && args.size() == 2) || (command == "remove" && args.size() == 1)) {
    const std::optional<std::string> share = platform::ParseShareName(args[0]);
    if (!share) return o.Usage("not a share name (\\\\server\\share): " + args[0]);
    if (command == "remove") {
      // Remove is refused with exit 1 unless some account's share equals the parsed name ignoring
      // case, so a second remove fails.
      bool known = false;
      for (const platform::ShareAccount& a : platform::ListShareAccounts()) {
        known = known || platform::NamesEqualIgnoringCase(a.share, *share);
      }
      if (!known) {
        *o.err += "vekdrive: " + *share + " has no account.\n";
        return DriveExit::kFailed;
      }
      // An empty user and password clear the account.
      const Status status = platform::SetShareAccount(*share, "", "");
      if (!status.ok()) return o.Failure(status);
      *o.out += "The account of " + *share + " removed: the share is open to every user.\n";
      return DriveExit::kDone;
    }
    const std::string& user = args[1];
    // The secrets value puts '|' between the user and the hash, so a name containing '|' is
    // refused, as is an empty one.
    if (user.empty() || user.find('|') != std::string::npos) return o.Usage("not a user name: " + user);
    // The prompt comes only after the share and user pass their checks. An empty result writes
    // nothing and gives exit 1.
    const std::optional<std::string> password = platform::ReadSecretLine("Password of " + user + " for " + *share + ": ");
    if (!password) {
      *o.err += "vekdrive: no password given (type it at the terminal or give it on standard input).\n";
      return DriveExit::kFailed;
    }
    const Status status = platform::SetShareAccount(*share, user, *password);
    if (!status.ok()) return o.Failure(status);
    *o.out += "The account of " + *share + " set: " + user + ".\n";
    return DriveExit::kDone;
  }
  return o.Usage("share account takes list, add <share> <user> or remove <share>");
}

DriveExit Share(std::vector<std::string> args, const Output& o) {
  // "account" is matched before --create is taken out, so for account commands --create stays in
  // place and counts as an argument.
  if (!args.empty() && args[0] == "account") return Account({args.begin() + 1, args.end()}, o);
  const MissingFolder missing = TakeCreateFlag(args);
  const std::string command = args.empty() ? "list" : args[0];
  if (!args.empty()) args.erase(args.begin());
  if (command == "list" && args.empty()) return ListShares(o);
  if (command == "add" && args.size() == 2) {
    // AddShare gets the raw argument, but the parsed form is printed, so "//Server/Docs" is
    // reported as "\\Server\Docs".
    if (!platform::ParseShareName(args[0])) return o.Usage("not a share name (\\\\server\\share): " + args[0]);
    const Status status = platform::AddShare(args[0], args[1], missing);
    if (!status.ok()) return o.Failure(status, kCreateHint);
    *o.out += *platform::ParseShareName(args[0]) + " added.\n";
    return ListShares(o);
  }
  if (command == "remove" && args.size() == 1) {
    if (!platform::ParseShareName(args[0])) return o.Usage("not a share name (\\\\server\\share): " + args[0]);
    const Status status = platform::RemoveShare(args[0]);
    if (!status.ok()) return o.Failure(status);
    *o.out += *platform::ParseShareName(args[0]) + " removed.\n";
    return DriveExit::kDone;
  }
  return o.Usage("share takes list, add <share> <host folder> or remove <share>");
}

}  // namespace

DriveExit RunDriveCommand(const std::vector<std::string>& args, std::string* out, std::string* err) {
  const Output o{out, err};
  // With no arguments the drive table is listed.
  if (args.empty()) return List(o);
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Help ignores any further arguments.
  if (command == "--help" || command == "-h" || command == "help") {
    *out += kUsage;
    return DriveExit::kDone;
  }
  // "list" with extra arguments ends as "unknown command: list".
  if (command == "list" && rest.empty()) return List(o);
  if (command == "map") return Map(rest, o);
  if (command == "unmap") return Unmap(rest, o);
  if (command == "share") return Share(rest, o);
  return o.Usage("unknown command: " + command);
}

}  // namespace vek::drives
