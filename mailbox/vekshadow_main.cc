// vekshadow: the mail exporter of the shadow folder.
//
//   vekshadow sync      take restored items back, then export (the shadow
//                       session's "RunBefore")
//   vekshadow export    export only
//   vekshadow import    take restored items back only
//   vekshadow find      list the mail folders of the usual clients in the
//                       user's home
//
// Settings come from sessions.vek [General] in the sessions folder. Exit
// code 0 when every source went well, 1 when one failed, 2 for a wrong
// command line.
#include <cstdio>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/places.h"
#include "mailbox/shadow.h"
#include "platform/files.h"
#include "platform/mail_files.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace {

using namespace vek;
using namespace vek::mailbox::shadow;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Usage() {
  std::fputs("Usage: vekshadow sync | export | import | find\n", stderr);
  return 2;
}

int Find() {
  const std::string home = platform::HomeFolder();
  if (home.empty()) {
    Print("The home folder cannot be told.");
    return 1;
  }
  for (const ShadowSource& s : FindMail(home)) {
    Print(std::string(KindName(s.kind)) + "\t" + s.folder + (s.name.empty() ? "" : "\t" + s.name));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage();
  const std::string command = argv[1];
  if (command == "find") return Find();
  const bool do_import = command == "sync" || command == "import";
  const bool do_export = command == "sync" || command == "export";
  if (!do_import && !do_export) return Usage();

  const std::string sessions =
      SessionsFolder(platform::Registry::Default(), platform::ProgramFolder(), WriteBack::kNo) + "sessions.vek";
  const IniFile file(sessions);
  if (!file.Check().empty() && !platform::FileExists(sessions)) {
    Print("Cannot read the settings: " + sessions);
    return 1;
  }
  const ShadowSettings settings = ReadShadowSettings(file);
  if (settings.sources.empty()) {
    Print("No mail sources are set (sessions.vek [General] \"ShadowSources Number\").");
    return 0;
  }
  const std::string user = platform::UserName();
  int rc = 0;
  for (const ShadowSource& source : settings.sources) {
    if (do_import) {
      Result<ImportCounts> counts = ImportSource(settings, source, user, Print);
      if (!counts.ok() || counts->failed > 0) rc = 1;
    }
    if (do_export) {
      Result<ExportCounts> counts = ExportSource(settings, source, user, Print);
      if (!counts.ok()) rc = 1;
    }
  }
  return rc;
}
