/*
 * Exports GetFProvider0, which checks its pointers, calls FindOrCreateFolder, and turns its
 * Result, or any exception, into an int error code.
 */
#include "mailbox/vekmailbox.h"

#include <exception>

#include "mailbox/mail_folder.h"

extern "C" int GetFProvider0(VekMailFolder** out, VekMailFolder* root, const char* system_path, const char* name_path,
                             int type_code) {
  if (out == nullptr) return vek::kErrorInvalidParameter;
  *out = nullptr;
  if (root == nullptr || system_path == nullptr || name_path == nullptr) return vek::kErrorInvalidParameter;
  try {
    vek::Result<vek::mailbox::MailFolder*> folder =
        vek::mailbox::FindOrCreateFolder(*root, system_path, name_path, type_code);
    // A failed status whose code is 0 becomes kErrorInvalidFunction, so a failure never returns 0.
    if (!folder.ok()) return static_cast<int>(folder.status().code() != 0 ? folder.status().code() : vek::kErrorInvalidFunction);
    *out = *folder;
    return 0;
  } catch (const std::exception&) {
    // Any std::exception is reported as out of memory.
    return vek::kErrorNotEnoughMemory;
  } catch (...) {
    return vek::kErrorInvalidFunction;
  }
}
