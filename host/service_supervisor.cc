/*
 * Runs as a system service that keeps server processes alive: one child per numbered server whose
 * registry entry has a data directory, or a single child without -serverNum when none does.
 * Children that end with a non-zero code are started again after the pause their slot's
 * RestartPacing gives, those that end with zero are dropped, and all are terminated on stop or on
 * a wait failure. service_startup hands service_main to the dispatcher; service_main registers the
 * control handler, runs run_service and always reports stopped. The service thread and the control
 * handler share the status record and check_point under status_lock.
 */
#include "host/service_supervisor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/child_process.h"
#include "host/restart_pacing.h"
#include "host/server_registry.h"
#include "host/supervisor_common.h"
#include "platform/errors.h"
#include "platform/service_manager.h"

namespace vorlane::host {

namespace {

using namespace platform;

// Status reports come from the service's thread and from the control
// handler on the dispatcher's thread: one at a time.
std::mutex status_lock;
ServiceStatus status;
ServiceStatusHandle status_handle = nullptr;
// Counts up with each pending report so the manager sees progress; running and stopped reports
// send 0.
uint32_t check_point = 1;

constexpr int max_children = 10;

// A server process, running or waiting to be started again.
struct Slot {
  Process process;
  int server = 0;
  bool running = false;
  long long restart_at_ms = 0;  // monotonic_ms() when a waiting slot starts
  RestartPacing pacing;
};

// Records the server number in the slot and starts the child; on failure the command line and
// start error are logged and running stays false.
bool start_server(const std::string& program, int server, bool name_it, Slot* slot) {
  std::vector<std::string> args;
  if (name_it) args = {"-serverNum", std::to_string(server)};
  int error = 0;
  slot->server = server;
  slot->running = start_child(program, args, &slot->process, &error);
  if (slot->running) return true;
  std::string message = "Cannot start child: " + child_command_line(program, args);
  log_service_error(message.c_str(), static_cast<uint32_t>(error));
  return false;
}

// Each running child is terminated with code 1 and closed; emptying slots also ends run_service's
// loop.
void end_children(std::vector<Slot>& slots) {
  for (Slot& s : slots) {
    if (!s.running) continue;
    process_terminate(&s.process, 1);
    process_close(&s.process);
  }
  slots.clear();
}

std::string server_command(const std::string& program, int server) {
  return child_command_line(program, {"-serverNum", std::to_string(server)});
}

}  // namespace

bool report_service_status(uint32_t state, uint32_t exit_code, uint32_t wait_hint) {
  int rc;
  {
    std::lock_guard<std::mutex> g(status_lock);
    status.current_state = state;
    status.win32_exit_code = exit_code;
    status.wait_hint = wait_hint;
    // No control is accepted while start is pending; stop is accepted otherwise.
    status.controls_accepted = state == service_start_pending ? 0 : service_accept_stop;
    status.check_point = state == service_running || state == service_stopped ? 0 : check_point++;
    rc = service_set_status(status_handle, status);
  }
  if (rc == error_success) return true;
  log_service_error("SetServiceStatus", static_cast<uint32_t>(rc));
  return false;
}

// Stop reports stop-pending and signals the stop event; any other control re-reports the current
// state and exit code.
void service_control_handler(uint32_t control) {
  if (control == service_control_stop) {
    report_service_status(service_stop_pending, error_success, 3000);
    request_stop();
    return;
  }
  uint32_t state, exit_code;
  {
    std::lock_guard<std::mutex> g(status_lock);
    state = status.current_state;
    exit_code = status.win32_exit_code;
  }
  report_service_status(state, exit_code, 0);
}

// out stays empty when the service manager cannot be opened or the path passes 1023 characters; no
// service configuration ends the process with code 1.
void get_service_program_path(std::string* out) {
  out->clear();
  if (service_manager_open() != error_success) return;
  std::string program;
  if (service_query_config(service_name, &program) != error_success) {
    fprintf(stderr, "Cannot start child, not registry information for service '%s'\n", service_name);
    exit(1);
  }
  if (program.size() <= 1023) *out = program;
}

void run_service(int, char**) {
  log_service_event("Start Service");
  if (!report_service_status(service_start_pending, error_success, 3000)) return;
  if (!make_stop_event()) {
    log_service_error("CreateEvent", static_cast<uint32_t>(errno));
    return;
  }
  if (!report_service_status(service_start_pending, error_success, 3000)) return;

  std::string program;
  get_service_program_path(&program);
  if (program.empty()) {
    log_service_error("Cannot start children: the service's program path is unknown.", error_file_not_found);
    return;
  }
  set_service_environment(program);

  std::vector<Slot> slots;
  slots.reserve(max_children);
  // Servers 0 to 9 count only when data_dir reads back non-empty.
  for (int server = 0; server <= 9; ++server) {
    char data_dir[1024];
    if (!orvelRegistryGetString(server, "data_dir", data_dir, sizeof data_dir) || !data_dir[0]) continue;
    Slot slot;
    if (start_server(program, server, true, &slot)) slots.push_back(slot);
  }
  if (slots.empty()) {
    Slot slot;
    if (start_server(program, 0, false, &slot)) slots.push_back(slot);
  }

  if (!report_service_status(service_running, error_success, 3000)) {
    // Nobody would supervise them: end them rather than leave them running.
    end_children(slots);
    return;
  }

  while (!slots.empty()) {
    // The running children are waited for; the first waiting slot's time
    // to start ends the wait.
    std::vector<Process*> waiting;
    std::vector<size_t> running;
    // -1 waits without limit; waiting slots due in 1500 ms and already due give 0.
    long long timeout = -1;
    const long long now = monotonic_ms();
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].running) {
        waiting.push_back(&slots[i].process);
        running.push_back(i);
      } else {
        long long left = std::max(0LL, slots[i].restart_at_ms - now);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
    }
    int ready = process_wait_any(waiting.data(), static_cast<int>(waiting.size()), stop_event().fd, timeout);
    // The stop event follows the processes in the wait, so index waiting.size() means stop was
    // requested.
    if (ready == static_cast<int>(waiting.size())) {
      end_children(slots);
      break;
    }
    if (ready == wait_timed_out) {
      for (size_t i = 0; i < slots.size();) {
        Slot& slot = slots[i];
        // Each due slot is started again; one that fails is dropped, and i stays to look at the
        // slot that moved into its place.
        if (!slot.running && slot.restart_at_ms <= monotonic_ms() && !start_server(program, slot.server, true, &slot)) {
          slots.erase(slots.begin() + static_cast<long>(i));  // cannot be restarted
          continue;
        }
        ++i;
      }
      continue;
    }
    if (ready < 0) {
      log_service_error("WaitForMultipleObjects", static_cast<uint32_t>(errno));
      end_children(slots);
      break;
    }
    // ready indexes waiting; running maps it back to its slot.
    size_t index = running[static_cast<size_t>(ready)];
    Slot& slot = slots[index];
    int code = slot.process.exit_code;
    long long ran = process_elapsed_ms(slot.process);
    process_close(&slot.process);
    slot.running = false;
    if (code == 0) {
      slots.erase(slots.begin() + static_cast<long>(index));  // forgotten
      continue;
    }
    long long pause = slot.pacing.pause_after(ran);
    log_service_event(restart_message(code, ran, pause, server_command(program, slot.server)).c_str());
    // A zero pause restarts at once; otherwise the slot waits until restart_at_ms, which sets the
    // next wait's timeout.
    slot.restart_at_ms = monotonic_ms() + pause;
    if (pause == 0 && !start_server(program, slot.server, true, &slot))
      slots.erase(slots.begin() + static_cast<long>(index));  // cannot be restarted
  }
  // The stop event stays: it lives as long as the process.
}

// Start pending is reported before run_service; stopped is reported whatever run_service left,
// with saved_error_code().
void service_main(int argc, char** argv) {
  ServiceStatusHandle handle = service_register_control_handler(service_name, service_control_handler);
  if (!handle) return;
  {
    std::lock_guard<std::mutex> g(status_lock);
    status_handle = handle;
    status.service_type = service_win32_own_process;
    status.service_specific_exit_code = 0;
  }
  if (report_service_status(service_start_pending, error_success, 3000)) run_service(argc, argv);
  report_service_status(service_stopped, saved_error_code(), 0);
}

}  // namespace vorlane::host

// Blocks in the dispatcher, which runs service_main for service_name; a dispatcher failure is
// logged.
extern "C" void service_startup(void) {
  using namespace vorlane;
  platform::ServiceTableEntry entry = {host::service_name, host::service_main};
  int rc = platform::service_dispatcher_run(entry);
  if (rc != platform::error_success) host::log_service_error("StartServiceCtrlDispatcher failed.", static_cast<uint32_t>(rc));
}
