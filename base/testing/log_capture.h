// Test helper: replaces the log handler while alive and keeps each passing
// message as formatted text.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace vorlane {

// Only one capture is active at a time: current() holds a single pointer, so a nested capture's
// destructor sets it to null for the outer one as well.
class LogCapture {
 public:
  struct Line {
    uint32_t level;
    std::string text;
  };

  // The default mask of all ones lets every level through; the previous handler and mask are kept
  // for the destructor to restore.
  explicit LogCapture(uint32_t mask = 0xFFFFFFFFu) : old_handler_(log_handler.load()), old_mask_(log_mask.load()) {
    current() = this;
    log_mask.store(mask);
    log_handler.store(&handle);
  }
  ~LogCapture() {
    log_handler.store(old_handler_);
    log_mask.store(old_mask_);
    current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so callers can iterate while other threads keep
    // logging.
    return lines_;
  }
  bool contains(const std::string& part) {
    for (const Line& l : lines())
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() {
    std::string out;
    for (const Line& l : lines()) out += l.text + "\n";
    return out;
  }

 private:
  static LogCapture*& current() {
    static LogCapture* instance = nullptr;
    return instance;
  }
  static void handle(uint32_t level, const char* format, va_list args) {
    // vsnprintf cuts any message longer than 16383 bytes.
    char buf[16384];
    vsnprintf(buf, sizeof buf, format, args);
    LogCapture* self = current();
    // A message arriving while no capture is alive is formatted and then dropped.
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, buf});
  }

  log_handler_fn old_handler_;
  uint32_t old_mask_;
  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace vorlane
