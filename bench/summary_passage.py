"""Summaries as a reader scans them, as bench/top_of_ranking_bench.py tries
them: what a summary carries that is no text of the page (the headings'
permalink marks, "[source]" links, blanks that inline tags left before
punctuation, a cut inside a word), a summary cleaned of these, and the
passage of a page that holds a query's words where its summary holds none.
The functions take str and need only the standard library, but for
passages_of_hits, which runs inside vorlane-server (main_job_queries.py)."""
import re
import urllib.parse

WIDTH = 300      # characters of a summary the search page shows
ELLIPSIS = "\u2026"
_WORD = re.compile(r"\w+")
_PERMALINK = re.compile(r"\s*\u00b6")
_SOURCE = re.compile(r"\s*\[source\]")
_BLANK_BEFORE = re.compile(r"(?<=\S) +(?=[,.;:!?)\]](?:\s|$))")
_BLANK_AFTER = re.compile(r"(?<=[(\[]) +")
QUESTION_STOP = frozenset("a an and are as at be but by for if in into is it no not of on or such that the their "
                          "then there these they this to was will with".split())


def query_words(typed):
    """The words of a query a summary is looked at for: lower case, no stop
    word, two letters or more."""
    return [w for w in (m.group().lower() for m in _WORD.finditer(typed)) if len(w) > 1 and w not in QUESTION_STOP]


def _matches(word, words):
    """A word of a text that stands for one of words: the same, or the same
    first five letters (a rough stem: "tuples", "tuple")."""
    w = word.lower()
    return any(w == q or (len(q) >= 5 and len(w) >= 5 and w[:5] == q[:5]) for q in words)


def holds_words(text, words):
    return any(_matches(m.group(), words) for m in _WORD.finditer(text))


def shown(summary):
    """A summary as the search page shows it: blanks squeezed, its first
    WIDTH characters."""
    return " ".join(summary.split())[:WIDTH]


def debris(summary, page_text=None):
    """{what: bool} of the marks a shown summary carries that are no words
    of its page: "pilcrow", "source", "blank" (before punctuation or after
    an opening bracket, where page_text, the page's text with its blanks
    squeezed, does not show it)."""
    blank = False
    for pattern in (_BLANK_BEFORE, _BLANK_AFTER):
        for m in pattern.finditer(summary):
            around = summary[max(0, m.start() - 8):m.end() + 1]
            if page_text is None or around not in page_text:
                blank = True
    return {"pilcrow": "\u00b6" in summary, "source": "[source]" in summary, "blank": blank}


def cut_mid_word(summary, page_words):
    """Whether a shown summary ends inside a word: its last word is none of
    the page's words (page_words, lower case), and no ellipsis follows."""
    text = summary.rstrip()
    if not text or not text[-1].isalnum():
        return False
    last = _WORD.findall(text)
    return bool(last) and last[-1].lower() not in page_words


def clean(summary, width=WIDTH, page_words=None):
    """The summary without permalink marks, "[source]" links and blanks
    before punctuation, cut at a word with an ellipsis where it is longer
    than width, or where it ends inside a word (cut_mid_word, with
    page_words)."""
    text = " ".join(summary.split())
    text = _SOURCE.sub("", _PERMALINK.sub("", text))
    text = _BLANK_AFTER.sub("", _BLANK_BEFORE.sub("", text))
    if page_words is not None and len(text) <= width and cut_mid_word(text, page_words):
        text = text[:text.rfind(" ")].rstrip(" ,;:") + ELLIPSIS if " " in text else text
    return cut(text, width)


def cut(text, width):
    if len(text) <= width:
        return text
    at = text.rfind(" ", 0, width)
    return (text[:at] if at > width // 2 else text[:width]).rstrip(" ,;:") + ELLIPSIS


def passage(body, words, width=WIDTH):
    """The part of a page's text around the first place its words are most
    dense: the window of width characters that holds the most of the
    query's distinct words, starting at a word, "…" at either cut; None
    when the text holds none."""
    spots = [(m.start(), m.group().lower()) for m in _WORD.finditer(body) if _matches(m.group(), words)]
    if not spots:
        return None
    best, best_n = 0, 0
    for i, (at, _) in enumerate(spots):
        seen = {w for a, w in spots[i:] if a < at + width * 2 // 3}
        if len(seen) > best_n:
            best, best_n = i, len(seen)
    at = spots[best][0]
    start = body.rfind(" ", 0, max(0, at - width // 5)) + 1 if at > width // 5 else 0
    text = " ".join(body[start:start + width * 2].split())
    return (ELLIPSIS if start else "") + clean(text, width)


def file_of(url):
    """The path of a file: URL (unquoting gives the path back)."""
    return urllib.parse.unquote(url[len("file://"):]) if url.startswith("file://") else None


def passages_of_hits(app, typed, hits):
    """{url: passage} of the hits whose summary holds none of the query's
    words, each page read from its file as the indexer reads it (app is
    checkout.Checkout.load()'s)."""
    words = query_words(typed)
    out = {}
    for h in hits:
        if not words or holds_words(h.summary, words):
            continue
        path = file_of(h.url)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except (OSError, TypeError):
            continue
        kind = "html" if path.lower().endswith((".html", ".htm", ".xhtml")) else "plain"
        out[h.url] = passage(app.read_text(kind, h.url, data)[2], words)
    return out
