"""Inputs as a node or a user may leave them, on the example basin.

The speed file that divides the cells is read once, by process 0, for every
process: where another process cannot open it (its node denies it, its disk
fails, it does not see the file; the preloaded tests/tools/injected_events.cpp
makes that process's open of the file fail), the division is still the
file's, on two and three processes of both builds. Before, that process
timed the benchmark without a word and its time was mixed with the file's
(388 and 455 cells in place of 421 and 422). Where process 0 cannot read it,
every process stops with 19 naming why.

What is no regular file is refused at once, naming it and what it is: a
FIFO named as the elevation model, the zone grid, a station file or the
control file held the run for ever in its open; /dev/zero as a station file
was read as one endless line, as the control file it grew the memory without
end. A line longer than any real one is refused naming the file and line.
Each run has a bound that fails the case where it would hang."""
import os
import re
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
from named_points import NamedPoint  # noqa: E402
from test_memory_check import INJECTED_EVENTS, sanitized  # noqa: E402

# A bound for a run that must end by itself, not a timing: before, the
# runs on a FIFO waited for ever.
HANG_GUARD = 300
# The run's first hours: the set-up is what these cases look at.
FIRST_HOURS = basin.replace("23     # end hour\n31     # day", "2      # end hour\n1      # day")
LONGEST_LINE = 1 << 24
NOT_A_FILE = "error opening {}: it is {}, not a file to read"


def launched(name, processes):
    program, launcher = basin.LAUNCHERS[name]
    return launcher + ["-np", str(processes), program]


def equal_shares(cells, processes):
    """The division of cells among processes of the same speed: the rounded
    share for each but the last, the rest for the last."""
    shares = [int(np.floor(cells / processes + 0.4999)) for _ in range(processes - 1)]
    return shares + [cells - sum(shares)]


class SpeedFileTest(basin.InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's run does not take a preloaded library")
        zones = basin.read_grid(os.path.join(basin.EXAMPLE, "input", "zones.asc"))
        self.cells = int((zones > -9999).sum())

    def run_refusing(self, directory, command, rank, error):
        env = dict(basin.environment(1), LD_PRELOAD=INJECTED_EVENTS, KALMO_FAIL_RANK=str(rank),
                   KALMO_FAIL_CALL="open", KALMO_FAIL_FILE=basin.SPEED_FILE,
                   KALMO_FAIL_ERRNO=error)
        result = subprocess.run(command + [basin.CONTROL], cwd=directory, capture_output=True,
                                text=True, env=env, timeout=HANG_GUARD)
        return result.returncode, result.stdout + result.stderr

    def test_a_process_that_cannot_open_the_speed_file_divides_by_it_all_the_same(self):
        for name in basin.LAUNCHERS:
            for processes, errors in ((2, ("ENOENT", "EACCES", "EIO")), (3, ("EIO",))):
                for error in errors:
                    with self.subTest(build=name, processes=processes, error=error):
                        directory = basin.copy_example(
                            self.path(name, str(processes), error), FIRST_HOURS)
                        code, console = self.run_refusing(
                            directory, launched(name, processes), processes - 1, error)
                        self.assertEqual(code, 0, console[-3000:])
                        for p, share in enumerate(equal_shares(self.cells, processes)):
                            self.assertIn(f"received MPI wtime: 1 for instance: {p}\n", console)
                            self.assertIn(f"MPI num cells: {share} for instance: {p}\n", console)

    def test_a_speed_file_process_0_cannot_read_stops_every_process_with_19(self):
        for name in basin.LAUNCHERS:
            for error, why in (("EACCES", "Permission denied"), ("EIO", "Input/output error")):
                with self.subTest(build=name, error=error):
                    directory = basin.copy_example(self.path(name, error), FIRST_HOURS)
                    code, console = self.run_refusing(directory, launched(name, 2), 0, error)
                    self.assertEqual(code, 19, console[-3000:])
                    self.assertIn(
                        f"MPI-Regions: {basin.SPEED_FILE} cannot be opened: {why}", console)
                    self.assertNotIn("MPI wtime", console)


class OddInputTest(basin.InTemporaryDirectory):
    def run_case(self, directory, command, arguments=(basin.CONTROL,)):
        result = subprocess.run(list(command) + list(arguments), cwd=directory,
                                capture_output=True, text=True, env=basin.environment(1),
                                timeout=HANG_GUARD)
        return result.returncode, result.stdout + result.stderr

    def test_what_is_no_regular_file_is_refused_at_once_naming_it(self):
        def fifo(path):
            os.mkfifo(path)

        def directory_at(path):
            os.mkdir(path)

        def long_first_line(path):
            with open(path, "w") as f:
                f.write("x" * (LONGEST_LINE + 1) + "\n")

        dem = ("\ndem.asc\n", "\nodd.asc\n")
        zones = ("[zone_grid]\nzones.asc\n", "[zone_grid]\nodd.asc\n")
        station = ("\nmeteo/temperature.txt\n", "\n{}\n")
        # What stands in the control file, what it is, the code and the
        # refusal.
        cases = (
            ("elevation model, FIFO", dem, "input/odd.asc", fifo, 22,
             NOT_A_FILE.format("input/odd.asc", "a FIFO")),
            ("elevation model, directory", dem, "input/odd.asc", directory_at, 22,
             NOT_A_FILE.format("input/odd.asc", "a directory")),
            ("zone grid, FIFO", zones, "input/odd.asc", fifo, 22,
             NOT_A_FILE.format("input/odd.asc", "a FIFO")),
            ("elevation model, /dev/zero", ("\ndem.asc\n", "\n/dev/zero\n"), None, None, 22,
             NOT_A_FILE.format("/dev/zero", "a character device")),
            ("station file, FIFO", station, "odd.txt", fifo, 49,
             NOT_A_FILE.format("odd.txt", "a FIFO")),
            ("station file, /dev/zero", station, "/dev/zero", None, 49,
             NOT_A_FILE.format("/dev/zero", "a character device")),
            ("station file, an endless first line", station, "odd.txt", long_first_line, 19,
             f"error reading odd.txt: line 1 is longer than {LONGEST_LINE} bytes"),
        )
        for what, (old, new), name, make, code, refusal in cases:
            with self.subTest(input=what):
                directory = self.path(what.replace(" ", "_").replace(",", "").replace("/", ""))
                basin.copy_example(directory, lambda t: FIRST_HOURS(
                    basin.replace(old, new.format(name))(t)))
                if make:
                    make(os.path.join(directory, name))
                returned, console = self.run_case(directory, [basin.KALMOVZO])
                self.assertEqual(returned, code, console[-3000:])
                self.assertIn(refusal, console)

    def test_a_control_file_that_is_no_regular_file_or_has_an_endless_line_is_refused(self):
        directory = basin.copy_example(self.path("copy"), FIRST_HOURS)
        os.mkfifo(os.path.join(directory, "fifo.ctl"))
        os.mkdir(os.path.join(directory, "folder.ctl"))
        with open(os.path.join(directory, basin.CONTROL)) as f:
            lines = f.read().count("\n")
        with open(os.path.join(directory, basin.CONTROL), "a") as f:
            f.write("# " + "x" * LONGEST_LINE + "\n")
        cases = (("fifo.ctl", 28, NOT_A_FILE.format("fifo.ctl", "a FIFO")),
                 ("folder.ctl", 28, NOT_A_FILE.format("folder.ctl", "a directory")),
                 ("/dev/zero", 28, NOT_A_FILE.format("/dev/zero", "a character device")),
                 (basin.CONTROL, 17, f"error in control file {basin.CONTROL}: line {lines + 1} "
                                     f"is longer than {LONGEST_LINE} bytes"))
        for control, code, refusal in cases:
            with self.subTest(control=control):
                returned, console = self.run_case(directory, [basin.KALMOVZO], [control])
                self.assertEqual(returned, code, console[-3000:])
                self.assertIn(refusal, console)

    def test_a_fifo_named_as_a_station_file_stops_every_process(self):
        directory = basin.copy_example(self.path("copy"), lambda t: FIRST_HOURS(
            basin.replace("\nmeteo/temperature.txt\n", "\nodd.txt\n")(t)))
        os.mkfifo(os.path.join(directory, "odd.txt"))
        for name in basin.LAUNCHERS:
            for processes in (2, 3):
                with self.subTest(build=name, processes=processes):
                    returned, console = self.run_case(directory, launched(name, processes))
                    self.assertEqual(returned, 49, console[-3000:])
                    self.assertRegex(console, re.escape(NOT_A_FILE.format("odd.txt", "a FIFO")))


class OutputPipeTest(basin.InTemporaryDirectory):
    def test_a_grid_written_into_a_fifo_is_not_read_back(self):
        """The snow storage grid is a named pipe a program reads from: the run
        writes the grid into it once and ends with 0, the grid's bytes those
        of a run into a plain file. Before, the run's end opened the pipe
        again to read the grid back for the state file and waited there for
        a writer that never came."""
        reference = basin.copy_example(self.path("reference"), FIRST_HOURS, soil=True)
        result = basin.run(reference, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        directory = basin.copy_example(self.path("pipe"), FIRST_HOURS, soil=True)
        grid = NamedPoint(os.path.join(directory, "output", "snow_storage.asc"))
        job = subprocess.Popen([basin.KALMOVZO, basin.CONTROL], cwd=directory,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=basin.environment(1))
        self.addCleanup(job.kill)
        grid.wait(job.pid)
        grid.pass_on()
        console, _ = job.communicate(timeout=HANG_GUARD)
        self.assertEqual(job.returncode, 0, console[-3000:])
        with open(os.path.join(reference, "output", "snow_storage.asc"), "rb") as f:
            self.assertEqual(grid.written(), f.read())


if __name__ == "__main__":
    unittest.main()
