// What a server process (child) last said: the supervisor gives the child a
// pipe as its standard error and keeps the last line that is not blank
// (a usage line, the last line of a traceback, or, once the child's output
// has gone to its log, its last error event: host/output_redirect.h), so
// that the reason a child ended can stand beside the supervisor's own
// message on the console.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace vorlane::host {

class ChildWords {
 public:
  // The longest line kept; a longer one is cut.
  static constexpr size_t max_line = 300;

  ChildWords() = default;
  ~ChildWords();
  ChildWords(const ChildWords&) = delete;
  ChildWords& operator=(const ChildWords&) = delete;

  // Makes the pipe for the next child; -1 when it cannot be made (the child
  // then writes to /dev/null). The descriptor is the child's standard error.
  int open();
  // Once the child is started (or its start failed): closes this process's
  // copy of the child's end and reads the pipe on a thread of its own.
  void started();
  // Once the child has ended: the last line it said, "" when none. Waits up
  // to wait_ms for the pipe's end (a line the child wrote just before it
  // ended is still in the pipe), then stops reading.
  std::string finish(long long wait_ms);

 private:
  void read_loop();
  void take(const char* bytes, size_t n);

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  bool ended_ = false;  // the pipe's end was read
  std::string partial_;  // the line being read
  std::string last_;     // the last complete line that is not blank
};

}  // namespace vorlane::host
