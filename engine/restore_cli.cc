/*
 * Turns the vekrestore command line into a restore request and writes it as the [VEK_Restore]
 * section of sessions.vek, which a later "vek VEK_Restore" run reads. Arguments are checked in
 * order into an Options record; host paths are turned into Windows form and existing folders get a
 * trailing "\". Help text goes to `out`; argument errors go to `err` and return kUsage, and a
 * failed write returns kFailed.
 */
#include "engine/restore_cli.h"

#include <string_view>

#include "common/ini.h"
#include "common/places.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace vek::engine {
namespace {

constexpr std::string_view kUsage =
    "Usage: vekrestore [--to FOLDER [--full-path]] [--if-exists rename|replace|newer|skip] STORE_PATH...\n"
    "\n"
    "Writes the restore request [VEK_Restore] of sessions.vek for the files or\n"
    "folders of the backup store given (host paths such as\n"
    "/mnt/backup/vek/Backup/History/2026-12-14 093015 Daily/HOST/C/home/ann/x.txt,\n"
    "or Windows-form paths such as E:\\Backup\\Current\\HOST\\C\\home\\ann\\); a\n"
    "path in the Current tree is the latest copy, one in a History run's folder\n"
    "the version that run replaced. Then run: vek VEK_Restore\n"
    "\n"
    "  --to FOLDER        restore into FOLDER instead of where each file came from\n"
    "  --full-path        below FOLDER, keep each file's whole source path\n"
    "  --if-exists WHAT   a file that is there already: rename (the default: the\n"
    "                     restored copy takes a free name), replace, newer (replace\n"
    "                     it only with a newer copy), skip\n"
    "\n"
    "Exit codes: 0 written, 1 the request could not be written, 2 wrong arguments.\n";

// The parsed arguments. An empty `to` is written as Original_Location true; `duplicate` is the
// number from kChoices written as "Duplicate", 0 ("rename") when --if-exists is not given.
struct Options {
  std::string to;  // Windows form with a trailing "\", or empty: the original place
  bool full_path = false;
  int duplicate = 0;
  std::vector<std::string> items;
};

// A host path (starting with "/") in Windows form; other paths are taken as
// Windows-form already. Empty when no drive holds the host path.
std::string WindowsForm(const std::string& path) {
  // Only a leading "/" marks a host path: "/mnt/x" is converted, while "E:\x", a relative path or
  // "-x" is kept unchanged.
  if (path.empty() || path[0] != '/') return path;
  return platform::ToWindowsPath(path);
}

// Appends to `err`, so earlier text there is kept, and always returns kUsage.
RestoreCliExit Usage(const std::string& problem, std::string* err) {
  *err += "vekrestore: " + problem + "\nTry 'vekrestore --help'.\n";
  return RestoreCliExit::kUsage;
}

}  // namespace

RestoreCliExit RunRestoreCommand(const std::vector<std::string>& args, const std::string& program_folder,
                                 std::string* out, std::string* err) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options are handled as they come: "--help" returns at once and later arguments go unchecked,
    // but an error before it is reported first.
    if (a == "--help" || a == "-h") {
      *out += kUsage;
      return RestoreCliExit::kDone;
    }
    if (a == "--to" || a == "--if-exists") {
      // An option given as the last argument has no value.
      if (i + 1 == args.size()) return Usage(a + " needs a value", err);
      const std::string& value = args[++i];
      if (a == "--to") {
        options.to = WindowsForm(value);
        if (options.to.empty()) return Usage("the folder " + value + " is on no drive of the drive table", err);
        if (options.to.back() != '\\') options.to += '\\';
        continue;
      }
      static const struct {
        const char* name;
        int duplicate;
      } kChoices[] = {{"rename", 0}, {"replace", 1}, {"newer", 3}, {"skip", 4}};
      bool known = false;
      for (const auto& c : kChoices) {
        if (value == c.name) {
          options.duplicate = c.duplicate;
          known = true;
        }
      }
      if (!known) return Usage("--if-exists takes rename, replace, newer or skip: " + value, err);
      continue;
    }
    if (a == "--full-path") {
      options.full_path = true;
      continue;
    }
    // Any other word starting with "--" is refused; a word with a single "-" other than "-h" is
    // taken as a store path.
    if (a.starts_with("--")) return Usage("unknown option: " + a, err);
    std::string item = WindowsForm(a);
    if (item.empty()) return Usage("the path " + a + " is on no drive of the drive table", err);
    // A folder is restored with everything below it.
    if (item.back() != '\\' && platform::FolderExists(item)) item += '\\';
    options.items.push_back(std::move(item));
  }
  if (options.items.empty()) return Usage("no store path given", err);
  // Checked after all arguments, so "--full-path" may stand before or after "--to".
  if (options.full_path && options.to.empty()) return Usage("--full-path goes with --to", err);

  const std::string sessions_folder = SessionsFolder(platform::Registry::Default(), program_folder, WriteBack::kNo);
  const std::string sessions_file = sessions_folder + std::string(kSessionsFile);
  // A new installation may have no sessions folder yet.
  platform::CreateFolders(sessions_folder);
  // One write: the request replaces any earlier one as a whole.
  BigIniFile sessions(sessions_file);
  const std::string section(kRestoreSession);
  // Erasing first keeps keys of an earlier, longer request out of this one: after an old request
  // with five items, a new one with two would otherwise still carry Item3 to Item5.
  sessions.EraseSection(section);
  sessions.WriteBool(section, "Original_Location", options.to.empty());
  sessions.WriteString(section, "New_Location", options.to);
  sessions.WriteBool(section, "Full_Path", options.full_path);
  sessions.WriteInteger(section, "Duplicate", options.duplicate);
  sessions.WriteInteger(section, "Items_Number", static_cast<std::int64_t>(options.items.size()));
  for (size_t n = 0; n < options.items.size(); ++n) {
    // Items are numbered from 1: Item1 to Item<Items_Number>.
    sessions.WriteString(section, "Item" + std::to_string(n + 1), options.items[n]);
  }
  const Result<std::string> host = platform::ToHostPath(sessions_file);
  // Messages show the host path when one exists, else the Windows form.
  const std::string shown = host.ok() ? *host : sessions_file;
  if (Status written = sessions.Close(); !written.ok()) {
    *err += "vekrestore: cannot write the request into " + shown + ": " + written.message() + "\n";
    return RestoreCliExit::kFailed;
  }
  *out += "Restore request for " + std::to_string(options.items.size()) + " item(s) written to " + shown +
          ".\nRun it with: vek VEK_Restore\n";
  return RestoreCliExit::kDone;
}

}  // namespace vek::engine
