"""Searches the databases of a data directory and prints one page of ranked
hits: rank, score, title, then the URL and the summary on lines of their own.

    vorlane-server -child app/search.py [--data DIR] [--start N]
        [--count N] [--terms] [--color WHEN] QUERY ...

The query words are joined by blanks; what a query may hold is the table
of app/query_help.py, which --help shows. A search takes the first 40 words
of a query and names those it left out. --terms prints each query term's
document count and, under each hit, the terms it matched with their
weights. --color marks the query's words in titles and summaries: "auto"
(the default) where the output is a terminal, "always" or "never".
"""
import argparse
import os
import sys

if __name__ == "__main__" and os.path.isfile(os.path.join(os.path.dirname(os.path.abspath(__file__)), "__init__.py")):
    # Run as a program from the package's folder: app is found above it.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from app import charsets, commandline, counts, datadir, engine, hit_text, query_help  # noqa: E402
from app.narrowing import read as read_query  # noqa: E402
from app.query import left_out_note  # noqa: E402
from app.searcher import MAX_COUNT, Searcher, SearchError  # noqa: E402
from app.text import to_engine  # noqa: E402


def print_result(result, start, show_terms, out=sys.stdout, keys=hit_text.NONE, color=False):
    """Prints a page of hits; keys: those of the query's words
    (hit_text.query_keys), marked with color."""
    shown = len(result.hits)
    if shown:
        out.write("%s in %d documents; hits %d-%d\n" % (
            counts.matches(result.total), result.documents, start, start + shown - 1))
    else:
        out.write("%s; no hits from %d on\n" % (counts.matches(result.total), start))
    if show_terms:
        for term, count in result.terms:
            out.write("  term %s: %d documents\n" % (term, count))
    for h in result.hits:
        out.write("%4d. [%3d] %s\n" % (h.rank, h.score, hit_text.terminal(h.title, keys, color)))
        out.write("      %s\n" % hit_text.terminal(h.url, hit_text.NONE, False))
        if h.summary:
            out.write("      %s\n" % hit_text.terminal(hit_text.cut(h.summary, hit_text.TERMINAL_SUMMARY), keys, color))
        if show_terms and h.terms:
            out.write("      terms: %s\n" % ", ".join("%s %.2f" % t for t in h.terms))


def help_formatter(prog):
    """argparse's formatter, as wide as the terminal as shutil would find
    it, without importing shutil (and the compression modules it imports)
    into every search: argparse makes a formatter for each option added."""
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 80
    return argparse.RawDescriptionHelpFormatter(prog, width=max(columns, 1) - 2)


def main(argv):
    ap = commandline.Parser("search", prog="search.py", description=__doc__.split("\n\n")[0],
                            formatter_class=help_formatter,
                            epilog="what a query may hold:\n" + query_help.text())
    ap.add_argument("query", nargs="+", metavar="QUERY",
                    help="the words of the query, joined by blanks (put -- before a query that starts with -)")
    ap.add_argument("--data", default=engine.default_data_dir(), metavar="DIR", type=commandline.path,
                    help="the data directory that index.py wrote (default: %(default)s)")
    ap.add_argument("--start", type=int, default=1, metavar="N",
                    help="the rank of the first hit shown (1..%d; default %%(default)s)" % engine.MAX_START)
    ap.add_argument("--count", type=int, default=10, metavar="N",
                    help="hits shown (1..%d; default %%(default)s)" % MAX_COUNT)
    ap.add_argument("--terms", action="store_true",
                    help="also print each query term's document count and each hit's terms with their "
                         "weights (default: off)")
    ap.add_argument("--color", choices=("auto", "always", "never"), default="auto", metavar="WHEN",
                    help="mark the query's words in titles and summaries: auto (on a terminal), always or "
                         "never (default: %(default)s)")
    args = ap.parse_args(argv)
    # Titles and summaries in a script that the terminal's encoding cannot
    # show print "?" for its characters.
    sys.stdout.reconfigure(errors="replace")
    if not 1 <= args.start <= engine.MAX_START:
        ap.error("--start must be 1..%d" % engine.MAX_START)
    if not 1 <= args.count <= MAX_COUNT:
        ap.error("--count must be 1..%d" % MAX_COUNT)
    problem = commandline.data_dir_problem(args.data)
    if problem:
        return commandline.refuse("search", "%s: %s" % (args.data, problem))
    # An argument's bytes are read as UTF-8, else as windows-1252, as a
    # file's name is.
    text = " ".join(charsets.name_text(a) for a in args.query)
    if len(to_engine(text)) > 1000:
        ap.error("the query is longer than 1000 bytes")
    try:
        if not datadir.searchable(args.data):
            return commandline.refuse("search", "nothing indexed in %s (run app/index.py first)" % args.data)
        engine.start_engine()
        searcher = Searcher(args.data)
        query = read_query(text)
        result = searcher.search(query.text, args.start, args.count, details=args.terms, asked=query.asked)
        searcher.close()
    except (SearchError, OSError, ValueError) as e:
        return commandline.refuse("search", commandline.reason(e))
    try:
        color = args.color == "always" or (args.color == "auto" and sys.stdout.isatty()
                                           and os.environ.get("TERM", "dumb") != "dumb" and "NO_COLOR" not in os.environ)
        print_result(result, args.start, args.terms, keys=hit_text.query_keys(query.text), color=color)
        if left_out_note(query):
            print(left_out_note(query))
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (search ... | head): nothing more to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
