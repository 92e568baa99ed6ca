"""The merge policy alone, over numbers of parts and documents: the
databases stay within room, a part is merged about once per power of eight,
and no database ever holds more documents than the limit."""
import sys
import unittest

from app_testing import SOURCE

sys.path.insert(0, SOURCE)
from app.merge_policy import pack, pick_merge, pick_purge  # noqa: E402


class Policy(unittest.TestCase):
    def simulate(self, added, start=(), room=46, docs=10, limit=40000):
        """(most databases at once, merges per part, most documents in one
        database) as parts of docs documents are added one by one to
        databases holding start parts each (of docs documents a part);
        self.final: the documents of the databases at the end."""
        spans, merged, most, biggest = [(p, p * docs) for p in start], 0, 0, 0
        for n in range(added + 1):
            if n:
                spans.append((1, docs))
            while True:
                picked = pick_merge([p for p, _ in spans], [d for _, d in spans], room, limit)
                if picked is None:
                    break
                i, j = picked
                self.assertGreaterEqual(j - i, 2)
                merged += sum(p for p, _ in spans[i:j])
                spans[i:j] = [(sum(p for p, _ in spans[i:j]), sum(d for _, d in spans[i:j]))]
            most = max(most, len(spans))
            biggest = max(biggest, max((d for _, d in spans), default=0))
        self.final = [d for _, d in spans]
        return most, merged / (added + sum(start)), biggest

    def test_databases_stay_within_room_and_each_part_is_merged_once_a_level(self):
        for added, start, most, per_part in (
                (7, (), 7, 0),              # fewer than eight: nothing merged
                (8, (), 7, 1),              # eight: one merge
                (64, (), 14, 2),            # two levels
                (20000, (), 46, 4),         # log8(20000) = 4.8 levels
                (100, (1,) * 200, 46, 3),   # left by an indexer that never merged
                # No eight of one level in a row: the room decides.
                (0, (1, 8) * 25, 46, 1),
                (2000, (1, 8) * 25, 46, 5),
        ):
            with self.subTest(added=added, start=len(start)):
                got_most, got_per_part, _ = self.simulate(added, start)
                self.assertLessEqual(got_most, most)
                self.assertLessEqual(got_per_part, per_part)

    def test_no_database_holds_more_documents_than_the_limit(self):
        # Parts of 1,000 and 455 documents under a limit of 40,000 (the
        # default), and of 7 under 100 (uneven fits): the merges stop short of
        # the limit, full databases come near it, and a part is still merged
        # a few times only.
        for added, docs, limit, most, per_part, fill in (
                (100, 1000, 40000, 14, 3, 1.0),     # 100,000 documents
                (251, 455, 40000, 20, 3, 0.9),      # 114,000 in parts as the indexer fills them
                (1000, 1000, 40000, 46, 3, 1.0),    # a million
                (3000, 7, 100, 46, 3, 0.5),         # past room: none fit, the room is exceeded
        ):
            with self.subTest(added=added, docs=docs, limit=limit):
                got_most, got_per_part, biggest = self.simulate(added, docs=docs, limit=limit)
                self.assertLessEqual(biggest, limit)
                self.assertLessEqual(got_per_part, per_part)
                full = [d for d in self.final if 2 * d > limit]
                self.assertGreaterEqual(min(full), fill * limit)
                if added * docs <= 40 * limit:
                    self.assertLessEqual(got_most, most)
                else:
                    # Full databases: as few as the limit allows, and what
                    # has not filled one.
                    self.assertLessEqual(got_most, added * docs // (fill * limit) + 3 * 8)

    def test_pack_merges_in_order_into_as_few_as_fit(self):
        for docs, limit, slices in (
                ([10, 10, 10], 40, [(0, 3)]),
                ([30, 5, 5, 30, 10], 40, [(0, 3), (3, 5)]),
                ([40, 40, 3], 40, []),                 # each alone: nothing to merge
                ([25, 20, 20, 1, 50, 1, 1], 40, [(1, 3), (5, 7)]),
        ):
            with self.subTest(docs=docs):
                self.assertEqual(pack(docs, limit), slices)
                for i, j in slices:
                    self.assertLessEqual(sum(docs[i:j]), limit)

    def test_pick_purge_takes_the_largest_share_of_deleted_documents_from_one_in_eight(self):
        for docs, deleted, picked in (
                ([40, 40, 40], [4, 0, 4], None),          # below one in eight
                ([40, 40, 40], [4, 5, 4], 1),             # one in eight
                ([40, 8, 40], [20, 4, 39], 2),            # the largest share
                ([40, 16], [5, 2], 0),                    # equal shares: the first
                ([0, 40], [0, 0], None),
        ):
            with self.subTest(docs=docs, deleted=deleted):
                self.assertEqual(pick_purge(docs, deleted), picked)


if __name__ == "__main__":
    unittest.main()
