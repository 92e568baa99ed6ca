"""What a query may hold: one table, shown by search.py --help and by the
search page, and held by the README as it stands here (markdown())."""

# (what to type, what it finds)
ROWS = [
    ("list comprehension", "pages with any of the words, those that hold more of them first; "
                           "a word finds its other forms too (lists)"),
    ('"list comprehension"', "the words as a phrase"),
    ("+list +comprehension", "only pages with every word marked +"),
    ("list -tuple", "no page with a word marked -"),
    ("list AND tuple, list OR tuple, list NOT tuple",
     "both words; either; the first without the second (AND, OR and NOT in capitals)"),
    ("Sorted", "a word with a capital letter finds that spelling only; in lower case (sorted) any spelling"),
    ("title:tutorial", "the word in a page's title"),
    ("url:library", "the word in a page's URL (for a file, its path)"),
    ("site:docs.python.org", "the pages of that host (pages indexed under a --base-url)"),
    ("other:word", "any other word before a colon is read as words"),
]


def text():
    """The table as plain text, for a terminal."""
    left = max(len(example) for example, _ in ROWS)
    lines = []
    for example, meaning in ROWS:
        lines.append("  %-*s  %s" % (left, example, meaning))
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
