// VekMonitorService: runs backup sessions by schedule (see service/program.h).
#include <string>
#include <vector>

#include "service/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vek::service::RunServiceProgram(arguments);
}
