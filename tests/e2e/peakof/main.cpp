// Runs a program and writes its peak resident set and processor time (with its waited-for descendants)
// to a file: "peakKb userSeconds systemSeconds exitCode", the exit code -1 for a program a signal ended. A process forked from a large test program keeps that
// program's pages as its own peak until it execs; this one is small, so the program it starts is
// measured alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peakof FILE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return 126;
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 126;
  std::fprintf(out, "%ld %ld.%06ld %ld.%06ld %d\n", usage.ru_maxrss, static_cast<long>(usage.ru_utime.tv_sec),
               static_cast<long>(usage.ru_utime.tv_usec), static_cast<long>(usage.ru_stime.tv_sec),
               static_cast<long>(usage.ru_stime.tv_usec), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (std::fclose(out) != 0) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
