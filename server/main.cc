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
// supervisors exit with 0 once they have stopped; the console supervisor
// that cannot start its server (no data directory) with 1.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/server_globals.h"
#include "host/server_registry.h"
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
    "$VORLANE_ROOT/windows/<pid>.fifo. What the server process last wrote to\n"
    "its standard error (or its last error event) stands beside the message of\n"
    "its end. Without SCRIPT it starts nothing, and says why with exit code 1,\n"
    "when server N's registry key names no data directory, or one that is not\n"
    "there.\n"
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

// The server number the console's arguments name ("-serverNum N" first),
// else 0; -1 when they name a script (or anything else) after it.
int default_script_server(int argc, char** argv) {
  int i = 1, server = 0;
  if (i + 1 < argc && strcmp(argv[i], "-serverNum") == 0) {
    server = atoi(argv[i + 1]);
    i += 2;
  }
  return i == argc ? server : -1;
}

// The console supervisor's child runs the server's main script when it is
// given none; that script serves the data directory of its server's registry
// key. Without one there the supervisor would start a child that can only
// stop again: the reason is said here instead, and false returned.
bool data_dir_ready(int argc, char** argv) {
  const char* main_script = getenv("VORLANE_MAIN");
  int server = default_script_server(argc, argv);
  if ((main_script && *main_script) || server < 0 || server > 9) return true;
  char dir[1024];
  if (!vorlane::host::orvelRegistryGetString(server, "data_dir", dir, sizeof dir) || !dir[0]) {
    fprintf(stderr,
            "vorlane-server: server %d has no data directory; index a folder into one (app/index.py --data DIR) "
            "and name it with: wendal -serverNum %d -setdir DIR\n",
            server, server);
    return false;
  }
  // A relative path is taken from the child's working directory, the
  // program's folder.
  std::string path = dir;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (dir[0] != '/' && n > 0) {
    std::string program(exe, static_cast<size_t>(n));
    path = program.substr(0, program.rfind('/') + 1) + dir;
  }
  struct stat st;
  const char* problem = stat(path.c_str(), &st) != 0 ? strerror(errno)
                        : !S_ISDIR(st.st_mode)         ? "not a directory"
                                                       : nullptr;
  if (problem) {
    fprintf(stderr,
            "vorlane-server: the data directory of server %d, %s: %s (name it with: wendal -serverNum %d -setdir "
            "DIR)\n",
            server, path.c_str(), problem, server);
    return false;
  }
  return true;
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
  if (!data_dir_ready(argc, argv)) return 1;
  HInstance = dlopen(nullptr, RTLD_NOW);
  if (!wrapper_startup) {
    fprintf(stderr, "vorlane-server: this build has no supervisor; use -child SCRIPT\n");
    return 2;
  }
  wrapper_startup(argc, argv);
  return 0;
}
