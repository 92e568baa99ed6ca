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

A word marked "-" (or after a NOT) leaves out the pages that hold what was
typed. The engine excludes one term of a word it reads as several (a "name:" is a
field prefix, the tokens text.engine_words makes of a word of other
scripts are words apart, a mark the code page lacks after the "-" leaves
the "-" alone): such a word is handed over as a phrase, which leaves out
the pages that hold all of its tokens in that order.

A query takes part in a search with at most MAX_WORDS words (the engine's
ranking merges at most that many terms' lists), the words marked "-"
besides: the words after that many are left out, and left_out_note says
which. So are the words past what the engine takes of a query's text
(engine.MAX_QUERY_TERMS, MAX_QUERY_BYTES), the words marked "-" put
first.

A topic typed as a few plain words ("context manager", "ssl certificate")
is asked as its words, the words as a phrase and the words in titles
(ranked_text): the pages that hold the phrase, and those titled with the
words, rank above pages that hold the words apart. A question typed as a
sentence, with its question mark or without ("what is the difference
between a list and a tuple"), is asked as its words after its frame ("what
is"; "difference" is kept), as a phrase and as the phrase of those words
(question_words, question_text)."""
import re

from .engine import (MAX_QUERY_BYTES, MAX_QUERY_TERMS, MAX_WORDS, QUERY_BAR, QUERY_FIELD_NAME, QUERY_KEYWORDS,
                     QUERY_MARKS, QUERY_QUOTE, QUERY_WORD_END, STOP_WORDS, query_terms)
from .text import CODEPAGE, engine_words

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
    typed; left_out: the words left out past MAX_WORDS or what the engine
    takes, as typed; asked: the words the query asks for, by which hits of
    equal score are ordered (a topic's or question's words, else the words
    but those excluded or searched in a field, without marks and quotes)."""

    def __init__(self, text, words, left_out, limit=None, asked=None):
        self.text, self.words, self.left_out = text, words, left_out
        # What left them out: "words" (MAX_WORDS), "engine" (what the
        # engine takes of a query), or None.
        self.limit = limit
        self.asked = asked if asked is not None else [
            w.lstrip("+").strip(_QUOTES) for w in words
            if not w.startswith("-") and not QUERY_FIELD_NAME.match(w.lstrip("+"))]


# A topic: at most TOPIC_WORDS plain words (letters and digits of the
# engine's code page, joined inside a word by a hyphen, an apostrophe or a
# dot: "f-string", "don't", "os.path", and by underscores, which may also
# open and close it: "__main__", "_thread", "sys_path").
TOPIC_WORDS = 4
_PLAIN_WORD = re.compile(r"_*[^\W_]+(?:(?:_+|['\u2019.-])[^\W_]+)*_*")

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


def read(typed, after=""):
    """The Query of a typed text: its words as the engine will read them
    (keywords, marks, quoted phrases, field prefixes; "|" ends a word), a
    "name:" that names no field in FIELDS read as words, an excluded word
    as what was typed (excluded), and the words past MAX_WORDS, or past
    what the engine takes, left out. A question of plain words is asked as
    question_text asks it (when the engine takes it whole), a topic as
    ranked_text does. after: the engine's text that will follow the
    query's (narrowing), which the engine's cut counts too."""
    plain = _plain_words(typed.rstrip().rstrip(QUESTION_MARK))
    asked = plain and question_words(plain)
    if asked:
        text = question_text(plain, asked)
        if _fits(text + after):
            return Query(text, plain, [], None, [w for w in asked if w.lower() not in _STOP_WORDS] or asked)
    plain = _plain_words(typed)
    if plain is not None and len(plain) <= TOPIC_WORDS:
        return Query(ranked_text(plain), plain, [], None, plain)
    pieces = list(_pieces(typed))
    words = [k for k, piece in enumerate(pieces) if piece[0] == _WORD and _is_word(typed, piece)]
    excluded = [k for k in words if _excluded(typed, pieces[k])]
    wanted = [k for k in words if k not in excluded]
    # The query's own cut, then the engine's: the exclusions go ahead of
    # the wanted words when the engine would not take them all.
    taken = wanted[:MAX_WORDS]
    limit = "words" if len(wanted) > MAX_WORDS else None
    text = _engine_text(typed, pieces, taken, excluded, ahead=False)
    if not _fits(text + after):
        limit = "engine"
        kept = []
        for k in excluded:
            if _fits(_engine_text(typed, pieces, [], kept + [k], ahead=True) + after):
                kept.append(k)
        excluded = kept
        while taken and not _fits(_engine_text(typed, pieces, taken, excluded, ahead=True) + after):
            taken.pop()
        text = _engine_text(typed, pieces, taken, excluded, ahead=True)
    taking = set(taken) | set(excluded)
    return Query(text, [_typed(typed, pieces[k]) for k in words if k in taking],
                 [_typed(typed, pieces[k]) for k in words if k not in taking], limit)


def _fits(text):
    """Whether the engine takes the whole of a query's text."""
    data = engine_words(text)
    return len(data) <= MAX_QUERY_BYTES and query_terms(data) <= MAX_QUERY_TERMS


# What _pieces finds in a typed text, in order: a word, typed at
# start..end, its text from value on (after its mark and field prefix); and
# a rewrite, the typed text begin..end that the engine's text holds as
# replacement. The rewrites of a word lie within it, but for the colon
# after a name read as a word.
_WORD = 0
_REWRITE = 1


def _is_word(typed, piece):
    """Whether a word's text holds a letter or digit (else it is none)."""
    return any(ch.isalnum() for ch in typed[piece[2]:piece[3]])


def _excluded(typed, piece):
    """Whether a word is marked "-" (not after a NOT, which would make it
    a wanted word)."""
    return piece[4]


def _typed(typed, piece):
    return typed[piece[1]:piece[3]]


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


def _as_phrase(value):
    """A word's text as a quoted phrase (the quote marks it holds as
    blanks)."""
    return '"%s"' % "".join(" " if c in _QUOTES else c for c in value)


def _pieces(typed):
    """The words and rewrites of a typed text as the engine's grammar reads
    it: (_WORD, start, value, end, whether marked "-") and (_REWRITE, begin,
    end, replacement). A "name:" of a field in FIELDS is rewritten in lower
    case, as the index holds it; any other "name:" is a word, its colon
    rewritten as a blank. A word excluded (marked "-", or after a NOT)
    excludes the pages that hold what was typed: it is rewritten as a
    phrase when the engine would read it as several words (its "name:" too,
    or the tokens of text.engine_words; a mark it begins with would leave
    the "-" alone), so that it excludes the pages that hold all of them in
    that order."""
    n = len(typed)
    pos = 0
    negated = False  # after a NOT, as the engine reads the next word
    while pos < n:
        c = typed[pos]
        if c == QUERY_BAR or _separates(c):
            negated = negated and c != QUERY_BAR
            pos += 1
            continue
        end = _word_end(typed, pos)
        if typed[pos:end] in QUERY_KEYWORDS:
            negated = negated != (typed[pos:end] == "NOT")
            pos = end
            continue
        start = pos
        excluded = (c == "-") != negated
        marked = c == "-" and not negated
        negated = False
        if c in QUERY_MARKS:
            pos += 1
        m = QUERY_FIELD_NAME.match(typed, pos)
        if m and m.group().lower() not in FIELDS:
            if excluded:
                yield _WORD, start, pos, end, marked
                yield _REWRITE, pos, end, _as_phrase(typed[pos:end])
                pos = end
                continue
            # Words: the name is one, and its colon a blank.
            yield _WORD, start, pos, m.end() - 1, marked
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
            if excluded and b" " in engine_words(typed[pos:end]) and _is_word(typed, (_WORD, start, pos, end)):
                yield _WORD, start, pos, end, marked
                yield _REWRITE, pos, end, _as_phrase(typed[pos:end])
                pos = end
                continue
        yield _WORD, start, pos, end, marked
        pos = end


def _engine_text(typed, pieces, taken, excluded, ahead):
    """The engine's text: the typed text with the rewrites of pieces, up to
    the wanted word after the last of taken (the indexes of the wanted
    words that take part), and the exclusions (the indexes of excluded)
    after that point, or, ahead, all of them, put first."""
    rewrites = [p for p in pieces if p[0] == _REWRITE]
    wanted = [k for k, p in enumerate(pieces) if p[0] == _WORD and _is_word(typed, p) and not _excluded(typed, p)]
    after = [k for k in wanted if not taken or k > taken[-1]]
    stop = pieces[after[0]][1] if after else len(typed)
    moved = [k for k in excluded if ahead or pieces[k][1] >= stop]
    dropped = [k for k, p in enumerate(pieces) if p[0] == _WORD and _is_word(typed, p) and _excluded(typed, p)] \
        if ahead else []
    # The body: typed[0:stop], without the exclusions put first.
    out = []
    at = 0
    for k in sorted(dropped):
        lo, hi = pieces[k][1], pieces[k][3]
        if lo >= stop:
            break
        out.append(_rewritten(typed, at, lo, rewrites))
        at = hi
    out.append(_rewritten(typed, at, stop, rewrites) if at < stop else "")
    words = [_rewritten(typed, pieces[k][1], pieces[k][3], rewrites) for k in moved]
    if ahead:
        return " ".join(words + ["".join(out)]) if words else "".join(out)
    return " ".join(["".join(out)] + words) if words else "".join(out)


def _rewritten(typed, lo, hi, rewrites):
    """typed[lo:hi] with the rewrites that lie within it (one that begins at
    hi's word's end, the colon of a name read as a word, too)."""
    out = []
    at = lo
    for _, begin, end, replacement in rewrites:
        if begin >= lo and end <= hi:
            out.append(typed[at:begin] + replacement)
            at = end
    out.append(typed[at:hi])
    return "".join(out)


def left_out_note(query):
    """The line that says which words of a query were left out, or ""."""
    if not query.left_out:
        return ""
    if query.limit == "engine":
        return "A search takes at most %d terms and %s bytes of a query; left out: %s" % (
            MAX_QUERY_TERMS, format(MAX_QUERY_BYTES, ","), " ".join(query.left_out))
    return "A search takes the first %d words of a query; left out: %s" % (MAX_WORDS, " ".join(query.left_out))
