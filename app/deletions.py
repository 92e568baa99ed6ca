"""Which documents of a saved database are deleted: its deletion map "del"
holds one byte per docid, 255 for a deleted document (store/db_files.h
describes the files of a database). A deleted document keeps its title
record and its postings until a merge leaves it out, so the number of
documents a database holds (sorn.numdocs) counts it; these count what a
search can find.

The indexer deletes through the engine's mapping of the file, which shares
its pages with a read of the file: what is read here is what queries see."""
import os

DELETED = 255


def deletion_map(path, ndocs):
    """The first ndocs bytes of the deletion map of the database at path (a
    database opens only with a map of at least ndocs bytes; one without a
    map deletes nothing)."""
    try:
        with open(os.path.join(path, "del"), "rb") as f:
            data = f.read(ndocs)
    except FileNotFoundError:
        return b""
    return data


def deleted_docids(path, ndocs):
    """The docids below ndocs that the database at path holds deleted, as a
    set."""
    data = deletion_map(path, ndocs)
    if DELETED not in data:
        return set()
    return {docid for docid, flag in enumerate(data) if flag == DELETED}


def deleted_count(path, ndocs):
    """How many of the first ndocs documents are deleted."""
    return deletion_map(path, ndocs).count(DELETED)
