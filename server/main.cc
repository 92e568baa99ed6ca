// vorlane-server: the host program of the search server.
//
//   vorlane-server --help                    the usage text
//   vorlane-server [ARGS...]                 console supervisor (wrapper_startup)
//   vorlane-server, started as the service   service supervisor (service_startup)
//   vorlane-server -child [-serverNum N] [SCRIPT [ARGS...]]
//                                            one server process: the interpreter
//                                            with the system's modules runs SCRIPT
//
// The service manager names the service it starts in VORLANE_SERVICE. The
// supervisors exit with 0 once they have stopped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "host/server_globals.h"
#include "server/child.h"

namespace {

const char usage[] =
    "usage: vorlane-server [-serverNum N] [SCRIPT [ARGS...]]\n"
    "       vorlane-server -child [-serverNum N] [SCRIPT [ARGS...]]\n"
    "\n"
    "Without -child: the console supervisor. It runs one server process,\n"
    "\"vorlane-server -child\" with the same arguments, starts it again when it\n"
    "ends with a non-zero code (after a pause of 1 s, doubling up to 30 s, when\n"
    "it ended within 10 s of its start), prints the search page's address once\n"
    "the server has recorded it, and stops on Ctrl-C or \"close\" written to\n"
    "$VORLANE_ROOT/windows/<pid>.fifo.\n"
    "\n"
    "With -child: one server process. The interpreter with the system's modules\n"
    "runs SCRIPT with ARGS (without SCRIPT: $VORLANE_MAIN, else lib/server.py of\n"
    "the installation, the search page of the data directory that server N's\n"
    "registry key names; N is 0 by default). Its exit code is the script's.\n"
    "\n"
    "Started by the service manager (vorlane-service start), it is the service:\n"
    "one server process for each server number whose key names a data directory.\n";

bool asks_for_help(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

// An option of the console's command line that is none of the program's.
bool unknown_option(int argc, char** argv) {
  return argc >= 2 && argv[1][0] == '-' && strcmp(argv[1], "-serverNum") != 0;
}

}  // namespace

extern "C" {
void wrapper_startup(int argc, char** argv) __attribute__((weak));
void service_startup(void) __attribute__((weak));
}

int main(int argc, char** argv) {
  bool help = argc >= 2 && (asks_for_help(argv[1]) ||
                            (strcmp(argv[1], "-child") == 0 && argc >= 3 && asks_for_help(argv[2])));
  if (help) {
    fputs(usage, stdout);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "-child") == 0) return vorlane::server::run_child(argc - 2, argv + 2);

  const char* service = getenv("VORLANE_SERVICE");
  if (!(service && *service) && unknown_option(argc, argv)) {
    fprintf(stderr, "vorlane-server: unknown option %s\n%s", argv[1], usage);
    return 2;
  }
  if (service && *service && service_startup) {
    service_startup();
    return 0;
  }
  HInstance = dlopen(nullptr, RTLD_NOW);
  if (!wrapper_startup) {
    fprintf(stderr, "vorlane-server: this build has no supervisor; use -child SCRIPT\n");
    return 2;
  }
  wrapper_startup(argc, argv);
  return 0;
}
