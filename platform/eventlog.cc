/*
 * Reports each event in three places: a tab-separated line appended to the event log file under
 * the root, a syslog message, and, for errors only, one line on the descriptor set by
 * set_error_echo. read_eventlog parses those log lines back into records. The echo descriptor is
 * one atomic shared by every thread, so it can change while events are reported.
 */
#include "platform/eventlog.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <syslog.h>
#include <unistd.h>

#include "platform/line_escape.h"
#include "platform/root.h"

namespace vorlane::platform {

namespace {

// -1 means no echo; the value is loaded once per error event, so a change affects only later
// events.
std::atomic<int> error_echo{-1};

void echo_error(const std::string& text) {
  int fd = error_echo.load();
  if (fd < 0) return;
  std::string line = text;
  for (char& c : line) {
    // Line ends become blanks so each error stays one line on the echo descriptor: "disk\nfull"
    // gives "disk full".
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

int syslog_priority(EventType type) {
  switch (type) {
    case EventType::error: return LOG_ERR;
    case EventType::warning: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

}  // namespace

const char* event_type_name(EventType type) {
  switch (type) {
    case EventType::error: return "error";
    case EventType::warning: return "warning";
    default: return "information";
  }
}

EventSource* register_event_source(const char* name) {
  if (!name || !*name) return nullptr;
  return new EventSource{name};
}

void deregister_event_source(EventSource* source) { delete source; }

void set_error_echo(int fd) { error_echo = fd; }

std::string eventlog_path() { return root_path("eventlog"); }

bool report_event(EventSource* source, EventType type, int category, int event_id,
                  const std::vector<std::string>& strings) {
  if (!source) return false;
  // The fields are seconds, source, type name, category, id, then one per string; escaping keeps
  // tabs inside the source or a string from shifting fields.
  std::string line = std::to_string(static_cast<long long>(time(nullptr)));
  line += '\t';
  append_escaped(line, source->name);
  line += '\t';
  line += event_type_name(type);
  line += '\t' + std::to_string(category) + '\t' + std::to_string(event_id);
  std::string joined;
  for (const std::string& s : strings) {
    line += '\t';
    append_escaped(line, s);
    // joined is the unescaped text sent to syslog and the echo: strings {"a", "b c"} give "a b c".
    if (!joined.empty()) joined += ' ';
    joined += s;
  }
  line += '\n';

  // The source name is the syslog ident; closelog runs while that name still exists.
  openlog(source->name.c_str(), LOG_PID, LOG_DAEMON);
  syslog(syslog_priority(type), "%s", joined.c_str());
  closelog();
  if (type == EventType::error) echo_error(joined);

  // The file is opened per event, so a changed root takes effect at once; O_APPEND with a single
  // write puts the line whole at the end.
  int fd = open(eventlog_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == static_cast<ssize_t>(line.size());
}

std::vector<EventRecord> read_eventlog(const std::string& path) {
  std::vector<EventRecord> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Lines with fewer than five fields are skipped, as are those whose time, category or id does
    // not start with a number (stoll and stoi throw). "100\tsvc\terror\t3\t7\tdisk" gives time
    // 100, category 3, id 7 and strings {"disk"}.
    if (fields.size() < 5) continue;
    EventRecord r;
    try {
      r.time = std::stoll(fields[0]);
      r.category = std::stoi(fields[3]);
      r.event_id = std::stoi(fields[4]);
    } catch (...) {
      continue;
    }
    unescape_field(fields[1], &r.source);  // a lone final backslash is kept
    r.type = fields[2];
    for (size_t i = 5; i < fields.size(); ++i) {
      std::string text;
      unescape_field(fields[i], &text);
      r.strings.push_back(std::move(text));
    }
    events.push_back(std::move(r));
  }
  return events;
}

}  // namespace vorlane::platform
