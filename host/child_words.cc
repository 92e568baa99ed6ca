/*
 * Keeps the last non-blank line a child writes to a pipe. open makes the pipe and returns its
 * write end. started closes this process's copy and runs read_loop on a thread that feeds take.
 * finish stops and joins that thread, closes both ends and returns the line. take and finish share
 * partial_, last_ and ended_ under lock_.
 */
#include "host/child_words.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/process.h"

namespace vorlane::host {

namespace {

// The line without its ends' blanks and control characters; "" when
// nothing else is left.
std::string trimmed(const std::string& line) {
  // Every byte up to ' ' counts as a blank, so "  failed\r" becomes "failed". The unsigned cast
  // keeps bytes above 0x7f.
  size_t b = 0, e = line.size();
  while (b < e && static_cast<unsigned char>(line[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ') --e;
  return line.substr(b, e - b);
}

}  // namespace

// Joins the reader before the members go, since destroying a joinable std::thread ends the
// program.
ChildWords::~ChildWords() { finish(0); }

int ChildWords::open() {
  // Joins any earlier reader first: started assigns reader_, and assigning to a joinable thread
  // ends the program.
  finish(0);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  stop_ = false;
  ended_ = false;
  partial_.clear();
  last_.clear();
  return write_fd_;
}

void ChildWords::started() {
  if (write_fd_ >= 0) close(write_fd_);
  write_fd_ = -1;
  if (read_fd_ >= 0) reader_ = std::thread(&ChildWords::read_loop, this);
}

void ChildWords::take(const char* bytes, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\n') {
      std::string line = trimmed(partial_);
      if (!line.empty()) last_ = line;
      partial_.clear();
    } else if (partial_.size() < max_line) {
      partial_ += bytes[i];
    }
  }
}

void ChildWords::read_loop() {
  char buf[4096];
  while (!stop_) {
    pollfd p = {read_fd_, POLLIN, 0};
    // The 50 ms limit lets stop_ be seen even while some writer still holds the pipe open.
    int r = poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = read(read_fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    take(buf, static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> g(lock_);
  ended_ = true;
}

std::string ChildWords::finish(long long wait_ms) {
  if (reader_.joinable()) {
    // Every writer gone (the usual end), or the time is up: a process the
    // child left behind may hold the pipe open.
    long long deadline = platform::monotonic_ms() + wait_ms;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (ended_) break;
      }
      if (platform::monotonic_ms() >= deadline) break;
      usleep(5000);
    }
    stop_ = true;
    reader_.join();
  }
  if (write_fd_ >= 0) close(write_fd_);
  if (read_fd_ >= 0) close(read_fd_);
  write_fd_ = read_fd_ = -1;
  std::lock_guard<std::mutex> g(lock_);
  std::string line = trimmed(partial_);
  if (!line.empty()) last_ = line;
  partial_.clear();
  return last_;
}

}  // namespace vorlane::host
