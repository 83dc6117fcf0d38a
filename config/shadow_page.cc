/*
 * Backs the shadow options page: the encryption switch and the mail source list live in
 * sessions.vek in the sessions folder, read and written through the mailbox shadow helpers on an
 * IniFile. The sessions folder must end in a backslash, because the file name is appended
 * directly. Saving a non-empty source list also makes sure a shadow session exists whose RunBefore
 * runs the exporter's sync from the program folder. Two lookups turn a chosen folder into a source
 * and filter the mail found under a home folder against the current list.
 */
#include "config/shadow_page.h"

#include <algorithm>

#include "common/ini.h"
#include "config/session_model.h"

namespace vek::config {

namespace shadow = mailbox::shadow;

ShadowPage LoadShadowPage(const std::string& sessions_folder) {
  const shadow::ShadowSettings s = shadow::ReadShadowSettings(IniFile(sessions_folder + "sessions.vek"));
  return ShadowPage{s.encrypt, s.sources};
}

Status SaveShadowPage(const std::string& sessions_folder, const std::string& program_folder,
                      const std::string& shadow_folder, const ShadowPage& page, const platform::CivilTime& now) {
  const std::string path = sessions_folder + "sessions.vek";
  IniFile file(path);
  shadow::ShadowSettings settings;
  settings.encrypt = page.encrypt;
  settings.sources = page.sources;
  // The sources are written first. With an empty list nothing more is done, so the shadow session
  // is neither made nor changed.
  if (Status s = shadow::WriteShadowSources(file, settings); !s.ok()) return s;
  if (page.sources.empty()) return Status::Ok();

  const std::string run_before = program_folder + "\\" + std::string(kShadowSyncCommand);
  Session session;
  // An existing shadow session keeps a RunBefore of its own; only an empty one gets the sync
  // command before being saved back. If the name is taken but the load fails, the code goes on to
  // save a new session under that name.
  if (SessionNameTaken(path, kOutlookShadowSession) && LoadSession(path, kOutlookShadowSession, &session).ok()) {
    if (!session.options.run_before.empty()) return Status::Ok();
    session.options.run_before = run_before;
    return SaveSession(path, kOutlookShadowSession, session, SaveKind::kExisting, now);
  }
  std::string folder = shadow_folder.empty() ? std::string(shadow::kDefaultShadowFolder) : shadow_folder;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  SessionItem item = SessionItem::Make(folder + "\\*.*", true);
  item.columns[kKeep] = "9999999";
  item.columns[kUpdate] = "No";
  session.items.push_back(item);
  session.options.run_before = run_before;
  return SaveSession(path, kOutlookShadowSession, session, SaveKind::kNew, now);
}

Result<shadow::ShadowSource> SourceOfFolder(std::string_view folder) {
  std::string path(folder);
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  const std::optional<shadow::SourceKind> kind = shadow::DetectSourceKind(path);
  if (!kind) return Status::Error(kErrorFileNotFound, std::string(kMsgNoMailFound) + path);
  return shadow::ShadowSource{*kind, path, ""};
}

std::vector<shadow::ShadowSource> NewlyFoundSources(std::string_view home,
                                                    const std::vector<shadow::ShadowSource>& listed) {
  std::vector<shadow::ShadowSource> out;
  // A found source counts as known only when its folder string equals a listed one exactly; the
  // other fields play no part.
  for (const shadow::ShadowSource& s : shadow::FindMail(home)) {
    const bool known = std::any_of(listed.begin(), listed.end(),
                                   [&](const shadow::ShadowSource& l) { return l.folder == s.folder; });
    if (!known) out.push_back(s);
  }
  return out;
}

}  // namespace vek::config
