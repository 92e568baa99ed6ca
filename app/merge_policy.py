"""Which databases the indexer merges as a run goes, so that a search never
names more than a query may: a part's documents are merged once per level,
as a counter carries."""

MERGE_FAN_IN = 8


def part_level(parts):
    """The level of a database that holds the given number of parts: the
    whole number of times MERGE_FAN_IN divides into it."""
    level = 0
    while parts >= MERGE_FAN_IN:
        parts //= MERGE_FAN_IN
        level += 1
    return level


def pick_merge(weights, room):
    """The databases to merge next, as a slice (i, j) of the list of the
    numbers of parts they hold, in order; or None. MERGE_FAN_IN of one
    level in a row are merged into one of the next level, as a counter
    carries: a part's documents are merged once per level, the logarithm of
    the number of parts to the base MERGE_FAN_IN, and at most
    MERGE_FAN_IN - 1 databases of each level are left. Should they still be
    more than room, the MERGE_FAN_IN in a row that hold the fewest parts
    are merged."""
    levels = [part_level(w) for w in weights]
    for i in range(len(levels) - MERGE_FAN_IN + 1):
        if len(set(levels[i:i + MERGE_FAN_IN])) == 1:
            return i, i + MERGE_FAN_IN
    if len(weights) <= room:
        return None
    k = min(MERGE_FAN_IN, len(weights))
    i = min(range(len(weights) - k + 1), key=lambda i: (sum(weights[i:i + k]), -i))
    return i, i + k
