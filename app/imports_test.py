"""The application's modules keep to the wings app/__init__.py lists: the
indexing and the searching wing never import each other, the floor imports
neither, only the engine's face imports sorn; and every module is listed
there and in the README's layout."""
import ast
import os
import re
import unittest

from app_testing import SOURCE

APP = os.path.join(SOURCE, "app")
ENTRY = re.compile(r"^  (\w+)(?:\.py)?  ", re.M)
WINGS = (("indexing", "The indexing wing"), ("searching", "The searching wing"), ("floor", "The floor"))


def listed():
    """{module: wing} as app/__init__.py lists them."""
    with open(os.path.join(APP, "__init__.py")) as f:
        doc = ast.get_docstring(ast.parse(f.read()))
    out = {}
    for wing, heading in WINGS:
        section = doc[doc.index("\n" + heading):]
        section = section[:section.find("\n\n", 1) if "\n\n" in section[1:] else len(section)]
        for name in ENTRY.findall(section):
            out[name] = wing
    return out


def modules():
    return sorted(name[:-3] for name in os.listdir(APP)
                  if name.endswith(".py") and not name.endswith("_test.py") and name != "__init__.py")


def imported(module):
    """The modules of app/ and the top-level modules a module of app/
    imports."""
    with open(os.path.join(APP, module + ".py")) as f:
        return imports_of(f.read())


def imports_of(source):
    """The modules of app/ and the top-level modules a module's source
    imports, wherever it imports them."""
    out = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            for alias in node.names:
                parts = alias.name.split(".")
                out.add(parts[1] if parts[0] == "app" and len(parts) > 1 else parts[0])
        elif isinstance(node, ast.ImportFrom):
            if node.level or node.module == "app":
                if node.module and node.module != "app":
                    out.add(node.module.split(".")[0])
                else:
                    out.update(alias.name for alias in node.names)
            elif node.module.startswith("app."):
                out.add(node.module.split(".")[1])
            else:
                out.add(node.module.split(".")[0])
    return out


class Imports(unittest.TestCase):
    def test_every_module_is_listed_in_one_wing(self):
        self.assertEqual(sorted(listed()), modules())

    def test_the_wings_never_import_each_other_and_the_floor_imports_neither(self):
        wing_of = listed()
        for module in modules():
            for other in imported(module) & set(wing_of):
                with self.subTest(module=module, imports=other):
                    self.assertIn(wing_of[other], ("floor", wing_of[module]))

    def test_only_the_engines_face_imports_sorn(self):
        self.assertEqual([m for m in modules() if "sorn" in imported(m)], ["engine"])

    def test_the_readme_names_every_module(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        layout = readme[readme.index("The modules of `app/`"):]
        layout = layout[:layout.index("\n\n", layout.index("|"))]
        for module in modules():
            with self.subTest(module=module):
                self.assertIn("`%s.py`" % module, layout)

    def test_the_reading_of_imports(self):
        # The forms of import the modules use, read as the modules they name.
        for code, names in (
                ("import sorn", {"sorn"}),
                ("def f():\n    import sorn", {"sorn"}),
                ("from . import engine, fields", {"engine", "fields"}),
                ("from .engine import MAX_START", {"engine"}),
                ("from app import datadir, documents", {"datadir", "documents"}),
                ("from app.indexer import Indexer", {"indexer"}),
                ("import app.searcher", {"searcher"}),
                ("import os.path", {"os"})):
            with self.subTest(code=code):
                self.assertEqual(imports_of(code), names)


if __name__ == "__main__":
    unittest.main()
