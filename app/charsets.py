"""The kinds of document and the text their bytes hold: a page (.html,
.htm) or a plain text (.txt), decoded as browsers decode it (a byte-order
mark, else the charset a page declares read by its WHATWG label, else
UTF-8, else windows-1252). The indexer reads documents so, and the server
tells browsers the charset of the files it serves so. Runs on any Python 3
(it needs no engine)."""
import codecs
import os
import re

HTML = (".html", ".htm")
PLAIN = (".txt",)

# Byte-order marks: UTF-32's little-endian one begins with UTF-16's, so it
# comes first.
_BOMS = ((codecs.BOM_UTF32_LE, "utf-32-le"), (codecs.BOM_UTF32_BE, "utf-32-be"), (codecs.BOM_UTF8, "utf-8"),
         (codecs.BOM_UTF16_LE, "utf-16-le"), (codecs.BOM_UTF16_BE, "utf-16-be"))
DECLARED_CHARSET = re.compile(rb"""<meta[^>]+charset\s*=\s*["']?([A-Za-z0-9_.:-]+)""", re.I)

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
            m = DECLARED_CHARSET.search(data[:4096])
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


def name_text(name):
    """A file's name, or a program's argument, as text: its bytes (a str as
    os gives it, with the bytes that are no UTF-8 as surrogates, or bytes)
    read as UTF-8, else as windows-1252, as a text without a declared
    charset is read."""
    data = os.fsencode(name)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return _decode_as(data, "windows-1252")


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
