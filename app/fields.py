"""What the indexer hands the engine for one document: its fields with their
weights, its explicit terms and its title record.

A document's fields are its body (in pieces the engine reads whole), its
title twice (once weighed as the words a page is most about, once under the
prefix "title:"), the words of its URL under "url:" and its checksum under
"checksum:", by which the next run knows it unchanged. Its explicit term is
the host of its URL under "site:"."""
import math
import os
import re
import struct
import time
import urllib.parse

from . import engine
from .engine import FIELD_BYTES, RECORD_STRING_BYTES, TITLE_BYTES, Field
from .text import CODEPAGE, engine_words, to_engine

# The engine reads the first FIELD_BYTES bytes of a field; a longer body goes
# in as several fields.

# The weight of a page's words. A database scores a word in a page by how
# often the page holds it (on a log scale, up to 127 occurrences' worth),
# whatever the page's length. A body's words weigh more the shorter the
# body: sqrt(BODY_BYTES / its bytes), rounded, from 1 (a body of BODY_BYTES
# and more) to MAX_BODY_WEIGHT (about 3 KB and less), so that a word a short
# page holds a few times counts as much as one a long page holds often. Every
# occurrence counts (BODY_WINDOW -1: the engine throttles no word), so that
# the pages most about a topic, which repeat its words, rank first. A title's
# words weigh TITLE_WEIGHT each. The figures were chosen with
# bench/known_item_bench.py and bench/topical_bench.py together.
BODY_BYTES = 1200000
MAX_BODY_WEIGHT = 20
BODY_WINDOW = -1
TITLE_WEIGHT = 60
# A page that is mostly links to other pages of its collection (an index,
# a table of contents: reader.is_aggregator) holds the words of the pages it
# links, many times over. Its body's words weigh AGGREGATOR_FACTOR of what
# its length gives them (at least 1), and a word counts once in each window
# of the engine's counters (AGGREGATOR_WINDOW: a second occurrence in the
# window adds nothing), so that the pages it links rank above it for their
# words. Its title, and the paragraphs of its own prose (an introduction,
# a chapter's opening: reader.prose_and_rest), weigh as any page's: it
# stays findable by them.
AGGREGATOR_FACTOR = 0.4
AGGREGATOR_WINDOW = 2
# How a document was indexed, in its title record's "extra" word: one
# number that every change of the indexer's weights or of its text format
# raises, so that a page found with another is indexed again (and counted
# changed) and the pages of a data directory are indexed alike.
#   0  before a body's weight followed its length;
#   1  a body's words weigh more the shorter the body;
#   2  text in any script: the title and summary in UTF-8 (text of
#      records below text.UTF8_RECORDS is in the engine's code page), and the
#      words the code page lacks as tokens (text.engine_words);
#   3  every occurrence of a body's words counts, weighed by the body's
#      length from 1 to 20;
#   4  a word longer than the engine holds as its first text.MAX_WORD
#      bytes, and numeric references and "/" in tags read as browsers
#      read them;
#   5  no permalink marks or source links in a page's body and summary,
#      a summary's lines joined as the page shows them, and a title and
#      summary cut at a blank in their second half.
#   6  a page that is mostly links to other pages weighs its body's words
#      less (AGGREGATOR_FACTOR, AGGREGATOR_WINDOW);
#   7  but for the paragraphs of its own prose, which come first and weigh
#      as any body's words.
# (fields_test.py pins what the indexer hands the engine to this number.)
INDEXING = 7


def body_weight(nbytes):
    """The weight of each word of a body of nbytes bytes."""
    if nbytes <= 0:
        return MAX_BODY_WEIGHT
    return max(1, min(MAX_BODY_WEIGHT, round(math.sqrt(BODY_BYTES / nbytes))))


def body_fields(body):
    """The body as texts of at most FIELD_BYTES bytes each, cut at white
    space (a line break when there is one in the second half of the limit),
    so that no word is cut and each reaches the engine."""
    pieces = []
    start = 0
    while len(body) - start > FIELD_BYTES:
        end = start + FIELD_BYTES  # a cut at end keeps FIELD_BYTES bytes
        cut = body.rfind(b"\n", start + FIELD_BYTES // 2, end + 1)
        if cut < 0:
            cut = max(body.rfind(c, start + 1, end + 1) for c in (b" ", b"\t", b"\r", b"\n"))
        if cut < 0:
            pieces.append(body[start:end])  # no white space at all
            start = end
        else:
            pieces.append(body[start:cut])
            start = cut + 1
    pieces.append(body[start:])
    return pieces


# A letter or digit of the engine's code page: a document whose title and
# body hold none gives the index no word of its own.
_WORD_CHAR = re.compile(b"[%s]" % re.escape(bytes(
    b for b in range(256) if bytes([b]).decode(CODEPAGE, "ignore").isalnum())))


def has_words(title, body):
    """Whether a title or body (as engine_words gives them) holds a letter
    or digit to index."""
    return bool(_WORD_CHAR.search(title) or _WORD_CHAR.search(body))


def checksum_hex(cs):
    return "%08x%08x" % struct.unpack("<II", cs)


def fields(words, url, body, cs, prose=None):
    """(body fields, short fields, terms) of a document: its Fields, the
    body's apart from the others (document_terms may put them last), and its
    explicit terms. words: its title as engine_words gives it; prose: for a
    page that is mostly links to other pages, the paragraphs of its own
    prose (the body is the rest of its text, which weighs less), else None."""
    short = [
        # A title's words weigh more, and are not throttled as words
        # repeated too often in the body are.
        Field(words, b"", weight=TITLE_WEIGHT, stems=True, stop_words=True, window=-1),
        Field(words, b"title:", weight=1, stems=True, stop_words=True, window=-1),
        Field(engine_words(url), b"url:", weight=1, stems=False, stop_words=False, window=3),
        Field(checksum_hex(cs).encode(), b"checksum:", weight=1, stems=False, stop_words=False, window=-1),
    ]
    weight, window = body_weight(len(body) + len(prose or b"")), BODY_WINDOW
    body_parts = []
    if prose is not None:
        body_parts = [Field(piece, b"", weight=weight, stems=True, stop_words=True, window=window)
                      for piece in body_fields(prose)]
        weight, window = max(1, round(weight * AGGREGATOR_FACTOR)), AGGREGATOR_WINDOW
    body_parts += [Field(piece, b"", weight=weight, stems=True, stop_words=True, window=window)
                   for piece in body_fields(body)]
    host = urllib.parse.urlsplit(url).netloc
    terms = [("site:" + host.lower(), 1)] if host else []
    return body_parts, short, terms


def cut_at_word(data, limit):
    """UTF-8 text cut as the title record cuts a string to limit bytes (at
    a blank in its second half, else 32 bytes short, followed by " ..."),
    never inside a character. A title and summary are cut here, once: the
    record (engine.TITLE_BYTES, RECORD_STRING_BYTES) then finds them within
    its room and keeps them as they are."""
    if len(data) < limit:
        return data
    if limit < 4:
        return b""
    blank = data.rfind(b" ", 0, limit - 4)
    cut = max(0, blank if blank >= min(limit // 2, limit - 32) else limit - 32)
    while cut > 0 and 0x80 <= data[cut] < 0xC0:
        cut -= 1
    return data[:cut] + b" ..."


def title_record(path, kind, url, title, summary, cs):
    """The arguments of idoc.insert after the database: the document's title
    record (title, summary, URL, how it was indexed, dates, kind, checksum).
    The title and summary are kept in UTF-8 (text.UTF8_RECORDS)."""
    mtime = int(os.stat(path).st_mtime)
    # $VORLANE_DOWNLOAD_DATE pins the download date (seconds), so that two
    # runs over the same files write the same bytes.
    downloaded = int(os.environ.get("VORLANE_DOWNLOAD_DATE") or time.time())
    url = to_engine(url)
    title = cut_at_word(title.encode("utf-8"), TITLE_BYTES)
    summary = cut_at_word(summary.encode("utf-8"), RECORD_STRING_BYTES - len(url) - len(title) - 1)
    return (title, summary, b"", url, b"", INDEXING, mtime, downloaded, 0,
            1 if kind == "html" else 2, cs, 0, 0, [])


def document_terms(body, short, terms, full=False):
    """(idoc, whether it filled its term table) of a document's fields: the
    body's, then the short ones (title, URL, checksum). When the body fills
    the table (engine.TERM_TABLE terms), the document is analysed again with
    the short fields first, so that it keeps its title, its URL and the
    checksum by which the next run knows it unchanged, and as much of its
    body as fits. full: that is known already."""
    if not full:
        try:
            return engine.analysed(body + short, terms), False
        except engine.TermTableFull:
            pass
    try:
        return engine.analysed(short + body, terms), True
    except engine.TermTableFull as e:
        return e.document, True
