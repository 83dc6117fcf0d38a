// vekrestore: writes a restore request for `vek VEK_Restore`.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/restore_cli.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  // Drops the program name, so only the command's own arguments are passed on.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program_folder = vek::platform::ProgramFolder();
  // Strips one trailing backslash, but keeps a lone "\".
  if (program_folder.size() > 1 && program_folder.back() == '\\') program_folder.pop_back();
  std::string out;
  std::string err;
  const vek::engine::RestoreCliExit exit = vek::engine::RunRestoreCommand(args, program_folder, &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  // The process exit code is the numeric value of the command's exit enum.
  return static_cast<int>(exit);
}
