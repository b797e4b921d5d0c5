"""A basin too large for the memory a process may hold: its set-up is refused
with code 1 as soon as its cells are divided, before it fills the memory,
naming what it would hold at least, what the process may hold and the
heaviest modules. A basin that fits is not refused: not when its cells are
shared among processes, nor when its rectangle is large and mostly nodata.
One that passes the estimate and still finds an allocation refused stops
there with its code, naming who needed how much for what and the room left."""
import os
import re
import resource
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402

SIDE = 1500
GiB = 1 << 30
LIMIT = 4 * GiB
REFUSED = re.compile(
    r"the basin does not fit the memory of process 0: the set-up of its (\d+) valid cells "
    r"would hold at least (\d+) MiB more \(the most: \[unsatzon_model\] \d+ MiB, "
    r"\[LayeredSnowModel\] \d+ MiB, \[SurfaceRoutingModel\] \d+ MiB\), but (.+?) leaves it "
    r"(\d+) MiB \((\d+) MiB, of which it holds (\d+) MiB\)")
SIZE = r"[\d.]+ (?:bytes|KiB|MiB)"
WHO = r"(?:\[\w+\]|the [^:\n]+?)"
# A failed allocation's entry: who needed how much more for what and the
# room the data limit left (or who asked for so much, which it did not get
# although the room was left); who ran short of memory for what, without a
# figure, where how much it asked is not known; or the estimate's.
ALLOCATION_REFUSED = re.compile(
    r"(?:(?:memory allocation error[^:\n]*: |no free memory for creating grids \()"
    rf"{WHO} (?:needs {SIZE} more for [^\n]+?, but |asked for {SIZE} more for [^\n]+? and did "
    r"not get it, although )|the basin does not fit the memory of process 0: [^\n]+ but )"
    rf"the data limit of the process \(ulimit -d\) leaves it {SIZE} \({SIZE}, of which it "
    rf"holds {SIZE}\)\)?: divide the basin"
    rf"|memory allocation error[^:\n]*: {WHO} ran short of memory(?: for [^:\n]+)?: divide the "
    r"basin")
MiB = 1 << 20
# Preloaded, it makes an event at a named point of a process: allocations
# that fail, a signal (tests/tools/injected_events.cpp).
INJECTED_EVENTS = os.environ["KALMO_INJECTED_EVENTS"]
# The entry of an allocation that failed as a process took in the control
# file's expanded copy, on process 0's console or another's stderr: how much
# it asked, and the room now left by the tightest limit (the machine's: its
# total memory and swap and what is in use on it).
CONTROL_FILE_SHORTFALL = re.compile(
    r"memory allocation error in (?:the set-up: the set-up|defaults \(1\): defaults) "
    rf"(?:needs ({SIZE}) more for the control file \S*basin\.ctl\.\$\$\$, but|asked for "
    rf"({SIZE}) more for the control file \S*basin\.ctl\.\$\$\$ and did not get it, although)"
    rf" ([^\n]+) leaves it ([\d.]+) MiB \(([\d.]+) MiB, of which (?:it holds |the group holds )?"
    r"([\d.]+) MiB(?: are in use)?\): divide the basin")
# The user's control file, which process 0 reads as it writes the expanded
# copy: no figure, as how much its reading asked is not known.
USER_FILE_SHORTFALL = re.compile(
    r"memory allocation error in the set-up: the set-up ran short of memory for the control "
    r"file basin\.ctl: divide the basin")


def meminfo(key):
    """A line of /proc/meminfo in bytes."""
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {key} in /proc/meminfo")


def large_basin(directory, valid):
    """The example's zone grid replaced by one of SIDE x SIDE cells, the first
    valid of them in row order of zone 1, and its river links of nothing:
    the set-up reads both as it divides the cells, the others later."""
    head = (f"ncols {SIDE}\nnrows {SIDE}\nxllcorner 0\nyllcorner 0\ncellsize 200\n"
            "NODATA_value -9999\n")
    rows, rest = divmod(valid, SIDE)
    nothing = " ".join(["-9999"] * SIDE) + "\n"
    with open(os.path.join(directory, "input", "zones.asc"), "w") as f:
        f.write(head + (" ".join(["1"] * SIDE) + "\n") * rows)
        if rest:
            f.write(" ".join(["1"] * rest + ["-9999"] * (SIDE - rest)) + "\n")
        f.write(nothing * (SIDE - rows - (1 if rest else 0)))
    with open(os.path.join(directory, "input", "river_links.asc"), "w") as f:
        f.write(head + nothing * SIDE)


def sanitized(program):
    """Whether the program is built with AddressSanitizer, whose shadow memory
    does not fit under a data limit."""
    linked = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return "libasan" in linked


class MemoryCheckTest(basin.InTemporaryDirectory):
    def test_a_basin_too_large_for_the_memory_is_refused_before_it_fills_it(self):
        """Under a limit of the address space or of the data (4 GiB), the
        main job's modules on 2.25 million valid cells of one process are
        refused with 1; shared between two processes of either build they
        fit, as does a rectangle of 2.25 million cells of which 1000 are
        valid: the set-up goes on, to the elevation model, whose rectangle is
        the example's (24). Before, the set-up filled the memory for minutes
        and ended at an allocation that failed."""
        open_mpi, mpich = basin.LAUNCHERS["kalmovzo"], basin.LAUNCHERS["kalmompi"]
        cases = (("address space", resource.RLIMIT_AS, "ulimit -v", SIDE * SIDE, [], 1),
                 ("data", resource.RLIMIT_DATA, "ulimit -d", SIDE * SIDE, [], 1),
                 ("Open MPI", resource.RLIMIT_AS, "", SIDE * SIDE, open_mpi, 24),
                 ("MPICH", resource.RLIMIT_AS, "", SIDE * SIDE, mpich, 24),
                 ("sparse", resource.RLIMIT_AS, "", 1000, [], 24))
        for tag, kind, named, valid, job, code in cases:
            with self.subTest(case=tag):
                directory = basin.copy_example(self.path(tag.replace(" ", "_")), soil=True)
                large_basin(directory, valid)
                command = (job[1] + ["-np", "2", job[0]] if job else [basin.KALMOVZO]) + [
                    basin.CONTROL]
                limit = (LIMIT, LIMIT)
                result = subprocess.run(
                    command, cwd=directory, capture_output=True, text=True, timeout=600,
                    env=basin.environment(1), preexec_fn=lambda: resource.setrlimit(kind, limit))
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                found = REFUSED.search(result.stdout)
                if code != 1:
                    self.assertIsNone(found)
                    self.assertIn("input/dem.asc has not the specified grid measures",
                                  result.stdout)
                    continue
                self.assertIsNotNone(found, result.stdout[-3000:])
                cells, need, what, room, whole, held = found.groups()
                self.assertEqual(int(cells), valid)
                # A machine of less memory limits the process more.
                machine = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
                if machine > LIMIT:
                    self.assertIn(f"({named})", what)
                    self.assertEqual(int(whole), LIMIT >> 20)
                self.assertGreater(int(need), int(room))
                self.assertAlmostEqual(int(room) + int(held), int(whole), delta=1)
                # The main job holds 3.7 KiB a cell at its peak; the estimate
                # stays below.
                self.assertLess(int(need), 3.7 * valid / 1024)
                self.assertGreater(int(need), 2 * valid / 1024)
        # No process of the refused runs came near the memory they would need.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 1 << 20)

    def test_an_allocation_that_fails_names_who_needed_how_much_and_the_room_left(self):
        """The example's day under data limits from the least it runs in,
        lowered a MiB at a time until the process cannot start its set-up:
        every limit between stops the run at an allocation of the set-up or
        of a step, with code 1 (a grid, a stack, the grid table) or 81
        (another array), naming who needed how much more for what, or more
        than the room, and the room the data limit left it. Before, the
        entry named nothing ("memory allocation error 2 in matrix()",
        "memory allocation error (3) in 3_d_matrix()", "memory allocation
        error in groundwater_flow (1"), and a table's buffer in a step ended
        the run with 103, an exception of no known kind."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's shadow memory does not fit under a data limit")
        directory = basin.copy_example(self.path("limited"), basin.until_day(1), soil=True)
        output = os.path.join(directory, "output")

        def run(mib):
            for name in os.listdir(output):
                os.remove(os.path.join(output, name))
            limit = (mib * MiB, resource.RLIM_INFINITY)
            return subprocess.run(
                [basin.KALMOVZO, basin.CONTROL], cwd=directory, capture_output=True, text=True,
                timeout=600, env=basin.environment(1),
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_DATA, limit))

        # The least limit the day runs in, to the MiB.
        failing, passing = 16, 32
        while run(passing).returncode != 0:
            failing, passing = passing, 2 * passing
            self.assertLess(passing, 1 << 14)
        while passing - failing > 1:
            middle = (failing + passing) // 2
            if run(middle).returncode == 0:
                passing = middle
            else:
                failing = middle
        checked = 0
        for mib in range(passing - 1, 0, -1):
            result = run(mib)
            console = result.stdout + result.stderr
            # Below, the process does not reach the set-up of its run.
            if "file modapuzr, compiled at" not in console:
                break
            with self.subTest(limit=f"{mib} MiB"):
                self.assertIn(result.returncode, (1, 81), console[-3000:])
                self.assertRegex(console, ALLOCATION_REFUSED)
                self.assertNotIn("Exception 103", console)
            checked += 1
        # The limits spanned the set-up and the first steps.
        self.assertGreater(checked, 5)

    def test_memory_that_runs_short_as_the_control_file_is_read_is_named_so(self):
        """The allocation in which process 0 takes in the control file's
        expanded copy, which it reads for every process, fails, on the only
        process and on process 0 of 2 under either launcher: the run stops
        with 81, its entry naming the control file, how much more it asked (the copy's 9 KiB) and the room the
        tightest limit leaves now, which is no shortfall here. Before, the
        copy was read cut short where the memory ended, and the run stopped
        with 17 naming a section that stands in the file ("error in control
        file, [unsatzon_model]; (EOF)not found!"); then, the room named was
        the machine's whole memory and swap less the process's own pages,
        and the 9 KiB were said to be more than it. An allocation of the
        reading of the user's control file by process 0, of which the size
        is not known, is named with that file and no figure. Before, it was
        "the set-up needs more for its grids and modules than the 24087 MiB
        that the machine's memory and swap leaves it"."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's allocator comes before a preloaded one")
        directory = basin.copy_example(self.path("copy"), basin.until_day(1), soil=True)
        open_mpi, mpich = basin.LAUNCHERS["kalmovzo"], basin.LAUNCHERS["kalmompi"]
        jobs = (("one process", [basin.KALMOVZO]),
                ("Open MPI", open_mpi[1] + ["-np", "2", open_mpi[0]]),
                ("MPICH", mpich[1] + ["-np", "2", mpich[0]]))
        # The first allocation as large as the copy (9 KiB, larger than a file
        # stream's buffer) after the process opened it; the first of 1 KiB
        # after process 0 opened the user's file.
        points = ((".$$$", "file", CONTROL_FILE_SHORTFALL),
                  (basin.CONTROL, "1024", USER_FILE_SHORTFALL))
        machine = meminfo("MemTotal:") + meminfo("SwapTotal:")
        for name, command in jobs:
            for point, least, entry in points:
                with self.subTest(job=name, point=point):
                    env = dict(basin.environment(1), LD_PRELOAD=INJECTED_EVENTS,
                               KALMO_FAIL_RANK="0", KALMO_FAIL_AFTER=point,
                               KALMO_FAIL_BYTES=least)
                    result = subprocess.run(command + [basin.CONTROL], cwd=directory,
                                            capture_output=True, text=True, timeout=600,
                                            env=env)
                    console = result.stdout + result.stderr
                    self.assertEqual(result.returncode, 81, console[-3000:])
                    found = entry.search(console)
                    self.assertIsNotNone(found, console[-3000:])
                    self.assertNotIn("not found", console)
                    if entry is USER_FILE_SHORTFALL:
                        continue
                    needs, asked, what, room, whole, held = found.groups()
                    # 9 KiB asked is within any room a run gets this far in.
                    self.assertEqual((needs, asked), (None, "9 KiB"))
                    self.assertAlmostEqual(float(room) + float(held), float(whole), delta=1)
                    if what == "the machine's memory and swap":
                        self.assertAlmostEqual(float(whole), machine / MiB, delta=1)


if __name__ == "__main__":
    unittest.main()
