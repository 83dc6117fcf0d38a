// Requests dropped into the remote folder by a configuration application
// managing this computer from another one: ".SES" files add or remove a
// session in "sessions.vek", ".SCH" files add or remove a job in
// "schedule.vek".
//
// A request can put commands into a session that later runs as root, so
// requests are taken only from a folder owned by root that no other user can
// write into, and only from regular files owned by root or by a member of
// the administrators group. Any other file stays where it is and is reported
// once, by name and reason.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace vek::service {

// A schedule request in memory.
struct t_job_info {
  std::int32_t job_time = 0;  // ms after midnight
  std::uint32_t days_of_month = 0;
  std::uint8_t days_of_week = 0;
  std::uint8_t flags = 0;
  std::string session;
};

// "2 6" -> bits 1 and 5. nullopt when a part is not a number.
std::optional<std::uint32_t> DayListToMask(std::string_view list);

// The "name=value" lines of a request file; lines without "=" are left out.
std::vector<std::pair<std::string, std::string>> ParseRequestLines(std::string_view text);

// The folder the requests are looked for in, with a trailing "\": the
// "ChRem" setting of "position.vek" ("ChangeRemote"; default the program
// folder + "\Remote"), or the program folder + "\remote\" when the setting
// names the program folder itself.
std::string RemoteRequestFolder(std::string_view program_folder, std::string_view sessions_folder);

class RemoteRequests {
 public:
  struct Settings {
    std::string program_folder;   // Windows form, no trailing "\"
    std::string sessions_folder;  // with a trailing "\"
    const platform::Clock* clock = nullptr;
    // Reports a refused file or folder (the service's monitor message).
    std::function<void(const std::string&)> report;
  };
  explicit RemoteRequests(Settings settings);

  // Imports every request of the remote folder.
  void Import();
  // Set while a remove-mode schedule request waits for the next minute.
  // Such a request removes only the job it added itself (its session and
  // the time it was added for, kept in memory and in the request file as
  // "AddedJobTime"); a request to run now ("Runin" not 0) never removes a
  // job it did not add.
  bool pending() const { return pending_; }

 private:
  void ImportSession(const std::string& path, const std::vector<std::pair<std::string, std::string>>& lines);
  void ImportSchedule(const std::string& path, const std::vector<std::pair<std::string, std::string>>& lines);
  // Reports each refusal once while it lasts.
  void Refuse(const std::string& path, const std::string& reason);

  Settings settings_;
  bool pending_ = false;
  std::set<std::string> refused_;
  // The job time of the job each waiting remove request added, by file.
  std::map<std::string, std::int32_t> added_;
};

}  // namespace vek::service
