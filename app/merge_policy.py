"""Which databases the indexer merges as a run goes, so that a search never
names more than a query may and no database holds more documents than the
posting limit (a term's list in a larger one would lose postings): a part's
documents are merged once per level, as a counter carries, until their
database is full."""

MERGE_FAN_IN = 8


def part_level(parts):
    """The level of a database that holds the given number of parts: the
    whole number of times MERGE_FAN_IN divides into it."""
    level = 0
    while parts >= MERGE_FAN_IN:
        parts //= MERGE_FAN_IN
        level += 1
    return level


def is_full(docs, limit):
    """Whether a database of docs documents is full: no other of its size
    fits beside it within the limit. A full one is merged only to make
    room."""
    return 2 * docs > limit


def pick_merge(parts, docs, room, limit):
    """The databases to merge next, as a slice (i, j) of the lists of the
    numbers of parts and of documents they hold, in order; or None. Never
    more than limit documents together. MERGE_FAN_IN databases of one level
    in a row, none of them full, are merged into one of the next level, as
    a counter carries: a part's documents are merged once per level, the
    logarithm of the number of parts to the base MERGE_FAN_IN, and at most
    MERGE_FAN_IN - 1 databases of each level are left. Where that merge
    would make a full one, databases of the level gather in the row until
    they exceed the limit, and as many of them as fit are merged: full ones
    come near the limit, so that a collection takes few of them. Should the
    databases still be more than room, the MERGE_FAN_IN (or fewer, at least
    two) in a row with the fewest documents that fit are merged; when no
    merge can bring them within room (the full ones alone are more, say),
    they stay more than room."""
    levels = [None if is_full(d, limit) else part_level(p) for p, d in zip(parts, docs)]
    i = 0
    while i < len(levels):
        j = i
        while j < len(levels) and levels[j] is not None and levels[j] == levels[i]:
            j += 1
        if j - i >= MERGE_FAN_IN:
            if not is_full(sum(docs[i:i + MERGE_FAN_IN]), limit):
                return i, i + MERGE_FAN_IN
            if sum(docs[i:j]) > limit:
                k, total = i, 0
                while total + docs[k] <= limit:
                    total += docs[k]
                    k += 1
                return i, k
        i = max(j, i + 1)
    if len(parts) <= room:
        return None
    # More than room however they merge (the full ones alone, say): they
    # stay so, and a search takes them in groups.
    open_docs = sum(d for d, level in zip(docs, levels) if level is not None)
    if levels.count(None) + -(-open_docs // limit) > room:
        return None
    for k in range(min(MERGE_FAN_IN, len(parts)), 1, -1):
        fits = [i for i in range(len(docs) - k + 1) if sum(docs[i:i + k]) <= limit]
        if fits:
            i = min(fits, key=lambda i: (sum(docs[i:i + k]), -i))
            return i, i + k
    return None


def pack(docs, limit):
    """Slices (i, j) of databases in a row, each of two or more, that merge
    the databases into as few as the limit allows, taking them in order:
    each slice as long as its documents fit."""
    out = []
    i = 0
    while i < len(docs):
        j, total = i, 0
        while j < len(docs) and total + docs[j] <= limit:
            total += docs[j]
            j += 1
        if j - i >= 2:
            out.append((i, j))
        i = max(j, i + 1)
    return out


def pick_purge(docs, deleted):
    """The database to rewrite without its deleted documents, as its index
    in the lists of the documents each holds and of those deleted, or None:
    the one with the largest share of them deleted, when that is at least
    one in MERGE_FAN_IN. A full database is merged no more, so its
    superseded versions would stay for good; this way a search passes over
    fewer than one deleted document in MERGE_FAN_IN of a database, and each
    deleted document costs a run the copying of fewer than MERGE_FAN_IN."""
    best = None
    for i, (d, x) in enumerate(zip(docs, deleted)):
        if d and x * MERGE_FAN_IN >= d and (best is None or x * docs[best] > deleted[best] * d):
            best = i
    return best
