"""A hit's title and summary as the search page and search.py show them:
blanks squeezed, cut at a word with "…" where longer than the room they
have, and the query's words marked where they stand in them, matched as
the engine matches them (a word of the same stem, in any case)."""
import functools
import re

from .engine import QUERY_KEYWORDS, STOP_WORDS, stem
from .text import CODEPAGE, unspaced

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


def pieces(text, keys):
    """The text as (piece, marked) pairs, in order: the query's words
    (Keys) marked, the text between unmarked."""
    if not keys:
        return [(text, False)] if text else []
    # The words the text holds are looked at once each; the text is walked
    # only when one of them is the query's.
    marked = [w for w in set(_WORD.findall(text))
              if word_key(w) in keys.words or (keys.runs is not None and unspaced(w) and keys.runs.search(w))]
    if not marked:
        return [(text, False)] if text else []
    marked = set(marked)
    out = []
    at = 0
    for m in _WORD.finditer(text):
        word = m.group()
        if word not in marked:
            continue
        if word_key(word) in keys.words:
            found = [(m.start(), m.end())]
        else:
            found = [(m.start() + r.start(), m.start() + r.end()) for r in keys.runs.finditer(word)]
        for start, end in found:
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
