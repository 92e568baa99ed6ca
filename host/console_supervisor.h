// The console supervisor: the search server started by a user. It runs one
// server process (child) with its own arguments, restarts it when it ends
// with a non-zero code (after a pause when it ended soon after its start,
// host/restart_pacing.h, saying why on standard error and in the event
// log, with the last line the child wrote to its standard error:
// host/child_words.h), prints the search page's address on standard output once the child
// has recorded it in its registry key, and shows a minimised window that
// refuses to be restored; closing the window, a window command or a console
// event stops the child and the supervisor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace vorlane::host {

// The server number of the console's child: the one its arguments name
// ("-serverNum N" first), else 0.
int console_server_number(const std::vector<std::string>& args);

// Watches a server's registry key for the record of a child started at
// since_ns (CLOCK_REALTIME): its host name and port, written after that
// time and left alone since the previous look.
class AddressWatch {
 public:
  AddressWatch(int server, long long since_ns) : server_(server), since_ns_(since_ns) {}
  bool pending() const { return !done_; }
  // True once, when the record is whole: address() then holds the page's
  // address ("http://127.0.0.1:8080/").
  bool check();
  const std::string& address() const { return address_; }

 private:
  int server_;
  long long since_ns_;
  long long last_ns_ = -1;
  bool done_ = false;
  std::string address_;
};

int console_ctrl_handler(uint32_t event);
intptr_t server_window_proc(platform::Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);
void server_window_thread();

}  // namespace vorlane::host

extern "C" {
__attribute__((visibility("default"))) void wrapper_startup(int argc, char** argv);
}
