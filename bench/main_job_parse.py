"""The parsing-only run of this engine for the main-job benchmarks, run by
vorlane-server -child:
    main_job_parse.py SOURCE FOLDER...
It starts as the index.py of the checkout SOURCE starts (the engine and its
English set), walks and reads the same files, and reads each as the indexer
does (decoding and the engine's parse_html), without indexing them."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checkout import Checkout  # noqa: E402
from main_job_systems import collection  # noqa: E402


def main():
    app = Checkout(sys.argv[1]).load()
    app.start_engine()
    for path, kind, url in collection(sys.argv[2:]):
        with open(path, "rb") as f:
            data = f.read()
        app.read(kind, url, data)


if __name__ == "__main__":
    main()
