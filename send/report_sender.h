// The work behind the library's export, callable from C++.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "send/mail_message.h"

namespace vek::send {

// "Result sending e-mail to <to>" followed directly by the status text,
// with the recipient cut so that the whole text and its NUL fit a buffer of
// buffer_size bytes.
std::string MailResultText(std::string_view to, std::string_view status,
                           std::size_t buffer_size);

// Copies text and its NUL into a buffer of buffer_size bytes, cutting the
// text when it would not fit.
void CopyToBuffer(std::string_view text, char* buffer, std::size_t buffer_size);

// Mode 4: copies the file over the destination, which is replaced in one
// step (a reader never sees half a file, and a failed copy leaves the old
// one). "Saved!" or "Error saving!".
std::string_view SaveCopy(std::string_view source, std::string_view destination);

// The export's dispatch; texts may be null (read as empty), result may be
// null (nothing is written).
int Dispatch(const char* from, const char* subject, const char* to, int mode, const char* file,
             char* result);

}  // namespace vek::send
