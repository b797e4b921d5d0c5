"""A close, a flush to the disk or a rename that fails on one process at a
named point (the preloaded tests/tools/injected_events.cpp makes the n-th
such call on a named file of one rank fail with EIO), and an allocation of
one process that fails in the run's end, on two and three processes of both
builds, in a run of days 1 and 2 over the folder of day 1's run. Every point
ends the job with 18 (81 for memory) and a FATAL entry naming the file or
the need, every grid, stack and state file is the one day 1's run left, and
no temporary stays.

Before: a failed close of a grid written together on process 0 left both
processes waiting for each other for ever (the MPI library's creation of the
file, whose close failed, let process 0 leave the open alone), on the last
process under Open MPI the run ended 0 without a word (its library drops the
close's error); the grids and stacks of the run's end were never flushed to
the disk, so a failed flush went unseen; a set-up grid of one process whose
rename failed ended without a reason, its .tmp left; and a failed
allocation in the teardown left the state files' temporaries."""
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
from named_points import tagged  # noqa: E402
from test_memory_check import INJECTED_EVENTS, sanitized  # noqa: E402
from test_run_end import outputs  # noqa: E402

# A bound for a job that must end by itself, not a timing: before, some
# waited for ever.
HANG_GUARD = 300
FAILED_WRITE = 18
FAILED_ALLOCATION = 81


def jobs():
    """Build, number of processes and the command of each job."""
    for name, (program, launcher) in basin.LAUNCHERS.items():
        for processes in (2, 3):
            yield name, processes, launcher + ["-np", str(processes), program]


def temporaries(directory):
    return sorted(n for n in os.listdir(os.path.join(directory, "output"))
                  if n.endswith((".tmp", ".earlier")))


class FailedClosesTest(basin.InTemporaryDirectory):
    def earlier_run(self, name, processes, command):
        """Day 1's run of the job, once for each job of the case."""
        directory = self.path(f"earlier_{name}_{processes}")
        if not os.path.isdir(directory):
            basin.copy_example(directory, basin.until_day(1), soil=True)
            result = basin.run(directory, command + [basin.CONTROL])
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        return directory

    def run_failing(self, tag, command, earlier, events):
        """Days 1 and 2 over a copy of day 1's folder, with the events of
        the preloaded library; the code, the console and the folder. A job
        that does not end within the guard fails the case."""
        directory = self.path(tag)
        shutil.copytree(earlier, directory)
        with open(os.path.join(basin.EXAMPLE, basin.CONTROL)) as f:
            text = basin.until_day(2)(f.read())
        with open(os.path.join(directory, basin.CONTROL), "w") as f:
            f.write(text)
        env = dict(basin.environment(1), LD_PRELOAD=INJECTED_EVENTS, KALMO_TEST_JOB=tag,
                   **events)
        try:
            result = subprocess.run(command + [basin.CONTROL], cwd=directory,
                                    capture_output=True, text=True, env=env,
                                    timeout=HANG_GUARD)
        except subprocess.TimeoutExpired:
            for pid in tagged(tag):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.fail(f"the job did not end within {HANG_GUARD} s")
        return result.returncode, result.stdout + result.stderr, directory

    def assert_points(self, points):
        """Each point (call, file by the failing rank, rank by the number
        of processes, n-th call, the FATAL entry by the file) on every job."""
        for name, processes, command in jobs():
            earlier = self.earlier_run(name, processes, command)
            _, kept = outputs(earlier)
            for call, file_of, rank_of, nth, fatal in points:
                rank = rank_of(processes)
                file = file_of(rank)
                with self.subTest(build=name, processes=processes, call=call, file=file,
                                  rank=rank, nth=nth):
                    tag = re.sub(r"\W", "_", f"{name}_{processes}_{call}_{file}_{rank}_{nth}")
                    code, console, directory = self.run_failing(
                        f"{tag}_{os.getpid()}", command, earlier,
                        {"KALMO_FAIL_CALL": call, "KALMO_FAIL_FILE": file,
                         "KALMO_FAIL_RANK": str(rank), "KALMO_FAIL_NTH": str(nth)})
                    self.assertEqual(code, FAILED_WRITE, console[-3000:])
                    self.assertRegex(console, fatal(file[:-len(".tmp")]))
                    self.assertEqual(temporaries(directory), [], console[-3000:])
                    self.assertEqual(outputs(directory)[1], kept)

    def test_a_failed_close_of_a_file_written_together_stops_every_process(self):
        """The relative cell areas of the set-up and the soil temperatures'
        stack of the run's end, each written by every process together,
        their close failing on process 0 (the first close of the file there)
        and on the last process."""
        closed = lambda name: rf"write error output/{re.escape(name)} ! \(18\)"
        first = lambda processes: 0
        last = lambda processes: processes - 1
        self.assert_points([
            ("close", lambda rank: "zones.$rca.tmp", first, 1, closed),
            ("close", lambda rank: "zones.$rca.tmp", last, 1, closed),
            ("close", lambda rank: "temper.stack.tmp", first, 1, closed),
            ("close", lambda rank: "temper.stack.tmp", last, 1, closed),
        ])

    def test_the_end_files_reach_the_disk_before_they_take_their_names(self):
        """The run's mean temperature, a grid of the run's end: its flush to
        the disk fails on the last process (its part, before its close) and
        on process 0 (the whole file, its second flush, before the names).
        Before, no grid or stack of the end was flushed, and the run ended
        with 0."""
        flushed = lambda name: rf"write error output/{re.escape(name)} ! \("
        self.assert_points([
            ("fsync", lambda rank: "temperature.mit.tmp", lambda processes: processes - 1, 1,
             flushed),
            ("fsync", lambda rank: "temperature.mit.tmp", lambda processes: 0, 2, flushed),
        ])

    def test_a_set_up_grid_of_one_process_that_cannot_take_its_name_is_named_with_why(self):
        """The lower boundary temperatures of the last process, which it
        writes alone in the set-up, cannot take their name: the entry says
        why, every process stops together, and the .tmp is removed."""
        why = lambda name: (rf"write error output/{re.escape(name)} ! \(it cannot take "
                            r"the place of its earlier version: Input/output error\)")
        self.assert_points([
            ("rename", lambda rank: f"T_Lower_Boundary_Condition_{rank:03d}.tmp",
             lambda processes: processes - 1, 1, why),
        ])

    def test_a_failed_allocation_in_the_teardown_leaves_no_state_temporary(self):
        """The last process's allocations fail from the moment it opens its
        state file's temporary to flush it to the disk (the first of at
        least 1 byte, and of at least 1 KiB): every process stops with 81,
        and no process's state temporary stays."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's allocator does not take a preloaded operator new")
        for name, processes, command in jobs():
            earlier = self.earlier_run(name, processes, command)
            _, kept = outputs(earlier)
            rank = processes - 1
            for least in (1, 1024):
                with self.subTest(build=name, processes=processes, least=least):
                    tag = f"teardown_{name}_{processes}_{least}_{os.getpid()}"
                    code, console, directory = self.run_failing(
                        tag, command, earlier,
                        {"KALMO_FAIL_RANK": str(rank),
                         "KALMO_FAIL_AFTER": f"/unsatzon_state.txt_{rank}.tmp",
                         "KALMO_FAIL_OPENED": "read", "KALMO_FAIL_BYTES": str(least)})
                    self.assertEqual(code, FAILED_ALLOCATION, console[-3000:])
                    self.assertIn("FATAL: memory allocation error", console)
                    self.assertEqual(temporaries(directory), [], console[-3000:])
                    self.assertEqual(outputs(directory)[1], kept)


if __name__ == "__main__":
    unittest.main()
