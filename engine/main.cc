// vek: runs one backup, restore or clean-up session per process.
#include <string>
#include <vector>

#include "engine/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vek::engine::RunEngine(arguments);
}
