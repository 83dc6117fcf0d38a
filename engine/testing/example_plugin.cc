// An example plug-in, built for the tests only. It claims the items that
// begin with "EXAMPLE:". A backup writes one log line with every text it was
// given, counts a fixed set of files, sends one status record and succeeds
// unless the user name is "fail". A restore writes one log line with every
// text and item it was given, counts one file of 1000 KB per item, sends one
// status record and succeeds unless the user name is "fail".
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/backup_pass.h"
#include "engine/restore_pass.h"

extern "C" {

__attribute__((visibility("default"))) const char* PlunInName() { return "EXAMPLE:"; }

__attribute__((visibility("default"))) int PlugBackUp(const char* user, const char* password,
                                                      const char* current_root, const char* database_root,
                                                      const char* history_root, const char* session,
                                                      const char* deleted_prefix, std::uint64_t* new_files,
                                                      std::uint64_t* updated, std::uint64_t* scanned,
                                                      std::uint64_t* size_kb, std::uint64_t* deleted,
                                                      VekPlugLogFn log_line, VekPlugStatusFn send_status,
                                                      std::int32_t process_id) {
  const std::string line = std::string("Example plugin: user=") + user + " password=" + password +
                           " current=" + current_root + " database=" + database_root +
                           " history=" + history_root + " session=" + session + " ghost=" + deleted_prefix +
                           " pid=" + std::to_string(process_id);
  log_line(line.c_str());
  *scanned += 5;
  *new_files += 2;
  *updated += 1;
  *deleted += 1;
  *size_kb += 1485;
  send_status("EXAMPLE:\\mailbox\\");
  return std::strcmp(user, "fail") == 0 ? 0 : 1;
}

__attribute__((visibility("default"))) int PlugRestore(const char* user, const char* password,
                                                       const char* current_root, const char* database_root,
                                                       const char* history_root, const char* session,
                                                       const char* deleted_prefix, std::uint64_t* files,
                                                       std::uint64_t* size_kb, VekPlugLogFn log_line,
                                                       VekPlugStatusFn send_status, std::int32_t process_id,
                                                       const VekRestoreItems* items) {
  std::string line = std::string("Example restore: user=") + user + " password=" + password +
                     " current=" + current_root + " database=" + database_root + " history=" + history_root +
                     " session=" + session + " ghost=" + deleted_prefix + " pid=" + std::to_string(process_id) +
                     " files=" + std::to_string(*files) + " kb=" + std::to_string(*size_kb) + " items=";
  for (std::int32_t i = 0; i < items->count; ++i) {
    line += std::string(i == 0 ? "" : "|") + items->paths[i] + "#" + std::to_string(items->duplicate[i]);
  }
  log_line(line.c_str());
  *files += static_cast<std::uint64_t>(items->count);
  *size_kb += 1000 * static_cast<std::uint64_t>(items->count);
  send_status("EXAMPLE:\\restored\\");
  return std::strcmp(user, "fail") == 0 ? 0 : 1;
}

}  // extern "C"
