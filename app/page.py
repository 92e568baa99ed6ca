"""The search page: its parameters, read and checked, and its HTML, every
text on it escaped by the engine's htmlquote, in UTF-8 throughout.

    GET /  or  /admin   the search page; parameters q (the query), start
                        (1..500) and count (1..100)

A hit links to its URL, or to the path the server serves its file under
(files.href).
"""
import os
import re
import urllib.parse

from . import counts, files, hit_text, query_help
from .engine import MAX_START, html_quote, url_quote
from .narrowing import read as read_query
from .query import left_out_note
from .searcher import MAX_COUNT

MAX_QUERY = 1000
PATHS = ("/", "/admin")
PARAMS = ("q", "start", "count")


# What htmlquote changes (or stops at, or cannot take): a text without any
# of these is its own quoted form.
_TO_QUOTE = re.compile('["&<>\x00\ud800-\udfff]')


def quote(text):
    """Text for a page, in any script: escaped by the engine's htmlquote
    (which leaves the bytes of UTF-8 past ASCII as they are)."""
    if _TO_QUOTE.search(text) is None:
        return text
    return html_quote(text.encode("utf-8")).decode("utf-8")


class BadRequest(Exception):
    pass


def parse_params(query_string):
    try:
        pairs = urllib.parse.parse_qsl(query_string, keep_blank_values=True, strict_parsing=False,
                                       encoding="utf-8", errors="strict", max_num_fields=len(PARAMS))
    except (ValueError, UnicodeDecodeError):
        raise BadRequest("malformed parameters")
    params = {}
    for name, value in pairs:
        if name not in PARAMS:
            raise BadRequest("unknown parameter")
        if name in params:
            raise BadRequest("parameter given twice: " + name)
        params[name] = value
    q = params.get("q", "")
    if "\0" in q:
        # The engine's texts end at a NUL: the page could not show it.
        raise BadRequest("the query holds a NUL character")
    if len(q.encode("utf-8")) > MAX_QUERY:
        raise BadRequest("the query is longer than %d bytes" % MAX_QUERY)
    start = number(params, "start", 1, 1, MAX_START)
    count = number(params, "count", 10, 1, MAX_COUNT)
    return q, start, count


def number(params, name, default, low, high):
    value = params.get(name)
    if value is None or value == "":
        return default
    # ASCII digits only: str.isdigit() also takes "²" and "①", which int()
    # refuses.
    if not (value.isascii() and value.isdigit()) or len(value) > 6 or not low <= int(value) <= high:
        raise BadRequest("%s must be a number %d..%d" % (name, low, high))
    return int(value)


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%(title)s</title>
<style>body{font-family:sans-serif;max-width:50em;margin:1em auto}
li{margin-bottom:1em}.url{color:#060;font-size:90%%}.score{color:#888}mark{background:#ffea8a;color:inherit}
.help{font-size:90%%;color:#444}.help td{padding:0 1em 0.2em 0;vertical-align:top}</style>
</head><body>
<form method="get" action="/"><input name="q" size="50" value="%(q)s" autofocus>
<input type="submit" value="Search"></form>
<details><summary class="help">How to search</summary>%(help)s</details>
%(body)s
</body></html>
"""


def page(title, q, body):
    """The whole page, as UTF-8 bytes."""
    return (PAGE % {"title": quote(title), "q": quote(q), "help": query_help.html(quote),
                    "body": body}).encode("utf-8")


def error_page(code, text, q=""):
    """The page of an error, as UTF-8 bytes; q: the query to show in the
    box."""
    return page("Error %d" % code, q, '<p class="error">Error %d: %s</p>' % (code, quote(text)))


def page_link(q, start, count, label):
    """A link to another page of the hits of q, q in UTF-8 as the page's
    form sends it."""
    href = "/?q=%s&start=%d&count=%d" % (url_quote(q.encode("utf-8")).decode("ascii"), start, count)
    return '<a class="page" href="%s">%s</a>' % (quote(href), quote(label))


def results_body(q, start, count, result, more, keys=hit_text.NONE):
    """The page of hits; more: the ranking holds hits after this page; keys:
    those of the query's words (hit_text.query_keys), marked in the titles
    and summaries."""
    out = []
    if result.hits:
        out.append('<p class="total">%s; hits %d-%d</p>' % (
            counts.matches(result.total), start, start + len(result.hits) - 1))
    else:
        out.append('<p class="total">%s; no hits from %d on</p>' % (counts.matches(result.total), start))
    out.append('<ol start="%d">' % start)
    for h in result.hits:
        # Each title and summary is isolated (bdi), so that a direction
        # mark it leaves open cannot reorder the score or the text beside
        # it.
        out.append('<li><a class="hit" href="%s"><bdi>%s</bdi></a> <span class="score">%d</span><br>'
                   '<span class="url">%s</span><br><bdi>%s</bdi></li>' % (
                       quote(files.href(h.url)), hit_text.html(h.title or h.url, keys, quote), h.score, quote(h.url),
                       hit_text.html(hit_text.cut(h.summary, hit_text.PAGE_SUMMARY), keys, quote)))
    out.append("</ol>")
    links = []
    if start > 1:
        links.append(page_link(q, max(1, start - count), count, "Previous"))
    if more and start + count <= MAX_START:
        links.append(page_link(q, start + count, count, "Next"))
    if links:
        out.append("<p>%s</p>" % " ".join(links))
    limit = counts.limit_note(result.total, start + len(result.hits) - 1)
    if limit:
        out.append('<p class="note">%s</p>' % quote(limit))
    return "\n".join(out)


def search_page(searcher, q, start, count):
    """The page of a search (the empty search page for an empty query), as
    UTF-8 bytes; raises SearchError when the data directory cannot be
    searched."""
    if q.strip():
        # Whether a next page has any hits is asked of the ranking (a total
        # may be an estimate, and only 500 are ranked).
        query = read_query(q)
        result = searcher.search(query.text, start, count, asked=query.asked, more=True)
        if not getattr(result, "databases", 1):
            return page(q + " - search", q, '<p class="error">%s</p>' % quote(nothing_indexed(searcher.data)))
        more = result.more
        note = '<p class="note">%s</p>\n' % quote(left_out_note(query)) if query.left_out else ""
        keys = hit_text.query_keys(query.text)
        return page(q + " - search", q, note + results_body(q, start, count, result, more, keys))
    return page("Search", q, "")


def nothing_indexed(data_dir):
    """Why a data directory holds nothing to search."""
    if not os.path.exists(data_dir):
        return "The data directory %s does not exist: index documents into it with app/index.py, " \
               "or name another with wendal -setdir DIR." % data_dir
    if not os.path.isdir(data_dir):
        return "The data directory %s is no directory." % data_dir
    return "Nothing is indexed in the data directory %s yet: index documents into it with app/index.py." \
        % data_dir
