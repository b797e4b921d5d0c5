"""The logs' last writes are heard. A write of the diagnostics file that
fails (a disk that fills or gives out, at a named write: the preloaded
tests/tools/injected_events.cpp fails the write holding a given text and
every later one) ends a run that would end well with 18, said on the
console, on one to three processes of both builds and in the TOPMODEL
program; an earlier code stands. One that fails in the set-up stops every
process before any output is written, and so does a console that takes
nothing (standard output on /dev/full). Whenever a run ends with 0, its
diagnostics file is whole XML (xmllint)."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402
from test_memory_check import INJECTED_EVENTS, sanitized  # noqa: E402

DIAGNOSTICS = "Kalmo_Diag_0.xml"
WRITE_ERROR = "write error {} !"
# The jobs, each with the name of its diagnostics file.
OPEN_MPI, MPICH = basin.LAUNCHERS["kalmovzo"], basin.LAUNCHERS["kalmompi"]
JOBS = [("kalmovzo", [basin.KALMOVZO])]
JOBS += [(f"Open MPI on {n}", OPEN_MPI[1] + ["-np", str(n), OPEN_MPI[0]]) for n in (1, 2, 3)]
JOBS += [(f"MPICH on {n}", MPICH[1] + ["-np", str(n), MPICH[0]]) for n in (1, 2, 3)]
# The last writes of the file: the entry of the exit code, the program's
# last entry, and its finish line with the end of the root element.
LAST_WRITES = ("exitcode", "the end.", "Kalmo finished at")


def failing_write(name, text, error="ENOSPC"):
    """The environment in which process 0's writes to the file name fail
    from the one that holds text on."""
    return dict(basin.environment(1), LD_PRELOAD=INJECTED_EVENTS, KALMO_FAIL_CALL="write",
                KALMO_FAIL_FILE=name, KALMO_FAIL_AT=text, KALMO_FAIL_ERRNO=error)


def parses(path):
    return subprocess.run(["xmllint", "--noout", path], capture_output=True).returncode == 0


class LogEndsTest(basin.InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's runtime comes before a preloaded library")

    def day(self, tag):
        return basin.copy_example(self.path(tag.replace(" ", "_")), basin.until_day(1))

    def run_job(self, directory, command, env, control=basin.CONTROL):
        result = subprocess.run(command + [control], cwd=directory, capture_output=True,
                                text=True, timeout=600, env=env)
        return result.returncode, result.stdout + result.stderr

    def test_the_last_writes_of_the_diagnostics_file_failing_end_a_well_run_with_18(self):
        """A day of the example, whole, and again with one of the file's last
        writes failing (ENOSPC, or EIO), on each job: the whole run ends with
        0 and its file parses; the other with 18, the console naming the file
        and the new code after the last entries. Before, the run ended with
        0, said nothing, and the file lacked its closing element."""
        jobs = [(name, command, DIAGNOSTICS, basin.CONTROL, self.day)
                for name, command in JOBS]
        jobs.append(("TOPMODEL", [topmodel.KALMOVCO], "Kalmo_Diag.xml", topmodel.CONTROL,
                     lambda tag: topmodel.copy_example(self.path(tag), topmodel.ending(1))))
        for k, (name, command, diagnostics, control, copy) in enumerate(jobs):
            directory = copy(name.replace(" ", "_"))
            with self.subTest(job=name, write="none"):
                code, console = self.run_job(directory, command, basin.environment(1), control)
                self.assertEqual(code, 0, console[-3000:])
                self.assertTrue(parses(os.path.join(directory, diagnostics)))
            # The one process without a launcher takes every write and both
            # errors, each other job one write in turn.
            failures = [(w, e) for w in LAST_WRITES for e in ("ENOSPC", "EIO")] if k == 0 else [
                (LAST_WRITES[(k - 1) % len(LAST_WRITES)], "ENOSPC")]
            for text, error in failures:
                with self.subTest(job=name, write=text, error=error):
                    code, console = self.run_job(directory, command,
                                                 failing_write(diagnostics, text, error), control)
                    self.assertEqual(code, 18, console[-3000:])
                    said = console.find(WRITE_ERROR.format(diagnostics))
                    self.assertGreater(said, console.find("the end."), console[-3000:])
                    self.assertIn("exitcode 18", console[said:])
                    self.assertFalse(parses(os.path.join(directory, diagnostics)))

    def test_a_run_that_ends_with_its_code_keeps_it_when_its_last_log_writes_fail(self):
        """A control file that is not there ends the run with 28; the write of
        its last entry failing leaves the code and is said on the console."""
        directory = self.day("missing")
        for name, command in (JOBS[0], JOBS[2], JOBS[5]):
            with self.subTest(job=name):
                code, console = self.run_job(directory, command,
                                             failing_write(DIAGNOSTICS, "Program aborted"),
                                             "missing.ctl")
                self.assertEqual(code, 28, console[-3000:])
                self.assertIn(WRITE_ERROR.format(DIAGNOSTICS), console)

    def test_a_log_that_fails_in_the_set_up_stops_every_process_before_any_output(self):
        """The diagnostics file's write of the couplings' entry fails, in the
        set-up: every process stops with 18 before any output is written.
        Before, the run wrote its first step's outputs and then stopped."""
        for name, command in JOBS:
            with self.subTest(job=name):
                directory = self.day("set_up " + name)
                code, console = self.run_job(
                    directory, command, failing_write(DIAGNOSTICS, "couplings of the run"))
                self.assertEqual(code, 18, console[-3000:])
                self.assertIn(WRITE_ERROR.format(DIAGNOSTICS), console)
                self.assertEqual(os.listdir(os.path.join(directory, "output")), [])

    def test_a_console_that_takes_nothing_stops_the_run_named_on_the_error_stream(self):
        """Standard output on /dev/full: the run stops with 18 before any
        output is written, the error stream and the diagnostics file (whole)
        naming it. Before, the run went on and ended with 0, its console
        lost without a word."""
        jobs = ((basin.KALMOVZO, DIAGNOSTICS, basin.CONTROL, self.day),
                (topmodel.KALMOVCO, "Kalmo_Diag.xml", topmodel.CONTROL,
                 lambda tag: topmodel.copy_example(self.path(tag), topmodel.ending(1))))
        for program, diagnostics, control, copy in jobs:
            with self.subTest(program=os.path.basename(program)):
                directory = copy(os.path.basename(program))
                with open("/dev/full", "w") as full:
                    result = subprocess.run([program, control], cwd=directory, stdout=full,
                                            stderr=subprocess.PIPE, text=True, timeout=600,
                                            env=basin.environment(1))
                self.assertEqual(result.returncode, 18, result.stderr[-3000:])
                said = WRITE_ERROR.format("standard output (/dev/full)")
                self.assertIn("FATAL: " + said, result.stderr)
                path = os.path.join(directory, diagnostics)
                self.assertTrue(parses(path))
                with open(path) as f:
                    self.assertIn(said, f.read())
                self.assertEqual(os.listdir(os.path.join(directory, "output")), [])


if __name__ == "__main__":
    unittest.main()
