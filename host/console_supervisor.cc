#include "host/console_supervisor.h"

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "host/child_process.h"
#include "host/child_words.h"
#include "host/restart_pacing.h"
#include "host/server_globals.h"
#include "host/server_registry.h"
#include "host/supervisor_common.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/program_lookup.h"

namespace vorlane::host {

namespace {

// The window, while it exists; posting to it and releasing it are done
// under window_lock.
std::mutex window_lock;
platform::Window* server_window = nullptr;
// Set when the supervisor ends on its own (its child ended with 0): the
// window then goes without a stop request.
std::atomic<bool> leaving{false};

// How long the supervisor waits, once a child has ended, for the last of
// what it said.
constexpr long long child_words_wait_ms = 500;

long long realtime_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Waits up to ms for the stop event; true when it came.
bool stop_within(long long ms) {
  pollfd fd = {stop_event().fd, POLLIN, 0};
  long long deadline = platform::monotonic_ms() + ms;
  while (true) {
    long long left = deadline - platform::monotonic_ms();
    if (left <= 0) return platform::event_is_set(stop_event());
    int r = poll(&fd, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return platform::event_is_set(stop_event());
  }
}

}  // namespace

int console_server_number(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[0] == "-serverNum") {
    char* end = nullptr;
    long n = strtol(args[1].c_str(), &end, 10);
    if (end && !*end && end != args[1].c_str() && n >= 0 && n <= 9) return static_cast<int>(n);
  }
  return 0;
}

bool AddressWatch::check() {
  if (done_) return false;
  RegKey key = orvelRegistryOpenServerKey(server_, 0);
  long long written = 0;
  bool seen = key && platform::reg_key_last_write(key, &written) == platform::error_success;
  platform::reg_close_key(key);
  // Written since the child's start, and not again since the last look:
  // its record (four values) is whole.
  if (!seen || written < since_ns_) return false;
  if (written != last_ns_) {
    last_ns_ = written;
    return false;
  }
  char host[256];
  uint32_t port = 0;
  if (!orvelRegistryGetString(server_, "hostname", host, sizeof host) || !host[0] ||
      !orvelRegistryGetNum(server_, "port", &port) || port == 0 || port > 65535)
    return false;
  address_ = std::string("http://") + (std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]"
                                                                                         : std::string(host)) +
             ":" + std::to_string(port) + "/";
  done_ = true;
  return true;
}

int console_ctrl_handler(uint32_t) {
  request_stop();
  return 1;
}

intptr_t server_window_proc(platform::Window* window, unsigned message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case platform::wm_destroy:
    case platform::wm_command:
      platform::window_post_quit(window);
      return 0;
    case platform::wm_queryopen:
      return 0;  // stays minimised
    default:
      return platform::window_default_proc(window, message, wparam, lparam);
  }
}

void server_window_thread() {
  platform::WindowClass wc;
  wc.name = "VorlaneServerClass";
  wc.proc = server_window_proc;
  wc.instance = HInstance;
  wc.menu_name = "Vorlane Server";
  platform::Window* window = nullptr;
  if (platform::window_register_class(wc)) window = platform::window_create("VorlaneServerClass", "Vorlane Server");
  if (window) {
    platform::window_show(window, true);
    {
      std::lock_guard<std::mutex> g(window_lock);
      server_window = window;
    }
    platform::WindowMessage m;
    while (!leaving && platform::window_get_message(window, &m) > 0) platform::window_dispatch(window, m);
  }
  if (!leaving) request_stop();
  {
    std::lock_guard<std::mutex> g(window_lock);
    server_window = nullptr;
  }
  platform::window_release(window);
}

}  // namespace vorlane::host

extern "C" void wrapper_startup(int argc, char** argv) {
  using namespace vorlane;
  using namespace vorlane::host;
  platform::set_console_ctrl_handler(console_ctrl_handler);

  std::string program;
  if (platform::find_executable(argc > 0 ? argv[0] : "", &program) != 0) {
    log_service_error("Cannot find the server program.", static_cast<uint32_t>(platform::error_file_not_found));
    return;
  }
  normalize_program_path(program);
  set_console_pythonpath(program);

  if (!make_stop_event()) {
    log_service_error("CreateEvent", static_cast<uint32_t>(errno));
    return;
  }
  std::thread window(server_window_thread);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string command = child_command_line(program, args);
  RestartPacing pacing;
  AddressWatch watch(console_server_number(args), realtime_ns());
  platform::Process child;
  int error = 0;
  // The child's standard error comes here: what it last said stands beside
  // the message of its end.
  ChildWords words;
  bool running = start_child(program, args, &child, &error, words.open());
  words.started();
  if (!running) {
    std::string message = "Cannot start child: " + command;
    log_service_error(message.c_str(), static_cast<uint32_t>(error));
  }
  while (running) {
    platform::Process* waiting[] = {&child};
    // While the child has not recorded its address, a look every 100 ms.
    int ready = platform::process_wait_any(waiting, 1, stop_event().fd, watch.pending() ? 100 : -1);
    if (ready == platform::wait_timed_out) {
      if (watch.check()) {
        printf("vorlane-server: the search page is at %s\n", watch.address().c_str());
        fflush(stdout);
      }
      continue;
    }
    if (ready == 0 && child.exit_code != 0) {
      long long ran = platform::process_elapsed_ms(child);
      long long pause = pacing.pause_after(ran);
      std::string message = restart_message(child.exit_code, ran, pause, command, words.finish(child_words_wait_ms));
      log_service_event(message.c_str());
      fprintf(stderr, "vorlane-server: %s\n", message.c_str());
      platform::process_close(&child);
      if (pause > 0 && stop_within(pause)) break;
      watch = AddressWatch(console_server_number(args), realtime_ns());
      running = start_child(program, args, &child, &error, words.open());
      words.started();
      if (!running) {
        std::string failed = "Cannot restart child: " + command;
        log_service_error(failed.c_str(), static_cast<uint32_t>(error));
      }
      continue;
    }
    // The stop event, the child's end with 0, or a wait that failed (which
    // must not be retried without end).
    if (ready == 0) {
      std::string said = words.finish(child_words_wait_ms);
      if (!said.empty()) fprintf(stderr, "vorlane-server: the server process ended, saying \"%s\"\n", said.c_str());
    }
    platform::process_terminate(&child, 1);
    break;
  }
  platform::process_close(&child);

  // The window goes with the supervisor. Either the window thread has
  // published its window (and gets the quit message) or it sees leaving
  // before it waits for messages.
  {
    std::lock_guard<std::mutex> g(window_lock);
    leaving = true;
    if (server_window) platform::window_post_quit(server_window);
  }
  window.join();
}
