// vekdrive: shows and edits the drive and share tables.
#include <cstdio>
#include <string>
#include <vector>

#include "drives/vekdrive.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out;
  std::string err;
  const vek::drives::DriveExit exit = vek::drives::RunDriveCommand(args, &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return static_cast<int>(exit);
}
