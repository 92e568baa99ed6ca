"""A user's query as the application reads it before the engine does: the
text typed or pasted into search.py or the search page, made into the text
the engine searches.

The engine reads any name of letters, digits, ".", "-" and "_" followed by
a colon at the start of a word as a field prefix, and a prefix swallows the
word after it: pasted text ("Error: connection refused", "C:\\Windows",
"http://example.com") would search fields that no document has. Here only
the prefixes of the fields the indexer writes for users to search stay
prefixes (FIELDS, in any case); every other "name:" is read as words, its
colon as a blank.

A query takes part in a search with at most MAX_WORDS words (the engine's
ranking merges at most that many terms' lists): the words after that many
are left out, and left_out_note says which.

A topic typed as a few plain words ("context manager", "ssl certificate")
is asked as its words, the words as a phrase and the words in titles
(ranked_text): the pages that hold the phrase, and those titled with the
words, rank above pages that hold the words apart. A question typed as a
sentence ("what is the difference between a list and a tuple") is asked
as the words it is about (topic_words)."""
import re

from .engine import STOP_WORDS
from .text import CODEPAGE

# Prefixes of the fields the indexer writes that a user may search. The
# indexer's "checksum:" (a page's content checksum, by which it knows an
# unchanged page) is its own: users know no checksums, and a pasted
# "checksum: ..." is words.
FIELDS = ("title:", "url:", "site:")
MAX_WORDS = 40

KEYWORDS = ("AND", "OR", "NOT")
# Characters that the engine's code page mapping makes blanks or quote marks
# (text.engine_words): they separate as those do.
_BLANKS = "\u2013\u2014\u2022\u00a0\u00b6\u2039\u203a"
_QUOTES = '"\u201c\u201d\u201e'
_WORD_END = ", \t\n\r\f\v" + _BLANKS
_FIELD_NAME = re.compile(r"[A-Za-z0-9._-]+:")
_DIGIT = re.compile(r"[0-9]")


def _separates(c):
    """White space, and ASCII punctuation but the marks and the quote mark,
    are passed over between words."""
    if c in _QUOTES or c in "+-":
        return False
    return c.isspace() or c in _BLANKS or (c.isascii() and not c.isalnum())


class Query:
    """text: what the engine searches; words: the words that take part, as
    typed; left_out: the words left out past MAX_WORDS, as typed."""

    def __init__(self, text, words, left_out):
        self.text, self.words, self.left_out = text, words, left_out


# A topic: at most TOPIC_WORDS plain words (letters and digits of the
# engine's code page, joined inside a word by a hyphen, an apostrophe or a
# dot: "f-string", "don't", "os.path").
TOPIC_WORDS = 4
_PLAIN_WORD = re.compile(r"[^\W_]+(?:['\u2019.-][^\W_]+)*")

# The words that make a typed sentence a question rather than a topic: it
# opens with a question word and a verb that asks ("what is", "how do",
# "how to"), and the words that frame a comparison. Such words say what kind
# of answer is wanted; no page is about them.
QUESTION_WORDS = frozenset("what which why how when where who".split())
ASKING_WORDS = frozenset("is are was were do does did can could should would will to i you we".split())
_STOP_WORDS = frozenset(STOP_WORDS)
_CONTRACTED = re.compile(r"(\w+)['\u2019](?:s|re)$")
FRAMING_WORDS = frozenset("difference differences between versus vs compare compared the a an and".split())


def _plain_words(typed):
    """The words of a text of plain words only, else None."""
    words = typed.split()
    if not words or len(words) > MAX_WORDS or any(w in KEYWORDS for w in words) or \
            not all(_PLAIN_WORD.fullmatch(w) for w in words):
        return None
    try:
        typed.encode(CODEPAGE)
    except UnicodeEncodeError:
        return None
    return words


def topic_words(words):
    """The words of a question that name its topic ("what is the difference
    between a list and a tuple": list, tuple); other words as they are."""
    lower = [w.lower() for w in words]
    opener = _CONTRACTED.match(lower[0])  # "what's" as "what is"
    if opener:
        lower[0] = opener.group(1)
    elif len(words) < 3 or lower[1] not in ASKING_WORDS:
        return words
    if lower[0] not in QUESTION_WORDS:
        return words
    start = 1
    while start < len(words) and lower[start] in ASKING_WORDS:
        start += 1
    kept = [w for w, l in zip(words[start:], lower[start:]) if l not in FRAMING_WORDS and l not in QUESTION_WORDS]
    return kept or words


def ranked_text(words):
    """The engine's text of a topic's words: the words (each optional), the
    words as one phrase, and each word but a stop word in titles."""
    text = " ".join(words)
    if len(words) > 1:
        text += ' "%s"' % text
    return " ".join([text] + ["title:" + w for w in words if w.lower() not in _STOP_WORDS])


def read(typed):
    """The Query of a typed text: its words as the engine will read them
    (keywords, marks, quoted phrases, field prefixes; "|" ends a word), a
    "name:" that names no field in FIELDS read as words, and the words past
    MAX_WORDS left out. A topic or a question of plain words is asked as
    ranked_text asks it."""
    plain = _plain_words(typed)
    if plain is not None:
        topic = topic_words(plain)
        if len(topic) <= TOPIC_WORDS:
            return Query(ranked_text(topic), plain, [])
        if topic is not plain:
            return Query(" ".join(topic), plain, [])
    out = []         # the engine's text, piece by piece, up to the cut
    words, left_out = [], []
    at = 0           # the typed text before it is in out
    n = len(typed)

    def word_end(i):
        j = i
        while j < n and typed[j] not in _WORD_END and typed[j] != "|":
            j += 1
        # A comma between digits does not end a word ("1,000,000").
        if j < n and typed[j] == "," and j > i and _DIGIT.match(typed[j - 1]) and j + 1 < n and \
                _DIGIT.match(typed[j + 1]):
            while j < n and not typed[j].isspace() and typed[j] != "|":
                j += 1
        return j

    def take(start, end, value):
        """A word typed at start..end, its text from value on (after its
        mark and field); past MAX_WORDS the engine's text ends before it.
        A text of no letter or digit makes no word."""
        nonlocal at
        if not any(ch.isalnum() for ch in typed[value:end]):
            return
        if len(words) < MAX_WORDS:
            words.append(typed[start:end])
            return
        if not left_out:
            out.append(typed[at:start])
            at = n
        left_out.append(typed[start:end])

    pos = 0
    while pos < n:
        c = typed[pos]
        if c == "|" or _separates(c):
            pos += 1
            continue
        end = word_end(pos)
        if typed[pos:end] in KEYWORDS:
            pos = end
            continue
        start = pos
        if c in "+-":
            pos += 1
        m = _FIELD_NAME.match(typed, pos)
        if m and m.group().lower() not in FIELDS:
            # Words: the name is one, and its colon a blank.
            take(start, m.end() - 1, pos)
            if not left_out:
                out.append(typed[at:m.end() - 1] + " ")
                at = m.end()
            pos = m.end()
            continue
        if m:
            # A field: its prefix as the index holds it, then its value.
            if not left_out:
                out.append(typed[at:pos] + m.group().lower())
                at = m.end()
            pos = m.end()
            while pos < n and typed[pos].isspace():
                pos += 1
        if pos < n and typed[pos] in _QUOTES:
            if pos + 1 >= n:
                break
            if typed[pos + 1] in _QUOTES:
                pos += 1
                continue
            bar = typed.find("|", pos)
            stop = bar if bar >= 0 else n
            close = next((i for i in range(pos + 1, stop) if typed[i] in _QUOTES), None)
            end = close + 1 if close is not None else stop
        else:
            end = word_end(pos)
            if end == pos:
                pos += 1
                continue
        take(start, end, pos)
        pos = end
    if not left_out:
        out.append(typed[at:])
    return Query("".join(out), words, left_out)


def left_out_note(query):
    """The line that says which words of a query were left out, or ""."""
    if not query.left_out:
        return ""
    return "A search takes the first %d words of a query; left out: %s" % (MAX_WORDS, " ".join(query.left_out))
