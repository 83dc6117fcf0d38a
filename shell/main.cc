// vekshell: the "VEK Backup" menu of the file managers (see command_line.h).
#include <iostream>
#include <string>
#include <vector>

#include "shell/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vek::shell::RunVekshell(arguments, std::cout, std::cerr);
}
