"""A checkout of the application whose programs a benchmark runs, so that
one benchmark can measure this checkout beside an earlier one. The
application is the package app/ (index.py, search.py and server.py in it);
checkouts before it was one held the same programs as scripts in examples/,
with the modules vorlane_app and documents beside them.

Checkout(source).index_script and .search_script run under vorlane-server
-child; .server_script is the server's main script; .load() (inside
vorlane-server) gives the application's functions that benchmarks call, the
same in either layout."""
import json
import os
import subprocess
import sys
import types


class Checkout:
    def __init__(self, source):
        self.source = os.path.abspath(source)
        self.packaged = os.path.isfile(os.path.join(self.source, "app", "__init__.py"))
        folder = os.path.join(self.source, "app" if self.packaged else "examples")
        self.index_script = os.path.join(folder, "index.py")
        self.search_script = os.path.join(folder, "search.py")
        self.server_script = os.path.join(folder, "server.py")
        self.folder = folder

    def documents(self):
        """The checkout's module of the documents of a folder (walk, file
        URLs, decoding); it runs on any Python 3. Decoding, in a module of
        its own (charsets) since, is found beside the rest."""
        if self.packaged:
            sys.path.insert(0, self.source)
            from app import documents
            try:
                from app import charsets
            except ImportError:
                return documents
            return types.SimpleNamespace(**vars(documents), decode=charsets.decode)
        else:
            sys.path.insert(0, self.folder)
            import documents
        return documents

    def load(self):
        """The application's functions, inside vorlane-server: start_engine(),
        searchable(data), open_for_search(paths), search(text, dbs, start,
        count), query_text(typed) (the engine's text of a typed query, as
        search.py and the page make it), Searcher, SearchError,
        read(kind, url, data) (a document's
        title, summary and body as the indexer reads them), from_engine,
        to_engine, LANGUAGE and STOP_WORDS; page_summary(summary) (a hit's
        summary as the search page shows it); read_text(kind, url, data) (the
        title and summary as a user sees them and the body's text, as str)
        and decode(data, kind) (the text a document's bytes hold); index,
        the indexer's
        command-line module (its main(argv)); part_saves(before, after),
        which makes the indexer call before(path) and after(path) around
        each save of a part (after only when the part was saved: one that
        nothing went into is removed instead)."""
        if self.packaged:
            sys.path.insert(0, self.source)
            from app import datadir, engine, index, indexer, reader, searcher, text
            ns = dict(start_engine=engine.start_engine, searchable=datadir.searchable,
                      open_for_search=searcher.open_for_search, search=searcher.search,
                      Searcher=searcher.Searcher, SearchError=searcher.SearchError, read=reader.read,
                      from_engine=text.from_engine, to_engine=text.to_engine, LANGUAGE=engine.LANGUAGE,
                      STOP_WORDS=engine.STOP_WORDS, index=index, decode=self.documents().decode,
                      read_text=lambda kind, url, data: shown(text, reader.read(kind, url, data)))

            try:
                from app import query
                ns["query_text"] = lambda typed: query.read(typed).text
            except ImportError:  # before the application read queries itself
                pass
            else:
                if "asked" in query.Query.__init__.__code__.co_varnames:
                    # Hits of equal score ordered by the words asked, as
                    # search.py and the page ask: the text carries them.
                    ns["query_text"] = lambda typed: Asked(query.read(typed))
                    ns["search"] = lambda text, dbs, *args, **kwargs: searcher.search(
                        text, dbs, *args, asked=getattr(text, "asked", None), **kwargs)

            def part_saves(before, after):
                tell_part_saves(indexer.Indexer, lambda ix: ix.parts.part, before, after)
        else:
            sys.path.insert(0, self.folder)
            import index
            import documents
            import vorlane_app as app
            ns = dict(start_engine=app.start_engine, searchable=app.searchable,
                      open_for_search=app.open_for_search, search=app.search, Searcher=app.Searcher,
                      SearchError=app.SearchError,
                      read=lambda kind, url, data: index.Indexer.analyse(None, "", kind, url, data),
                      from_engine=app.from_engine, to_engine=app.to_engine, LANGUAGE=app.LANGUAGE,
                      STOP_WORDS=app.STOP_WORDS, index=index, decode=documents.decode,
                      read_text=lambda kind, url, data: tuple(
                          map(app.from_engine, index.Indexer.analyse(None, "", kind, url, data))))

            def part_saves(before, after):
                tell_part_saves(index.Indexer, lambda ix: ix.part, before, after)
        ns["part_saves"] = part_saves
        ns.setdefault("query_text", lambda typed: typed)
        try:
            from app import hit_text
            ns["page_summary"] = lambda summary: hit_text.cut(summary, hit_text.PAGE_SUMMARY)
        except ImportError:  # before the page cut a summary at a word
            ns["page_summary"] = lambda summary: " ".join(summary.split())[:300]
        return types.SimpleNamespace(**ns)


class Asked(str):
    """The engine's text of a typed query, with the words it asks for."""

    def __new__(cls, q):
        self = super().__new__(cls, q.text)
        self.asked = q.asked
        return self


def tell_part_saves(indexer_class, part_of, before, after):
    """Makes indexer_class.close_part call before(path) and after(path)
    around the save of the part being written, which part_of(indexer) gives
    as [identifier, path, documents] or None; after only when the part was
    saved (one that nothing went into is removed instead)."""
    close_part = indexer_class.close_part

    def close_and_tell(ix):
        part = part_of(ix)
        path = part[1] if part is not None else None
        if path:
            before(path)
        close_part(ix)
        if path and os.path.isdir(path):
            after(path)

    indexer_class.close_part = close_and_tell


def add_checkout_args(ap, default_source):
    """--build DIR and --source DIR, in pairs and as many as given: the
    checkouts a benchmark measures (checkouts() reads them)."""
    ap.add_argument("--build", action="append", help="a checkout's build (with --source; default %s/build)"
                    % default_source)
    ap.add_argument("--source", action="append", help="the checkout (with --build; default %s)" % default_source)
    ap.set_defaults(default_checkout=default_source)


def checkouts(ap, args):
    """(build, source) of each checkout add_checkout_args gave, in order."""
    builds = args.build or [os.path.join(args.default_checkout, "build")]
    sources = args.source or [args.default_checkout]
    if len(builds) != len(sources):
        ap.error("give --build and --source in pairs")
    return list(zip(builds, sources))


def shown(text, read):
    """(title, summary, body) of the reader's (title, summary, body) as
    text: the title and summary as they stand (or from the engine's code
    page, where the reader gave bytes), the body's tokens as their words."""
    title, summary, body = (v if isinstance(v, str) else text.from_engine(v) for v in read)
    return title, summary, getattr(text, "shown_words", str)(body)


def in_children(server, script, source, items, jobs):
    """What `server -child script --child source` writes, in jobs processes
    each given its share of items (one JSON value a line on its standard
    input): the JSON values of their lines, in one list. Exits when one
    fails."""
    procs = []
    for j in range(jobs):
        proc = subprocess.Popen([server, "-child", os.path.abspath(script), "--child", source],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append((proc, "".join(json.dumps(item) + "\n" for item in items[j::jobs])))
    out = []
    for proc, request in procs:
        lines, _ = proc.communicate(request)
        if proc.returncode != 0:
            sys.exit("%s: a child failed (%d)" % (script, proc.returncode))
        out += [json.loads(line) for line in lines.splitlines()]
    return out
