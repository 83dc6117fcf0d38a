/*
 * Starts a program with a pipe as its standard input, writes the given bytes into the pipe, closes
 * it and waits for the program to end, then turns the wait status into an exit code. WriteAll must
 * finish and the write end must be closed before waitpid, because a child that reads to end of
 * input would otherwise wait forever.
 */
#include "platform/pipe_process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace vek::platform {
namespace {

// Writes everything, or stops quietly when the child closed its end. A
// closed pipe must not raise SIGPIPE in the caller: the signal is blocked on
// this thread for the write and a pending one is consumed afterwards.
void WriteAll(int fd, std::string_view bytes) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is left for its owner; only a SIGPIPE raised by
  // this write is consumed below.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  bool broken = false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken && !was_pending) {
    timespec zero{};
    // A zero timeout takes the pending signal without blocking.
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

}  // namespace

Result<int> RunWithStdin(const std::vector<std::string>& argv, std::string_view input) {
  if (argv.empty() || argv[0].empty()) return Status::Error(kErrorInvalidParameter, "no program to run");

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Status::FromErrno(errno, argv[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    return Status::FromErrno(rc, argv[0]);
  }

  WriteAll(pipe_fds[1], input);
  ::close(pipe_fds[1]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::FromErrno(errno, argv[0]);
  }
  // A child killed by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace vek::platform
