"""The benchmark's rows (bench/run.py): the trees, the words each program is given, and the bar
tamrisk's time and memory are judged against; and the choice of rows that --only makes."""
import fnmatch
import os
import pathlib
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
BUILD = TOP / "build" / "bench"
DYNAMIC = TOP / "build" / "bench-dynamic"
MIB = 1024 * 1024
# What tamrisk's time is set against: the bare read, the lister, the limit of one reader (the
# bare read + the safe write) and the limit of many (the many readers' read + the safe write).
REFERENCES = ("bare", "lister", "limit", "many-limit")
COLD_REFERENCES = ("bare", "many", "limit", "many-limit")
THREADS = 16  # the many readers' from a cold cache: a disk serves many requests at once
CORES = len(os.sched_getaffinity(0)) or 1  # the many readers' from the cache: one a processor


class Work:
    """A row: a tree, the words tamrisk is given, and the reference its time is judged against."""

    def __init__(self, kind, suffix, cold=False):
        self.name = kind + suffix + ("-cold" if cold else "")
        self.tree = kind + suffix
        self.folders = kind == "folders"
        self.cold = cold
        self.words = [self.tree, self.name + "-out"] + (["1"] if self.folders else [])
        self.bare_words = ["folders" if self.folders else "flat", self.tree]
        self.safe_words = [self.name + "-out.lst", self.name + "-safe-out.lst"]
        # The many readers' read: the subfolders read by many threads at once in folder mode,
        # the one folder read in as many ranges of its hashes in flat mode.
        readers = str(THREADS if cold else CORES)
        self.many_words = ([str(BUILD / "parallel_read"), self.tree, readers] if self.folders
                           else [str(BUILD / "split_read"), self.tree, readers])
        # The most tamrisk may take, times the limit it is judged against: from the cache, the
        # limit of one reader; from a cold cache, the limit of many.
        self.judged = "many-limit" if cold else "limit"
        self.bar = ((1.2 if kind == "flat" else 1.0) if cold
                    else 0.8 if self.folders else 0.75 if kind == "flat" else 0.9)
        self.shape = "cold" if cold else "long" if suffix else "short"
        self.order = (["tamrisk", "bare", "many", "safe"] if cold
                      else ["tamrisk", "bare", "many", "lister", "peer", "safe"])
        self.references = COLD_REFERENCES if cold else REFERENCES

    def memory_bar(self, size):
        """The most tamrisk's peak memory may be, for a list of size bytes."""
        return (0.25 if self.folders else 1.25) * size + 16 * MIB


WORKS = ([Work(kind, suffix) for suffix in ("", "-long") for kind in ("flat", "folders", "small")]
         + [Work("flat", "", cold=True), Work("folders", "", cold=True)])


def chosen(patterns):
    """The rows the --only words name, in table order."""
    if not patterns:
        return WORKS
    words = [w for p in patterns for w in p.split(",") if w]
    works = []
    for word in words:
        found = [w for w in WORKS if w.shape == word or fnmatch.fnmatchcase(w.name, word)]
        if not found:
            sys.exit(f"--only: no row or shape {word!r}; rows: "
                     f"{', '.join(w.name for w in WORKS)}; shapes: short, long, cold")
        works += [w for w in found if w not in works]
    return [w for w in WORKS if w in works]
