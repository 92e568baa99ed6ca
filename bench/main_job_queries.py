"""The engine's side of bench/main_job_bench.py, run by vorlane-server -child
over a data directory made by the index.py of the checkout SOURCE:
    main_job_queries.py SOURCE DATA
Reads one JSON request on standard input and prints one JSON answer:
  {"stems": [words]}             -> {"stems": {word: stem}}
  {"sets": [queries]}            -> {"sets": {query: [urls]}} (every match)
  {"pages": [queries]}           -> {"pages": {query: [urls]}} (the first
                                    page of 10 ranked hits)
  {"pages100": [queries]}        -> {"pages100": {query: [urls]}} (the
                                    first page of 100)
  {"scored": [queries], "count": n}
                                 -> {"scored": {query: [[url, score, title,
                                    summary, summary as the page shows it]]}}
                                    (the first n ranked hits; the summaries
                                    of the first 10)
  {"page_times": [queries], "reps": n, "passages": bool}
                                 -> {"page_times": [seconds, ...]} of the
                                    search page of 10 hits of each query,
                                    asked of the server's WSGI application
                                    in this process; with "passages", each
                                    page's hits whose summary holds none of
                                    the query's words read from their files
                                    (top_of_ranking_bench.passage), timed
                                    with the page
  {"timed": {kind: [queries]}, "reps": n}
                                 -> {"timed": {kind: [seconds, ...]}}
Searches go through the checkout's own search, the one its search.py runs
(the query read as search.py reads it, then one page of 10 ranked hits with
titles)."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sorn  # noqa: E402
from checkout import Checkout  # noqa: E402


def main():
    app = Checkout(sys.argv[1]).load()
    data_dir = sys.argv[2]
    request = json.loads(sys.stdin.read())
    app.start_engine()
    dbs = app.open_for_search(app.searchable(data_dir))
    answer = {}
    if "stems" in request:
        answer["stems"] = {w: app.from_engine(sorn.get_stem(w, app.LANGUAGE, app.LANGUAGE, "StemTokens") or "")
                           for w in request["stems"]}
    if "sets" in request:
        sets = {}
        for q in request["sets"]:
            urls = []
            for db in dbs:
                urls += [app.from_engine(t[2]) for t in sorn.query_allhits(app.LANGUAGE, app.to_engine(q), db)]
            sets[q] = urls
        answer["sets"] = sets
    if "pages" in request:
        answer["pages"] = {q: [h.url for h in app.search(app.query_text(q), dbs, 1, 10).hits]
                           for q in request["pages"]}
    if "pages100" in request:
        answer["pages100"] = {q: [h.url for h in app.search(app.query_text(q), dbs, 1, 100).hits]
                              for q in request["pages100"]}
    if "scored" in request:
        answer["scored"] = {q: [[h.url, h.score, h.title, h.summary if i < 10 else "",
                                 app.page_summary(h.summary) if i < 10 else ""]
                                for i, h in enumerate(app.search(app.query_text(q), dbs, 1,
                                                                 request.get("count", 10)).hits)]
                            for q in request["scored"]}
    if "page_times" in request:
        answer["page_times"] = page_times(app, data_dir, request["page_times"], request.get("reps", 5),
                                          request.get("passages", False))
    if "timed" in request:
        reps = request.get("reps", 10)
        timed = {}
        for kind, queries in request["timed"].items():
            times = []
            for typed in queries:
                q = app.query_text(typed)
                app.search(q, dbs, 1, 10)  # warm
                for _ in range(reps):
                    t0 = time.perf_counter()
                    r = app.search(q, dbs, 1, 10)
                    times.append(time.perf_counter() - t0)
                    assert r.total >= 0
            timed[kind] = times
        answer["timed"] = timed
    print(json.dumps(answer))


def page_times(app, data_dir, queries, reps, passages):
    """Seconds of each search page of 10 hits (each query once to warm up,
    then reps times), asked of the server's WSGI application as a browser
    asks it; with passages, each hit's passage looked for too."""
    import urllib.parse
    from app import searcher, webapp
    from summary_passage import passages_of_hits
    port = 8080
    seen = searcher.Searcher(data_dir)
    search = seen.search

    def search_and_keep(*args, **kwargs):
        seen.result = search(*args, **kwargs)
        return seen.result
    seen.search = search_and_keep
    application = webapp.Application(seen, port=port)
    times = []
    for typed in queries:
        environ = {"REQUEST_METHOD": "GET", "PATH_INFO": "/", "HTTP_HOST": "127.0.0.1:%d" % port,
                   "QUERY_STRING": urllib.parse.urlencode({"q": typed}), "REMOTE_ADDR": "127.0.0.1",
                   "SERVER_PROTOCOL": "HTTP/1.1", "REQUEST_URI": "/"}
        for rep in range(reps + 1):
            t0 = time.perf_counter()
            statuses = []
            body = b"".join(application(environ, lambda status, headers: statuses.append(status)))
            if passages:
                passages_of_hits(app, typed, seen.result.hits)
            if rep:
                times.append(time.perf_counter() - t0)
            if not statuses[0].startswith("200"):
                sys.exit("the search page of %r answered %s" % (typed, statuses[0]))
    return times


if __name__ == "__main__":
    main()
