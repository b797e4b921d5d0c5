"""A run's end under a kill and on a full disk. The grids and stacks of the
last step take their names only after the tables' last rows have reached
their files, so a kill at any moment leaves either the tables of the step
before beside the earlier grids and state, or every row of the run; and a
diagnostics file that cannot be written stops the run with 18 as every
other output does."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402

TABLE_ENDINGS = (".stat", ".sta", ".txt")


def outputs(directory):
    """The bytes of every file of the output folder, tables and others apart
    (the state file is no table)."""
    tables, others = {}, {}
    folder = os.path.join(directory, "output")
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name.endswith(".tmp") or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            table = name.endswith(TABLE_ENDINGS) and "state" not in name
            (tables if table else others)[name] = f.read()
    return tables, others


def assert_tables_cut_at_rows(test, tables, complete, first_day, whole):
    """Each table is whole or, cut by a kill, a whole-row beginning of the
    complete one that holds the first day and lacks its last rows."""
    for name, text in tables.items():
        if whole:
            test.assertEqual(text, complete[name], name)
            continue
        test.assertTrue(text.endswith(b"\n") and complete[name].startswith(text), name)
        test.assertTrue(text.startswith(first_day[name]), name)
        if complete[name] != first_day[name]:
            test.assertNotEqual(text, complete[name], name)


class RunEndTest(basin.InTemporaryDirectory):
    def stopped(self, tag, stop):
        """The example with the soil, days 1 and 2, run into a folder that
        holds what day 1 alone wrote, held at a named point of its end by
        stop(directory, process) and killed there. Returns the tables and
        other outputs at that point and those of day 1's run."""
        directory = basin.copy_example(self.path(tag), basin.until_day(1), soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        earlier = outputs(directory)
        basin.copy_example(self.path(tag + "_control"), basin.until_day(2), soil=True)
        os.replace(os.path.join(self.path(tag + "_control"), basin.CONTROL),
                   os.path.join(directory, basin.CONTROL))
        process = subprocess.Popen([basin.KALMOVZO, basin.CONTROL], cwd=directory,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=basin.environment(1))
        try:
            stop(directory, process)
            held = outputs(directory)
        finally:
            process.kill()
            process.wait()
        return held, earlier

    def at_a_named_pipe(self, name):
        """A stop where the run opens output/name, a named pipe: the run
        waits there for a reader, which never comes."""
        def stop(directory, process):
            os.mkfifo(os.path.join(directory, "output", name))
            deadline = time.monotonic() + 300
            while not basin.waits_at_a_named_pipe(process.pid):
                self.assertIsNone(process.poll(), f"the run ended before it opened {name}")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
        return stop

    def test_a_kill_in_the_runs_end_leaves_no_end_file_beside_tables_without_its_last_row(self):
        """Stopped at a temporary of the last step (a whole run's mean, which
        only the run's end writes): every grid, stack and state file is still
        the one day 1's run left, and every table holds the run's rows up to a
        whole row before the last step, those of day 1 at least, as a kill
        one step earlier leaves them. Stopped where the first file of the
        run's end takes its name, or at the state file's temporary: every
        table holds every row of the run, which the last step wrote before
        any end file took its name. Before, the last step's grids took their
        places one by one while the step ran, and a kill there left them
        beside tables that ended with the day before (7 kills of 10 at the
        end's temporaries)."""
        def at_the_first_end_file(directory, process):
            events = basin.FileEvents(os.path.join(directory, "output"), basin.FileEvents.MOVED_TO)
            try:
                events.wait_for(lambda name: name.endswith(".mit"), process)
                process.send_signal(signal.SIGSTOP)
            finally:
                events.close()
        reference = basin.copy_example(self.path("reference"), basin.until_day(2), soil=True)
        result = basin.run(reference, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        complete, _ = outputs(reference)
        stops = (("step", self.at_a_named_pipe("temperature.mit.tmp")),
                 ("end", at_the_first_end_file),
                 ("state", self.at_a_named_pipe(basin.STATE_FILE + ".tmp")))
        for tag, stop in stops:
            with self.subTest(stopped=tag):
                (tables, others), (first_day, earlier) = self.stopped(tag, stop)
                self.assertEqual(sorted(tables), sorted(complete))
                self.assertGreater(len(tables), 40)
                assert_tables_cut_at_rows(self, tables, complete, first_day, tag != "step")
                if tag != "end":
                    changed = [n for n in earlier if others.get(n) != earlier[n]]
                    self.assertEqual(changed, [])

    def test_a_diagnostics_file_on_a_full_disk_stops_the_run_with_18(self):
        """The diagnostics file on a full disk (linked to /dev/full): the run
        stops with 18 before its set-up, and the console, the one place that
        still takes a line, names the file. Before, every entry was lost
        without a word and the run ended with 0."""
        program, launcher = basin.LAUNCHERS["kalmovzo"]
        cases = (("one process", [basin.KALMOVZO], "Kalmo_Diag_0.xml"),
                 ("two processes", launcher + ["-np", "2", program], "Kalmo_Diag_0.xml"),
                 ("TOPMODEL", [os.environ["KALMOVCO"]], "Kalmo_Diag.xml"))
        for tag, command, name in cases:
            with self.subTest(job=tag):
                directory = basin.copy_example(self.path(tag.replace(" ", "_")))
                os.symlink("/dev/full", os.path.join(directory, name))
                result = basin.run(directory, command + [basin.CONTROL], timeout=120)
                self.assertEqual(result.returncode, 18, result.stdout[-3000:])
                self.assertIn(f"write error {name} !", result.stdout)
                self.assertEqual(os.listdir(os.path.join(directory, "output")), [])


if __name__ == "__main__":
    unittest.main()
