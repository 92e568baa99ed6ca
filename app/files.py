"""The documents of hits, served to the browser. A browser refuses to open a
file: URL from a page served over HTTP, so a hit whose URL is one links to
/file/ followed by the file's path (href), and the server answers such a
path (serve) with:

  - the file, when the databases that searches see hold a document of its
    file: URL and it is still the file they hold (its modification time is
    the one it was indexed at);
  - a stylesheet, script, image or font (ASSETS) in the folder of such a
    document or in a folder below it, hidden folders below it left out, so
    that a page looks as it does from disk. The path may lead through
    symbolic links (Debian's documentation links its scripts into
    /usr/share/javascript): what is served is an asset by the type of the
    file it leads to, and that file lies in no hidden folder but those the
    page's own folder lies in;

and with "not found" for every other path, a file gone since it was
indexed said to be gone, one changed since said to have changed. Doubled
slashes in a path count as one, as they do on disk.

Whatever the server runs as, it serves nothing that a user of the
computer could not read by themselves: a regular file readable by others,
every folder on its real path searchable by others. Each check is made on
the file that is served, in one step: the path is opened for a descriptor
alone (O_PATH: no device is opened, no FIFO is waited on), the checks read
that descriptor (its status; its real path from /proc, every folder of
which is walked down to the file that descriptor holds), and the file is
then opened through that descriptor itself. A link flipped meanwhile
changes nothing: what was checked is what is sent.

The files have an origin of their own, http://localhost:PORT (HOST),
beside the search page's http://127.0.0.1:PORT; a browser takes another
host name for another origin, and resolves localhost to the loopback
address itself. There an opened page is its own origin's (sandboxed, but
with allow-same-origin), so its stylesheets, scripts, images and fonts are
same-origin requests, and every answer carries
Cross-Origin-Resource-Policy: same-origin, frame-ancestors 'self' and
nosniff: no other site can use a file as a script, stylesheet, image, font
or frame, and a request from another site's page that is not a window
going to the file (a hit's link followed) is refused before any file is
looked at (Sec-Fetch-Site), so that load and error events tell that page
nothing of which files exist. The search
page is never served on this origin (webapp redirects to it), so an opened
page can read nothing of the index through it; what such a page's scripts
can read is what this module serves, which every user of the computer can
read anyway. The sandbox of the same origin alone (no allow-same-origin)
would not do: an opened page's own assets would be requests of an opaque
origin, refused as cross-origin by the same rules."""
import codecs
import email.utils
import errno
import mimetypes
import os
import stat
import urllib.parse

from . import charsets

PREFIX = "/file"
HOST = "localhost"
# Characters a path keeps in a link; the others are percent-encoded.
SAFE = "/-._~!$&'()*+,;=:@"
ASSETS = {
    ".css": "text/css", ".js": "text/javascript",
    ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif",
    ".svg": "image/svg+xml", ".ico": "image/vnd.microsoft.icon", ".webp": "image/webp", ".bmp": "image/bmp",
    ".woff": "font/woff", ".woff2": "font/woff2", ".ttf": "font/ttf", ".otf": "font/otf",
}
SANDBOX = "sandbox allow-scripts allow-same-origin allow-forms allow-popups"
# What every answer of the files' origin carries.
HEADERS = [("Content-Security-Policy", SANDBOX + "; frame-ancestors 'self'"), ("X-Frame-Options", "SAMEORIGIN"),
           ("Cross-Origin-Resource-Policy", "same-origin"), ("X-Content-Type-Options", "nosniff")]
# The longest path the kernel opens (PATH_MAX less its NUL).
MAX_PATH = 4095
HEAD_BYTES = 64 << 10  # what the character set of a text is told from
_BOMS = (codecs.BOM_UTF8, codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)  # UTF-32's begin with UTF-16's


class NotServed(Exception):
    """A path the server does not serve: code, text for the error page."""

    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


def href(url):
    """The link of a hit: its URL, or for a file: URL the path the server
    serves the file under."""
    if not url.startswith("file:///"):
        return url
    return PREFIX + urllib.parse.quote(urllib.parse.unquote_to_bytes(url[len("file://"):]), safe=SAFE)


def from_other_site(environ):
    """Whether a request comes from a page of another site, and is no
    navigation of a window to the file (the browser's Sec-Fetch headers;
    a client that sends none is taken at its word)."""
    site = environ.get("HTTP_SEC_FETCH_SITE")
    if site in (None, "same-origin", "none"):
        return False
    return not (environ.get("HTTP_SEC_FETCH_MODE") == "navigate"
                and environ.get("HTTP_SEC_FETCH_DEST", "document") == "document")


class Indexed:
    """The files of one database's file: URLs (paths as bytes), each with
    the modification times (seconds) it was indexed at, and their folders
    with the depths they lie at."""
    __slots__ = ("files", "folders", "depths")

    def __init__(self, docs):
        # Unquoting a file: URL's path gives the file's path back (see
        # documents.url_path).
        files = {}
        for url, date in docs:
            if url.startswith("file:///"):
                path = urllib.parse.unquote_to_bytes(url[len("file://"):])
                dates = files.get(path, ())
                if date not in dates:
                    files[path] = dates + (date,)
        self.files = files
        self.folders = frozenset(os.path.dirname(f) for f in files)
        self.depths = frozenset(_depth(f) for f in self.folders)


def _depth(folder):
    return 0 if folder == b"/" else folder.count(b"/")


def requested(path_info):
    """The file path (bytes) of a path under PREFIX (PATH_INFO, its bytes as
    Latin-1), doubled slashes taken as one, or None when it names none:
    one with "." or "..", a folder (ending in "/"), a NUL, or one longer
    than any path a file has."""
    raw = path_info.encode("latin-1")
    if not raw.startswith(PREFIX.encode() + b"/"):
        return None
    path = raw[len(PREFIX):]
    if len(path) > MAX_PATH or b"\0" in path or path.endswith(b"/"):
        return None
    if b"//" not in path and b"/." not in path:
        return path
    names = [n for n in path.split(b"/") if n]
    if not names or b"." in names or b".." in names:
        return None
    return b"/" + b"/".join(names)


def page_folder(path, indexed):
    """The deepest folder above path (as requested makes it) that holds an
    indexed document, or None. Only the depths such folders lie at are
    looked at, and the path only as deep as the deepest, so the cost is
    that of a flat path however deep path is."""
    depths = set().union(*(i.depths for i in indexed))
    # Where the path's first slashes stand, down to the deepest folder.
    slashes = [0]
    while len(slashes) <= max(depths, default=0):
        at = path.find(b"/", slashes[-1] + 1)
        if at < 0:
            break
        slashes.append(at)
    for d in sorted((d for d in depths if d < len(slashes)), reverse=True):
        folder = path[:slashes[d]] if d else b"/"
        if any(folder in i.folders for i in indexed):
            return folder
    return None


def hidden_below(path, folder):
    """Whether path holds a hidden name (".x") below folder, an ancestor."""
    return b"/." in path[len(folder.rstrip(b"/")):]


def shown(path):
    """A path as the error page names it (bytes that are no UTF-8 as
    escapes)."""
    return path.decode("utf-8", "backslashreplace")


def serve(searcher, path_info, head, file_wrapper=None):
    """(status, headers, body) of a path under PREFIX; raises NotServed, or
    SearchError when the databases cannot be read."""
    path = requested(path_info)
    if path is None:
        raise NotServed(404, "no such file")
    indexed = searcher.per_database(Indexed)
    dates = set()
    for i in indexed:
        dates.update(i.files.get(path, ()))
    if dates:
        f, st, kind_path = open_page(path, dates)
    else:
        f, st, kind_path = open_asset(path, indexed)
    try:
        headers = [("Content-Type", content_type(kind_path, f)), ("Content-Length", str(st.st_size)),
                   ("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))]
    except BaseException:
        f.close()
        raise
    if head:
        f.close()
        return "200 OK", headers, []
    if file_wrapper is not None:
        return "200 OK", headers, file_wrapper(f, 64 << 10)
    return "200 OK", headers, _chunks(f)


def open_page(path, dates):
    """(file object, its status, path) of an indexed document that is still
    the file indexed at one of dates; NotServed says why not."""
    name = shown(path)
    gone = NotServed(404, "%s is no longer there: it was indexed, and has been moved or removed since" % name)
    closed = NotServed(403, "%s is not readable by every user of this computer, and the page serves only files "
                            "that are" % name)
    try:
        fd = os.open(path, os.O_PATH | os.O_CLOEXEC)
    except PermissionError as e:
        raise NotServed(403, "%s cannot be read: %s" % (name, e.strerror)) from None
    except OSError:
        raise gone from None
    try:
        st = os.fstat(fd)
        real = real_path(fd)
        if real is None or not folders_open(real, st):
            # Another user could not even tell the file a link leads to
            # is there.
            raise closed if real == path else gone
        if not stat.S_ISREG(st.st_mode) or int(st.st_mtime) not in dates:
            raise NotServed(404, "%s has changed since it was indexed: index its folder again to open it here"
                            % name)
        if not st.st_mode & stat.S_IROTH:
            raise closed
        try:
            return reopen(fd, st), st, path
        except OSError as e:
            raise NotServed(403, "%s cannot be read: %s" % (name, e.strerror)) from None
    finally:
        os.close(fd)


def open_asset(path, indexed):
    """(file object, its status, real path) of a stylesheet, script, image
    or font a page shows; NotServed, the same for every reason, when path
    is none."""
    nothing = NotServed(404, "no such file")
    folder = page_folder(path, indexed)
    if folder is None or hidden_below(path, folder):
        raise nothing
    try:
        fd = os.open(path, os.O_PATH | os.O_CLOEXEC)
    except OSError:
        raise nothing from None
    try:
        st = os.fstat(fd)
        real = real_path(fd)
        if (real is None or not stat.S_ISREG(st.st_mode) or not st.st_mode & stat.S_IROTH
                or _extension(real) not in ASSETS or hidden_beyond(real, folder) or not folders_open(real, st)):
            raise nothing
        try:
            return reopen(fd, st), st, real
        except OSError:
            raise nothing from None
    finally:
        os.close(fd)


def real_path(fd):
    """The path the kernel knows the file of a descriptor by, or None."""
    try:
        real = os.readlink(b"/proc/self/fd/%d" % fd)
    except OSError:
        return None
    return real if real.startswith(b"/") else None


def hidden_beyond(real, folder):
    """Whether the real path of an asset holds a hidden name that the real
    path of its page's folder does not lie in."""
    base = os.path.realpath(folder).split(b"/")
    names = real.split(b"/")
    common = 0
    while common < min(len(base), len(names) - 1) and base[common] == names[common]:
        common += 1
    return any(n.startswith(b".") for n in names[common:])


def folders_open(real, st):
    """Whether every folder on the real path of a file lets any user search
    it, walked from "/" folder by folder (no link followed), and the last
    holds the file (st) under the path's last name."""
    names = real.split(b"/")[1:]
    fd = os.open(b"/", os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for name in names[:-1]:
            if not os.fstat(fd).st_mode & stat.S_IXOTH:
                return False
            below = os.open(name, os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
            os.close(fd)
            fd = below
        if not os.fstat(fd).st_mode & stat.S_IXOTH:
            return False
        there = os.stat(names[-1], dir_fd=fd, follow_symlinks=False)
        return (there.st_dev, there.st_ino) == (st.st_dev, st.st_ino)
    except OSError:
        return False
    finally:
        os.close(fd)


def reopen(fd, st):
    """The file an O_PATH descriptor holds, opened for reading through that
    descriptor (so it is the file checked; a regular file, which opening
    cannot block)."""
    f = os.open(b"/proc/self/fd/%d" % fd, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    opened = os.fstat(f)
    if (opened.st_dev, opened.st_ino) != (st.st_dev, st.st_ino):
        os.close(f)
        raise OSError(errno.ESTALE, os.strerror(errno.ESTALE))
    return os.fdopen(f, "rb")


def _extension(path):
    return os.path.splitext(path)[1].decode("latin-1").lower()


def _chunks(f):
    with f:
        while True:
            data = f.read(64 << 10)
            if not data:
                return
            yield data


def content_type(path, f):
    """The content type of a file, with the character set a text is read
    in as the indexer reads it (charsets.decode): none where the text
    names it itself (a byte-order mark, a page's declared charset), else
    UTF-8 when its bytes are UTF-8, else windows-1252 (the browser's
    Latin-1)."""
    ext = os.path.splitext(path)[1].decode("latin-1").lower()
    if ext in charsets.HTML:
        kind = "text/html"
    elif ext in charsets.PLAIN:
        kind = "text/plain"
    else:
        return ASSETS.get(ext) or mimetypes.guess_type("x" + ext)[0] or "application/octet-stream"
    head = f.read(HEAD_BYTES)
    f.seek(0)
    if head.startswith(_BOMS) or (kind == "text/html" and charsets.DECLARED_CHARSET.search(head[:4096])):
        return kind
    try:
        head.decode("utf-8")
        charset = "utf-8"
    except UnicodeDecodeError as e:
        # A character cut at the end of the head is no sign of another code.
        charset = "utf-8" if len(head) == HEAD_BYTES and e.start >= len(head) - 3 else "windows-1252"
    return "%s; charset=%s" % (kind, charset)
