"""One process that fails alone: its allocation throws at a named point (the
preloaded tests/tools/injected_events.cpp makes process 1's first allocation
of 1 KiB or more after it opened a named file for writing throw
std::bad_alloc) in the set-up, a step and the run's end, on two processes of
both builds. Every point ends the job in bounded time with the failing
process's FATAL entry and the memory failure's code, and leaves no .tmp file
in the output folder. Before, a failure while a grid was written together
left both processes waiting for each other for ever (one in the file's
collective close, the other in the agreement on the write), with no entry
and the grid's temporary left."""
import itertools
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
from test_memory_check import INJECTED_EVENTS, sanitized  # noqa: E402

TWO_PROCESSES = {name: launcher + ["-np", "2", program]
                 for name, (program, launcher) in basin.LAUNCHERS.items()}
# The code of an allocation that fails outside a grid or stack.
MEMORY_CODE = 81
# A bound for a job that must end by itself, not a timing: before, the
# processes waited for ever.
HANG_GUARD = 300
# The precipitation grid written every step, so that a step writes a grid.
EVERY_STEP = basin.replace("13     # the sum of the month and the last grid",
                           "11     # the sum of the month and every step's grid")
# Where process 1 fails: after it opened the file named, at its next
# allocation of at least so many bytes, in the set-up (the relative cell
# areas made from the zone grid, written together), a step (the
# precipitation grid, written together) and the run's end (the soil
# temperatures' stack written together, and its own state file, after which
# only small allocations follow); and its very first allocation after it
# opened the stack, where only the stack's temporary is to be noted.
POINTS = (("zones.$rca.tmp", 1024), ("precipitation.asc.tmp", 1024),
          ("temper.stack.tmp", 1024), ("unsatzon_state.txt_1.tmp", 64),
          ("temper.stack.tmp", 1))
# Where every allocation of process 1 fails from on: in the last step (the
# soil temperatures' stack) and in the run's end (its state file).
GONE_FOR_GOOD = ("temper.stack.tmp", "unsatzon_state.txt_1.tmp")


class FailAloneTest(basin.InTemporaryDirectory):
    def test_one_process_failing_alone_ends_the_job_and_leaves_no_temporary(self):
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's allocator does not take a preloaded operator new")
        for name, command in TWO_PROCESSES.items():
            for point, least in POINTS:
                with self.subTest(build=name, point=point, least=least):
                    directory = basin.copy_example(
                        self.path(name, point, str(least)), lambda t: EVERY_STEP(basin.until_day(1)(t)),
                        soil=True)
                    env = dict(basin.environment(1), LD_PRELOAD=INJECTED_EVENTS,
                               KALMO_FAIL_RANK="1", KALMO_FAIL_AFTER="/" + point,
                               KALMO_FAIL_OPENED="write",
                               KALMO_FAIL_BYTES=str(least))
                    result = subprocess.run(command + [basin.CONTROL], cwd=directory,
                                            capture_output=True, text=True, env=env,
                                            timeout=HANG_GUARD)
                    console = result.stdout + result.stderr
                    self.assertEqual(result.returncode, MEMORY_CODE, console[-3000:])
                    self.assertRegex(console, r"\(mpi-rank +1\) *FATAL: memory allocation error")
                    left = [n for n in os.listdir(os.path.join(directory, "output"))
                            if n.endswith(".tmp")]
                    self.assertEqual(left, [], console[-3000:])

    def test_memory_gone_for_good_at_the_end_ends_the_job_with_its_code(self):
        """From the moment process 1 opens the soil temperatures' stack of
        the last step, or its state file's temporary, every allocation it
        makes fails, those of its failures' entries and of its freeing
        included, on two and three processes of both builds: the job ends
        with the memory failure's code, and no .tmp file stays, the other
        processes' state files included. Before, the entry of the first
        failure in the run's end threw past the processes' agreement on it,
        process 1 died of an uncaught std::bad_alloc (a grid's release
        allocated) while process 0 waited with its unsatzon_state.txt_0.tmp,
        which stayed; in the last step the top level's entry threw, and the
        job ended with SIGABRT."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's allocator does not take a preloaded operator new")
        for name, (program, launcher) in basin.LAUNCHERS.items():
            for processes, point in itertools.product(("2", "3"), GONE_FOR_GOOD):
                with self.subTest(build=name, processes=processes, point=point):
                    directory = basin.copy_example(self.path(name, processes, point),
                                                   basin.until_day(1), soil=True)
                    env = dict(basin.environment(1), LD_PRELOAD=INJECTED_EVENTS,
                               KALMO_FAIL_RANK="1", KALMO_FAIL_AFTER="/" + point,
                               KALMO_FAIL_OPENED="write", KALMO_FAIL_BYTES="1",
                               KALMO_FAIL_COUNT=str(1 << 40))
                    result = subprocess.run(
                        launcher + ["-np", processes, program, basin.CONTROL], cwd=directory,
                        capture_output=True, text=True, env=env, timeout=HANG_GUARD)
                    console = result.stdout + result.stderr
                    self.assertEqual(result.returncode, MEMORY_CODE, console[-3000:])
                    self.assertIn("FATAL: memory allocation error", console)
                    left = [n for n in os.listdir(os.path.join(directory, "output"))
                            if n.endswith(".tmp")]
                    self.assertEqual(left, [], console[-3000:])
                    self.assertNotIn("terminate called", console)


if __name__ == "__main__":
    unittest.main()
