"""What a query may hold: one table, shown by search.py --help and by the
search page, and held by the README as it stands here (markdown())."""
import textwrap

# (what to type, what it finds)
ROWS = [
    ("list comprehension", "pages with any of the words, those that hold more of them first; "
                           "a word finds its other forms too (lists); of a few words, pages that hold them as a "
                           "phrase or in their title first"),
    ('"list comprehension"', "the words as a phrase"),
    ("+list +comprehension", "only pages with every word marked +"),
    ("list -tuple", "no page with a word marked -; of a word read as several (-foo:bar, -http://x.org, "
                    "a word of Chinese or Thai), no page that holds them in that order"),
    ("list AND tuple", "pages with both words (AND, OR and NOT in capitals)"),
    ("list OR tuple", "pages with either word"),
    ("list NOT tuple", "pages with the first word and without the second"),
    ("Sorted", "a word with a capital letter finds that spelling only; in lower case (sorted) any spelling"),
    ("title:tutorial", "the word in a page's title"),
    ("url:en/vhosts", "only pages whose URL holds that word or path, in any case (a file's URL holds its "
                      "path); a full URL (https://host/path) too"),
    ("site:docs.python.org", "only the pages of that host (pages indexed under a --base-url); with a path "
                             "(docs.python.org/3/library), or as a full URL, only the pages under it"),
    ("other:word", "any other word before a colon is read as words"),
]


def text(width=79):
    """The table as plain text, for a terminal, its lines at most width
    long."""
    left = max(len(example) for example, _ in ROWS)
    lines = []
    for example, meaning in ROWS:
        wrapped = textwrap.wrap(meaning, width - left - 4, break_on_hyphens=False)
        lines.append("  %-*s  %s" % (left, example, wrapped[0]))
        lines += ["  %s  %s" % (" " * left, more) for more in wrapped[1:]]
    return "\n".join(lines)


def html(quote):
    """The table as HTML, each text escaped by quote."""
    rows = "".join("<tr><td><code>%s</code></td><td>%s</td></tr>" % (quote(example), quote(meaning))
                   for example, meaning in ROWS)
    return '<table class="help">%s</table>' % rows


def markdown():
    """The table as the README holds it."""
    lines = ["| query | finds |", "|---|---|"]
    for example, meaning in ROWS:
        lines.append("| `%s` | %s |" % (example, meaning))
    return "\n".join(lines)
