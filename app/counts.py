"""How the page and the command line tell what a search found: the number
of matches, and the limit of the hits a search ranks."""
from .engine import MAX_START


def matches(n):
    """"1 match", "2 matches"."""
    return "%d %s" % (n, "match" if n == 1 else "matches")


def limit_note(total, last):
    """The line that says a search shows no hit past MAX_START, for a page
    whose last hit is the last one ranked while more match; else ""."""
    if last < MAX_START or total <= MAX_START:
        return ""
    return "A search shows its first %d hits; add words to the query to find the others." % MAX_START
