#!/usr/bin/env python3
"""Benchmark: tamrisk against the bare read of the same folders and a Python os.scandir peer.

usage: bench/run.py [--root DIR] [--runs N] [--repeat N] [--only flat|folders|small] [--strict]

Builds tamrisk and the bench programs in Release (build/bench/), makes the trees under ROOT
(default build/bench/trees), checks that tamrisk's list equals the peer's byte for
byte, then runs tamrisk, the bare read and the peer alternately N times (default 5) and prints
the median times, the ratios to the bare read, and peak memory, with a verdict on each row
against the bar. --repeat N measures it all N times over (default 1), a table a round.

It exits 1 when a run fails or tamrisk's list differs from the peer's, and 0 otherwise: a time
or memory over the bar is reported, not failed, unless --strict is given.
"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import time

TOP = pathlib.Path(__file__).resolve().parent.parent
BUILD = TOP / "build" / "bench"
MIB = 1024 * 1024

# name, tamrisk's arguments, the bare read's arguments, whose memory bar is list-relative
WORKS = [
    ("flat", ["flat", "flat-out"], ["flat", "flat"], True),
    ("folders", ["folders", "folders-out", "1"], ["folders", "folders"], True),
    ("small", ["small", "small-out"], ["flat", "small"], False),
]


def run(argv, cwd):
    """Runs argv in cwd through the measure launcher; returns (seconds, peak resident bytes)."""
    done = subprocess.run([str(BUILD / "measure")] + argv, cwd=cwd, capture_output=True,
                          text=True)
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {done.returncode}: {done.stderr}")
    seconds, kib = done.stdout.split()
    return float(seconds), int(kib) * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=BUILD / "trees")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=1, help="rounds of the whole measurement")
    parser.add_argument("--only", choices=[w[0] for w in WORKS])
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 when a row is over the bar")
    args = parser.parse_args()
    if args.runs < 1 or args.repeat < 1:
        parser.error("--runs and --repeat take a number from 1 on")

    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTAMRISK_TESTS=OFF", "-DTAMRISK_BENCH=ON"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j2"], check=True, stdout=subprocess.DEVNULL)
    root = args.root.resolve()
    started = time.perf_counter()
    subprocess.run([BUILD / "make_tree", root], check=True)
    print(f"trees ready under {root} ({time.perf_counter() - started:.1f} s)")

    tamrisk = str(BUILD / "tamrisk")
    bare = str(BUILD / "bare_read")
    peer = [sys.executable, str(TOP / "bench" / "peer.py")]
    works = [w for w in WORKS if not args.only or w[0] == args.only]
    lists = {}
    for name, words, _, _ in works:
        run([tamrisk] + words, root)
        run(peer + [words[0], "peer-out"] + words[2:], root)
        lists[name] = (root / (words[1] + ".lst")).read_bytes()
        if lists[name] != (root / "peer-out.lst").read_bytes():
            sys.exit(f"{name}: tamrisk's list differs from the peer's; nothing timed")

    over = False
    for round_ in range(1, args.repeat + 1):
        if args.repeat > 1:
            print(f"\nround {round_} of {args.repeat}", end="")
        print(f"\n{'work':<8} {'tamrisk s':>10} {'bare s':>8} {'peer s':>8} {'tam/bare':>9} "
              f"{'peer/bare':>9} {'tam MiB':>8} {'bar MiB':>8} {'list MiB':>8}  verdict")
        for name, words, bare_words, relative in works:
            times = {"tamrisk": [], "bare": [], "peer": []}
            peak = 0
            run([bare] + bare_words, root)  # warm the cache
            for _ in range(args.runs):
                seconds, rss = run([tamrisk] + words, root)
                times["tamrisk"].append(seconds)
                peak = max(peak, rss)
                times["bare"].append(run([bare] + bare_words, root)[0])
                times["peer"].append(run(peer + [words[0], "peer-out"] + words[2:], root)[0])
            med = {k: statistics.median(v) for k, v in times.items()}
            ratio = med["tamrisk"] / med["bare"]
            size = len(lists[name])
            bar = 1.25 * size + 16 * MIB if relative else 16 * MIB
            ok = ratio <= 1.3 and peak <= bar
            over |= not ok
            print(f"{name:<8} {med['tamrisk']:>10.3f} {med['bare']:>8.3f} {med['peer']:>8.3f} "
                  f"{ratio:>9.2f} {med['peer'] / med['bare']:>9.2f} {peak / MIB:>8.1f} "
                  f"{bar / MIB:>8.1f} {size / MIB:>8.1f}  {'ok' if ok else 'OVER THE BAR'}")
    print("\nbar: tamrisk at most 1.3 x the bare read, peak memory at most the bar column"
          + ("" if args.strict else " (reported only; --strict fails the run over it)"))
    return 1 if over and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
