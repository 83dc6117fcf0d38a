// The exports of libvekshared.so, for programs that link the library or load
// it with dlopen and look the functions up by name. All texts are
// NUL-terminated single-byte texts; dates are OLE Automation dates (days
// since 30 December 1899, the time of day as the fraction). No export fails
// by raising: failures are answered with the texts and dates below.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The library builds with hidden symbols; these four are its interface.
#define VEKSHARED_API __attribute__((visibility("default")))

// Size of the session-name buffer the callers of GetFProvider0 supply. The
// name written, with its NUL, never takes more than this.
#define VEKSHARED_SESSION_BUFFER_SIZE 512

// The next scheduled job. `schedule_path` is the Windows-form path of
// "schedule.vek"; `session_name` receives the session name (a longer name is
// cut to fit VEKSHARED_SESSION_BUFFER_SIZE bytes); `date_time` holds the
// current local time on entry and the start of the next job on return.
// Missing file or no job at all: "-=unknown=-" at 1980-01-01 12:00:00.
// Nothing due in the 32 days searched: "-=undefined=-" at 1.7E308.
typedef void (*GetFProvider0Fn)(const char* schedule_path, char* session_name, double* date_time);
VEKSHARED_API void GetFProvider0(const char* schedule_path, char* session_name, double* date_time);

// The start time today of the first job of `session_name` (ignoring letter
// case): the date of *date_time with the job's time of day, 00:00 when no job
// names the session; 1980-01-01 12:00:00 for a missing or empty file.
typedef void (*GetFProvider0_2Fn)(const char* schedule_path, const char* session_name, double* date_time);
VEKSHARED_API void GetFProvider0_2(const char* schedule_path, const char* session_name, double* date_time);

// Enciphers `text` under `key` (Base64 result) and deciphers it again. The
// result belongs to the library and stays valid until the calling thread
// calls either function again; any failure gives the empty text.
typedef const char* (*GetFProvider1Fn)(const char* text, const char* key);
VEKSHARED_API const char* GetFProvider1(const char* text, const char* key);
typedef const char* (*GetFProvider2Fn)(const char* text, const char* key);
VEKSHARED_API const char* GetFProvider2(const char* text, const char* key);

#ifdef __cplusplus
}  // extern "C"
#endif
