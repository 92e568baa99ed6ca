"""The engine as the application meets it: the one module that imports
sorn. It holds where the installation and its English set are, the engine's
set-up (once per process), the engine's limits the application must keep
(each named once, beside the engine's constant it mirrors), the records the
engine gives back as named tuples, the failures callers tell apart as
exceptions of their own, and the calls the indexing and the searching
modules make.

Text crosses this face as the engine takes and gives it: bytes (or str of
bytes) in its code page; app/text.py turns text in any script into that
and back."""
import collections
import os
import re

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

# ---- the engine's limits ------------------------------------------------------
# Each mirrors a constant of the engine's own sources; a change there is a
# change here.

MAX_START = 500     # the hits of a query the engine ranks (engine/query/merge_hits.h, kMaxMergedHits)
MAX_QUERY_DBS = 48  # the databases one query may name (engine/query/query_buffer.h, kMaxQueryDbs)
# The terms whose lists a query's ranking merges; the words after them take
# no part (engine/query/postings.h, kMaxMergeLists).
MAX_WORDS = 40
# What the engine takes of a query's text: its first MAX_QUERY_BYTES bytes
# (engine/query/query_method.cc, kMaxRequestText), and of these the first
# MAX_QUERY_TERMS terms, its parts after "|" included
# (engine/query/query_term.h, kQueryTermSlots less the terminator's); the
# rest takes no part, unsaid.
MAX_QUERY_BYTES = 1990
MAX_QUERY_TERMS = 79
# The term pairs shown with a query's result (engine/query/query_details.h,
# kMaxResultTerms).
MAX_RESULT_TERMS = 40
# The bytes of a field's text the engine reads (engine/document/idoc.h,
# kIdocFieldTextMax).
FIELD_BYTES = 81919
# The terms a document's table holds (store/doc_terms.h, kDocTermCells).
TERM_TABLE = 81920
# The title record (store/title_record.h and title_record.cc, title_pack):
# its URL holds at most MAX_URL bytes (kTitleMaxUrl); its strings share
# RECORD_STRING_BYTES (its 391-byte string area less the five strings'
# NULs), the title cut to TITLE_BYTES first.
MAX_URL = 255
RECORD_STRING_BYTES = 387
TITLE_BYTES = 96
# Title records one call reads; the engine takes fewer than 500
# (engine/db/get_titles.h, kMaxTitlesPerCall).
TITLES_PER_CALL = 400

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


# ---- failures ----------------------------------------------------------------

# Every failure the engine reports (a damaged or missing database, a full
# disk, ...); its text says what failed.
EngineError = sorn.error

# The texts of the engine's failures that callers tell apart
# (engine/document/idoc_type.cc, engine/dbmerge/merge_methods.cc).
_DATABASE_FULL = "Too many docs"
_EMPTY_MERGE = "empty merge result"


class DatabaseFull(EngineError):
    """A database opened for writing holds as many documents as its capacity."""


class EmptyMerge(EngineError):
    """Every document of the databases merged was deleted: no database was
    written."""


class TermTableFull(Exception):
    """A document's fields hold more terms than its table (TERM_TABLE): the
    terms before stay in it (document, which may still be inserted)."""

    def __init__(self, message, document):
        super().__init__(message)
        self.document = document


# ---- records -----------------------------------------------------------------

# A document's title record as the engine gives it back: title (empty when
# the record has none), summary and URL (str of the stored bytes), the
# publisher and index terms (unused here), the indexer's word (fields.INDEXING:
# how the document was indexed), date (the file's modification time),
# download date, flags and document type.
TITLE_ITEMS = ("title", "summary", "url", "publisher", "index_terms", "indexing", "date", "downloaded",
               "flags", "doctype")
TitleRecord = collections.namedtuple("TitleRecord", TITLE_ITEMS)
# A document a query matches (all_matches): its title record and docid.
Match = collections.namedtuple("Match", TITLE_ITEMS + ("docid",))
# A hit of a ranked query: its score, title record, classifications, the
# database's identifier and the docid, the terms it matched with their
# fractions (with details), and its quality.
RankedHit = collections.namedtuple("RankedHit", ("score",) + TITLE_ITEMS + (
    "classifications", "db", "docid", "terms", "quality"))
# One page of a ranked query: the number of matches, of documents searched,
# (term, documents) of the query's terms, and the page's RankedHits.
Ranking = collections.namedtuple("Ranking", "total documents terms hits")
# A page as the engine's HTML reader reads it: its title, summary and body
# text (None for none), its (text, label) pairs (label b"description:" for a
# meta description), its links (URL, text, third), images and headers.
ParsedPage = collections.namedtuple("ParsedPage", "title summary body texts links images headers")

# A field of a document: its text, its name (the prefix of its terms, b""
# for none), the weight of each occurrence (weight x factor, bounded to
# 0..127), whether words are stemmed (else lower-cased), whether the
# language's stop words are told apart and sentence ends kept (else no word
# is a stop word and a sentence end is a soft break), and the window of the
# word counters (-1: every occurrence counts). idoc.update takes it as
# (text, name, weight, stop words, stems, factor, window)
# (engine/document/idoc.h, idoc_parse_terms).
class Field(collections.namedtuple("Field", "text name weight stems stop_words window factor", defaults=(1,))):
    __slots__ = ()

    def arguments(self):
        """The field as idoc.update takes it."""
        return self.text, self.name, self.weight, int(self.stop_words), int(self.stems), self.factor, self.window


# ---- the query grammar the application needs ---------------------------------
# A word is a run of characters up to a blank or a comma; "|" ends a word
# (and a phrase); AND, OR and NOT are keywords; "+" or "-" before a word
# marks it; a name of letters, digits, ".", "-" and "_" followed by a colon
# at the start of a word is a field prefix, which takes the word (or the
# quoted phrase) after it; '"' opens and closes a phrase.
QUERY_KEYWORDS = ("AND", "OR", "NOT")
QUERY_MARKS = "+-"
QUERY_QUOTE = '"'
QUERY_BAR = "|"
QUERY_WORD_END = ", \t\n\r\f\v"
QUERY_FIELD_NAME = re.compile(r"[A-Za-z0-9._-]+:")


# A keyword, or a term: its mark, its field, then a quoted phrase (to its
# closing quote or the end) or a word.
_QUERY_TERM = re.compile(
    rb"""(?:AND|OR|NOT)(?=[%(end)s]|$)|[+-]?(?:[A-Za-z0-9._-]+:\s*)?(?:"(?:[^"]*"|.*)|[^%(end)s]+)""" % {
    b"end": QUERY_WORD_END.encode("ascii")}, re.S)
_QUERY_SEPARATOR = re.compile(rb"""[\s!#,$%&'()*./:;<=>?@\[\\\]^_`{|}~]+""")


def query_terms(text):
    """How many terms the engine's parser takes from a query's text (bytes
    in its code page, as it is handed over), at most: each word and each
    quoted phrase, with its mark and field; keywords and separators are
    none. (A term the index lacks takes no room, so the engine may take
    fewer.)"""
    n = 0
    at = 0
    while True:
        m = _QUERY_SEPARATOR.match(text, at)
        if m:
            at = m.end()
        if at >= len(text):
            return n
        m = _QUERY_TERM.match(text, at)
        if m is None:
            at += 1
            continue
        word = m.group()
        if word not in (b"AND", b"OR", b"NOT") and word.lstrip(b"+-") and not word.endswith(b":"):
            n += 1
        at = max(m.end(), at + 1)


def field_phrase(prefix, text):
    """The query text of a phrase of text in a field (prefix "url:"): the
    marks that would end the phrase read as blanks."""
    return '%s"%s"' % (prefix, text.replace(QUERY_QUOTE, " ").replace(QUERY_BAR, " "))


# ---- databases -----------------------------------------------------------------

def open_database(path, capacity=0):
    """The identifier of a database opened for querying (and deleting), or,
    with a capacity, one whose journal takes up to that many documents (a
    part being written; opened again, its journal is replayed)."""
    return sorn.open_db(path, "", 1, capacity)


def close_database(db):
    sorn.quit_db(db)


def save_database(db):
    sorn.save_db(db)


def document_count(db):
    """The documents of an open database, deleted ones too."""
    return sorn.numdocs(db)


def delete_document(db, docid):
    sorn.delete(db, docid)


def merge_databases(target, dbs):
    """Merges the open databases dbs into a new database at target; raises
    EmptyMerge when every document was deleted (nothing is written)."""
    try:
        sorn.merge_db(target, dbs, 0, 0)
    except sorn.error as e:
        if str(e) == _EMPTY_MERGE:
            raise EmptyMerge(_EMPTY_MERGE) from None
        raise


def title_records(db):
    """The TitleRecord of every document of an open database, by docid."""
    n = sorn.numdocs(db)
    out = []
    for first in range(0, n, TITLES_PER_CALL):
        out += map(TitleRecord._make, sorn.titles([(db, d) for d in range(first, min(n, first + TITLES_PER_CALL))]))
    return out


# ---- documents -----------------------------------------------------------------

def checksum(data):
    """The engine's content checksum of a document's bytes (8 bytes)."""
    return sorn.checksum(data)


def analysed(fields, terms):
    """A document (an idoc) analysed from its Fields and its explicit terms
    ((term, weight) pairs); raises TermTableFull, which holds it, when its
    table filled."""
    doc = sorn.idoc()
    try:
        doc.update([f.arguments() for f in fields], terms, LANGUAGE)
    except sorn.limit as e:
        raise TermTableFull(str(e), doc) from None
    return doc


def insert_document(db, doc, record):
    """Stores an analysed document with its title record (the arguments of
    idoc.insert after the database) in a database opened for writing; raises
    DatabaseFull when it holds its capacity."""
    try:
        doc.insert(db, *record)
    except sorn.error as e:
        if str(e) == _DATABASE_FULL:
            raise DatabaseFull(_DATABASE_FULL) from None
        raise


# ---- queries -------------------------------------------------------------------

def query(text, dbs, start=1, count=10, details=False):
    """The Ranking of hits start..start+count-1 of a query's text (in the
    engine's code page) over open databases (at most MAX_QUERY_DBS)."""
    r = sorn.query(start, count, [LANGUAGE], text, dbs, 0, 0, 1 if details else 0)
    return Ranking(r[0], r[1], r[2], list(map(RankedHit._make, r[3])))


def all_matches(text, db):
    """The Match of every document of one open database that a query's text
    matches; EngineError when the database keeps lists cut (it was written
    with more documents than the posting limit)."""
    return [Match._make(t) for t in sorn.query_allhits(LANGUAGE, text, db)]


# ---- text ----------------------------------------------------------------------

def parse_html(html, base):
    """The ParsedPage of a page's text (bytes in the engine's code page),
    its links resolved against base."""
    return ParsedPage._make(sorn.parse_html(html, base))


def parse_plain(text):
    """The body text of a plain text, as the engine indexes it."""
    return sorn.parse_plain(text)


def stem(word):
    """The stem of one word (bytes in the engine's code page) as the engine
    stems the words of its stemmed fields, in the English set; the word
    itself when it has none."""
    return sorn.get_stem(word, LANGUAGE, LANGUAGE)


def html_quote(data):
    """Bytes with the characters HTML gives a meaning to escaped."""
    return sorn.htmlquote(data)


def url_quote(data):
    """Bytes as they stand in a URL's query."""
    return sorn.urlquote(data)
