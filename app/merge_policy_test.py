"""The merge policy alone, over numbers of parts: the databases stay within
room, and a part is merged about once per power of eight."""
import sys
import unittest

from app_testing import SOURCE

sys.path.insert(0, SOURCE)
from app.merge_policy import pick_merge  # noqa: E402


class Policy(unittest.TestCase):
    """The merge policy alone, over numbers of parts: the databases stay
    within room, and a part is merged about once per power of eight."""

    def simulate(self, added, start=(), room=46):
        """(most databases at once, merges per part) as parts are added one
        by one to databases holding start parts each."""
        spans, merged, most = list(start), 0, 0
        for n in range(added + 1):
            if n:
                spans.append(1)
            while True:
                picked = pick_merge(spans, room)
                if picked is None:
                    break
                i, j = picked
                self.assertGreaterEqual(j - i, 2)
                merged += sum(spans[i:j])
                spans[i:j] = [sum(spans[i:j])]
            most = max(most, len(spans))
        return most, merged / (added + sum(start))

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
                got_most, got_per_part = self.simulate(added, start)
                self.assertLessEqual(got_most, most)
                self.assertLessEqual(got_per_part, per_part)


if __name__ == "__main__":
    unittest.main()
