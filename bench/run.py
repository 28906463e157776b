#!/usr/bin/env python3
"""Benchmark: tamrisk against the bare read of the same folders, the many readers' read of them,
a best-case C lister, a Python os.scandir peer, and two limits: one reader's (the bare read plus
the disk's part of a safe write of the list) and many readers' (their read plus the same write).

usage: bench/run.py [--root DIR] [--runs N] [--repeat N] [--only ROW|SHAPE...] [--link static|dynamic]
                    [--strict]

Builds tamrisk and the bench programs in Release (build/bench/), makes the trees the chosen rows
need under ROOT (default build/bench/trees), checks that the lister's and the peer's lists equal
tamrisk's byte for byte and that the many readers read as many entries as the bare read, then
times the programs alternately N times (default 5): each run times tamrisk, the bare read, the
many readers, the lister, the peer and the safe write once each, in an order that turns by one
from run to run. The safe write (bench/safe_write.c) holds tamrisk's list in memory before it
starts its clock, then writes it to a new file beside an earlier list of the same size, fsyncs it
and renames it over that list: the disk's part of a safe write, timed inside its process.

The many readers: in folder mode the subfolders read by threads that take them from a shared
counter (bench/parallel_read.c); in flat mode the one folder read in ranges of its names' hashes,
a thread a range (bench/split_read.c; a folder whose positions are not hashes is read whole).
From the cache they are as many as the machine has processors; from a cold cache 16, what a disk
that serves many requests at once allows.

A ratio is taken within a run: tamrisk's time over the bare read's of the same run, over the
lister's, over the limit of one reader and over the limit of many. The table prints the median
times, the median ratios with their range over the runs, and tamrisk's peak memory beside its
bar and the list's size, with a verdict on each row against the bar: from the cache, tamrisk at
most 0.75 x the limit of one reader on the flat rows, 0.8 x on the folder rows and 0.9 x on the
small rows; and a peak memory of at most 1.25 x the list + 16 MiB in flat mode and 0.25 x the
list + 16 MiB in folder mode.

The cold rows, flat-cold and folders-cold, time the flat and folders trees from a cold cache:
before each run of each program the page cache is dropped (sync; echo 3 >
/proc/sys/vm/drop_caches), which takes root and a writable /proc/sys/vm/drop_caches; where the
drop is refused, the rows are skipped with a note. They time tamrisk, the bare read, the many
readers and the safe write, in turn as the other rows do; they are judged against the limit of
many readers: tamrisk at most 1.2 x it (flat-cold) and 1.0 x (folders-cold). Once a cold row
has dropped the cache, a warm row runs each of its programs once before its runs.

The rows: flat (1,000,000 files in one folder), folders (1,000 x 1,000), small (10,000 in one
folder), names of 20-30 bytes; flat-long, folders-long, small-long, the same with names of
10-170 bytes (about 35), the folders' names holding dots; and the cold rows. --only takes row
names, shell-style patterns of them ('small*') or the shapes `short`, `long` and `cold`.

--link chooses the tamrisk measured: the statically linked build of the release tarball
(default), like the lister, which is linked statically too; or the dynamically linked build of
the Debian package (in build/bench-dynamic/), which also pays for loading the C++ library at
every start, about 3 ms here.

--repeat N measures it all N times over (default 1), a table a round, and ends with a summary: a
row's median over the rounds of each round's median ratio, with their range, and its verdict.

It exits 1 when a run fails or a list differs from tamrisk's, and 0 otherwise: a time or memory
over the bar is reported, not failed, unless --strict is given (with --repeat, the summary's
verdicts count: the median over the rounds, and the memory of every run).
"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import time

from rows import BUILD, CORES, DYNAMIC, MIB, THREADS, TOP, chosen
from timing import DROP_CACHES, drop_cache, measure_row, run, spread


def verdict(slow, heavy):
    """A row's verdict: 'ok', or what is over the bar."""
    if not slow and not heavy:
        return "ok"
    return "OVER THE BAR: " + ", ".join(
        what for what, is_over in (("time", slow), ("memory", heavy)) if is_over)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=BUILD / "trees")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=1, help="rounds of the whole measurement")
    parser.add_argument("--only", nargs="+", metavar="ROW|SHAPE",
                        help="rows by name or pattern (small*), or a shape: short, long, cold")
    parser.add_argument("--link", choices=["static", "dynamic"], default="static",
                        help="the tamrisk build measured (default: static)")
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 when a row is over the bar")
    args = parser.parse_args()
    if args.runs < 1 or args.repeat < 1:
        parser.error("--runs and --repeat take a number from 1 on")
    works = chosen(args.only)
    # The cold rows need the page cache dropped: tried once here, they are skipped if it is not.
    skipped = ""
    if any(work.cold for work in works):
        refused = drop_cache()
        if refused:
            skipped = (", ".join(work.name for work in works if work.cold) + ": skipped, the "
                       f"page cache cannot be dropped here ({refused}); the cold row needs root "
                       f"and a writable {DROP_CACHES}")
            works = [work for work in works if not work.cold]
    if not works:
        print(skipped)
        return 0

    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTAMRISK_TESTS=OFF", "-DTAMRISK_BENCH=ON", "-DTAMRISK_STATIC=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j2"], check=True, stdout=subprocess.DEVNULL)
    tamrisk = str(BUILD / "tamrisk")
    if args.link == "dynamic":
        subprocess.run(["cmake", "-S", TOP, "-B", DYNAMIC, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTAMRISK_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", DYNAMIC, "-j2", "--target", "tamrisk"], check=True,
                       stdout=subprocess.DEVNULL)
        tamrisk = str(DYNAMIC / "tamrisk")
    print(f"tamrisk linked {args.link}ally: {tamrisk}")
    root = args.root.resolve()
    started = time.perf_counter()
    trees = list(dict.fromkeys(work.tree for work in works))
    subprocess.run([BUILD / "make_tree", root] + trees, check=True)
    print(f"trees ready under {root} ({time.perf_counter() - started:.1f} s)")

    lister = str(BUILD / "best_lister")
    peer = [sys.executable, str(TOP / "bench" / "peer.py")]
    commands = {}
    sizes = {}
    for work in works:
        others = [work.words[0], None] + work.words[2:]
        commands[work.name] = {
            "tamrisk": [tamrisk] + work.words,
            "bare": [str(BUILD / "bare_read")] + work.bare_words,
            "many": work.many_words,
            "lister": [lister] + [w or work.name + "-lister-out" for w in others],
            "peer": peer + [w or "peer-out" for w in others],
            "safe": [str(BUILD / "safe_write")] + work.safe_words,
        }
        for program in ("tamrisk",) if work.cold else ("tamrisk", "lister", "peer"):
            run(commands[work.name][program], root)
        made = (root / (work.words[1] + ".lst")).read_bytes()
        sizes[work.name] = len(made)
        # The earlier list of the same size that each safe write replaces.
        (root / work.safe_words[1]).write_bytes(made)
        # The many readers must read all the bare read does.
        counts = [subprocess.run(commands[work.name][program], cwd=root, check=True,
                                 capture_output=True, text=True).stdout
                  for program in ("bare", "many")]
        if counts[0] != counts[1]:
            sys.exit(f"{work.name}: the many readers read {counts[1].strip()} entries, the "
                     f"bare read {counts[0].strip()}; nothing timed")
        if work.cold:
            continue  # the cold rows time no other list
        for program, out in (("lister", work.name + "-lister-out"), ("peer", "peer-out")):
            if (root / (out + ".lst")).read_bytes() != made:
                sys.exit(f"{work.name}: the {program}'s list differs from tamrisk's; nothing timed")

    # A row is over the bar when its median ratio to the limit is, or its memory is in any run;
    # over several rounds, when the median of the rounds' median ratios is.
    over = set()
    rounds = {work.name: {ref: [] for ref in work.references} for work in works}
    heavy = {work.name: False for work in works}
    warm = [work for work in works if not work.cold]
    cold = [work for work in works if work.cold]
    for round_ in range(1, args.repeat + 1):
        if args.repeat > 1:
            print(f"\nround {round_} of {args.repeat}", end="")
        if warm:
            print(f"\n{'work':<14}{'tamrisk s':>10}{'bare s':>8}{'many s':>8}{'lister s':>9}"
                  f"{'peer s':>8}{'safe s':>8}  {'tam/bare (range)':<18}"
                  f"{'tam/lister (range)':<20}{'tam/limit (range)':<19}"
                  f"{'tam/many-limit':<19}{'peer/bare':>9}{'tam MiB':>9}{'bar MiB':>9}"
                  f"{'list MiB':>9}  verdict")
        for work in warm + cold:
            if cold and work is cold[0]:
                print(f"\ncold: the page cache dropped before each run of each program; judged "
                      f"against the many readers' limit ({THREADS} readers + the safe write)"
                      f"\n{'work':<14}{'tamrisk s':>10}{'bare s':>8}{'many s':>8}{'safe s':>8}"
                      f"  {'tam/bare (range)':<18}{'tam/many (range)':<18}"
                      f"{'tam/limit (range)':<19}{'tam/many-limit':<19}{'tam MiB':>9}"
                      f"{'bar MiB':>9}{'list MiB':>9}  verdict")
            times, peak = measure_row(work, commands[work.name], root, args.runs, bool(cold))
            ratios = {ref: [t / r for t, r in zip(times["tamrisk"], times[ref])]
                      for ref in work.references}
            for ref in work.references:
                rounds[work.name][ref].append(statistics.median(ratios[ref]))
            med = {program: statistics.median(v) for program, v in times.items()}
            size = sizes[work.name]
            bar = work.memory_bar(size)
            slow = statistics.median(ratios[work.judged]) > work.bar
            heavy[work.name] |= peak > bar
            if slow or peak > bar:
                over.add(work.name)
            memory = f"{peak / MIB:>9.1f}{bar / MIB:>9.1f}{size / MIB:>9.1f}"
            if work.cold:
                print(f"{work.name:<14}{med['tamrisk']:>10.3f}{med['bare']:>8.3f}"
                      f"{med['many']:>8.3f}{med['safe']:>8.3f}"
                      f"  {spread(ratios['bare']):<18}{spread(ratios['many']):<18}"
                      f"{spread(ratios['limit']):<19}{spread(ratios['many-limit']):<19}{memory}"
                      f"  {verdict(slow, peak > bar)}")
                continue
            peer_ratio = statistics.median(
                [p / b for p, b in zip(times["peer"], times["bare"])])
            print(f"{work.name:<14}{med['tamrisk']:>10.3f}{med['bare']:>8.3f}{med['many']:>8.3f}"
                  f"{med['lister']:>9.3f}{med['peer']:>8.3f}{med['safe']:>8.3f}"
                  f"  {spread(ratios['bare']):<18}{spread(ratios['lister']):<20}"
                  f"{spread(ratios['limit']):<19}{spread(ratios['many-limit']):<19}"
                  f"{peer_ratio:>9.2f}{memory}  {verdict(slow, peak > bar)}")
        if skipped:
            print(f"\n{skipped}")

    if args.repeat > 1:
        print(f"\nover {args.repeat} rounds: the median of the rounds' median ratios (their range)")
        if warm:
            print(f"{'work':<14}{'tam/bare':<18}{'tam/lister':<20}{'tam/limit':<19}"
                  f"{'tam/many-limit':<19}verdict")
        over = set()
        for work in warm + cold:
            if cold and work is cold[0]:
                print(f"{'work':<14}{'tam/bare':<18}{'tam/many':<20}{'tam/limit':<19}"
                      f"{'tam/many-limit':<19}verdict")
            per_round = rounds[work.name]
            slow = statistics.median(per_round[work.judged]) > work.bar
            if slow or heavy[work.name]:
                over.add(work.name)
            print(f"{work.name:<14}{spread(per_round['bare']):<18}"
                  f"{spread(per_round[work.references[1]]):<20}{spread(per_round['limit']):<19}"
                  f"{spread(per_round['many-limit']):<19}"
                  f"{verdict(slow, heavy[work.name])} (time at most {work.bar} x the "
                  f"{work.judged})")

    legend = ["limit: the bare read + the safe write of the same run",
              f"many-limit: the many readers' read ({CORES} from the cache, {THREADS} from a cold "
              "one: the subfolders read at once in folder mode, ranges of the folder's hashes in "
              "flat mode) + the safe write of the same run"]
    bars = (["0.75 x the limit (flat, flat-long), 0.8 x (folders, folders-long) or 0.9 x "
             "(small, small-long)"] if warm else []) + (
        ["1.2 x the many-limit (flat-cold) or 1.0 x (folders-cold)"] if cold else [])
    legend.append("bar: tamrisk at most " + ",\n     ".join(bars) + ",\n     peak memory at most "
                  "the bar column: 1.25 x the list + 16 MiB in flat mode, 0.25 x the list + "
                  "16 MiB in folder mode"
                  + ("" if args.strict
                     else "\n     (reported only; --strict fails the run over it)"))
    print("\n" + "\n".join(legend))
    return 1 if over and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
