// An example backup plug-in, built for the tests only. It claims the items
// that begin with "EXAMPLE:", writes one log line with every text it was
// given, counts a fixed set of files, sends one status record and succeeds
// unless the user name is "fail".
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/backup_pass.h"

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

}  // extern "C"
