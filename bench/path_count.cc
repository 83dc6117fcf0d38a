// The engine run as `vek` runs it, followed by one line on standard error
// that counts the Windows-form paths the run took apart through the drive
// and share tables: "path resolutions: host H, share S". Put it in the
// program folder beside vek and give it vek's arguments; the figures of a
// run over one more file or folder, less those of the same run without it,
// are what that file or folder costs.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/run.h"
#include "platform/path_count.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const int rc = vek::engine::RunEngine(arguments);
  const vek::platform::internal::PathResolutions counted = vek::platform::internal::CountedPathResolutions();
  std::fprintf(stderr, "path resolutions: host %llu, share %llu\n", static_cast<unsigned long long>(counted.host),
               static_cast<unsigned long long>(counted.share));
  return rc;
}
