"""The documents of a folder: every HTML page (.html, .htm) and plain text
file (.txt) below it, in a fixed order, with the URL each is found under
and the text its bytes hold. Folders whose names begin with "." or "_" are
left out (hidden folders, and generated assets and page sources such as
Sphinx's _static and _sources). Runs on any Python 3 (it needs no
engine)."""
import codecs
import os
import re

from . import text as engine_text

DEFAULT_FOLDER = "/usr/share/doc/python3.11/html"
HTML = (".html", ".htm")
PLAIN = (".txt",)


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
    folders, a file below two of them once. The former URL is the one
    earlier runs gave the file, when it differs and no file of this run has
    it. ValueError when two files would have one URL (two folders that hold
    one relative path, under --base-url), naming both folders."""
    # The list is kept for the whole run: beside it, only what the checks
    # need (a real path of a file that is no name in its folder's real path,
    # the folder of each URL) is made, so that a large collection's run
    # holds little more than its list.
    files = []
    seen = set()
    real_folders = {}
    owners = {}  # URL -> the folder of its file
    for folder in folders:
        for path, kind in walk(folder):
            # A file below two of the folders given is indexed once.
            real = real_path(path, real_folders)
            if real in seen:
                continue
            seen.add(real)
            url = engine_text.engine_url(file_url(path, folder, base_url))
            other_folder = owners.get(url)
            if other_folder is not None:
                other = next(f[0] for f in files if f[2] == url)
                raise ValueError("%s: its files take URLs that files of %s have (%s and %s: %s); "
                                 "index the two folders under different base URLs" % (
                                     folder, other_folder, path, other, url))
            owners[url] = folder
            former = engine_text.engine_url(former_file_url(path, folder, base_url))
            files.append((path, kind, url, None if former == url else former))
    for i, (path, kind, url, former) in enumerate(files):
        if former is not None and former in owners:
            files[i] = (path, kind, url, None)
    return files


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


# Byte-order marks: UTF-32's little-endian one begins with UTF-16's, so it
# comes first.
_BOMS = ((codecs.BOM_UTF32_LE, "utf-32-le"), (codecs.BOM_UTF32_BE, "utf-32-be"), (codecs.BOM_UTF8, "utf-8"),
         (codecs.BOM_UTF16_LE, "utf-16-le"), (codecs.BOM_UTF16_BE, "utf-16-be"))
_CHARSET = re.compile(rb"""<meta[^>]+charset\s*=\s*["']?([A-Za-z0-9_.:-]+)""", re.I)

# windows-1252 as the WHATWG Encoding Standard decodes it: cp1252, and the
# five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as the
# controls of their values. It takes every byte.
_WINDOWS_1252 = "".join(bytes([b]).decode("cp1252", errors="ignore") or chr(b) for b in range(256))

# Labels whose encoding the WHATWG Encoding Standard, and so every browser,
# reads as a larger one: ISO-8859-1, Latin-1 and ASCII are read as
# windows-1252 (such pages hold its quotes and dashes in 0x80-0x9F), and
# the other legacy sets as the Windows code pages and supersets that
# extend them. A label not here is looked up as Python names it.
_WHATWG_LABELS = dict.fromkeys(
    ("ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
     "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
     "x-cp1252"), "windows-1252")
_WHATWG_LABELS.update(dict.fromkeys(
    ("cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
     "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"), "cp1254"))
_WHATWG_LABELS.update(dict.fromkeys(
    ("dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"), "cp874"))
_WHATWG_LABELS.update(dict.fromkeys(
    ("cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
     "ksc5601", "ksc_5601", "windows-949"), "cp949"))
_WHATWG_LABELS.update(dict.fromkeys(
    ("csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"), "cp932"))
_WHATWG_LABELS.update(dict.fromkeys(
    ("chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk",
     "gb18030"), "gb18030"))
_WHATWG_LABELS.update(dict.fromkeys(("big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"), "big5hkscs"))


def _decode_as(data, label):
    """data decoded in the encoding a label names (UnicodeDecodeError,
    LookupError)."""
    name = _WHATWG_LABELS.get(label.lower(), label)
    if name == "windows-1252":
        return codecs.charmap_decode(data, "strict", _WINDOWS_1252)[0]
    if codecs.lookup(name).name.startswith(("utf-16", "utf-32")):
        # The declaration was read as ASCII, which these encodings are not.
        raise LookupError(name)
    return data.decode(name)


def decode(data, kind):
    """The text of a document's bytes: in the encoding its byte-order mark
    names (UTF-8, UTF-16 or UTF-32; bytes that do not decode become U+FFFD),
    else in the charset an HTML page declares (read as browsers read it:
    _WHATWG_LABELS), else UTF-8, else windows-1252 (which takes every byte).
    A declared UTF-16 or UTF-32 is read as UTF-8: the declaration was read
    as ASCII, which those encodings are not. NUL characters read as blanks
    (the engine would end the text at the first)."""
    for bom, name in _BOMS:
        if data.startswith(bom):
            text = data[len(bom):].decode(name, errors="replace")
            break
    else:
        labels = []
        if kind == "html":
            m = _CHARSET.search(data[:4096])
            if m:
                labels.append(m.group(1).decode("ascii"))
        labels += ["utf-8", "windows-1252"]
        for label in labels:
            try:
                text = _decode_as(data, label)
                break
            except (LookupError, UnicodeDecodeError):
                pass
    if "\0" in text:
        text = text.replace("\0", " ")
    return text


_CHAR_REF = re.compile(r"&#(?:([0-9]+)|[xX]([0-9a-fA-F]+));?")


def plain_char_refs(text):
    """Numeric character references past Latin-1 ("&#8212;", "&#x2014;")
    as the characters themselves, those of 128-159 as browsers read them,
    the characters of windows-1252 ("&#150;" is "–"), and those of no
    character (0, surrogates, past U+10FFFF) as U+FFFD; the others are kept
    as they are, for the engine's reader."""
    def one(m):
        digits = (m.group(1) or m.group(2)).lstrip("0")
        code = int(digits or "0", 10 if m.group(1) else 16) if len(digits) <= 8 else 0x110000
        if code == 0 or code > 0x10FFFF or 0xD800 <= code < 0xE000:
            return "\ufffd"
        if code <= 127 or 160 <= code <= 255:
            return m.group(0)
        return _WINDOWS_1252[code] if code < 160 else chr(code)
    return _CHAR_REF.sub(one, text)
