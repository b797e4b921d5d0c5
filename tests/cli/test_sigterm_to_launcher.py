"""SIGTERM straight to Open MPI's launcher, as a batch system's time limit
sends it to the job it started: the launcher stops reading the processes'
console and passes the signal on a second later. The run ends after its step
as menu choice 1 would, with every output written: the state file whole and
the tables as an uninterrupted run's up to that step."""
import os
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402


class SigtermToLauncherTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir.name, *parts)

    def test_the_job_ends_after_its_step_with_every_output(self):
        program, launcher = basin.LAUNCHERS["kalmovzo"]
        job = launcher + ["-np", "2"]
        # The whole month: the signal reaches the processes a second late. The
        # reference is the month's job of two, the cells divided as here.
        reference, _ = basin.reference_month(self, soil=True)
        directory = basin.copy_example(self.path("interrupted"), soil=True)
        session = basin.Interactive(directory, [program, basin.CONTROL], launcher=job)
        try:
            session.wait_for(basin.DAY_LINE)
            session.process.send_signal(signal.SIGTERM)
            session.finish()
        finally:
            session.close()
        # The launcher read no more of the console: the log holds it.
        with open(os.path.join(directory, "Kalmo_Diag_0.xml")) as f:
            log = f.read()
        self.assertIn("SIGTERM received", log)
        self.assertIn("exitcode 99", log)
        basin.assert_ended_after_a_step(self, reference, directory, days=31)


if __name__ == "__main__":
    unittest.main()
