/*
 * Computes each child's restart pause, doubling per early end, and formats the warning a
 * supervisor logs before restarting.
 */
#include "host/restart_pacing.h"

#include <algorithm>
#include <cstdio>

namespace vorlane::host {

long long RestartPacing::pause_after(long long ran_ms) {
  if (ran_ms >= settled_ms) {
    next_pause_ms_ = first_pause_ms;
    return 0;
  }
  // A run between early_end_ms and settled_ms restarts at once, leaving the next pause as it was.
  if (ran_ms >= early_end_ms) return 0;
  long long pause = next_pause_ms_;
  next_pause_ms_ = std::min(next_pause_ms_ * 2, longest_pause_ms);
  return pause;
}

std::string restart_message(int exit_code, long long ran_ms, long long pause_ms, const std::string& command,
                            const std::string& said) {
  char head[160];
  snprintf(head, sizeof head, "Server process ended with exit code %d after %.1f s", exit_code,
           static_cast<double>(ran_ms) / 1000.0);
  std::string message = head;
  if (!said.empty()) message += ", saying \"" + said + "\"";
  std::string when = "at once";
  if (pause_ms > 0) {
    char pause[48];
    // Rounds the pause up to whole seconds: 1001 ms reads "in 2 s".
    snprintf(pause, sizeof pause, "in %lld s", (pause_ms + 999) / 1000);
    when = pause;
  }
  return message + "; starting it again " + when + ": " + command;
}

}  // namespace vorlane::host
