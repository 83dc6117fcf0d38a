// Processes: starting programs from Windows-form command lines, and asking
// about processes by id.
//
// A command line is one text: the program, then its arguments, the way the
// product builds them ("C:\opt\vek\vek.exe Daily",
// "\"C:\Program Files\Tool\tool.exe\" /q \"a b\""). No shell is involved:
// the program is found as a file and the arguments are handed over as a list,
// so nothing inside a name or an argument can change what runs.
//
// Program lookup:
//  - A program in double quotes is the text up to the next quote.
//  - An unquoted program is the longest run of leading space-separated words
//    that names an existing file, so "C:\Program Files\Tool\tool.exe -x"
//    works without quotes. Quote paths with spaces where an argument could
//    itself name a file.
//  - A path goes through the drive table (ToHostPath); letter case is
//    ignored. A name ending in ".exe" (any case) that does not exist as
//    written is the file without the extension in the same folder
//    ("C:\opt\vek\vek.exe" runs /opt/vek/vek).
//  - A bare name without folder ("sc.exe", "notepad") is searched in the
//    folders of the host's PATH, with and without the ".exe".
//  - A program that begins with a single "/" ("/usr/bin/rsync") is a host
//    path, taken as it is, without the drive table or letter-case look-up.
//    A Windows path relative to the root of the current drive is written
//    with "\" ("\tools\x.exe"); having no drive, it names no program
//    here. Two leading separators ("//server/share/x") are a share.
//
// Arguments after the program are split the way Windows programs split them
// (whitespace separates; double quotes group; \" is a literal quote;
// backslashes are literal unless they precede a quote; "" inside quotes is a
// literal quote).
//
// Children inherit the environment and the current folder, but no open file
// of the caller beyond standard input, output and error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/accounts.h"
#include "platform/status.h"

namespace vek::platform {

enum class ProcessWindow { kShown, kHidden };  // hidden: standard streams on /dev/null
enum class ProcessPriority { kNormal, kIdle };  // idle: nice 19, SCHED_IDLE and idle I/O
enum class ProcessWait { kNo, kYes };

struct ProcessOptions {
  ProcessWindow window = ProcessWindow::kShown;
  ProcessPriority priority = ProcessPriority::kNormal;
  ProcessWait wait = ProcessWait::kNo;
  // When set, the program runs as this logged-on user (its groups, user and
  // group ids) with the token's environment instead of the caller's. Only
  // root can start programs as another user.
  const LogonToken* user = nullptr;
  // Environment variables (name, value) the child gets on top of the ones it
  // inherits (or the user's); a name given here replaces the inherited value.
  std::vector<std::pair<std::string, std::string>> environment = {};
};

struct StartedProcess {
  int pid = 0;
  // Set when the start waited: the exit code, or 128 + the signal number for
  // a process ended by a signal.
  std::optional<int> exit_code;
};

// A command line taken apart: the host program file and its arguments.
struct ResolvedCommand {
  std::string host_program;
  std::vector<std::string> arguments;
};

// Splits argument text the Windows way (see above). Pure.
std::vector<std::string> SplitWindowsArguments(std::string_view text);

// Finds the program of a command line and splits its arguments. Fails with
// kErrorFileNotFound when no program file is found, kErrorInvalidParameter
// for an empty command line or an unterminated quoted program.
Result<ResolvedCommand> ResolveCommandLine(std::string_view command_line);

// Starts the command line. Without waiting, the child is detached: it is
// never left behind as a zombie of the caller, and its id stays valid for
// ProcessExists until it ends. A program that cannot be started (not found,
// not executable) is an error, never a started process.
Result<StartedProcess> StartProcess(std::string_view command_line,
                                    const ProcessOptions& options = {});

// The same with the program and arguments already apart (no parsing). The
// program is a host path; a bare name without "/" ("xdg-open") is searched
// in the folders of PATH, and one found nowhere is kErrorFileNotFound
// ("program not found: xdg-open").
Result<StartedProcess> StartProgram(const ResolvedCommand& command,
                                    const ProcessOptions& options = {});

int CurrentProcessId();
// Sets the process's file creation mask (umask) and returns the one before.
unsigned SetFileCreationMask(unsigned mask);

// The host path of the program file a running process executes; nothing
// when the process is gone, not ours to look at, or its file was replaced.
std::optional<std::string> ProcessProgram(int pid);
// The user id a running process belongs to; nothing when it is gone.
std::optional<unsigned> ProcessUser(int pid);

// True while a process with this id runs (a zombie that has ended but not
// been reaped counts as ended).
bool ProcessExists(int pid);

}  // namespace vek::platform
