"""The documents of hits, served to the browser. A browser refuses to open a
file: URL from a page served over HTTP, so a hit whose URL is one links to
/file/ followed by the file's path (href), and the server answers such a
path (serve) with:

  - the file, when the databases that searches see hold a document of its
    file: URL;
  - a stylesheet, script, image or font (ASSETS) in the folder of such a
    document or in a folder below it, hidden folders left out, so that a
    page looks as it does from disk (one that is a link is served only
    when what it leads to lies so too);

and with "not found" for every other path, a file gone since it was
indexed said to be gone. Files go out in a sandbox (Content-Security-
Policy): their scripts run, but not as the search page's origin, so that a
page of the index cannot read the index through the search page."""
import codecs
import email.utils
import mimetypes
import os
import stat
import urllib.parse

from . import documents

PREFIX = "/file"
# Characters a path keeps in a link; the others are percent-encoded.
SAFE = "/-._~!$&'()*+,;=:@"
ASSETS = {
    ".css": "text/css", ".js": "text/javascript",
    ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif",
    ".svg": "image/svg+xml", ".ico": "image/vnd.microsoft.icon", ".webp": "image/webp", ".bmp": "image/bmp",
    ".woff": "font/woff", ".woff2": "font/woff2", ".ttf": "font/ttf", ".otf": "font/otf",
}
SANDBOX = "sandbox allow-scripts allow-forms allow-popups"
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


class Indexed:
    """The files of one database's file: URLs (paths as bytes) and their
    folders."""
    __slots__ = ("files", "folders")

    def __init__(self, urls):
        # Unquoting a file: URL's path gives the file's path back (see
        # documents.url_path).
        self.files = frozenset(urllib.parse.unquote_to_bytes(u[len("file://"):])
                               for u in urls if u.startswith("file:///"))
        self.folders = frozenset(os.path.dirname(f) for f in self.files)


def requested(path_info):
    """The file path (bytes) of a path under PREFIX (PATH_INFO, its bytes as
    Latin-1), or None when it names none: not absolute and normal (no ".",
    "..", "//"), or holding a NUL."""
    raw = path_info.encode("latin-1")
    if not raw.startswith(PREFIX.encode() + b"/"):
        return None
    path = raw[len(PREFIX):]
    if b"\0" in path or os.path.normpath(path) != path:
        return None
    return path


def is_asset(path):
    name = os.path.basename(path)
    return (os.path.splitext(name)[1].decode("latin-1").lower() in ASSETS
            and not any(part.startswith(b".") for part in path.split(b"/")))


def beside_a_page(path, indexed):
    folder = os.path.dirname(path)
    while True:
        if any(folder in i.folders for i in indexed):
            return True
        if folder == b"/":
            return False
        folder = os.path.dirname(folder)


def serve(searcher, path_info, head, file_wrapper=None):
    """(status, headers, body) of a path under PREFIX; raises NotServed, or
    SearchError when the databases cannot be read."""
    path = requested(path_info)
    if path is None:
        raise NotServed(404, "no such file")
    indexed = searcher.per_database(Indexed)
    page = any(path in i.files for i in indexed)
    # An asset is served where it lies, not where a link in its folder
    # leads (a link named x.css to a file elsewhere).
    if not page and not (is_asset(path) and beside_a_page(path, indexed)
                         and beside_a_page(os.path.realpath(path), indexed)):
        raise NotServed(404, "no such file in the index")
    shown = os.fsdecode(path)
    try:
        f = open(path, "rb")
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
        if page:
            raise NotServed(404, "%s is no longer there: it was indexed, and has been moved or removed since"
                            % shown) from None
        raise NotServed(404, "no such file") from None
    except OSError as e:
        raise NotServed(403, "%s cannot be read: %s" % (shown, e.strerror)) from None
    try:
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode):
            raise NotServed(404, "%s is no longer a file" % shown)
        headers = [("Content-Type", content_type(path, f)), ("Content-Length", str(st.st_size)),
                   ("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True)),
                   ("X-Content-Type-Options", "nosniff"), ("Content-Security-Policy", SANDBOX)]
    except BaseException:
        f.close()
        raise
    if head:
        f.close()
        return "200 OK", headers, []
    if file_wrapper is not None:
        return "200 OK", headers, file_wrapper(f, 64 << 10)
    return "200 OK", headers, _chunks(f)


def _chunks(f):
    with f:
        while True:
            data = f.read(64 << 10)
            if not data:
                return
            yield data


def content_type(path, f):
    """The content type of a file, with the character set a text is read
    in as the indexer reads it (documents.decode): none where the text
    names it itself (a byte-order mark, a page's declared charset), else
    UTF-8 when its bytes are UTF-8, else windows-1252 (the browser's
    Latin-1)."""
    ext = os.path.splitext(path)[1].decode("latin-1").lower()
    if ext in documents.HTML:
        kind = "text/html"
    elif ext in documents.PLAIN:
        kind = "text/plain"
    else:
        return ASSETS.get(ext) or mimetypes.guess_type("x" + ext)[0] or "application/octet-stream"
    head = f.read(HEAD_BYTES)
    f.seek(0)
    if head.startswith(_BOMS) or (kind == "text/html" and documents._CHARSET.search(head[:4096])):
        return kind
    try:
        head.decode("utf-8")
        charset = "utf-8"
    except UnicodeDecodeError as e:
        # A character cut at the end of the head is no sign of another code.
        charset = "utf-8" if len(head) == HEAD_BYTES and e.start >= len(head) - 3 else "windows-1252"
    return "%s; charset=%s" % (kind, charset)
