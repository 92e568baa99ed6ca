"""The reader of documents: what the indexer takes from a page or a plain
text, its title and summary as shown in a hit and its body as indexed.

Pages are read by the engine's HTML reader (sorn.parse_html), from the
text the document's bytes hold (documents.decode) in the engine's code page,
and prepared for it first: the tags of inline elements are taken out of the
body's text, so that they do not cut its phrases, and the "/" of
self-closing tags, which the reader would leave as text, becomes a blank."""
import re

import sorn

from . import documents
from .text import engine_words, to_engine

# Elements that sit inside a line of text. The engine's HTML reader ends a
# line at every tag, and a short line ends a phrase, so "<code>graphlib</code>
# module" would never form the phrase "graphlib module": the body is read
# from the page with these tags taken out. Block elements (and <br>, <img>)
# still end lines.
INLINE_TAGS = (
    # The most frequent first: the pattern below tries them in this order.
    "span", "a", "code", "em", "strong", "b", "i", "tt", "kbd", "var", "samp", "abbr", "acronym",
    "sub", "sup", "small", "big", "font", "bdi", "bdo", "cite", "data", "del", "dfn", "ins", "label",
    "mark", "q", "s", "strike", "time", "u", "wbr",
)
# A tag ends where the engine's reader ends it: at '>' or before the next '<'.
_INLINE_TAG = re.compile(rb"</?(?:%s)(?![A-Za-z0-9_.-])[^<>]*>?" % "|".join(INLINE_TAGS).encode(), re.I)


def without_inline_tags(html):
    """The page's text with the start and end tags of inline elements taken
    out (their contents stay)."""
    return _INLINE_TAG.sub(b"", html)


# The engine's reader ends a tag's attributes at a '/' where an attribute
# would begin and leaves the rest as text, so "<br/>" and '<img src="x" />'
# would show "/>" in a title, summary or body. Such a '/' followed by '>'
# becomes a blank, and the tag ends at its '>'. The pattern reads a tag as
# the reader does: its name, then blanks, attributes with or without values
# (a quoted value runs to its quote, an unquoted one to a blank, both end at
# '<' or '>') and single bytes that start no name, up to the first such
# '/'; a "/" inside a value ("<a href=/>") is never one. A tag with a
# comment ("--") among its attributes is left as it is.
_TAG_SPACE = rb"[ \t\n\r]"
_SLASH_OF_TAG = re.compile(
    rb"</?[A-Za-z][A-Za-z0-9._-]*+"
    rb"(?:%(s)s++|[A-Za-z][A-Za-z0-9._-]*+(?:%(s)s*+=%(s)s*+(?:\"[^\"<>]*+\"?+|'[^'<>]*+'?+|[^ \t\n\r<>]*+))?+"
    rb"|(?!--)[^ \t\n\r/<>A-Za-z])*+/" % {b"s": _TAG_SPACE})
_SLASH_BEFORE_END = re.compile(rb"/%s*>" % _TAG_SPACE)


def without_self_closing_slashes(html):
    """The page with the '/' of its self-closing tags ("<br/>",
    '<input x="y" />') as a blank, where the engine's reader would leave
    it and the '>' after it as text."""
    out = []
    start = 0
    for m in _SLASH_BEFORE_END.finditer(html):
        slash = m.start()
        tag = html.rfind(b"<", 0, slash)
        if tag < 0:
            continue
        t = _SLASH_OF_TAG.match(html, tag)
        if t and t.end() == slash + 1:
            out += (html[start:slash], b" ")
            start = slash + 1
    if not out:
        return html
    out.append(html[start:])
    return b"".join(out)


# The engine's reader reads a page in one pass and keeps its first title and
# at most SUMMARY_BYTES bytes of summary: once it has a title and a whole
# summary, the rest of the page changes neither. A long page's title and
# summary are read from its first HEAD_BYTES bytes (cut before a tag) when
# they hold both, as most pages' do, else from the whole page.
SUMMARY_BYTES = 1023
HEAD_BYTES = 16384


def title_and_summary(html, base):
    """The title and summary parse_html gives for the page (b"" for none)."""
    if len(html) > HEAD_BYTES:
        cut = html.rfind(b"<", 0, HEAD_BYTES)
        if cut > 0:
            title, summary = sorn.parse_html(html[:cut], base)[:2]
            if title and summary and len(summary) >= SUMMARY_BYTES:
                return title, summary
    title, summary = sorn.parse_html(html, base)[:2]
    return title or b"", summary or b""


def page_body(html, base):
    """The body text a page is indexed with: read with its inline elements
    inside their lines (the title and summary come from the page as it
    is)."""
    return sorn.parse_html(without_inline_tags(html), base)[2] or b""


def read(kind, url, data):
    """(title, summary, body) of a document's bytes: the title and summary
    as shown, the body as indexed (page_body, engine_words); the title is
    empty when the document has none. kind: "html" or "plain"."""
    text = documents.decode(data, kind)
    if kind == "html":
        text = documents.plain_char_refs(text)
    text = to_engine(text)
    if kind == "html":
        text = without_self_closing_slashes(text)
        title, summary = title_and_summary(text, to_engine(url))
        body = page_body(text, to_engine(url))
    else:
        body = sorn.parse_plain(text)
        first = next((line.strip() for line in text.splitlines() if line.strip()), b"")
        title = first[:120]
        summary = body[:300]
    return b" ".join(title.split()), summary, engine_words(body)
