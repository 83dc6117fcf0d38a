// The library's one export.
#include "send/veksend.h"

#include "send/report_sender.h"

// Passes all six arguments unchanged to Dispatch and returns its status.
extern "C" int GetFProvider0(const char* from, const char* subject, const char* to, int mode,
                             const char* file, char* result) {
  return vek::send::Dispatch(from, subject, to, mode, file, result);
}
