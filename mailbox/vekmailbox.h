// The mail store library: one export that finds or creates a folder of a
// mail store from its path.
//
//   int GetFProvider0(out, root, system_path, name_path, type_code);
//
// `root` is the store's top folder and `out` receives the folder found or
// created (see FindOrCreateFolder in mail_folder.h); the folder belongs to
// the store of `root`, which the caller keeps. The paths are NUL-terminated
// 8-bit texts, read only. The result is 0 on success; on failure it is a
// non-zero error code, `out` is set to null, and nothing is thrown out of
// the export.
#pragma once

#ifdef __cplusplus
namespace vek::mailbox {
class MailFolder;
}
using VekMailFolder = vek::mailbox::MailFolder;
extern "C" {
#else
typedef struct VekMailFolder VekMailFolder;
#endif

__attribute__((visibility("default"))) int GetFProvider0(VekMailFolder** out, VekMailFolder* root,
                                                         const char* system_path, const char* name_path,
                                                         int type_code);

#ifdef __cplusplus
}  // extern "C"
#endif
