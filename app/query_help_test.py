"""One table of what a query may hold, where users look: search.py --help,
the search page's "How to search", and the README."""
import os
import subprocess
import sys
import unittest

from app_testing import SEARCH, SERVER, SOURCE

sys.path.insert(0, SOURCE)
from app import page, query_help  # noqa: E402


class Help(unittest.TestCase):
    def test_the_table_is_where_users_look(self):
        r = subprocess.run([SERVER, "-child", SEARCH, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(query_help.text(), r.stdout)
        self.assertTrue(all(len(line) <= 79 for line in query_help.text().splitlines()))
        self.assertIn(query_help.html(page.quote).encode(), page.page("Search", "", ""))
        with open(os.path.join(SOURCE, "README.md")) as f:
            self.assertIn(query_help.markdown(), f.read())
        # What the table names: phrases, marks, operators, case, and the
        # prefixes of the fields the indexer writes.
        examples = " ".join(example for example, _ in query_help.ROWS)
        for part in ('"', "+", "-", "AND", "OR", "NOT", "Sorted", "title:", "url:", "site:"):
            self.assertIn(part, examples)


if __name__ == "__main__":
    unittest.main()
