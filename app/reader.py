"""The reader of documents: what the indexer takes from a page or a plain
text, its title and summary as shown in a hit and its body as indexed.

Pages are read by the engine's HTML reader (engine.parse_html), from the
text the document's bytes hold (charsets.decode) in the engine's code page;
the tags of inline elements are taken out of the body's text first, so that
they do not cut its phrases. A page's summary says what it holds: its meta
description, else the start of its main text where the page marks it."""
import bisect
import re

from . import charsets, engine
from .text import engine_bytes, engine_words, from_engine_bytes, to_engine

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
_TAG_SPACE = rb"[ \t\n\r]"

# An attribute as the engine's reader reads it: a name, and a value after
# "=". A value quoted with '"' or "'" runs to its quote, '<' and '>' in it
# included, when the page holds that quote further on, else it ends at '<'
# or '>' as an unquoted one does (at a blank too).
_VALUE = rb"""(?:"[^"]*+"|"[^"<>]*+|'[^']*+'|'[^'<>]*+|[^ \t\n\r<>]*+)"""
_ATTRIBUTE = rb"[A-Za-z][A-Za-z0-9._-]*+(?:%(s)s*+=%(s)s*+%(v)s)?+" % {b"s": _TAG_SPACE, b"v": _VALUE}

# An inline element's tag ends where the engine's reader ends it: at '>' or
# before the next '<' outside its quoted values (a value quoted with '"' or
# "'" runs to its quote; a quote that follows no '=' is a byte like
# another). Its name is matched in any case; the names
# in lower case, as pages mostly write them, are tried first and alone (a
# case-blind alternative is tried in full at every tag, inline or not).
_INLINE_NAMES = "|".join(INLINE_TAGS).encode()
_INLINE_TAG = re.compile(
    rb"</?(?:(?:%s)|(?=[a-z]*[A-Z])(?i:%s))(?![A-Za-z0-9_.-])(?:[^<>\"'=]++|=%s*+(?:\"[^\"]*+\"|'[^']*+')|[=\"'])*+>?" % (
        _INLINE_NAMES, _INLINE_NAMES, _TAG_SPACE))


def without_inline_tags(html):
    """The page's text with the start and end tags of inline elements taken
    out (their contents stay)."""
    return _INLINE_TAG.sub(b"", html)


# The marks a page's generator sets beside its text that are no words of
# it: the permalink of a heading or a definition ("¶", Sphinx's
# <a class="headerlink">) and the link to a function's source ("[source]",
# Sphinx's <span class="viewcode-link">). Such an element is taken out
# whole, up to its end tag within MARK_BYTES bytes (else its start tag
# alone), from the page before it is read.
MARK_CLASSES = (b"headerlink", b"viewcode-link")
MARK_BYTES = 2048
_MARK_ELEMENT = re.compile(
    rb"<(?:a|span)%s(?:[^<>]*?%s)?class%s*+=%s*+[\"']?(?:[^\"'<>]*?%s)??(?:%s)(?![a-z0-9_-])[^<>]*>" % (
        _TAG_SPACE, _TAG_SPACE, _TAG_SPACE, _TAG_SPACE, _TAG_SPACE, b"|".join(MARK_CLASSES)))


def without_marks(html):
    """The page without its permalink and source-link elements
    (MARK_CLASSES)."""
    found = sorted(at for c in MARK_CLASSES for at in _all(html, c))
    if not found:
        return html
    out = []
    at = 0
    for where in found:
        start = html.rfind(b"<", at, where)
        if start < 0:
            continue
        tag = html[start:html.find(b">", where, where + MARK_BYTES) + 1 or where].lower()
        m = _MARK_ELEMENT.match(tag)
        if m is None:
            continue
        # A link holds no link: its end is the first "</a" after it.
        if tag[1:2] == b"a":
            end = _END_OF_A.search(html, start + m.end(), start + MARK_BYTES)
            end = end.start() - start if end else None
            near = html[start:start + (end or 0) + 8].lower()
        else:
            near = html[start:start + MARK_BYTES].lower()
            end = element_end(near, 0, len(near))
        close = near.find(b">", end) if end is not None else -1
        out.append(html[at:start])
        at = start + (close + 1 if close >= 0 else m.end())
    out.append(html[at:])
    return b"".join(out)


_END_OF_A = re.compile(rb"</[aA](?![A-Za-z0-9_.-])")


def _all(data, part):
    """Where part stands in data, each place."""
    at = data.find(part)
    while at >= 0:
        yield at
        at = data.find(part, at + len(part))


# The engine's reader ends a line of a summary at every tag. Read with the
# inline tags taken out (without_inline_tags), the page's lines end only
# where its layout ends one: where the page's text holds two lines of a
# summary next to each other and one of them stands against punctuation
# there ("DataFrame.", "xs", "(", "key,"), they are joined without the blank
# the page does not show. Two words stay apart: the page's style may set
# them apart ("key" and "label" in "<dt>key<span class=...>label</span>").
# The summary's start is the first place where its first CHAIN lines
# follow one another (a name such as "DataFrame." may stand in the page's
# navigation first); from there each two lines are looked for together:
# the first place where they stand next to each other, past a blank or
# past a line break tells whether the page sets them apart.
_LINE_BREAK = b"\n "
REACH = 4096
FULL_LOOKS = 3
CHAIN = 6
START_TRIES = 500
_GAPS = (b"", b" ", _LINE_BREAK)
_WORD_END = frozenset(b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") | frozenset(range(0x80, 0x100))


def _follows(text, lines, at):
    """The lines, from the first, stand one after another in text from at
    on (next to each other, past a blank or past a line break)."""
    for prev, line in zip(lines, lines[1:]):
        at += len(prev)
        for gap in _GAPS:
            if text.startswith(line, at + len(gap)) and text.startswith(gap, at):
                at += len(gap)
                break
        else:
            return False
    return True


def _start(text, lines):
    """Where a summary's first line stands in the text: the first of the
    places of its first two lines (no more than START_TRIES of each gap
    looked at) from which its first CHAIN lines follow one another, else
    0."""
    chain = lines[:CHAIN]
    found = []
    for gap in _GAPS:
        pair = chain[0] + gap + chain[1]
        at = text.find(pair)
        for _ in range(START_TRIES):
            if at < 0:
                break
            if _follows(text, chain, at):
                found.append(at)
                break
            at = text.find(pair, at + 1)
    return min(found, default=0)


def rejoined(summary, text):
    """A summary (lines separated by "\n ", as the engine's reader gives
    them) with the lines that the page's text (its body read without inline
    tags) holds next to each other, against punctuation, joined without a
    blank."""
    lines = summary.split(_LINE_BREAK)
    if len(lines) < 2 or not text:
        return summary
    out = [lines[0]]
    at = _start(text, lines)
    looked = 0
    for prev, line in zip(lines, lines[1:]):
        if not (line and prev):
            out.append(line)
            continue
        # Mostly the two stand where the one before them was found; else
        # they are looked for further on: within REACH bytes once the
        # summary's start is found, in the whole text for its first
        # FULL_LOOKS pairs before that.
        after = at + len(prev)
        if at and text.startswith(line, after):
            places = [(at, b"")]
        elif at and text.startswith(line, after + 1) and text[after] == 32:
            places = [(at, b" ")]
        elif at and text.startswith(line, after + 2) and text.startswith(_LINE_BREAK, after):
            places = [(at, _LINE_BREAK)]
        else:
            end = at + REACH if at or looked >= FULL_LOOKS else len(text)
            looked += 1
            places = [(f, gap) for f, gap in ((text.find(prev + gap + line, at, end), gap) for gap in _GAPS) if f >= 0]
        if places:
            found, gap = min(places)
            at = found + len(prev) + len(gap)
            if not gap and not (prev[-1] in _WORD_END and line[0] in _WORD_END):
                out[-1] += line
                continue
        out.append(line)
    return _LINE_BREAK.join(out)


# The engine's reader reads a page in one pass and keeps its first title and
# at most SUMMARY_BYTES bytes of summary: once it has a title and a whole
# summary, the rest of the page changes neither. A long page's title and
# summary are read from its first HEAD_BYTES bytes (cut before a tag) when
# they hold both, as most pages' do, else from the whole page.
SUMMARY_BYTES = 1023
HEAD_BYTES = 16384


class Parses:
    """The engine's HTML reader over the texts of one page (its head, its
    main text, the page with and without its inline tags, ...), each read
    once however many rules ask for it."""

    def __init__(self, base):
        self.base = base
        self.read = {}

    def __call__(self, html):
        """The ParsedPage of a text of the page."""
        r = self.read.get(html)
        if r is None:
            r = self.read[html] = engine.parse_html(html, self.base)
        return r


def parse_head(html, parse, enough):
    """The ParsedPage of a text, read from its first HEAD_BYTES bytes (cut
    before a tag) when enough(result) says that they hold what is wanted,
    else of the whole text. parse: the page's Parses."""
    if len(html) > HEAD_BYTES:
        cut = html.rfind(b"<", 0, HEAD_BYTES)
        if cut > 0:
            r = parse(html[:cut])
            if enough(r):
                return r
    return parse(html)


# Where a page marks its main text, after its navigation: its <main>
# element or the element of role "main" (up to its end); else its first
# <h1> (up to the end of the page); else the end of the navigation it begins
# with (a <nav> element, one of role "navigation", or of class "navheader"
# as DocBook's pages have), up to the navigation that follows (of class
# "navfooter" too) or the end of the page. A mark inside a comment or a
# script is none.
# Each mark is looked for alone in the page in lower case: a tag by its
# name, an attribute by a pattern that begins with its name (which the
# regular expression engine finds fast) standing after a blank; the first
# found of a kind is taken.
_NAME_END = rb"(?![a-z0-9_.-])"
_ATTR_IS = rb"(?:%%s)%s*+=%s*+[\"']?%%s%s" % (_TAG_SPACE, _TAG_SPACE, _NAME_END)
_MAIN = [b"<main", re.compile(_ATTR_IS % (b"role", b"main"))]
_FIRST_H1 = [b"<h1"]
_NAVIGATION = [b"<nav", re.compile(_ATTR_IS % (b"role", b"navigation")), re.compile(_ATTR_IS % (b"class", b"navheader"))]
_NAVIGATION_AFTER = _NAVIGATION[:2] + [re.compile(_ATTR_IS % (b"class", b"navfooter"))]
_TAG_NAME = re.compile(rb"<([a-z][a-z0-9]*)")
_NAME_CHAR = re.compile(rb"[a-z0-9_.-]")


class _Tags:
    """The start tags of a page in lower case as the engine's reader reads
    them (a quoted value may hold '<'), walked from its start as far as
    asked, once; what comments and scripts hold is no tag."""

    # A comment or a script (passed over), or a start tag from its '<' to
    # where its attributes end.
    TAG = re.compile(rb"<!--.*?(?:-->|\Z)|<(script|style)(?![a-z0-9_.-]).*?(?:</\1|\Z)|"
                     rb"(<)[a-z][a-z0-9._-]*+(?:%(s)s++|%(a)s|[^ \t\n\r<>a-z])*+" % {
                         b"s": _TAG_SPACE, b"a": _ATTRIBUTE}, re.S)

    def __init__(self, lower):
        self.walk = self.TAG.finditer(lower)
        self.starts, self.ends, self.tags = [], [], []

    def holding(self, at):
        """The start of the tag that holds the byte at `at`; -1 when it lies
        in no start tag."""
        while not self.ends or self.ends[-1] <= at:
            m = next(self.walk, None)
            if m is None:
                break
            self.starts.append(m.start())
            self.ends.append(m.end())
            self.tags.append(m.group(2) is not None)
        k = bisect.bisect_right(self.starts, at) - 1
        return self.starts[k] if k >= 0 and at < self.ends[k] and self.tags[k] else -1


def _find(mark, lower, at, tags):
    """Where a mark (a tag's start, or an attribute's pattern) is first
    found in the page in lower case from at on: the start of its tag; -1
    for none. tags: the page's _Tags."""
    if isinstance(mark, bytes):
        at = lower.find(mark, at)
        while at >= 0 and _NAME_CHAR.match(lower, at + len(mark)):
            at = lower.find(mark, at + 1)
        return at
    m = mark.search(lower, at)
    while m:
        if lower[m.start() - 1:m.start()] in (b" ", b"\t", b"\n", b"\r"):
            tag = tags.holding(m.start())
            if tag >= 0:
                return tag
        m = mark.search(lower, m.start() + 1)
    return -1


def _first(marks, lower, tags, at=0):
    """The start of the tag holding the first of the marks found from at
    on; -1 for none."""
    found = [f for f in (_find(mark, lower, at, tags) for mark in marks) if f >= 0]
    return min(found) if found else -1


def main_text(html):
    """(start, end, lower) of the part of a page that holds its main text,
    and the page in lower case; end is None for a main element (whose end
    main_summary finds when it needs it). (0, 0, lower) when the page marks
    none."""
    lower = html.lower()
    tags = _Tags(lower)
    for patterns in (_MAIN, _FIRST_H1, _NAVIGATION):
        at = _first(patterns, lower, tags)
        if at <= 0 or _inside_comment_or_script(lower, at):
            continue
        if patterns is _MAIN:
            return at, None, lower
        if patterns is _FIRST_H1:
            return at, len(html), lower
        close = lower.find(b">", element_end(lower, at))
        if close < 0:
            break
        after = _first(_NAVIGATION_AFTER, lower, tags, close)
        return close + 1, after if after > close else len(html), lower
    return 0, 0, lower


_TAGS_OF = {}


def element_end(lower, at, before=None):
    """Where the end tag of the element whose start tag begins at `at` (of
    the page in lower case) begins, counting the elements of its name
    opened inside it: the end of the page when it has none; with before,
    None when it lies at or past before."""
    name = _TAG_NAME.match(lower, at).group(1)
    tags = _TAGS_OF.get(name)
    if tags is None:
        tags = _TAGS_OF[name] = re.compile(rb"<(/?)%s%s" % (re.escape(name), _NAME_END))
    depth = 0
    for m in tags.finditer(lower, at, len(lower) if before is None else before):
        depth += -1 if m.group(1) else 1
        if depth == 0:
            return m.start()
    return len(lower) if before is None else None


def _inside_comment_or_script(lower, at):
    if lower.rfind(b"<!--", 0, at) > lower.rfind(b"-->", 0, at):
        return True
    return lower.rfind(b"<script", 0, at) > lower.rfind(b"</script", 0, at)


def description(texts):
    """The content of a page's meta description (of a ParsedPage's texts),
    blanks squeezed; None when it has none."""
    for text, label in texts:
        if label.lower() == b"description:":
            words = text.split()
            if words:
                return b" ".join(words)[:SUMMARY_BYTES]
    return None


# The lines of a summary are the texts between the page's tags. A summary
# that begins with a bar of links (as "Available Languages: de | en | fr",
# or a trail "Apache > HTTP Server > Documentation") begins after it: a
# short label (at most LABEL_WORDS words) may stand first, then at least
# NAVIGATION_LINKS links, one separator ("|", ">", "»", "/", "•" and the
# like) between each two. Lists of links, such as a page's table of
# contents, are no bar, and links in a sentence ("See a, b.") are none.
NAVIGATION_LINKS = 2
LABEL_WORDS = 3
_BLANKS_AND_PUNCTUATION = (bytes(range(0x21)) + b"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x7f"
                           b"\x85\x8b\x95\x96\x97\x9b\xa0\xab\xb7\xbb")  # … ‹ • – — › nbsp « · »
_SEPARATOR = re.compile(rb"[ \t\xa0]*+[|>/:\\\x95\x96\x97\x9b\xb7\xbb-]{1,2}+[ \t\xa0]*+")  # • – — › · »


def after_navigation(summary, links):
    """The summary without the bar of links it begins with (summary itself
    when it begins with none)."""
    if summary.count(b"\n") < 2 * NAVIGATION_LINKS - 2:
        return summary
    anchors = {text for _, text, _ in links if text}
    lines = summary.split(b"\n")
    k = 0
    if lines[0].strip() not in anchors and len(lines[0].split()) <= LABEL_WORDS:
        k = 1  # a label
    found = 0
    while k < len(lines) and lines[k].strip() in anchors:
        found += 1
        k += 1
        if k + 1 < len(lines) and _SEPARATOR.fullmatch(lines[k]) and lines[k + 1].strip() in anchors:
            k += 1  # the separator before the next link
        else:
            break
    if found < NAVIGATION_LINKS:
        return summary
    return b"\n".join(lines[k:]).lstrip(_BLANKS_AND_PUNCTUATION)


_END_OF_H1 = re.compile(rb"</h1%s*>" % _TAG_SPACE, re.I)


def _full_summary(r):
    return r.summary and len(r.summary) >= SUMMARY_BYTES


def main_summary(html, lower, start, end, parse):
    """The summary of a page's main text, html[start:end] (end None: of the
    main element that begins at start): the engine's summary of the page
    from start on, after its navigation (after_navigation), when it begins
    in the main text; else its text from the start, after its first
    heading (as where all of it lies in lists, which the engine's summary
    passes over). None when it holds no text."""
    main = end is None
    r = parse_head(html[start:] if main else html[start:end], parse, _full_summary)
    summary = r.summary
    if summary and main:
        # Where the summary begins, when the page holds its first words as
        # they stand: the main element must not end before.
        first = summary.split(b"\n", 1)[0].strip()[:32]
        at = html.find(first, start) if first else -1
        if at < 0 or element_end(lower, start, at) is not None:
            end = element_end(lower, start)
            if not parse_head(html[start:end], parse, _full_summary).summary:
                summary = None
    if summary:
        return after_navigation(summary, r.links)
    if end is None:
        end = element_end(lower, start)
    h1 = _END_OF_H1.search(html, start, end)
    if h1:
        start = h1.end()
    text = parse(html[start:min(end, start + HEAD_BYTES)]).body or b""
    return text.lstrip(_BLANKS_AND_PUNCTUATION)[:SUMMARY_BYTES] or None


def title_and_summary(html, base, parse=None, main=None):
    """The title and summary of a page (b"" for none): its title, and its
    meta description, else the summary of its main text (main_text,
    main_summary), else the engine's summary of the whole page after its
    navigation. parse: the page's Parses, when the caller reads it too;
    main: main_text(html), when the caller has it."""
    parse = parse or Parses(base)
    start, end, lower = main or main_text(html)
    if start:
        # The title and meta description lie in the page's head.
        head_end = lower.find(b"</head", 0, start)
        r = parse(html[:head_end]) if head_end > 0 else None
        if not (r and r.title):
            r = parse_head(html[:start], parse, lambda r: r.title)
    else:
        r = parse_head(html, parse, lambda r: r.title and _full_summary(r))
    title, summary = r.title, description(r.texts)
    if summary is None:
        summary = main_summary(html, lower, start, end, parse) if start else after_navigation(r.summary or b"", r.links)
    if not title or summary is None:
        r = parse(html)
        title = title or r.title
        if summary is None:
            summary = after_navigation(r.summary or b"", r.links)
    return title or b"", summary


def page_body(html, parse):
    """The body text a page is indexed with: read with its inline elements
    inside their lines (the title and summary come from the page as it
    is). parse: the page's Parses."""
    return parse(without_inline_tags(html)).body or b""


# A page that is mostly links to the other pages of its collection (an
# index, a table of contents, a "Uses of Class" page, a sitemap) holds the
# words of every page it links, often many times over; the indexer weighs
# its body less (fields.AGGREGATOR_FACTOR), but for its own prose: the
# paragraphs of its main text that are mostly not links, PROSE_BYTES of
# them at most (prose_and_rest). It is told by the links of its
# main text (main_text, up to the navigation that follows it): at least
# AGGREGATOR_LINKS links to other pages (a relative URL to another file,
# not a place on the page itself nor another site), whose texts hold at
# least AGGREGATOR_SHARE of the main text's letters and digits (not blanks
# and tags).
AGGREGATOR_SHARE = 0.45
AGGREGATOR_LINKS = 20
# The text of a link whose URL is relative (no scheme, no "//") and leads
# off the page (not "#..."), in a page in lower case.
_LINK_TEXT = re.compile(
    rb"<a(?:%s[^>]*?)?%shref%s*=%s*[\"']?(?![#\"'>]|[a-z][a-z0-9+.-]*:|//)[^>]*+>"
    rb"([^<]*+(?:<(?!/a[ \t\n\r>])[^<]*+)*+)" % (_TAG_SPACE, _TAG_SPACE, _TAG_SPACE, _TAG_SPACE))
_ANY_TAG = re.compile(rb"<[^>]*+>")
_NAVIGATION_AFTER_BYTES = (b"<nav", b'role="navigation"', b'class="navfooter"')
SAMPLE_BYTES = 16384
_BLANK_BYTES = b" \t\n\r\f\v\xa0"


def _letters(text):
    """The bytes of a text that are neither tags nor blanks."""
    if b"<" in text:
        text = _ANY_TAG.sub(b"", text)
    return len(text.translate(None, _BLANK_BYTES))


def is_aggregator(html, main=None):
    """Whether a page (bytes, as read) is mostly links to other pages; main:
    main_text(html), when the caller has it."""
    # The main text is judged by its first SAMPLE_BYTES bytes (a page of
    # links is one from its start), up to the navigation after it.
    start, _, lower = main or main_text(html)
    end = min(len(html), start + SAMPLE_BYTES)
    if start:
        found = [at for at in (lower.find(mark, start + 1, end) for mark in _NAVIGATION_AFTER_BYTES) if at > 0]
        end = min(found, default=end)
    if lower.count(b"<a", start, end) < AGGREGATOR_LINKS:
        return False
    texts = [t for t in _LINK_TEXT.findall(lower, start, end) if not t.isspace()]
    if len(texts) < AGGREGATOR_LINKS:
        return False
    return _letters(b" ".join(texts)) >= AGGREGATOR_SHARE * _letters(lower[start:end])


PROSE_BYTES = 16384
_PARAGRAPH = re.compile(rb"<p%s[^>]*+>.*?</p%s[^>]*+>" % (_NAME_END, _NAME_END), re.DOTALL)


def prose_and_rest(html, main, parse):
    """(prose, rest) of the body of a page that is mostly links: the text of
    the paragraphs of its main text (main: main_text(html)) whose links
    hold less than half of their letters, up to PROSE_BYTES of them, and the
    body of the page without those paragraphs. parse: the page's Parses."""
    start, _, lower = main
    kept, rest, at, size = [], [], 0, 0
    for m in _PARAGRAPH.finditer(lower, start):
        if size + m.end() - m.start() > PROSE_BYTES:
            break
        letters = _letters(lower[m.start():m.end()])
        if not letters or 2 * _letters(b" ".join(_LINK_TEXT.findall(lower, m.start(), m.end()))) >= letters:
            continue
        kept.append(html[m.start():m.end()])
        rest.append(html[at:m.start()])
        at, size = m.end(), size + m.end() - m.start()
    if not kept:
        return b"", page_body(html, parse)
    rest.append(html[at:])
    return page_body(b"".join(kept), parse), page_body(b"".join(rest), parse)


def read(kind, url, data, links=False):
    """(title, summary, body) of a document's bytes: the title and summary
    as shown (str, in any script), the body as indexed (page_body,
    engine_words); the title is empty when the document has none. The text
    reaches the engine's reader as text.engine_bytes, so that the characters
    its code page lacks come back. kind: "html" or "plain". links: with a
    fourth, for a page that is mostly links to other pages (is_aggregator),
    its own prose, and the rest of its body as the body (prose_and_rest);
    None for another page."""
    text = charsets.decode(data, kind)
    prose = None
    if kind == "html":
        raw = without_marks(engine_bytes(charsets.plain_char_refs(text)))
        parse = Parses(to_engine(url))
        main = main_text(raw)
        title, summary = title_and_summary(raw, parse.base, parse, main)
        body = page_body(raw, parse)
        summary = rejoined(summary, body)
        if links and is_aggregator(raw, main):
            prose, body = prose_and_rest(raw, main, parse)
            prose = engine_words(prose)
    else:
        raw = engine_bytes(text)
        body = engine.parse_plain(raw)
        first = next((line.strip() for line in raw.splitlines() if line.strip()), b"")
        title = first[:120]
        # As long as a page's: the title record cuts it at a word (fields.cut_at_word).
        summary = body[:SUMMARY_BYTES]
    out = from_engine_bytes(b" ".join(title.split())), from_engine_bytes(summary), engine_words(body)
    return out + (prose,) if links else out
