"""The benchmark's measuring (bench/run.py, bench/compare.py): a program run and timed through
the measure launcher, the page cache dropped for the cold rows, a row's programs timed in turn,
and the figures summed up as a median with its range."""
import os
import pathlib
import statistics
import subprocess
import sys

from rows import BUILD

DROP_CACHES = pathlib.Path("/proc/sys/vm/drop_caches")


def run(argv, cwd, timed_inside=False, processor=None):
    """Runs argv in cwd through the measure launcher, or straight when the program times itself
    (it then prints the first two numbers measure would); returns (seconds, peak resident
    bytes). With a list for processor, appends the run's processor seconds to it (measure's
    third number; None for a program that times itself)."""
    launcher = [] if timed_inside else [str(BUILD / "measure")]
    done = subprocess.run(launcher + argv, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {done.returncode}: {done.stderr}")
    fields = done.stdout.split()
    if processor is not None:
        processor.append(float(fields[2]) if len(fields) > 2 else None)
    return float(fields[0]), int(fields[1]) * 1024


def drop_cache():
    """Writes the dirty pages out and drops the page cache, dentries and inodes: sync; echo 3 >
    /proc/sys/vm/drop_caches. Returns None, or why the cache cannot be dropped here."""
    if os.geteuid() != 0:
        return "not root"
    os.sync()
    try:
        DROP_CACHES.write_text("3\n")
    except OSError as error:
        return f"{DROP_CACHES}: {error.strerror}"
    return None


def spread(values, digits=2):
    """'median (min-max)' of values."""
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def measure_row(work, commands, root, runs, after_drops, processor=None):
    """Times the row's programs runs times over, in an order that turns by one from run to run;
    on a cold row the page cache is dropped before each run of each program. Returns each
    program's times and the limit's, and tamrisk's peak memory over the runs; with a dict for
    processor, fills it with each program's processor seconds, run by run. after_drops: a
    cold row may have dropped the cache since the programs last ran: a warm row runs each once
    before its runs, so that their own files are in the cache again."""
    times = {program: [] for program in work.order}
    if processor is not None:
        processor.update({program: [] for program in work.order})
    peak = 0
    if not work.cold:
        for program in work.order if after_drops else ["bare"]:  # warm the cache
            run(commands[program], root, timed_inside=program == "safe")
    for i in range(runs):
        turn = i % len(work.order)
        for program in work.order[turn:] + work.order[:turn]:
            if work.cold:
                refused = drop_cache()
                if refused:
                    sys.exit(f"{work.name}: the page cache could not be dropped: {refused}")
            seconds, rss = run(commands[program], root, timed_inside=program == "safe",
                               processor=None if processor is None else processor[program])
            times[program].append(seconds)
            if program == "tamrisk":
                peak = max(peak, rss)
    for limit, read in (("limit", "bare"), ("many-limit", "many")):
        if read in times:
            times[limit] = [r + s for r, s in zip(times[read], times["safe"])]
    return times, peak
