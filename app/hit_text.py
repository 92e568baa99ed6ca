"""A hit's title and summary as the search page and search.py show them:
blanks squeezed, cut at a word with "…" where longer than the room they
have, and the query's words marked where they stand in them, matched as
the engine matches them (a word of the same stem, in any case)."""
import functools
import re

from .engine import QUERY_KEYWORDS, STOP_WORDS, stem
from .text import CODEPAGE, remember, unspaced

ELLIPSIS = "\u2026"
PAGE_SUMMARY = 300      # characters of a summary on the search page
TERMINAL_SUMMARY = 200  # and on a line of search.py

# A piece of the engine's text of a query: NOT or a mark before it, a field
# prefix, and a quoted phrase or a word. The words of a piece left out (NOT,
# "-") or of a narrowing field are not what the hits hold.
_PIECE = re.compile(r'(?:(NOT)[ \t]+)?([+-]?)(?:([A-Za-z0-9._-]+):)?("[^"|]*"?|[^\s,|"]+)')
_NARROWING = ("site", "url")
_WORD = re.compile(r"\w+")
_STOP = frozenset(STOP_WORDS)
# Characters a terminal would act on (escape sequences, bells, ...).
_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")


@functools.lru_cache(maxsize=65536)
def word_key(word):
    """What a word is matched by: its stem in lower case (the engine's
    stemming, for a word of its code page), else the word case-folded."""
    lower = word.lower()
    try:
        data = lower.encode(CODEPAGE)
    except UnicodeEncodeError:
        return word.casefold()
    try:
        return stem(data).lower()
    except Exception:
        return data


class Keys:
    """What the words of a query are found by in a text: the keys
    (word_key) of its words, and the runs of its words in scripts written
    without blanks, found wherever a word of the text holds them (as the
    engine finds them, by their characters)."""
    __slots__ = ("words", "runs")

    def __init__(self, words=(), runs=()):
        self.words = frozenset(words)
        runs = sorted(set(runs), key=len, reverse=True)
        self.runs = re.compile("|".join(map(re.escape, runs))) if runs else None

    def __bool__(self):
        return bool(self.words) or self.runs is not None


NONE = Keys()


def query_keys(text):
    """The Keys of the words a query's hits hold: the words of the engine's
    text of the query but its keywords, stop words and the words it leaves
    out or narrows by."""
    words, runs = set(), []
    for m in _PIECE.finditer(text):
        left_out, mark, field, value = m.groups()
        if left_out or mark == "-" or (field or "").lower() in _NARROWING or value in QUERY_KEYWORDS:
            continue
        for w in _WORD.findall(value):
            if unspaced(w):
                runs.append(w)
            elif w.lower() not in _STOP:
                words.add(word_key(w))
    return Keys(words, runs)


# How the title record ends a text it cut (fields.cut_at_word).
_RECORD_CUT = " ..."


def cut(text, width):
    """The text, blanks squeezed, in at most width characters: cut before a
    word, "…" after it, when it is longer (inside a word only when its first
    half is one word); "…" too where the title record cut it."""
    text = " ".join(text.split())
    if text.endswith(_RECORD_CUT):
        text = text[:-len(_RECORD_CUT)].rstrip(" ,;:") + ELLIPSIS
    if len(text) <= width:
        return text
    at = text.rfind(" ", 0, width)
    if at < width // 2:
        at = width - 1
    return text[:at].rstrip(" ,;:") + ELLIPSIS


# The words of the titles and summaries shown lately, by their keys
# (word_key): the same pages come back query after query, and their texts
# are read once. TEXTS_REMEMBERED of them at most.
_TEXT_WORDS = {}
TEXTS_REMEMBERED = 4096


def _words_by_key(text):
    """{word_key: [words]} of the words of a text, each word once; the words
    of scripts written without blanks also under None."""
    out = {}
    for w in set(_WORD.findall(text)):
        out.setdefault(word_key(w), []).append(w)
        if unspaced(w):
            out.setdefault(None, []).append(w)
    return out


def _is_word_char(c):
    """Whether a character is one that _WORD takes (as the re module's \\w)."""
    return c.isalnum() or c == "_"


def _occurrences(text, word):
    """The (start, end) of each place where word stands in text as a whole
    word of it (_WORD)."""
    out = []
    at = text.find(word)
    while at >= 0:
        end = at + len(word)
        if (not at or not _is_word_char(text[at - 1])) and (end == len(text) or not _is_word_char(text[end])):
            out.append((at, end))
        # No word of the text starts inside this one: its characters are
        # all word characters.
        at = text.find(word, end)
    return out


def pieces(text, keys):
    """The text as (piece, marked) pairs, in order: the query's words
    (Keys) marked, the text between unmarked."""
    if not text:
        return []
    if not keys:
        return [(text, False)]
    # The text's words are looked up by their keys; the text is walked
    # only for the words that are the query's.
    by_key = remember(_TEXT_WORDS, text, _words_by_key, TEXTS_REMEMBERED)
    spans = []
    whole = set()
    for key in keys.words:
        for w in by_key.get(key, ()):
            whole.add(w)
            spans += _occurrences(text, w)
    if keys.runs is not None:
        for w in by_key.get(None, ()):
            if w not in whole and keys.runs.search(w):
                spans += [(start + r.start(), start + r.end())
                          for start, _ in _occurrences(text, w) for r in keys.runs.finditer(w)]
    if not spans:
        return [(text, False)]
    spans.sort()
    out = []
    at = 0
    for start, end in spans:
        if start > at:
            out.append((text[at:start], False))
        out.append((text[start:end], True))
        at = end
    if at < len(text):
        out.append((text[at:], False))
    return out


def html(text, keys, quote):
    """The text for a page, each piece escaped by quote, the query's words
    in <mark>."""
    return "".join("<mark>%s</mark>" % quote(p) if marked else quote(p) for p, marked in pieces(text, keys))


BOLD = "\x1b[1;31m"
PLAIN = "\x1b[0m"


def terminal(text, keys, color):
    """The text for a terminal, the characters it would act on as "?", with
    color the query's words in bold red."""
    text = _CONTROL.sub("?", text)
    if not color:
        return text
    return "".join(BOLD + p + PLAIN if marked else p for p, marked in pieces(text, keys))
