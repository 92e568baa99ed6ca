"""Text to and from the engine. The engine's tables know one code page,
cp1252: documents and queries are handed to it in that code page, and what
it gives back (URLs, terms, and the titles and summaries of pages indexed
before they were kept in UTF-8) is turned into text the same way.

Text in other scripts reaches the engine too, by two roads:
- To be read (engine_bytes, from_engine_bytes): characters the code page
  lacks travel through the engine's HTML reader as escapes of bytes that
  the reader passes on untouched (ESCAPE), so that titles and summaries
  come back in their own script.
- To be indexed and searched (engine_words): a word that holds a character
  the code page lacks is handed to the engine as one ASCII token, "qx0"
  followed by its code points (TOKEN_PREFIX, word_token), which the query
  side makes of the same word; runs of the scripts written without blanks
  between words (Chinese, Japanese, Korean, Thai and their neighbours) as
  their overlapping pairs of characters, each a token, so that any word of
  two characters or more within them is found. Such a word is taken in
  NFKC and case-folded first (so "ＡＢＣ" is "abc" and "Привет" "привет");
  marks and symbols of other scripts separate words. Words in the code page
  reach the engine as they are, so that Western text is indexed as it was.
  word_token is reversible: shown_words gives the words of terms back.
Runs on any Python 3 (it needs no engine)."""
import codecs
import functools
import re
import unicodedata
import urllib.parse

CODEPAGE = "cp1252"


def to_engine(text):
    """A str for the engine: bytes in its code page (characters it cannot
    hold become '?')."""
    if isinstance(text, bytes):
        return text
    return text.encode(CODEPAGE, errors="replace")


# ---- escapes: characters the code page lacks, through the engine's reader ----

# Bytes the code page leaves undefined (cp1252 never gives them), and none
# that the engine's HTML reader treats as anything but a byte of text: a run
# of characters the code page lacks is ESCAPE, the run's UTF-8 with each
# byte moved by _TO_ESCAPED, and END_ESCAPE. UTF-8's continuation bytes
# (0x80-0xBF) become 0xC0-0xFF, the lead bytes of three and four bytes
# (0xE0-0xF4) 0xB0-0xBF and 0xA8-0xAC, those of two (0xC2-0xDF) bytes of
# 0x82-0xA7 other than these two and 0xA0 (which the reader reads as a
# blank): one table each way, so that a run is escaped and read back at
# the speed of the codecs.
ESCAPE = 0x81
END_ESCAPE = 0x8D
_UTF8 = bytes(range(0x80, 0xC0)) + bytes(range(0xC2, 0xE0)) + bytes(range(0xE0, 0xF5))
_ESCAPED = (bytes(range(0xC0, 0x100)) + bytes(b for b in range(0x82, 0xA2) if b not in (END_ESCAPE, 0xA0))
            + bytes(range(0xB0, 0xC0)) + bytes(range(0xA8, 0xAD)))
_TO_ESCAPED = bytes.maketrans(_UTF8, _ESCAPED)
_FROM_ESCAPED = bytes.maketrans(_ESCAPED, _UTF8)
_SURROGATE = re.compile("[\ud800-\udfff]")


def _escape(error):
    run = error.object[error.start:error.end]
    try:
        data = run.encode("utf-8")
    except UnicodeEncodeError:
        data = _SURROGATE.sub("\ufffd", run).encode("utf-8")
    return b"\x81" + data.translate(_TO_ESCAPED) + b"\x8d", error.end


def _unescape(error):
    data, at = error.object, error.start
    if data[at] != ESCAPE:
        return chr(data[at]), at + 1  # another byte cp1252 leaves undefined: its control
    end = data.find(b"\x8d", at)
    # An escape cut short (at the end of a summary) gives its whole
    # characters.
    run = data[at + 1:end if end >= 0 else len(data)].translate(_FROM_ESCAPED)
    return run.decode("utf-8", errors="ignore"), end + 1 if end >= 0 else len(data)


codecs.register_error("vorlane-escape", _escape)
codecs.register_error("vorlane-unescape", _unescape)


_C1_CONTROLS = bytes(range(0x80, 0xA0))


def engine_bytes(text):
    """Text as bytes for the engine's reader: in its code page, with every
    character the code page lacks as an escape (from_engine_bytes reads it
    back)."""
    # Most pages are ASCII, or Latin-1 without its C1 controls (0x80-0x9F,
    # where the code page has its typographic characters): the code page
    # holds those characters at their own values.
    if text.isascii():
        return text.encode("ascii")
    try:
        data = text.encode("latin-1")
    except UnicodeEncodeError:
        return text.encode(CODEPAGE, errors="vorlane-escape")
    if len(data.translate(None, _C1_CONTROLS)) == len(data):
        return data
    return text.encode(CODEPAGE, errors="vorlane-escape")


def from_engine_bytes(data):
    """What the engine's reader gave back of engine_bytes, as text."""
    return data.decode(CODEPAGE, errors="vorlane-unescape")


_MEMO_SIZE = 1 << 16


def remember(memo, key, convert, size=None):
    """convert(key), remembered in memo (emptied when it grows past size
    entries, by default _MEMO_SIZE)."""
    value = memo.get(key)
    if value is None:
        if len(memo) >= (size or _MEMO_SIZE):
            memo.clear()
        value = memo[key] = convert(key)
    return value


# ---- words: what is indexed and searched -----------------------------------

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

# The characters of the code page, and those it lacks.
_IN_CODEPAGE = "".join(bytes([b]).decode(CODEPAGE, "ignore") for b in range(256))
_OUTSIDE = re.compile("[^%s]+" % re.escape(_IN_CODEPAGE))

# Scripts written without blanks between words: their runs are indexed as
# overlapping pairs of characters. Thai, Lao, Myanmar and Khmer; Hangul
# jamo; kana, CJK symbols and Hangul's compatibility jamo; CJK ideographs
# (extension A and the unified block), Yi; Hangul syllables; compatibility
# ideographs; and the ideographs of the supplementary planes.
_UNSPACED = ("\u0e00-\u0eff\u1000-\u109f\u1780-\u17ff\u1100-\u11ff\u3005-\u3007\u3021-\u3029\u3031-\u3035"
             "\u303b\u3040-\u30ff\u3131-\u318f\u31f0-\u31ff\u3400-\u4dbf\u4e00-\ua4cf\uac00-\ud7af"
             "\uf900-\ufaff\U00020000-\U0003134f")
_UNSPACED_CHAR = re.compile("[%s]" % _UNSPACED)


def unspaced(word):
    """Whether a word holds characters of a script written without blanks
    between its words (the engine finds such text by its pairs of
    characters)."""
    return _UNSPACED_CHAR.search(word) is not None
# Marks (Mn, Mc, Me) belong to the word they stand in; \w takes letters and
# digits. Filled on first use (_word_patterns).
_patterns = None


def _ranges(categories, first, end):
    """A character class of the code points first..end-1 whose Unicode
    category matches the pattern categories ("M[nce]")."""
    codes = "".join(map(unicodedata.category, map(chr, range(first, end))))
    # Categories are two letters, the second in lower case: no match
    # straddles two of them.
    return "".join("%s-%s" % (chr(first + m.start() // 2), chr(first + m.end() // 2 - 1))
                   for m in re.finditer("(?:%s)+" % categories, codes))


def _word_patterns():
    """(a run of words, blanks and characters the code page lacks at a
    position, a run of word characters, the parts of such a run, the
    characters that take no room: zero-width spaces and joiners, format
    marks; a word's character) patterns, made once."""
    global _patterns
    if _patterns is None:
        marks = _ranges("M[nce]", 0x300, 0x20000) + "\U000e0100-\U000e01ef"
        word = "(?:[^\\W_]|[%s])" % marks
        outside = "[^%s]" % re.escape(_IN_CODEPAGE)
        spaced_word = "(?:(?![%s])%s)" % (_UNSPACED, word)
        _patterns = (re.compile("(?:%s|%s| )*" % (word, outside)),
                     re.compile("%s*" % word),
                     re.compile("([%s]+)|(%s+)" % (_UNSPACED, spaced_word)),
                     re.compile("[%s\U000e0000-\U000e007f]+" % _ranges("Cf", 0x600, 0x20000)),
                     re.compile(word))
    return _patterns


def engine_words(text):
    """Text to index or to search for, for the engine: in its code page,
    with the typographic punctuation that separates words as ASCII, and
    the words it lacks as tokens (word_token). Texts shown to users (titles,
    summaries) keep their characters: they go through to_engine, or
    engine_bytes. text: a str, or bytes of to_engine or engine_bytes."""
    if isinstance(text, bytes):
        data = text if ESCAPE not in text else _mapped(from_engine_bytes(text))
    else:
        try:
            data = text.encode(CODEPAGE)
        except UnicodeEncodeError:
            data = _mapped(text)
    data = data.translate(_WORD_TABLE)
    for c, v in _WORD_LONGER:
        if c in data:
            data = data.replace(c, v)
    return _cut_long_words(data)


# The longest word the engine indexes and searches for, in bytes of its
# code page: it passes a longer one over. A word is a run of bytes that are
# no ASCII punctuation, blank or control (letters, digits and the code
# page's bytes past ASCII); a longer one (a checksum, a run of letters) is
# handed to the engine as its first MAX_WORD bytes, on the indexing and the
# query side alike, so that it is found by itself.
MAX_WORD = 49
_WORD_BYTES = bytes(range(0x30, 0x3A)) + bytes(range(0x41, 0x5B)) + bytes(range(0x61, 0x7B)) + bytes(range(0x80, 0x100))
_AS_LETTER = bytes(0x61 if b in _WORD_BYTES else 0x20 for b in range(256))
_LONG_RUN = b"a" * (MAX_WORD + 1)
_LONG_WORD = re.compile(rb"(?<![%s])([%s]{%d})[%s]+" % ((re.escape(_WORD_BYTES),) * 2 + (MAX_WORD,)
                                                          + (re.escape(_WORD_BYTES),)))


def _cut_long_words(data):
    """data with each word longer than MAX_WORD bytes cut to its first
    MAX_WORD bytes."""
    # Most texts hold none: they are looked for with the speed of find,
    # from the first on.
    at = data.translate(_AS_LETTER).find(_LONG_RUN)
    if at < 0:
        return data
    return data[:at] + _LONG_WORD.sub(rb"\1", data[at:])


def _mapped(text):
    """The text in the code page, each word that holds a character it lacks
    (with the letters and digits next to that character) as tokens."""
    around, word_end, parts, no_room, word_char = _word_patterns()
    out = []
    at = 0
    search = _OUTSIDE.search
    m = search(text)
    while m:
        start = m.start()
        if start > at and word_char.match(text, start - 1):
            # The word's letters before it (read backwards).
            start -= word_end.match(text[max(at, start - 64):start][::-1]).end()
        end = around.match(text, m.end()).end()
        out.append(text[at:start].encode(CODEPAGE))
        out.append(_word_tokens(no_room.sub("", text[start:end]), parts))
        at = end
        m = search(text, at)
    out.append(text[at:].encode(CODEPAGE))
    return b"".join(out)


def _word_tokens(piece, parts, normalized=False):
    """The tokens of a run of words and other characters, at least one of
    which the code page lacks, separated by blanks (as the other characters
    are)."""
    found = parts.findall(piece)
    if not found:
        return b" "
    # The tokens of a word or of a run of an unspaced script depend on it
    # alone: each is made once (_run_tokens).
    memo = _normalized_runs if normalized else _runs
    get = memo.get
    tokens = [get(run or word) or remember(memo, run or word, _run_tokens_normalized if normalized else _run_tokens)
              for run, word in found]
    if not parts.match(piece):
        tokens.insert(0, b"")  # other characters before the first word
    if not parts.match(piece, len(piece) - 1):
        tokens.append(b"")  # and after the last
    return b" ".join(tokens)


_runs = {}
_normalized_runs = {}


def _run_tokens(match, normalized=False):
    """The tokens, separated by blanks, of a word or of a run of an unspaced
    script (a match of the parts pattern of _word_patterns)."""
    parts = _word_patterns()[2]
    if _UNSPACED_CHAR.match(match):
        run = match if normalized else unicodedata.normalize("NFKC", match)
        if len(run) < 2:
            return word_token(run)
        return b" ".join([word_token(run[i:i + 2]) for i in range(len(run) - 1)])
    word = match
    if not _OUTSIDE.search(word):
        return word.encode(CODEPAGE)
    folded = word if normalized else unicodedata.normalize("NFKC", word).casefold()
    if not _OUTSIDE.search(folded):
        return folded.encode(CODEPAGE)  # "ＡＢＣ"
    whole = parts.fullmatch(folded)
    if folded != word and not (whole and whole.group(2)):
        return _word_tokens(folded, parts, True).strip(b" ")  # "ｶﾀｶﾅ"
    return word_token(folded)


def _run_tokens_normalized(match):
    return _run_tokens(match, True)


# A token: TOKEN_PREFIX, then the word's first code point and the difference
# of each next one from the one before it (zigzag: 2d for d >= 0, -2d - 1
# below), each as digits of four bits, high first, the last of a number
# from _LAST and the others from _MORE. Tokens are letters and digits in
# lower case, so that the engine neither splits nor stems nor folds them (a
# word with a digit is never stemmed), and at most MAX_WORD bytes: a longer
# word keeps its first characters.
TOKEN_PREFIX = b"qx0"
MAX_TOKEN = MAX_WORD
_LAST = b"0123456789abcdef"
_MORE = b"ghijklmnopqrstuv"
_TOKEN = re.compile(r"qx0((?:[g-v]*[0-9a-f])+)")


@functools.lru_cache(maxsize=1 << 16)
def _digits(n):
    groups = []
    while True:
        groups.append(n & 15)
        n >>= 4
        if not n:
            break
    groups.reverse()
    return bytes(_MORE[g] for g in groups[:-1]) + bytes((_LAST[groups[-1]],))


@functools.lru_cache(maxsize=1 << 16)
def word_token(word):
    """The token of a word (see TOKEN_PREFIX)."""
    out = bytearray(TOKEN_PREFIX)
    previous = 0
    for c in word:
        cp = ord(c)
        d = cp - previous
        digits = _digits(cp if previous == 0 else 2 * d if d >= 0 else -2 * d - 1)
        if len(out) + len(digits) > MAX_TOKEN:
            break
        out += digits
        previous = cp
    return bytes(out)


def token_word(digits):
    """The word of a token's digits (after TOKEN_PREFIX); None when they
    name no word."""
    chars = []
    n = 0
    previous = 0
    for b in digits.encode("ascii"):
        if b in _MORE:
            n = n << 4 | _MORE.index(b)
            continue
        n = n << 4 | _LAST.index(b)
        cp = n if previous == 0 else previous + (n // 2 if n % 2 == 0 else -(n + 1) // 2)
        if not 0 < cp <= 0x10FFFF or 0xD800 <= cp < 0xE000:
            return None
        chars.append(chr(cp))
        previous, n = cp, 0
    return "".join(chars)


def shown_words(text):
    """Text the engine gave back that may hold tokens (terms), with each
    token as its word."""
    if "qx0" not in text:
        return text
    return _TOKEN.sub(lambda m: token_word(m.group(1)) or m.group(0), text)


# ---- URLs and text the engine gave back -----------------------------------------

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
        if value.isascii():  # the same in the code page
            return value
        value = value.encode("latin-1")
    return value.decode(CODEPAGE, errors="replace")


# Titles and summaries of title records are kept in UTF-8 from this
# indexing number (fields.INDEXING, the record's indexing word) on; below it
# they are in the engine's code page.
UTF8_RECORDS = 2


def record_text(value, indexing):
    """A title or summary of a title record (a str of its bytes, as the
    engine gives them) as text, by how its document was indexed."""
    if value.isascii():  # the same in UTF-8 and in the code page
        return value
    data = value.encode("latin-1")
    if indexing >= UTF8_RECORDS:
        return data.decode("utf-8", errors="replace")
    return data.decode(CODEPAGE, errors="replace")
