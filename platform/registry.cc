/*
 * Keeps registry keys as directories under root/registry/<root name>. Each key's values live in a
 * ".values" file in that directory, one line per value. Key names and value names both match
 * without regard to ASCII case. Open keys are heap records freed with reg_close_key; the four root
 * keys are static and find their directory again on each use. Changes go through update_values,
 * which holds an exclusive flock on the key's ".lock" file while it reads, changes and rewrites
 * the value file; queries read without that lock.
 */
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/file_replace.h"
#include "platform/line_escape.h"
#include "platform/root.h"

namespace vorlane::platform {

struct RegKeyRecord {
  std::string dir;  // empty for a root key: resolved on each use
  // Only update_values reads this; a read handle cannot write whatever the directory allows.
  RegAccess access = RegAccess::read;
  int root = -1;    // index into root_names for a root key
};

namespace {

const char* const root_names[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                                  "HKEY_USERS"};

// Root keys always have full access, and their root index of 0 to 3 keeps reg_close_key from
// deleting them.
RegKeyRecord root_keys[] = {
    {"", RegAccess::full, 0}, {"", RegAccess::full, 1}, {"", RegAccess::full, 2}, {"", RegAccess::full, 3}};

// For a root key the directory is rebuilt from root_dir() and created on each use, so it follows
// the current root.
std::string key_dir(RegKey key) {
  if (key->root < 0) return key->dir;
  std::string dir = root_dir() + "/registry/" + root_names[key->root];
  make_dirs(dir);
  return dir;
}

// Splits a key name into its components; false when one is not acceptable.
bool split_name(const char* name, std::vector<std::string>* parts) {
  // An empty name gives no parts and so names the parent itself. A part fails if it is empty (two
  // backslashes in a row, or a trailing one), starts with '.', or holds '/'. That keeps ".", ".."
  // and the .values and .lock files from being taken as keys.
  std::string all = name;
  if (all.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = all.find('\\', start);
    std::string part = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part[0] == '.' || part.find('/') != std::string::npos) return false;
    parts->push_back(part);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The entry of dir whose name equals part without regard to ASCII case
// (the exact spelling first); empty when there is none.
std::string find_entry(const std::string& dir, const std::string& part) {
  struct stat st;
  // Only directories count as keys. The exact spelling costs one stat; otherwise the first case
  // variant in readdir order wins.
  if (stat((dir + "/" + part).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return part;
  DIR* d = opendir(dir.c_str());
  if (!d) return std::string();
  std::string found;
  while (struct dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, part.c_str()) == 0 &&
        stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Every other errno, ENOTDIR included, reads as not found.
int errno_to_error(int err) {
  if (err == EACCES || err == EPERM || err == EROFS) return error_access_denied;
  return error_file_not_found;
}

int check_access(const std::string& dir, RegAccess access) {
  // Read access needs permission to list and enter the directory; full access also needs write
  // permission for values and subkeys.
  int mode = access == RegAccess::full ? (R_OK | W_OK | X_OK) : (R_OK | X_OK);
  if (::access(dir.c_str(), mode) == 0) return error_success;
  return errno_to_error(errno);
}

int walk(RegKey parent, const char* name, RegAccess access, bool create, RegKey* out) {
  if (!out) return error_invalid_parameter;
  *out = nullptr;
  if (!parent || !name) return error_invalid_parameter;
  std::vector<std::string> parts;
  if (!split_name(name, &parts)) return error_invalid_parameter;
  std::string dir = key_dir(parent);
  for (const std::string& part : parts) {
    std::string entry = find_entry(dir, part);
    if (entry.empty()) {
      if (!create) return error_file_not_found;
      // EEXIST is accepted because another caller may have made the key since the lookup. The
      // lookup is then repeated, and a non-directory of that name ends the walk as not found.
      if (mkdir((dir + "/" + part).c_str(), 0755) != 0 && errno != EEXIST) return errno_to_error(errno);
      entry = find_entry(dir, part);
      if (entry.empty()) return error_file_not_found;
    }
    dir += "/" + entry;
  }
  int rc = check_access(dir, access);
  if (rc != error_success) return rc;
  *out = new RegKeyRecord{dir, access, -1};
  return error_success;
}

struct Value {
  uint32_t type = 0;
  std::string name;
  std::string data;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A line has the form "<type>\t<escaped name>\t<hex>". For example, "4\tCount\t0a00" gives type 4,
// name "Count" and the bytes 0x0a and 0x00. The line is rejected if the type field is empty, holds
// anything after the number, or exceeds 32 bits; an odd hex length or a non-hex digit also rejects
// it.
bool parse_line(const std::string& line, Value* v) {
  size_t t1 = line.find('\t');
  if (t1 == std::string::npos || t1 == 0) return false;
  size_t t2 = line.find('\t', t1 + 1);
  if (t2 == std::string::npos) return false;
  char* end = nullptr;
  unsigned long type = strtoul(line.c_str(), &end, 10);
  if (end != line.c_str() + t1 || type > 0xFFFFFFFFul) return false;
  v->type = static_cast<uint32_t>(type);
  if (!unescape_field(std::string_view(line).substr(t1 + 1, t2 - t1 - 1), &v->name)) return false;
  std::string hex = line.substr(t2 + 1);
  if (hex.size() % 2) return false;
  v->data.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    v->data += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// A missing file means no values. Lines that fail to parse are left out, so the next update
// rewrites the file without them.
std::vector<Value> read_values(const std::string& dir) {
  std::vector<Value> values;
  FILE* f = fopen((dir + "/.values").c_str(), "rb");
  if (!f) return values;
  std::string content;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  fclose(f);
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    if (nl == std::string::npos) break;  // a line without its end is not whole
    Value v;
    if (parse_line(content.substr(start, nl - start), &v)) values.push_back(std::move(v));
    start = nl + 1;
  }
  return values;
}

// Rewrites the whole list in order, as lowercase hex; a nonzero replace_file result is mapped as
// an errno.
int write_values(const std::string& dir, const std::vector<Value>& values) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const Value& v : values) {
    out += std::to_string(v.type);
    out += '\t';
    append_escaped(out, v.name);
    out += '\t';
    for (unsigned char c : v.data) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    out += '\n';
  }
  int err = replace_file(dir + "/.values", out, true);
  return err == 0 ? error_success : errno_to_error(err);
}

// Runs change over the key's value list under the key's lock and writes the
// result back when change returns success.
template <typename Change>
int update_values(RegKey key, Change change) {
  if (!key) return error_invalid_parameter;
  if (key->access != RegAccess::full) return error_access_denied;
  std::string dir = key_dir(key);
  // The lock is kept in a file of its own so that it outlives each replacement of .values.
  int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return errno_to_error(errno);
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::vector<Value> values = read_values(dir);
  // change edits the list in place; a result other than success leaves the file as it was.
  int rc = change(values);
  if (rc == error_success) rc = write_values(dir, values);
  close(lock);  // releases the lock
  return rc;
}

}  // namespace

RegKey reg_root(RegRoot root) { return &root_keys[static_cast<int>(root)]; }

RegKey reg_root_by_name(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < 4; ++i)
    if (strcmp(name, root_names[i]) == 0) return &root_keys[i];
  return nullptr;
}

int reg_create_key(RegKey parent, const char* name, RegAccess access, RegKey* out) {
  return walk(parent, name, access, true, out);
}

int reg_open_key(RegKey parent, const char* name, RegAccess access, RegKey* out) {
  return walk(parent, name, access, false, out);
}

void reg_close_key(RegKey key) {
  if (key && key->root < 0) delete key;
}

int reg_set_value(RegKey key, const char* name, uint32_t type, const void* data, size_t size) {
  if (!name || (size && !data)) return error_invalid_parameter;
  std::string bytes(static_cast<const char*>(data), size);
  // The first name that matches ignoring case is overwritten and keeps its stored spelling;
  // otherwise the value is appended at the end.
  return update_values(key, [&](std::vector<Value>& values) {
    for (Value& v : values) {
      if (strcasecmp(v.name.c_str(), name) == 0) {
        v.type = type;
        v.data = bytes;
        return error_success;
      }
    }
    values.push_back(Value{type, name, bytes});
    return error_success;
  });
}

int reg_query_value(RegKey key, const char* name, uint32_t* type, void* data, size_t* size) {
  if (!key || !name || (data && !size)) return error_invalid_parameter;
  for (const Value& v : read_values(key_dir(key))) {
    if (strcasecmp(v.name.c_str(), name) != 0) continue;
    if (type) *type = v.type;
    // With data null, only the type and size are reported.
    if (data) {
      // A 10-byte value with *size 4 sets *size to 10 and copies nothing, so the caller can retry
      // with a larger buffer.
      if (v.data.size() > *size) {
        *size = v.data.size();
        return error_more_data;
      }
      memcpy(data, v.data.data(), v.data.size());
    }
    if (size) *size = v.data.size();
    return error_success;
  }
  return error_file_not_found;
}

int reg_delete_value(RegKey key, const char* name) {
  if (!name) return error_invalid_parameter;
  return update_values(key, [&](std::vector<Value>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (strcasecmp(values[i].name.c_str(), name) == 0) {
        // Only the first match is removed. A missing name returns not found, so nothing is
        // rewritten.
        values.erase(values.begin() + static_cast<long>(i));
        return error_success;
      }
    }
    return error_file_not_found;
  });
}

// A key that has never had a value written has no .values file and reports not found.
int reg_key_last_write(RegKey key, long long* ns) {
  if (!key) return error_invalid_parameter;
  struct stat st;
  // Every write replaces the value file: its modification time is the
  // write's.
  if (stat((key_dir(key) + "/.values").c_str(), &st) != 0) return errno_to_error(errno);
  *ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return error_success;
}

std::string reg_key_directory(RegKey key) { return key ? key_dir(key) : std::string(); }

}  // namespace vorlane::platform
