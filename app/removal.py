"""Which documents a run removes: those of files that have gone from the
folders it walks. A document is its file's when its URL is one a file below
a folder of the run would have (documents.file_url, or the URL earlier
runs gave it, documents.former_file_url); it is removed when the run did
not meet its URL and its file is gone: no such file, as the system says,
below that folder. A file the run cannot look at (a folder it may not read
or enter) is not gone, so a folder that cannot be read removes nothing;
the documents of folders the run does not name stay as they are. Under
--base-url a folder's documents are those under that URL: the documents
another folder gave it, in an earlier run, are that folder's when their
files are not below it."""
import os
import urllib.parse

from . import documents
from . import text as engine_text


class Walked:
    """The folders of a run and the URLs it met, for gone()."""

    def __init__(self, folders, base_url, files):
        # (URL prefix, the folder whose files' URLs begin with it).
        self.prefixes = []
        for folder in folders:
            for escape in (documents.url_path, str):
                prefix = base_url or documents.file_url(folder, folder, None, escape)
                if not prefix.endswith("/"):
                    prefix += "/"
                entry = (engine_text.engine_url(prefix), os.path.abspath(folder))
                if entry not in self.prefixes:
                    self.prefixes.append(entry)
        self.met = set()
        for _, _, url, former in files:
            self.met.add(url)
            if former:
                self.met.add(former)

    def gone(self, url):
        """Whether url is the URL of a file below a folder of the run that
        the run did not meet and that is gone."""
        if url in self.met:
            return False
        under = [(prefix, folder) for prefix, folder in self.prefixes if url.startswith(prefix)]
        if not under:
            return False
        for prefix, folder in under:
            # The rest of the URL is the file's path below the folder,
            # escaped (or, in a URL of an earlier run, as it stands).
            rest = url[len(prefix):]
            for name in {urllib.parse.unquote(rest, errors="surrogateescape"), rest}:
                if not missing(os.path.join(folder, name)):
                    return False
        return True


def missing(path):
    """Whether the system says there is no file at path (a path it may not
    look at is not missing)."""
    try:
        os.stat(path)
    except (FileNotFoundError, NotADirectoryError):
        return True
    except OSError:
        return False
    return False
