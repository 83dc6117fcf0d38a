// Compound files (the container of ".msg" mail items): a small file system
// of storages and streams inside one file, in sectors chained by a table.
//
// The reader takes the whole file as bytes that anyone may have placed in
// the store: every sector number, chain, size and name is checked against
// the file, a chain that runs in a circle or past the file is an error, and
// nothing is read outside the given bytes. Errors are values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::mailbox {

// One storage (folder) of a compound file, with its streams and storages
// by name. Names are the entries' names in UTF-8.
struct CfbStorage {
  std::map<std::string, std::string> streams;  // name -> contents
  std::map<std::string, CfbStorage> storages;
  // A stream by name, or null.
  const std::string* Stream(std::string_view name) const;
  const CfbStorage* Storage(std::string_view name) const;
};

// Reads the whole compound file. Limits: at most kMaxCfbEntries directory
// entries and nesting kMaxCfbDepth storages deep.
inline constexpr std::size_t kMaxCfbEntries = 65536;
inline constexpr int kMaxCfbDepth = 32;
Result<CfbStorage> ReadCfb(std::string_view file);

// Writes a compound file (version 3, 512-byte sectors; version 4 with
// 4096-byte sectors when the contents need more room than version 3's
// table without an extension holds). Streams under 4096 bytes go into the
// mini stream, as readers expect.
Result<std::string> WriteCfb(const CfbStorage& root);

}  // namespace vek::mailbox
