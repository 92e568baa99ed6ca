"""One command-line search taken apart, run by vorlane-server -child for
bench/startup_bench.py:

    vorlane-server -child bench/startup_steps.py SOURCE DATA QUERY...

It imports what app/search.py imports (from the checkout SOURCE), sets the
engine up as search.py does, step by step, and searches QUERY over DATA.
It prints one JSON object: the CLOCK_MONOTONIC time at which the script
began (the parent subtracts its own start of the process from it: the
interpreter's start) and the milliseconds of each step.
"""
import json
import os
import sys
import time

began = time.monotonic()


def main(argv):
    source, data, words = argv[0], argv[1], argv[2:]
    sys.path.insert(0, os.path.abspath(source))
    steps = {}
    t = time.perf_counter()

    def step(name):
        nonlocal t
        now = time.perf_counter()
        steps[name] = (now - t) * 1000.0
        t = now

    import app.search  # noqa: F401 (what the command-line search imports)
    from app import engine
    try:
        from app.narrowing import read as read_query  # what search.py reads a query with
    except ImportError:  # before site: and url: narrowed the hits
        from app.query import read as read_query
    from app.searcher import Searcher
    step("import")
    import sorn
    sorn.cache_init(64 << 20, engine.POSTING_LIMIT, 4)
    step("cache_init")
    sorn.lang_init(engine.LANGUAGE, engine.english_set())
    step("lang_init")
    sorn.init_stopword_table(engine.LANGUAGE, engine.STOP_WORDS)
    step("stop words")
    searcher = Searcher(data)
    result = searcher.search(read_query(" ".join(words)).text, 1, 10)
    searcher.close()
    step("search")
    print(json.dumps({"began": began, "steps": steps, "hits": len(result.hits)}))


if __name__ == "__main__":
    main(sys.argv[1:])
