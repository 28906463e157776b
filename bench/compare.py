#!/usr/bin/env python3
"""Compares builds of tamrisk on one row of the benchmark: each run times every build once, with
the row's references, in an order that turns by one from run to run, and takes each build's
ratio to the limit of the same run.

usage: bench/compare.py ROW [--runs N] [--root DIR] TAMRISK...

ROW is a row of bench/run.py (flat, folders, small, their -long kin, folders-cold); TAMRISK the
builds to compare, each a tamrisk binary (a copy of build/bench/tamrisk made before a change,
say). bench/run.py must have run once on the row, so that the bench programs are built and the
tree is made under ROOT (default build/bench/trees). A cold row drops the page cache before each
run of each program, as bench/run.py does, and takes the many readers' limit for its own.

Prints each build's median ratio to the limit with its range over the runs (default 21), its
median time with its range, and its median processor time (user and system) with its
quartiles: the time a change of the program's own work shows in most steadily, the disk's
waits left out. Sizes of the program (readers, chunks, pages) were chosen so.
"""
import argparse
import pathlib
import statistics
import sys

import rows
import timing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("row", help="a row of bench/run.py")
    parser.add_argument("builds", nargs="+", metavar="TAMRISK", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--root", type=pathlib.Path, default=rows.BUILD / "trees")
    args = parser.parse_args()
    works = [work for work in rows.WORKS if work.name == args.row]
    if not works or args.runs < 1:
        parser.error(f"a row of: {', '.join(work.name for work in rows.WORKS)}; --runs from 1")
    work = works[0]
    root = args.root.resolve()
    if not (root / work.tree).is_dir() or not (rows.BUILD / "safe_write").exists():
        sys.exit(f"run bench/run.py --only {work.name} once first: it builds and makes the tree")
    if work.cold and (refused := timing.drop_cache()):
        sys.exit(f"{work.name}: the page cache cannot be dropped here: {refused}")

    builds = [str(build.resolve()) for build in args.builds]
    commands = {build: [build] + work.words for build in builds}
    commands["bare"] = [str(rows.BUILD / "bare_read")] + work.bare_words
    commands["many"] = work.many_words
    commands["safe"] = [str(rows.BUILD / "safe_write")] + work.safe_words
    # The earlier list that each safe write replaces: the first build's.
    timing.run(commands[builds[0]], root)
    (root / work.safe_words[1]).write_bytes((root / (work.words[1] + ".lst")).read_bytes())

    # A row of the same tree whose programs are the builds and the references of the limit.
    read = "many" if work.cold else "bare"
    work.order = builds + [read, "safe"]
    processor = {}
    times, _ = timing.measure_row(work, commands, root, args.runs, after_drops=True,
                                  processor=processor)
    print(f"{work.name}, {args.runs} runs: ratio to the limit ({read} read + safe write), time, "
          f"processor time (quartiles)")
    for build in builds:
        ratios = [t / limit for t, limit in zip(times[build], times[work.judged])]
        quartiles = statistics.quantiles(processor[build]) if args.runs > 1 else processor[build] * 3
        print(f"  {build}: {timing.spread(ratios)}  {timing.spread(times[build], 4)} s  "
              f"{quartiles[1]:.4f} ({quartiles[0]:.4f}-{quartiles[2]:.4f}) s")
    print(f"  limit: {timing.spread(times[work.judged], 4)} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
