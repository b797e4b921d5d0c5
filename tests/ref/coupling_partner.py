"""A model coupled with Kalmo for the tests: for each period it puts its grid
in place, writes the synchronisation file, waits for Kalmo's semaphore file
and records what it found then, as lines "<period> <what> <value>".

usage: coupling_partner.py DIR PERIODS [FIRST_DELAY]

Per period p (1..PERIODS) the prepared grid DIR/grid_<p>.asc becomes
DIR/in/gw.asc, then DIR/sync.txt is written. The semaphore DIR/semaphore.txt
is awaited, read and removed; the statistics file DIR/stat.txt and the names
in DIR, DIR/in and DIR/out are recorded. The records go to DIR/partner.txt.
"""
import os
import sys
import time


def wait_for(path, timeout=60.0):
    end = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise SystemExit("no " + path)
        time.sleep(0.005)


def main():
    directory, periods = sys.argv[1], int(sys.argv[2])
    first_delay = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    records = []
    for period in range(1, periods + 1):
        if period == 1:
            time.sleep(first_delay)
        os.replace(os.path.join(directory, "grid_%d.asc" % period),
                   os.path.join(directory, "in", "gw.asc"))
        with open(os.path.join(directory, "sync.txt"), "w") as sync:
            sync.write("go")
        semaphore = os.path.join(directory, "semaphore.txt")
        wait_for(semaphore)
        with open(semaphore, "rb") as f:
            content = f.read().decode("latin-1")
        mode = os.stat(semaphore).st_mode & 0o777
        os.remove(semaphore)
        statistics = ""
        stat_path = os.path.join(directory, "stat.txt")
        if os.path.exists(stat_path):
            with open(stat_path) as f:
                statistics = f.read()
        records.append("%d semaphore [%s]" % (period, content))
        records.append("%d mode %o" % (period, mode))
        records.append("%d statistics [%s]" % (period, statistics))
        for where, path in (("files", directory),
                            ("input", os.path.join(directory, "in")),
                            ("output", os.path.join(directory, "out"))):
            records.append("%d %s %s" % (period, where, " ".join(sorted(os.listdir(path)))))
    with open(os.path.join(directory, "partner.txt"), "w") as f:
        f.write("\n".join(records) + "\n")


if __name__ == "__main__":
    main()
