"""The programs' command lines (index.py, search.py, server.py): a parser
whose refusals are one line, "NAME: reason" on standard error with exit
code 1, and the checks of the folders and data directories they are
given, which name the path and the reason before anything is written."""
import argparse
import os
import sys


def refuse(name, message):
    """Says "NAME: message" as one line on standard error; returns the exit
    code 1."""
    print("%s: %s" % (name, str(message).replace("\r", " ").replace("\n", " ")), file=sys.stderr)
    return 1


class Parser(argparse.ArgumentParser):
    """argparse's parser, but a bad command line is said as one line (with
    where the usage is) and ends the program with exit code 1."""

    def __init__(self, name, **kwargs):
        super().__init__(**kwargs)
        self.name = name

    def error(self, message):
        refuse(self.name, "%s (%s --help shows the usage)" % (message, self.prog))
        sys.exit(1)


def path(text):
    """argparse's type of a path argument: any text but the empty one,
    which names no file (and would be taken for the current folder)."""
    if not text:
        raise argparse.ArgumentTypeError("an empty path names nothing")
    return text


def reason(error):
    """The text of a failure as a user reads it: an OSError's file and
    reason, else the exception's own text."""
    if not isinstance(error, OSError) or not error.strerror:
        return str(error)
    return "%s: %s" % (error.filename, error.strerror) if error.filename else error.strerror


def folder_problem(path):
    """Why the folder at path cannot be walked ("No such file or
    directory", "not a folder", "Permission denied"), or None."""
    try:
        with os.scandir(path):
            return None
    except NotADirectoryError:
        return "not a folder"
    except OSError as e:
        return e.strerror or str(e)


def writable_data_dir(path):
    """Makes the data directory at path when it is not there; the reason it
    cannot be one that a program writes in, or None. Nothing is written into
    it."""
    try:
        os.makedirs(path, exist_ok=True)
    except FileExistsError:
        return "not a directory"
    except OSError as e:
        return e.strerror or str(e)
    if not os.access(path, os.W_OK | os.X_OK):
        try:
            read_only = bool(os.statvfs(path).f_flag & os.ST_RDONLY)
        except OSError:
            read_only = False
        return "Read-only file system" if read_only else "Permission denied (it cannot be written)"
    return None


def data_dir_problem(path):
    """Why a data directory that is only read cannot be read ("not a
    directory", "Permission denied"), or None. One that is not there is
    none of these: nothing is indexed there yet."""
    if not os.path.exists(path):
        return None
    if not os.path.isdir(path):
        return "not a directory"
    if not os.access(path, os.R_OK | os.X_OK):
        return "Permission denied"
    return None
