// A bounded random-mutation driver for fuzz targets, for compilers without
// libFuzzer. It takes the same arguments a libFuzzer target takes for a
// bounded run: "-runs=N", "-seed=S", "-max_len=L" (the
// longest input made, 4096 by default) and corpus folders or files. Every seed
// is run once, then N inputs made by mutating seeds (bytes flipped, inserted,
// removed, chunks repeated or spliced from another seed). A failing input is
// written to "crash-input" in the current folder before the target aborts.
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string g_current;
std::size_t g_max_len = 4096;

void SaveCurrent() {
  std::ofstream out("crash-input", std::ios::binary);
  out.write(g_current.data(), static_cast<std::streamsize>(g_current.size()));
}

void Run(const std::string& input) {
  g_current = input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937_64& random) {
  static const std::string kTokens[] = {" ", "\r\n", "\n", "->", "<DIR>", "Jan", "Dec", ":", "-", "PM", "AM",
                                        "total", "..", "  2019 ", " 12:15 ", "999999999999999999999"};
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < steps; ++step) {
    const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
    switch (random() % 6) {
      case 0:
        if (!input.empty() && at < input.size()) input[at] = static_cast<char>(random());
        break;
      case 1:
        input.insert(at, 1, static_cast<char>(random()));
        break;
      case 2:
        if (at < input.size()) input.erase(at, 1 + random() % 8);
        break;
      case 3:
        input.insert(at, kTokens[random() % std::size(kTokens)]);
        break;
      case 4:
        if (at < input.size()) input.insert(at, input.substr(at, 1 + random() % 32));
        break;
      default: {
        const std::string& other = seeds[random() % seeds.size()];
        if (!other.empty()) {
          const std::size_t from = random() % other.size();
          input.insert(at, other.substr(from, 1 + random() % 64));
        }
      }
    }
  }
  if (input.size() > g_max_len) input.resize(g_max_len);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  unsigned long seed = 1;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::strtol(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = std::strtoul(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("-max_len=", 0) == 0) {
      g_max_len = std::strtoul(arg.c_str() + 9, nullptr, 10);
    } else if (arg.rfind("-", 0) == 0) {
      continue;  // other libFuzzer options mean nothing here
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) seeds.push_back(ReadFile(entry.path()));
    } else {
      seeds.push_back(ReadFile(arg));
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  std::signal(SIGABRT, [](int) { SaveCurrent(); });
  for (const std::string& input : seeds) Run(input);
  std::mt19937_64 random(seed);
  for (long n = 0; n < runs; ++n) Run(Mutate(seeds[random() % seeds.size()], seeds, random));
  std::printf("Done %ld runs over %zu seeds\n", runs, seeds.size());
  return 0;
}
