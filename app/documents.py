"""The documents of a folder: every HTML page (.html, .htm) and plain text
file (.txt) below it, in a fixed order, with the URL each is found under
(the text their bytes hold is read by charsets). Folders whose names begin with "." or "_" are
left out (hidden folders, and generated assets and page sources such as
Sphinx's _static and _sources). Runs on any Python 3 (it needs no
engine)."""
import os
import re

from . import text as engine_text
from .charsets import HTML, PLAIN

DEFAULT_FOLDER = "/usr/share/doc/python3.11/html"


def walk(folder):
    """(path, kind) of every document below folder, sorted by path; kind is
    "html" or "plain"."""
    out = []
    for top, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "_")))
        for name in files:
            lower = name.lower()
            path = os.path.join(top, name)
            if not os.path.isfile(path):
                continue
            if lower.endswith(HTML):
                out.append((path, "html"))
            elif lower.endswith(PLAIN):
                out.append((path, "plain"))
    out.sort()
    return out


# ASCII characters a URL path may not hold as they are (RFC 3986): the
# controls, the blank and " # % < > ? [ \ ] ^ ` { | }. A file's path is
# escaped with them percent-encoded, and with the characters beyond ASCII that
# the engine's code page (cp1252) lacks as their UTF-8 bytes (a byte of a name
# that is no UTF-8 as itself). The others beyond ASCII ("é", "–") stay as
# they are, as data directories hold them: a browser sends them as UTF-8,
# the bytes of the file's name.
_URL_ESCAPED = re.compile(r'[\x00-\x20\x7f"#%<>?\[\\\]^`{|}]')


def url_path(path):
    """A file's path as the path of its URL (see _URL_ESCAPED)."""
    if path.isascii() and not _URL_ESCAPED.search(path):
        return path
    return "".join(_url_char(c) for c in path)


def _url_char(c):
    if c < "\x80":
        if not _URL_ESCAPED.match(c):
            return c
    else:
        try:
            c.encode("cp1252")
            return c
        except UnicodeEncodeError:
            pass
    return "".join("%%%02X" % b for b in c.encode("utf-8", "surrogateescape"))


def file_url(path, folder, base_url=None, escape=url_path):
    """The URL a document is found under: base_url followed by its path below
    folder, or its file: URL, the path escaped (url_path). Two files have
    two URLs, and unquoting a URL's path gives the file's path back."""
    if base_url:
        return base_url.rstrip("/") + "/" + escape(os.path.relpath(path, folder).replace(os.sep, "/"))
    return "file://" + escape(os.path.abspath(path))


def former_file_url(path, folder, base_url=None):
    """The URL the indexer gave a file before its path was escaped: the path
    as it stands (the indexer percent-encoded, with text.engine_url, only
    the characters the engine's code page lacks, so "%", "#", "?", blanks and
    controls stood as they were). Data directories written then hold their
    files under it."""
    return file_url(path, folder, base_url, escape=str)


def collect(folders, base_url):
    """(path, kind, URL, former URL or None) of every file below the
    folders, a file below two of them or reached through symbolic links
    once, under its real path where the walk meets it (walked_once). The
    former URL is the one earlier runs gave the file, when it differs and no
    file of this run has it. ValueError when two files would have one URL (two folders that hold
    one relative path, under --base-url), naming both folders."""
    # The list is kept for the whole run: beside it, only what the checks
    # need (a real path of a file that is no name in its folder's real path,
    # the folder of each URL) is made, so that a large collection's run
    # holds little more than its list.
    files = []
    owners = {}  # URL -> the folder of its file
    for folder, path, kind, link in walked_once(folders):
        url = engine_text.engine_url(file_url(path, folder, base_url))
        other_folder = owners.get(url)
        if other_folder is not None:
            other = next(f[0] for f in files if f[2] == url)
            raise ValueError("%s: its files take URLs that files of %s have (%s and %s: %s); "
                             "index the two folders under different base URLs" % (
                                 folder, other_folder, path, other, url))
        owners[url] = folder
        if link is not None:
            # Earlier runs indexed the file under the link met first.
            former = engine_text.engine_url(file_url(link[1], link[0], base_url))
        else:
            former = engine_text.engine_url(former_file_url(path, folder, base_url))
        files.append((path, kind, url, None if former == url else former))
    for i, (path, kind, url, former) in enumerate(files):
        if former is not None and former in owners:
            files[i] = (path, kind, url, None)
    return files


def walked_once(folders):
    """(folder, path, kind, link) of every document below the folders, in
    the order of the walk, a file below two of them, or reached through
    symbolic links, once: under a path that is no link when the walk meets
    one (the file's real path, so that a page that other folders link to is
    found under its own folder), else the first path met. link: (folder,
    path) of the link met first, when the path is not the first met (the
    one earlier runs indexed the file under), else None."""
    out = []
    where = {}  # the real path of each file met -> its place in out
    real_folders = {}
    for folder in folders:
        for path, kind in walk(folder):
            real = real_path(path, real_folders)
            k = where.get(real)
            if k is None:
                where[real] = len(out)
                out.append((folder, path, kind, None))
                continue
            first = out[k]
            if os.path.islink(first[1]) and not os.path.islink(path):
                out[k] = (folder, path, kind, first[3] or first[:2])
    return out


def real_path(path, real_folders):
    """os.path.realpath(path), the real path of each folder found once (in
    real_folders, by folder): a file that is no symbolic link is its name in
    its folder's real path (path itself, when the folder is its own real
    path). That takes one lstat a file, where realpath takes one for every
    part of the path."""
    folder, name = os.path.split(path)
    if os.path.islink(path):
        return os.path.realpath(path)
    real = real_folders.get(folder)
    if real is None:
        real = real_folders[folder] = os.path.realpath(folder)
    return path if real == folder else os.path.join(real, name)
