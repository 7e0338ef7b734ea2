// Runs one command and reports its wall time and peak resident memory, for
// bench/run.py. The Python runner cannot take this measurement itself: a
// child's peak RSS (ru_maxrss) includes the pages it shares with its parent
// between fork and exec, so every child of a large interpreter would start
// at the interpreter's size. Forked from this small process, that share stays
// at a few megabytes at most.
//
// Usage: measure RESULT_FILE TIMEOUT_S COMMAND [ARGS...]
// Writes "wall_ns maxrss_kib status" to RESULT_FILE, where status is the
// command's exit code, or minus the number of the signal that ended it (a
// command still running after TIMEOUT_S seconds is killed). Exits 0 once the
// result is written, 1 when the command cannot be run, 2 on a usage error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

volatile std::sig_atomic_t g_timed_out = 0;

void on_alarm(int) { g_timed_out = 1; }

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure RESULT_FILE TIMEOUT_S COMMAND [ARGS...]\n");
    return 2;
  }
  const char* result_path = argv[1];
  char* end = nullptr;
  const long timeout_s = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || timeout_s <= 0) {
    std::fprintf(stderr, "measure: bad timeout '%s'\n", argv[2]);
    return 2;
  }

  struct sigaction sa{};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the alarm interrupts wait4
  sigaction(SIGALRM, &sa, nullptr);

  // The child reports a failed exec through a close-on-exec pipe: reading
  // end-of-file means the exec succeeded.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    std::perror("measure: pipe");
    return 1;
  }
  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("measure: fork");
    return 1;
  }
  if (pid == 0) {
    close(exec_pipe[0]);
    execvp(argv[3], argv + 3);
    const int err = errno;
    if (write(exec_pipe[1], &err, sizeof err) < 0) _exit(127);
    _exit(127);
  }
  close(exec_pipe[1]);
  int exec_errno = 0;
  ssize_t got_bytes;
  do {
    got_bytes = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got_bytes < 0 && errno == EINTR);
  close(exec_pipe[0]);
  alarm(static_cast<unsigned>(timeout_s));

  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t got = wait4(pid, &status, 0, &usage);
    if (got == pid) break;
    if (got < 0 && errno == EINTR) {
      if (g_timed_out) kill(pid, SIGKILL);
      continue;
    }
    std::perror("measure: wait4");
    return 1;
  }
  const long long wall = now_ns() - start;
  alarm(0);

  if (got_bytes > 0) {
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[3], std::strerror(exec_errno));
    return 1;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  std::FILE* out = std::fopen(result_path, "w");
  if (out == nullptr) {
    std::perror("measure: result file");
    return 1;
  }
  std::fprintf(out, "%lld %ld %d\n", wall, usage.ru_maxrss, code);
  return std::fclose(out) == 0 ? 0 : 1;
}
