// The "Outlook Shadow" page of the options: the mail sources that the mail
// exporter `vekshadow` puts into the shadow folder, the encryption switch,
// and the shadow session that backs the folder up after `vekshadow sync`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mailbox/shadow.h"
#include "platform/clock.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kMsgNoMailFound = "No mail was found in this folder: ";
inline constexpr std::string_view kMsgNoMailInHome = "No mail folders of the usual mail clients were found in ";
// The "RunBefore" of the shadow session, after the program folder and "\".
inline constexpr std::string_view kShadowSyncCommand = "vekshadow sync";

struct ShadowPage {
  bool encrypt = false;
  std::vector<mailbox::shadow::ShadowSource> sources;
  bool operator==(const ShadowPage&) const = default;
};

// sessions.vek [General] of the sessions folder (Windows form, trailing "\").
ShadowPage LoadShadowPage(const std::string& sessions_folder);

// Writes the sources and the switch. With sources, the shadow session
// "-=OutlookShadow=-" is made when missing (the shadow folder followed by
// "\*.*" with its subfolders, 9999999 copies kept, no exclusions) and its
// empty "RunBefore" becomes the program folder's "vekshadow sync"; a
// "RunBefore" of the user's own is kept.
Status SaveShadowPage(const std::string& sessions_folder, const std::string& program_folder,
                      const std::string& shadow_folder, const ShadowPage& page, const platform::CivilTime& now);

// A folder typed or chosen by the user as a source, with the kind of mail
// it holds; kErrorFileNotFound with kMsgNoMailFound and the folder when it
// holds none.
Result<mailbox::shadow::ShadowSource> SourceOfFolder(std::string_view folder);

// "Find my mail": the sources of the usual clients below `home` that the
// list does not hold yet.
std::vector<mailbox::shadow::ShadowSource> NewlyFoundSources(std::string_view home,
                                                             const std::vector<mailbox::shadow::ShadowSource>& listed);

}  // namespace vek::config
