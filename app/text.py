"""Text to and from the engine. The engine's tables know one code page,
cp1252: documents and queries are handed to it in that code page, and what
it gives back (titles, summaries, URLs, terms) is turned into text the same
way. Runs on any Python 3 (it needs no engine)."""
import urllib.parse

CODEPAGE = "cp1252"


def to_engine(text):
    """A str for the engine: bytes in its code page (characters it cannot
    hold become '?')."""
    if isinstance(text, bytes):
        return text
    return text.encode(CODEPAGE, errors="replace")


# Typographic punctuation of the code page that separates words, in the
# ASCII form the token passes know or as a blank: bytes 0x80-0xFF belong to no
# character class there, so “core” would be one word with its quotes and
# What’s would not be what's. The pilcrow (¶) is the permalink sign that
# generated pages put right after their headings.
_WORD_PUNCTUATION = {
    0x82: b"'", 0x91: b"'", 0x92: b"'",     # ‚ ‘ ’
    0x84: b'"', 0x93: b'"', 0x94: b'"',     # „ “ ”
    0x8B: b" ", 0x9B: b" ",                 # ‹ ›
    0x96: b" ", 0x97: b" ",                 # – — (a "-" would exclude a query's next word)
    0x85: b"...",                           # …
    0x95: b" ", 0xA0: b" ", 0xB6: b" ",     # • no-break space, ¶
}
_WORD_TABLE = bytes.maketrans(
    bytes(c for c, v in _WORD_PUNCTUATION.items() if len(v) == 1),
    b"".join(v for v in _WORD_PUNCTUATION.values() if len(v) == 1))
_WORD_LONGER = [(bytes([c]), v) for c, v in _WORD_PUNCTUATION.items() if len(v) > 1]


def engine_words(text):
    """Text to index or to search for, for the engine: in its code page, with
    the typographic punctuation that separates words as ASCII. Texts shown
    to users (titles, summaries) keep their characters: they go through
    to_engine."""
    data = to_engine(text).translate(_WORD_TABLE)
    for c, v in _WORD_LONGER:
        if c in data:
            data = data.replace(c, v)
    return data


def engine_url(url):
    """url with every character the engine's code page lacks percent-encoded
    (its UTF-8 bytes, or the byte a file name that is no UTF-8 holds there),
    so that the URL a document is stored under reads back the same."""
    try:
        url.encode(CODEPAGE)
        return url
    except UnicodeEncodeError:
        pass
    out = []
    for c in url:
        try:
            c.encode(CODEPAGE)
            out.append(c)
        except UnicodeEncodeError:
            out.append(urllib.parse.quote(c.encode("utf-8", "surrogateescape"), safe=""))
    return "".join(out)


def from_engine(value):
    """Text the engine gave back (a str of bytes) as ordinary text."""
    if isinstance(value, str):
        value = value.encode("latin-1")
    return value.decode(CODEPAGE, errors="replace")
