/*
 * Splits URLs into scheme, host, directory and rest, and resolves links against a stored base.
 * split_ranges cuts the fragment and classifies the text by where its first '/' and any leading
 * letters-plus-colon scheme fall; url_split copies those spans into the parser's arena, lowering
 * scheme and host, and html_set_base keeps them as the base. html_resolve_url builds its result in
 * p->scratch from the link's parts or the base's, rejects unusable hosts, completes single-label
 * hosts with the base's domain, then trims trailing spaces and removes dot segments from the path.
 * html_set_base must run first, since resolving reads the base's scheme, host, directory and
 * domain.
 */
#include "engine/text/url_resolve.h"

#include <cstring>

#include "base/cclass.h"

namespace vorlane::engine {

namespace {

// Half-open span [from, to) of offsets into the URL being split; a default Range is empty.
struct Range {
  size_t from = 0;
  size_t to = 0;
  bool empty() const { return from == to; }
  size_t size() const { return to - from; }
};

// A field stays empty when split_ranges finds no such part; scheme keeps its ':' and host keeps
// its leading "//".
struct UrlParts {
  Range scheme, host, directory, rest;
};

// Directory split of url[from, n): up to and including the last '/' before
// the first '?'.
void split_directory(const char* url, size_t from, size_t n, UrlParts* parts) {
  // end stops at the first '?' so that a '/' inside the query never counts as a separator; e.g.
  // "a/b?c/d" gives directory "a/" and rest "b?c/d".
  size_t end = from;
  while (end < n && url[end] != '?') ++end;
  size_t last = end;
  for (size_t i = from; i < end; ++i)
    if (url[i] == '/') last = i;
  // No '/' before the query: everything is rest and the directory stays empty.
  if (last == end) {
    parts->rest = {from, n};
    return;
  }
  parts->directory = {from, last + 1};
  parts->rest = {last + 1, n};
}

// Host split of url[from, n), which starts with "//".
void split_host(const char* url, size_t from, size_t n, UrlParts* parts) {
  // The host runs from the "//" to the next '/' or the end; the path, when there is one, starts at
  // that '/'.
  size_t slash = from + 2;
  while (slash < n && url[slash] != '/') ++slash;
  parts->host = {from, slash};
  if (slash < n) split_directory(url, slash, n, parts);
}

void split_ranges(const char* url, size_t n, UrlParts* parts) {
  *parts = UrlParts{};
  // memrchr finds the last '#', so everything from it on is left out of every part.
  const char* hash = static_cast<const char*>(memrchr(url, '#', n));
  if (hash) n = static_cast<size_t>(hash - url);

  // The first '/' counts only when no '?' comes before it.
  size_t slash = 0;
  while (slash < n && url[slash] != '/' && url[slash] != '?') ++slash;
  bool has_slash = slash < n && url[slash] == '/';

  size_t letters = 0;
  while (letters < n && c_isalpha(static_cast<unsigned char>(url[letters]))) ++letters;
  // letters < n keeps url[letters] in range; the letters must start at offset 0, so "mailto:x" has
  // a scheme and "1a:b" has none.
  bool has_scheme = letters > 0 && letters < n && url[letters] == ':';

  // Without a usable '/', only a scheme can be split off: "mailto:a@b" gives scheme "mailto:" and
  // rest "a@b", while "?q=1" is all rest.
  if (!has_slash) {
    if (has_scheme) {
      parts->scheme = {0, letters + 1};
      parts->rest = {letters + 1, n};
    } else {
      parts->rest = {0, n};
    }
    return;
  }
  // A leading "//" starts a host-relative link; a single leading '/' starts an absolute path.
  if (slash == 0) {
    if (n > 1 && url[1] == '/')
      split_host(url, 0, n, parts);
    else
      split_directory(url, 0, n, parts);
    return;
  }
  // A '/' with no scheme before it, as in "../img/a.png", makes a relative path.
  if (!has_scheme) {
    split_directory(url, 0, n, parts);
    return;
  }
  parts->scheme = {0, letters + 1};
  size_t after = letters + 1;
  if (after + 1 < n && url[after] == '/' && url[after + 1] == '/')
    split_host(url, after, n, parts);
  else
    split_directory(url, after, n, parts);
}

// Copies r into the arena and lowers that copy in place through the const_cast; url itself is
// never written, and an empty copy is returned untouched.
const char* lower_string(HtmlParser* p, const char* url, Range r) {
  const char* s = html_arena_string(p, url + r.from, r.size());
  if (*s) {
    char* w = const_cast<char*>(s);
    for (; *w; ++w) *w = static_cast<char>(c_tolower(static_cast<unsigned char>(*w)));
  }
  return s;
}

// Whether a host ("//name[:port]") can be a web address.
bool host_acceptable(const char* host, size_t size) {
  // host begins with "//", so the name starts two bytes in, and the port, if any, begins at the
  // first ':'. Example: "//a-b.c:80" passes; "//.a", "//a.", "//a_b", "//a:" and "//a:1:2" fail.
  const char* name = host + 2;
  const char* end = host + size;
  if (name < end && *name == '.') return false;
  const char* colon = static_cast<const char*>(memchr(name, ':', static_cast<size_t>(end - name)));
  const char* name_end = colon ? colon : end;
  if (name_end == name) return false;  // "//" or "//:port": no host name
  for (const char* c = name; c < name_end; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (!c_isalnum(b) && b != '.' && b != '-') return false;
  }
  // name_end > name here, so name_end[-1] is the name's last byte.
  if (name_end[-1] == '.') return false;
  if (colon) {
    if (colon + 1 == end) return false;
    for (const char* c = colon + 1; c < end; ++c)
      if (!c_isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// Erases [from, to) of buf (length *n).
void erase(char* buf, size_t* n, size_t from, size_t to) {
  // memmove because source and target overlap; needs from <= to <= *n.
  memmove(buf + from, buf + to, *n - to);
  *n -= to - from;
}

// Returns n when `what` is absent, so callers loop while the result is below the current length.
size_t find(const char* buf, size_t n, size_t from, const char* what, size_t size) {
  for (size_t i = from; i + size <= n; ++i)
    if (memcmp(buf + i, what, size) == 0) return i;
  return n;
}

// Removes "/./" and "/../" segments from buf[path, n).
void remove_dot_segments(char* buf, size_t* n, size_t path) {
  // Each "/./" loses its "./" and the search resumes at the same '/', so "/././a" becomes "/a".
  // Single dots go first, so "/a/./../b" becomes "/a/../b" and then "/b".
  for (size_t i = find(buf, *n, path, "/./", 3); i < *n; i = find(buf, *n, i, "/./", 3))
    erase(buf, n, i + 1, i + 3);
  // Each pass restarts at path because an erase can bring an earlier "/../" into view:
  // "/a/b/../../c" becomes "/a/../c", then "/c".
  for (size_t i = find(buf, *n, path, "/../", 4); i < *n; i = find(buf, *n, path, "/../", 4)) {
    size_t last = i;
    while (last > path && buf[last - 1] != '/') --last;
    // last is one past the '/' that ends the kept text, or the path's start
    // when the "/../" climbs above the root: then only "/.." goes.
    if (last > path)
      erase(buf, n, last, i + 4);
    else
      erase(buf, n, i + 1, i + 4);
  }
}

}  // namespace

// Scheme and host come back lowered; directory and rest are copied with their case.
void url_split(HtmlParser* p, const char* url, const char** scheme, const char** host,
               const char** directory, const char** rest) {
  UrlParts parts;
  split_ranges(url, strlen(url), &parts);
  *scheme = lower_string(p, url, parts.scheme);
  *host = lower_string(p, url, parts.host);
  *directory = html_arena_string(p, url + parts.directory.from, parts.directory.size());
  *rest = html_arena_string(p, url + parts.rest.from, parts.rest.size());
}

void html_set_base(HtmlParser* p, const char* url, bool first) {
  url_split(p, url, &p->base_scheme, &p->base_host, &p->base_directory, &p->base_rest);
  if (!*p->base_directory) p->base_directory = "/";
  if (!first) return;
  p->base_domain = nullptr;
  const char* dot = strchr(p->base_host, '.');
  if (dot) {
    const char* colon = strchr(dot, ':');
    size_t size = colon ? static_cast<size_t>(colon - dot) : strlen(dot);
    p->base_domain = html_arena_string(p, dot, size);
  }
}

const char* html_resolve_url(HtmlParser* p, const char* url) {
  UrlParts parts;
  size_t url_size = strlen(url);
  split_ranges(url, url_size, &parts);

  GrowBuffer& s = p->scratch;
  // Every failure resets s.used to mark, so nothing of the attempt stays in scratch.
  size_t mark = s.used;
  auto put = [&](const char* data, size_t size) { html_grow_append(p, &s, data, size); };
  auto put_lower = [&](Range r) {
    for (size_t i = r.from; i < r.to; ++i)
      html_grow_putc(p, &s, static_cast<char>(c_tolower(static_cast<unsigned char>(url[i]))));
  };

  // scheme
  if (!parts.scheme.empty())
    put_lower(parts.scheme);
  else
    put(p->base_scheme, strlen(p->base_scheme));
  // Tested on the lowered text, so "FILE:" counts too.
  bool is_file = s.used - mark == 5 && memcmp(s.data + mark, "file:", 5) == 0;

  // host, into the scratch so that it can be checked and completed
  size_t host_at = s.used;
  if (!parts.host.empty())
    put_lower(parts.host);
  else if (*p->base_host)
    put(p->base_host, strlen(p->base_host));
  else
    put("//", 2);  // a base without a host
  size_t host_size = s.used - host_at;
  if (host_size < 2 || s.used - mark < host_size) {  // no room in the arena
    s.used = mark;
    return "";
  }
  const char* host = s.data + host_at;
  bool bare = host_size == 2;
  if (bare ? !is_file : !host_acceptable(host, host_size)) {
    s.used = mark;
    return "";
  }
  // Example: host "//intra:8080" with base_domain ".ex.com" becomes "//intra.ex.com:8080".
  if (!bare && p->base_domain && !memchr(host, '.', host_size)) {
    // Completes a single-label host name with the base's domain.
    const char* colon = static_cast<const char*>(memchr(host, ':', host_size));
    size_t name_size = colon ? static_cast<size_t>(colon - host) : host_size;
    size_t port_size = host_size - name_size;
    // The port is copied out because the domain is written where the port text was; a port of 64
    // bytes or more leaves the host unchanged.
    char port[64];
    const char* port_text = s.data + host_at + name_size;
    if (port_size < sizeof port) {
      memcpy(port, port_text, port_size);
      s.used = host_at + name_size;
      put(p->base_domain, strlen(p->base_domain));
      put(port, port_size);
    }
  }
  // Dot removal starts here, so dots in the host are never touched.
  size_t path_at = s.used;

  // directory and rest
  const char* directory = url + parts.directory.from;
  size_t directory_size = parts.directory.size();
  if (directory_size == 0) {
    if (!parts.rest.empty()) {
      directory = p->base_directory;
      directory_size = strlen(directory);
    } else {
      directory = "/";
      directory_size = 1;
    }
  }
  // A relative directory such as "../img/" is put after the base directory.
  if (directory[0] != '/') put(p->base_directory, strlen(p->base_directory));
  put(directory, directory_size);
  put(url + parts.rest.from, parts.rest.size());

  size_t n = s.used - mark;
  char* buf = s.data + mark;
  while (n > 0 && buf[n - 1] == ' ') --n;
  remove_dot_segments(buf, &n, path_at - mark);
  s.used = mark + n;
  return html_grow_take(p, &s, mark);
}

}  // namespace vorlane::engine
