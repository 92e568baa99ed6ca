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


if __name__ == "__main__":
    main()
