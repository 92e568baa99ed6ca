"""Indexes the HTML pages and plain text files of folders into the databases
of a data directory, for the command-line search and the server.

    vorlane-server -child app/index.py [--data DIR] [--capacity N]
        [--base-url URL] [--verbose] [FOLDER ...]

FOLDER defaults to the HTML pages of the python3.11-doc package, DIR to
data/ of the installation. A run adds only the files that are new or whose
content changed since the last run (a changed file's old version is dropped),
and removes the documents of files that have gone from the folders it walks
(app/removal.py): those of folders it does not name stay, and a folder it
cannot read removes nothing. Every word of a body is indexed while the
document's term table (81,920 terms) has room: a file that fills it is
named, the words past it are not indexed, and the summary line counts such
files. Documents go
into databases of CAP documents each (new ones are started when one is
full); full ones are merged as the run goes on, so that a search never names
more than the 48 databases a query may, and all are merged into one database
at the end. No database holds more than the posting limit of 40,000
documents, so that no term's list is ever cut: a larger collection is
merged at the end into as few databases of at most 40,000 documents as hold
it; a database whose deleted documents (superseded versions, removed
files) reach one in eight is rewritten without them at a run's end, one a
run. The summary counts the documents a search finds. Searches may run
meanwhile: a changed file's old version is
deleted in the change that lets them see its new one (the CHANGES file of
the data directory), so that they find it in one version, never in none. A
run that is killed keeps every document it reported: the next run takes
them back from their journals, goes on, and leaves one version of each
file. With --verbose every stored document is reported as it is
acknowledged ("indexed URL").

A file's URL is its file: URL, or with --base-url that URL followed by the
file's path below FOLDER; its path is escaped so that a browser opens the
file: controls, blanks and " # % < > ? [ \\ ] ^ ` { | } are percent-encoded,
and so are characters beyond ASCII that the engine's code page (cp1252)
lacks, as their UTF-8 bytes (a byte of a name that is no UTF-8 as itself);
characters cp1252 holds ("é", "–") stay as they are. Two files never share a
URL: folders whose files would (under --base-url, two folders that hold one
relative path) are refused, naming both, before anything is indexed. A file
reached through symbolic links is indexed once, under its real path when
the walk meets it (documents.walked_once): a document an earlier run made
of it under a link's path is replaced. Data
directories written while only what cp1252 lacks was escaped are moved to
these URLs by the next run: a file's document under its former URL is
replaced by one under its URL (counted as changed); a former URL that
another file has now is that file's.

Texts are read in the encoding their byte-order mark names (UTF-8, UTF-16,
UTF-32), else in a page's declared charset as browsers read its label
(ISO-8859-1, Latin-1 and ASCII as windows-1252), else UTF-8, else
windows-1252; NUL bytes read as blanks. A file that is not empty but whose title and body
hold no letter or digit is left out and named, and so is a file too large
to index, or one the reader fails on (named with the reason: no file ends
a run); such a file that an earlier run indexed loses that version too. A
document without a title is titled with its file's name, read as UTF-8,
else as windows-1252 (charsets.name_text); messages name a file by the
bytes of its name.
A page that only sends its reader on to another (app/moved.py) is left out,
counted in the summary line and named with --verbose. No markup shows in a title,
a summary or the index: processing instructions, comments, CDATA sections
and tags are read as browsers read them (a quoted attribute value holds
"<" and ">"), and the "/>" of self-closing tags ("<br/>") is taken out. A
page's summary is its meta description, else the start of its main text
where the page marks it (<main>, role "main", its first <h1>, the end of
the navigation it begins with), past a bar of links it begins with.

Text in any script is indexed and shown: titles and summaries are kept in
UTF-8, words outside the engine's code page are indexed as tokens that the
search makes of the same words, and runs of Chinese, Japanese, Korean and
Thai as their overlapping pairs of characters (app/text.py). Pages indexed
before are indexed again (counted as changed).

A body's words weigh more the shorter the body, and a title's words more
than a body's (fields.body_weight), so that a short page is not buried
under long pages that hold its words more often.
"""
import fcntl
import os
import sys
import time

if __name__ == "__main__" and os.path.isfile(os.path.join(os.path.dirname(os.path.abspath(__file__)), "__init__.py")):
    # Run as a program from the package's folder: app is found above it.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from app import commandline, datadir, deletions, documents, engine, removal  # noqa: E402
from app.indexer import DEFAULT_CAPACITY, MAX_CAPACITY, Indexer  # noqa: E402


def main(argv):
    ap = commandline.Parser("index", prog="index.py", description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER", type=commandline.path,
                    help="a folder whose HTML pages and text files are indexed, with the folders below it "
                         "(default: %s, the HTML pages of python3.11-doc)" % documents.DEFAULT_FOLDER)
    ap.add_argument("--data", default=engine.default_data_dir(), metavar="DIR", type=commandline.path,
                    help="the data directory the index goes into, made when it is not there; "
                         "search.py and server.py read it (default: %(default)s)")
    ap.add_argument("--capacity", type=int, default=DEFAULT_CAPACITY, metavar="N",
                    help="documents per database before a new one is started (1..%d; default %d)" % (
                        MAX_CAPACITY, DEFAULT_CAPACITY))
    ap.add_argument("--base-url", metavar="URL",
                    help="the URL of FOLDER: a document's URL is it followed by the file's path below FOLDER "
                         "(default: the files' file: URLs)")
    ap.add_argument("--verbose", action="store_true",
                    help="also name each document as it is stored (\"indexed URL\") and each page left out "
                         "because it only sends its reader on (default: off; files left out for other "
                         "reasons are always named)")
    args = ap.parse_args(argv)
    if sys.stderr.encoding.lower().replace("-", "") == "utf8":
        # A file's name is said as it is: the bytes of a name that is no
        # UTF-8 as themselves.
        sys.stderr.reconfigure(errors="surrogateescape")
    if not 1 <= args.capacity <= MAX_CAPACITY:
        ap.error("--capacity must be 1..%d" % MAX_CAPACITY)
    folders = args.folders or [documents.DEFAULT_FOLDER]
    for folder in folders:
        problem = commandline.folder_problem(folder)
        if problem:
            return commandline.refuse("index", "%s: %s" % (folder, problem))
    try:
        files = documents.collect(folders, args.base_url)
    except ValueError as e:
        return commandline.refuse("index", e)
    problem = commandline.writable_data_dir(args.data)
    if problem:
        return commandline.refuse("index", "%s: %s" % (args.data, problem))

    try:
        lock = open(os.path.join(args.data, "lock"), "a")
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return commandline.refuse("index", "another indexer is working on %s" % args.data)
    except OSError as e:
        return commandline.refuse("index", commandline.reason(e))
    try:
        return run(args, folders, files)
    except (OSError, engine.EngineError) as e:
        # A full disk, say: what the run reported stays indexed (its
        # journals), and the next run goes on from there.
        return commandline.refuse("index", commandline.reason(e))


def run(args, folders, files):
    started = time.monotonic()
    engine.start_engine()
    ix = Indexer(args.data, args.capacity, args.verbose)
    ix.start()
    total = ix.run(files)
    ix.remove_gone(removal.Walked(folders, args.base_url, files).gone)
    merged = ix.merge()
    ix.close()
    elapsed = time.monotonic() - started
    moved = " (%d of them pages that only send their reader on)" % ix.moved if ix.moved else ""
    print("index: %d files (%.1f MB) in %.1f s: %d new, %d changed, %d unchanged, %d left out%s, %d removed; "
          "%s; %d documents searchable in %s; %d filled the term table (%s terms)" % (
              len(files), total / 1e6, elapsed, ix.added, ix.changed, ix.unchanged, ix.skipped, moved, ix.removed,
              "merged" if merged else "nothing to merge", searchable_docs(args.data), args.data,
              ix.full, format(engine.TERM_TABLE, ",")))
    return 0


def searchable_docs(data_dir):
    """The documents a search finds: those of the databases it covers that
    are not deleted."""
    n = 0
    for path in datadir.searchable(data_dir):
        db = engine.open_database(path)
        ndocs = engine.document_count(db)
        engine.close_database(db)
        n += ndocs - deletions.deleted_count(path, ndocs)
    return n


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
