#include "host/output_redirect.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eventlog.h"

namespace vorlane::host {

namespace {

// Standard error as it was before the first redirection, when someone reads
// it (a pipe, a socket or a terminal; not a file or /dev/null); -1 when not.
int kept_stderr() {
  static const int fd = [] {
    struct stat st;
    if (fstat(2, &st) != 0) return -1;
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && !isatty(2)) return -1;
    return fcntl(2, F_DUPFD_CLOEXEC, 3);
  }();
  return fd;
}

}  // namespace

bool redirect_output(const char* path) {
  if (!path) return false;
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The error events still reach whoever read standard error.
  platform::set_error_echo(kept_stderr());
  fflush(stdout);
  fflush(stderr);
  bool ok = dup2(fd, 1) == 1;
  ok = dup2(fd, 2) == 2 && ok;
  close(fd);
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  return ok;
}

}  // namespace vorlane::host

extern "C" void _output_to_logfile(const char* path) { vorlane::host::redirect_output(path); }
