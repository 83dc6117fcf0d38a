// The restore of mail items (the Outlook shadow folder's items in the
// store): hand-back files for the mail exporter, the new mail archive, the
// form in which items are mailed, and the decryption of ".enc" items.
//
// The libraries vekmailbox (GetFProvider0) and vekcipher (DecryptFile) are
// loaded from the program folder at their first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_context.h"
#include "engine/restore_pass.h"
#include "engine/restore_request.h"
#include "platform/dynlib.h"
#include "platform/regional.h"

namespace vek::mailbox {
class MailArchive;
class MailFolder;
}  // namespace vek::mailbox

namespace vek::engine {

inline constexpr std::string_view kRestoreInfoFile = "RestoreInfo.vek";
inline constexpr std::string_view kMailItemKey = "KWTZ";
inline constexpr std::string_view kHandBackExtension = ".rst";

// Where a file restored into the shadow folder is listed: the mailbox
// level (the shadow folder and the first three folders below it) and the
// file's path below that level. nullopt for a path that is not that deep
// below the shadow folder.
struct HandBackPlace {
  std::string mailbox_folder;  // no trailing "\"
  std::string relative;
};
std::optional<HandBackPlace> HandBackPlaceOf(std::string_view restored, std::string_view shadow_folder);

// The lines added to RestoreInfo.vek for one restored file: the two header
// lines first when the file is new.
std::string RestoreInfoLines(std::string_view relative, bool new_file, bool overwrite);

// The display path of a folder of mail items that has no "info.vek": its
// path below "-=Outlook Shadow=-" without the three mailbox levels and the
// trailing "\"; "" for a folder at or above the mailbox level.
std::string RebuiltFolderName(std::string_view store_folder);

class MailItemRestore {
 public:
  MailItemRestore(EngineContext& ctx, const RestoreRequest& request, RestoreProgress& progress,
                  std::string temp_folder);
  ~MailItemRestore();

  // Decrypt MSG item: the decrypted copy (temporary folder + n + "_" + the
  // name without ".enc"), or nullopt when decryption failed (logged).
  std::optional<std::string> DecryptItem(const std::string& source, int n);

  // A stored mail item, or a folder of them, as files to mail: each
  // ".msg" (or decrypted ".enc") item converted to an ".eml" message in the
  // temporary folder. Items that fail are logged, fail the run, and are
  // left out.
  std::vector<std::string> MailForms(const std::string& store_path, int n);

  // Lists a restored hand-back file in RestoreInfo.vek of its mailbox.
  void Register(const std::string& restored);

  // Builds the new mail archive ("vekmailboxLoc") from gathered items.
  void BuildArchive(const std::vector<std::string>& items);

 private:
  class Build;
  void Log(const std::string& line) { progress_.Log(line); }
  std::string TempPath(const std::string& name);

  EngineContext& ctx_;
  const RestoreRequest& request_;
  RestoreProgress& progress_;
  std::string temp_folder_;  // Windows form, ends in "\"
  std::vector<std::string> temporary_;  // the copies made, removed at the end
  std::optional<platform::DynamicLibrary> cipher_;
  bool cipher_failed_ = false;
  int mail_sequence_ = 0;
};

}  // namespace vek::engine
