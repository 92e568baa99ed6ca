// The pace at which the supervisors start a server process again after it
// ended with a non-zero code. One that ends soon after its start (a script
// that is missing, a port another program holds) would otherwise be started
// again at once, hundreds of times a second, for as long as the cause
// lasts.
#pragma once

#include <string>

namespace vorlane::host {

// A child that ends within early_end_ms of its start waits before it is
// started again: first_pause_ms, doubling with each such end up to
// longest_pause_ms. A child that has run settled_ms makes the next pause the
// first again. One that ran longer than early_end_ms is started again at
// once.
constexpr long long early_end_ms = 10000;
constexpr long long first_pause_ms = 1000;
constexpr long long longest_pause_ms = 30000;
constexpr long long settled_ms = 60000;

class RestartPacing {
 public:
  // The pause, in milliseconds, before a child that ran ran_ms and ended
  // with a non-zero code is started again.
  long long pause_after(long long ran_ms);

 private:
  long long next_pause_ms_ = first_pause_ms;
};

// The warning a supervisor writes when it starts a child again: "Server
// process ended with exit code 1 after 0.2 s; starting it again in 1 s:
// <command line>" ("at once" without a pause). With the child's last words
// (host/child_words.h) they follow the time: "... after 0.2 s, saying
// \"server: cannot listen on 127.0.0.1:8080: ...\"; starting it again ...".
std::string restart_message(int exit_code, long long ran_ms, long long pause_ms, const std::string& command,
                            const std::string& said = std::string());

}  // namespace vorlane::host
