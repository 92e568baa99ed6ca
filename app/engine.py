"""The engine as the application uses it: where the installation and its
English set are, the engine's set-up (once per process), and the limits of
one query."""
import os

import sorn

LANGUAGE = "english"
VERSION = "1.0"

# Words too common to help a search; the indexer and every query use the
# same list.
STOP_WORDS = [
    "a", "an", "and", "are", "as", "at", "be", "but", "by", "for", "if", "in",
    "into", "is", "it", "no", "not", "of", "on", "or", "such", "that", "the",
    "their", "then", "there", "these", "they", "this", "to", "was", "will",
    "with",
]

MAX_START = 500     # the engine ranks at most 500 hits of a query
MAX_QUERY_DBS = 48  # the databases one query may name
# The most postings of a term a database keeps, which start_engine gives the
# engine: a list longer than that is cut when its database is saved or
# merged, so the indexer keeps every database at no more documents.
POSTING_LIMIT = 40000


def installation():
    """The installation directory: the folder above the program's bin/."""
    exe = os.path.realpath("/proc/self/exe")
    return os.path.dirname(os.path.dirname(exe))


def english_set():
    return os.path.join(installation(), "resources", "english", "english")


def default_data_dir():
    """The data directory the programs use when none is given: data/ of the
    installation."""
    return os.path.join(installation(), "data")


def start_engine(memory=64 << 20, max_hits=None, pool=4):
    """cache_init (by default with POSTING_LIMIT), the English set and its
    stop words: once per process."""
    sorn.cache_init(memory, POSTING_LIMIT if max_hits is None else max_hits, pool)
    sorn.lang_init(LANGUAGE, english_set())
    sorn.init_stopword_table(LANGUAGE, STOP_WORDS)
