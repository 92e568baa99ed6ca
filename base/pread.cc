/*
 * Wraps the system pread in a loop that continues after interruptions and short reads, logging a
 * warning and returning -1 on an error or when the first attempt returns nothing.
 */
#include "base/pread.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/log.h"

namespace vorlane {

ssize_t pread(int fd, void* buffer, size_t count, uint64_t offset) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before any progress means the read started at or past the end of the file.
    if (n < 0 || (n == 0 && done == 0)) {
      char buf[256];
      const char* text = n == 0 ? "Reached the end of the file." : strerror_r(errno, buf, sizeof buf);
      log_msg(LOG_WARNING, "pread fd=0x%8.8x offset=%lld count=%d ReadFile: %s", static_cast<unsigned>(fd),
              static_cast<long long>(offset), static_cast<int>(count), text);
      return -1;
    }
    // Zero after some bytes returns the partial count.
    if (n == 0) break;  // the read crossed the end of the file
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace vorlane
