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
sentence, with its question mark or without ("what is the difference
between a list and a tuple"), is asked as its words after its frame ("what
is"; "difference" is kept), as a phrase and as the phrase of those words
(question_words, question_text)."""
import re

from .engine import (MAX_WORDS, QUERY_BAR, QUERY_FIELD_NAME, QUERY_KEYWORDS, QUERY_MARKS, QUERY_QUOTE,
                     QUERY_WORD_END, STOP_WORDS)
from .text import CODEPAGE

# Prefixes of the fields the indexer writes that a user may search. The
# indexer's "checksum:" (a page's content checksum, by which it knows an
# unchanged page) is its own: users know no checksums, and a pasted
# "checksum: ..." is words.
FIELDS = ("title:", "url:", "site:")

# The engine's grammar (engine.QUERY_*), with the characters that the
# engine's code page mapping makes blanks or quote marks (text.engine_words):
# they separate as those do.
_BLANKS = "\u2013\u2014\u2022\u00a0\u00b6\u2039\u203a"
_QUOTES = QUERY_QUOTE + "\u201c\u201d\u201e"
_WORD_END = QUERY_WORD_END + _BLANKS + QUERY_BAR
_DIGIT = re.compile(r"[0-9]")


def _separates(c):
    """White space, and ASCII punctuation but the marks and the quote mark,
    are passed over between words."""
    if c in _QUOTES or c in QUERY_MARKS:
        return False
    return c.isspace() or c in _BLANKS or (c.isascii() and not c.isalnum())


class Query:
    """text: what the engine searches; words: the words that take part, as
    typed; left_out: the words left out past MAX_WORDS, as typed; asked:
    the words the query asks for, by which hits of equal score are ordered
    (a topic's or question's words, else the words but those excluded or
    searched in a field, without marks and quotes)."""

    def __init__(self, text, words, left_out, asked=None):
        self.text, self.words, self.left_out = text, words, left_out
        self.asked = asked if asked is not None else [
            w.lstrip("+").strip(_QUOTES) for w in words
            if not w.startswith("-") and not QUERY_FIELD_NAME.match(w.lstrip("+"))]


# A topic: at most TOPIC_WORDS plain words (letters and digits of the
# engine's code page, joined inside a word by a hyphen, an apostrophe or a
# dot: "f-string", "don't", "os.path").
TOPIC_WORDS = 4
_PLAIN_WORD = re.compile(r"[^\W_]+(?:['\u2019.-][^\W_]+)*")

# The words that make a typed sentence a question rather than a topic: it
# opens with a question word and a verb that asks ("what is", "how do",
# "how to"), and the asking words that follow ("how do I", "what is it").
# They are the question's frame: they say what kind of answer is wanted, and
# no page is about them. The words after the frame ("the difference between
# a list and a tuple") are what it asks.
QUESTION_WORDS = frozenset("what which why how when where who".split())
ASKING_WORDS = frozenset("is are was were do does did can could should would will to i you we".split())
_STOP_WORDS = frozenset(STOP_WORDS)
_CONTRACTED = re.compile(r"(\w+)['\u2019](?:s|re)$")
QUESTION_MARK = "?"


def _plain_words(typed):
    """The words of a text of plain words only, else None."""
    words = typed.split()
    if not words or len(words) > MAX_WORDS or any(w in QUERY_KEYWORDS for w in words) or \
            not all(_PLAIN_WORD.fullmatch(w) for w in words):
        return None
    try:
        typed.encode(CODEPAGE)
    except UnicodeEncodeError:
        return None
    return words


def question_words(words):
    """The words of a question after its frame ("what is the difference
    between a list and a tuple": the difference between a list and a tuple),
    or None when the words are no question."""
    lower = [w.lower() for w in words]
    opener = _CONTRACTED.match(lower[0])  # "what's" as "what is"
    if opener:
        lower[0] = opener.group(1)
    elif len(words) < 3 or lower[1] not in ASKING_WORDS:
        return None
    if lower[0] not in QUESTION_WORDS:
        return None
    start = 1
    while start < len(words) and lower[start] in ASKING_WORDS:
        start += 1
    return words[start:] or None


def question_text(words, asked):
    """The engine's text of a question: the words it asks (asked, after its
    frame), the question as one phrase, which the page that asks it in these
    words (a FAQ's entry) holds, and the words it asks as one phrase, which
    a page that asks it otherwise ("How do I ... add a file?") holds."""
    return '%s "%s" "%s"' % (" ".join(asked), " ".join(words), " ".join(asked))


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
    MAX_WORDS left out. A question of plain words is asked as
    question_text asks it, a topic as ranked_text does."""
    plain = _plain_words(typed.rstrip().rstrip(QUESTION_MARK))
    asked = plain and question_words(plain)
    if asked:
        return Query(question_text(plain, asked), plain, [],
                     [w for w in asked if w.lower() not in _STOP_WORDS] or asked)
    plain = _plain_words(typed)
    if plain is not None and len(plain) <= TOPIC_WORDS:
        return Query(ranked_text(plain), plain, [], plain)
    pieces = list(_pieces(typed))
    words, left_out, cut = _cut(typed, pieces)
    return Query(_engine_text(typed, pieces[:cut], None if cut == len(pieces) else pieces[cut][1]), words, left_out)


# What _pieces finds in a typed text, in order: a word, typed at
# start..end, its text from value on (after its mark and field prefix); and
# a rewrite, the typed text begin..end that the engine's text holds as
# replacement.
_WORD = 0
_REWRITE = 1


def _word_end(typed, i):
    """Where the word that begins at i ends."""
    n = len(typed)
    j = i
    while j < n and typed[j] not in _WORD_END:
        j += 1
    # A comma between digits does not end a word ("1,000,000").
    if j < n and typed[j] == "," and j > i and _DIGIT.match(typed[j - 1]) and j + 1 < n and \
            _DIGIT.match(typed[j + 1]):
        while j < n and not typed[j].isspace() and typed[j] != QUERY_BAR:
            j += 1
    return j


def _pieces(typed):
    """The words and rewrites of a typed text as the engine's grammar reads
    it: (_WORD, start, value, end) and (_REWRITE, begin, end, replacement).
    A "name:" of a field in FIELDS is rewritten in lower case, as the index
    holds it; any other "name:" is a word, its colon rewritten as a blank."""
    n = len(typed)
    pos = 0
    while pos < n:
        c = typed[pos]
        if c == QUERY_BAR or _separates(c):
            pos += 1
            continue
        end = _word_end(typed, pos)
        if typed[pos:end] in QUERY_KEYWORDS:
            pos = end
            continue
        start = pos
        if c in QUERY_MARKS:
            pos += 1
        m = QUERY_FIELD_NAME.match(typed, pos)
        if m and m.group().lower() not in FIELDS:
            # Words: the name is one, and its colon a blank.
            yield _WORD, start, pos, m.end() - 1
            yield _REWRITE, m.end() - 1, m.end(), " "
            pos = m.end()
            continue
        if m:
            # A field: its prefix as the index holds it, then its value.
            yield _REWRITE, pos, m.end(), m.group().lower()
            pos = m.end()
            while pos < n and typed[pos].isspace():
                pos += 1
        if pos < n and typed[pos] in _QUOTES:
            if pos + 1 >= n:
                return
            if typed[pos + 1] in _QUOTES:
                pos += 1
                continue
            bar = typed.find(QUERY_BAR, pos)
            stop = bar if bar >= 0 else n
            close = next((i for i in range(pos + 1, stop) if typed[i] in _QUOTES), None)
            end = close + 1 if close is not None else stop
        else:
            end = _word_end(typed, pos)
            if end == pos:
                pos += 1
                continue
        yield _WORD, start, pos, end
        pos = end


def _cut(typed, pieces):
    """(the words that take part, the words left out past MAX_WORDS, the
    index of the piece of the first word left out, or len(pieces)). A word
    whose text holds no letter or digit is none."""
    words, left_out = [], []
    cut = len(pieces)
    for k, (kind, start, value, end) in enumerate(pieces):
        if kind != _WORD or not any(ch.isalnum() for ch in typed[value:end]):
            continue
        if len(words) < MAX_WORDS:
            words.append(typed[start:end])
            continue
        if not left_out:
            cut = k
        left_out.append(typed[start:end])
    return words, left_out, cut


def _engine_text(typed, pieces, stop):
    """The engine's text: the typed text with the rewrites of pieces, ending
    before stop (the start of the first word left out) when given."""
    out = []
    at = 0  # the typed text before it is in out
    for kind, begin, end, replacement in pieces:
        if kind == _REWRITE:
            out.append(typed[at:begin] + replacement)
            at = end
    out.append(typed[at:] if stop is None else typed[at:stop])
    return "".join(out)


def left_out_note(query):
    """The line that says which words of a query were left out, or ""."""
    if not query.left_out:
        return ""
    return "A search takes the first %d words of a query; left out: %s" % (MAX_WORDS, " ".join(query.left_out))
