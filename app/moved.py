"""Pages that only send their reader on to another page: a meta refresh to
a URL and a line or two ("The page has been moved to this page"), as
documentation sets leave where a page once stood. Such a page holds nothing
of its own to find, and as a hit it would stand beside (or above) the page
it sends to: the indexer leaves it out and names it."""
import re

# The most words a page that sends its reader on holds besides its meta
# refresh: a line ("The page has been moved to this page"), or a short list
# of links (a manual's index that sends to one of its languages).
MAX_WORDS = 40

# A page's head is read this far for its meta refresh.
HEAD_BYTES = 16384

_META = re.compile(rb"<meta[ \t\n\r/][^>]*>", re.I)
_HTTP_EQUIV = re.compile(rb"""http-equiv[ \t\n\r]*=[ \t\n\r]*["']?refresh["' \t\n\r/>]""", re.I)
# content="0; URL=target": a delay, then the URL the reader is sent to
# (quoted, in the quotes of the attribute or alone).
_CONTENT = re.compile(
    rb"""content[ \t\n\r]*=[ \t\n\r]*(["']?)[ \t\n\r]*[0-9.]*[ \t\n\r]*[;,][ \t\n\r]*url[ \t\n\r]*=[ \t\n\r]*"""
    rb"""["']?([^"' \t\n\r>]+)""", re.I)


def refresh_target(data):
    """The URL a page's meta refresh sends its reader to (bytes, as the
    page gives it), or None."""
    for m in _META.finditer(data, 0, HEAD_BYTES):
        tag = m.group()
        if _HTTP_EQUIV.search(tag):
            content = _CONTENT.search(tag)
            if content:
                return content.group(2)
    return None


def sends_on(kind, data, body):
    """The URL a page sends its reader on to when that is all it does (a
    meta refresh to a URL, and at most MAX_WORDS words of body: bytes as
    the reader gives them), else None."""
    if kind != "html" or len(body.split(None, MAX_WORDS + 1)) > MAX_WORDS:
        return None
    return refresh_target(data)
