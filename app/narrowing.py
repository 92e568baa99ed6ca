"""The "site:" and "url:" of a query: each narrows the hits to the pages of
a host, or whose URL holds a path, as on every search page. The rest of the
query is read as query.read reads it and ranks the hits; the narrowing is
its refinement (the engine's "|": the hits of the part before that match
the part after it):

    site:requests.readthedocs.io session
        -> session | +site:requests.readthedocs.io
    site:https://docs.python.org/3/library/ os
        -> os | +site:docs.python.org +url:"https://docs.python.org/3/library"
    url:en/vhosts virtual host
        -> (virtual host as a topic) | +url:"en/vhosts"

A value is a host ("site:" only: the explicit term every page under a
--base-url has), or a URL's words as one phrase of the page's url: field,
which matches the URL in any case wherever it holds them in that order: a
full URL with its scheme ("https://host/path"), a host and path, a path
("/usr/share/doc/python3"), or a word of a file's name ("url:tutorial").
Several narrow together. A site: or url: marked "-" leaves out the pages
that the same site: or url: would keep; one inside a quoted phrase is part of
the phrase."""
import re

from .query import Query, read as read_query

_QUOTES = '"\u201c\u201d\u201e'
# A site: or url: at the start of a word (its mark, its field, blanks, its
# value: quoted, or up to a blank or "|").
_FIELD = re.compile(r'([+-]?)(site|url):[ \t]*(?:[%(q)s]([^%(q)s|]*)[%(q)s]?|([^\s|%(q)s]+))' % {"q": _QUOTES},
                    re.I)
_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://")


def terms(field, value):
    """The engine's terms (without their mark) that keep the pages a site:
    or url: of value keeps."""
    value = value.strip().rstrip("/")
    if not value:
        return []
    phrase = 'url:"%s"' % value
    if field == "url":
        return [phrase]
    scheme = _SCHEME.match(value)
    rest = value[scheme.end():] if scheme else value
    host = rest.split("/", 1)[0]
    if not host:
        return [phrase]  # a path: the pages of file: URLs have no host
    out = ["site:" + host.lower()]
    if scheme or host != rest:
        out.append(phrase)
    return out


def split(typed):
    """(the typed text less its narrowing site: and url:, the engine's terms
    of those, each required), with a "-site:" or "-url:" as the engine's
    terms of its value, each left out, in place."""
    kept = []
    narrowing = []
    at = 0
    quoted = False
    for i, c in enumerate(typed):
        if i < at:
            continue
        if c in _QUOTES:
            quoted = not quoted
            continue
        if quoted or (i > 0 and not (typed[i - 1].isspace() or typed[i - 1] in "|(")):
            continue
        m = _FIELD.match(typed, i)
        if not m:
            continue
        mark, field, value = m.group(1), m.group(2).lower(), m.group(3) if m.group(3) is not None else m.group(4)
        found = terms(field, value)
        kept.append(typed[at:i])
        if mark == "-":
            # The narrowest of its terms: "-site:host/path" keeps the
            # host's other pages.
            kept.append("-%s " % found[-1] if found else " ")
        else:
            narrowing += ["+" + t for t in found]
        at = m.end()
    kept.append(typed[at:])
    return "".join(kept), narrowing


def read(typed):
    """The Query of a typed text (query.read), its site: and url: narrowing
    its hits."""
    rest, narrowing = split(typed)
    if not narrowing:
        return read_query(rest)
    text = " ".join(narrowing)
    query = read_query(rest, " | " + text)
    if query.words:
        text = "%s | %s" % (query.text, text)
    return Query(text, query.words, query.left_out, query.limit, query.asked)
