"""SIGTERM straight to Open MPI's launcher, as a batch system's time limit
sends it to the job it started: the launcher stops reading the processes'
console and passes the signal on a second later. The run ends after its step
as menu choice 1 would, with every output written: the state file whole and
the tables as an uninterrupted run's up to that step. And SIGKILL, a hard
limit or a node failure: every table keeps the days before the kill, and a
process killed alone ends the job."""
import glob
import os
import re
import signal
import subprocess
import time
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
from named_points import HeldOpens  # noqa: E402
from test_memory_check import INJECTED_EVENTS, sanitized  # noqa: E402


def tagged_processes(tag):
    """Every process started with tag: the launcher, its helpers and the
    program's processes."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"KALMO_TEST_JOB={tag}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


class SigtermToLauncherTest(basin.InTemporaryDirectory):
    def test_the_job_ends_after_its_step_with_every_output(self):
        program, launcher = basin.LAUNCHERS["kalmovzo"]
        # The launcher kills the processes a second after it hands the signal
        # on unless told to wait, as ./kalmo.sh job tells it: on a busy machine
        # writing every output can take longer than that.
        job = launcher + ["--mca", "odls_base_sigkill_timeout", "10", "-np", "2"]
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

    def test_kalmo_sh_returns_the_program_code_as_soon_as_the_job_has_ended(self):
        """./kalmo.sh hands a SIGTERM on to the launcher; the job ends after its
        step with 99, which the script returns once the processes have ended,
        not after the launcher's wait for an abort (twice 10 s)."""
        program, _ = basin.LAUNCHERS["kalmovzo"]
        # With the soil on, the month after the first day outlasts the signal's
        # way through the script and the launcher also on a busy machine.
        directory = basin.copy_example(self.path("script"), soil=True)
        script = os.path.join(os.environ["KALMO_SOURCE_DIR"], "kalmo.sh")
        session = basin.Interactive(directory, ["job", "-np", "2", program, basin.CONTROL],
                                    program=script)
        try:
            session.wait_for(basin.DAY_LINE)
            session.process.send_signal(signal.SIGTERM)
            session.wait_for(r"the end\.")
            ended = time.monotonic()
            code, console = session.finish()
            waited = time.monotonic() - ended
        finally:
            session.close()
        console = "".join(session.seen)
        self.assertIn("SIGTERM received", console)
        self.assertIn("exitcode 99", console)
        self.assertEqual(code, 99, console[-3000:])
        self.assertLess(waited, 8)

    def test_a_process_killed_outright_ends_the_job(self):
        """One process of two killed (a node failure, the out-of-memory
        killer): the other waits for it in an exchange. Through ./kalmo.sh
        job, which told Open MPI's launcher to let such a job run, the other
        process spun for ever and the launcher stayed when every process was
        gone. Each launcher, alone and through the script, now ends the job
        with a code other than 0 and leaves no process behind."""
        script = os.path.join(os.environ["KALMO_SOURCE_DIR"], "kalmo.sh")
        for name, (program, launcher) in basin.LAUNCHERS.items():
            for through_script in (True, False):
                with self.subTest(build=name, script=through_script):
                    tag = f"killed-{name}-{through_script}-{os.getpid()}"
                    directory = basin.copy_example(self.path(tag))
                    if through_script:
                        session = basin.Interactive(
                            directory, ["job", "-np", "2", program, basin.CONTROL],
                            program=script, tag=tag)
                    else:
                        session = basin.Interactive(directory, [program, basin.CONTROL],
                                                    launcher=launcher + ["-np", "2"], tag=tag)
                    try:
                        session.wait_for(basin.DAY_LINE)
                        os.kill(basin.processes_of_job(tag)[1], signal.SIGKILL)
                        code, _ = session.finish(timeout=60)
                        self.assertNotEqual(code, 0)
                        self.assertEqual(tagged_processes(tag), [])
                    finally:
                        for pid in tagged_processes(tag):
                            os.kill(pid, signal.SIGKILL)
                        session.close()

    def test_sigterm_during_the_set_up_ends_the_job(self):
        """A batch system's SIGTERM while the set-up waits in the open of its
        elevation model, held there as a hung file system would keep it: the
        job ends with 99 within seconds and writes nothing. Before, the
        signal was only noted for the first step, which never came, and the
        job ran on until its SIGKILL."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's runtime comes before a preloaded library")
        script = os.path.join(os.environ["KALMO_SOURCE_DIR"], "kalmo.sh")
        # MPICH's launcher alone, handed a SIGTERM, returns 0 in about one
        # run of three on a loaded machine although every process returned
        # 99 (a plain script does the same): the script takes the codes the
        # processes recorded, which each records as soon as its set-up has
        # its SIGTERM.
        cases = (("script", [script, "job", "-np", "2", basin.KALMOVZO, basin.CONTROL]),
                 ("mpich", [script, "job", "-np", "2", basin.KALMOMPI, basin.CONTROL]))
        for name, command in cases:
            with self.subTest(job=name):
                tag = f"set-up-{name}-{os.getpid()}"
                directory = basin.copy_example(self.path(tag))
                elevation = HeldOpens(directory, "input/dem.asc")
                env = dict(basin.environment(1), KALMO_TEST_JOB=tag,
                           **elevation.environment(INJECTED_EVENTS))
                job = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True, env=env)
                try:
                    deadline = time.monotonic() + 60
                    while not self.waits_for_a_writer(basin.processes_of_job(tag).get(0)):
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                    job.send_signal(signal.SIGTERM)
                    console, _ = job.communicate(timeout=60)
                    self.assertEqual(job.returncode, 99, console[-3000:])
                    self.assertIn("SIGTERM received during the set-up, which did not stop by "
                                  "itself: the process ends with 99", console)
                    self.assertEqual(os.listdir(os.path.join(directory, "output")), [])
                    self.assertEqual(tagged_processes(tag), [])
                finally:
                    basin.end_job(job, tagged_processes(tag))

    @staticmethod
    def waits_for_a_writer(pid):
        """Whether the process waits in the opening of a named pipe."""
        try:
            with open(f"/proc/{pid}/wchan") as f:
                return f.read() == "wait_for_partner"
        except (OSError, TypeError):
            return False

    def test_a_kill_at_the_runs_end_keeps_its_last_day(self):
        """Killed once the last step is over, while the run's end takes the
        fingerprints of its grids: every table holds the last day's rows.
        Before, they were still in memory there. The opens of the snow
        storage grid's temporary are held: the end waits at the second, its
        reading back, once the last step has written it."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's runtime comes before a preloaded library")
        edit = basin.until_day(1)
        reference = basin.copy_example(self.path("reference"), edit, soil=True)
        result = basin.run(reference, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        directory = basin.copy_example(self.path("killed"), edit, soil=True)
        grid = HeldOpens(directory, "/output/snow_storage.asc.tmp")
        job = subprocess.Popen([basin.KALMOVZO, basin.CONTROL], cwd=directory,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(basin.environment(1), **grid.environment(INJECTED_EVENTS)))
        try:
            grid.wait(job.pid)
            grid.pass_on()
            grid.wait(job.pid)
            job.kill()
            job.wait()
        finally:
            if job.poll() is None:
                job.kill()
                job.wait()
        tables = glob.glob(os.path.join(reference, "output", "*.stat"))
        self.assertGreater(len(tables), 10)
        for path in tables:
            with open(path) as f:
                expected = f.read()
            with open(os.path.join(directory, "output", os.path.basename(path))) as f:
                self.assertEqual(f.read(), expected, os.path.basename(path))

    def test_a_hard_kill_keeps_every_day_before_it_in_every_table(self):
        program, launcher = basin.LAUNCHERS["kalmovzo"]
        job = launcher + ["-np", "2"]
        reference, _ = basin.reference_month(self, soil=True)
        directory = basin.copy_example(self.path("killed"), soil=True)
        tag = f"hard-kill-{os.getpid()}"
        session = basin.Interactive(directory, [program, basin.CONTROL], launcher=job, tag=tag)
        try:
            # The last step of day 3 is announced once day 2 has ended.
            session.wait_for(r"temperature +3\.1\.2020 23\. h")
            ranks = basin.processes_of_job(tag)
            self.assertEqual(sorted(ranks), [0, 1])
            for pid in ranks.values():
                os.kill(pid, signal.SIGKILL)
        finally:
            session.close()
        tables = [p for pattern in ("*.stat", "*.sta", "*.txt")
                  for p in glob.glob(os.path.join(reference, "output", pattern))
                  if "state" not in os.path.basename(p)]
        self.assertGreater(len(tables), 40)
        for path in tables:
            table = os.path.basename(path)
            with open(path) as f:
                expected = f.read().splitlines()
            with open(os.path.join(directory, "output", table)) as f:
                text = f.read()
            # A write of the moment of the kill may end inside a line.
            rows = text.splitlines()
            if not text.endswith("\n"):
                rows = rows[:-1]
            self.assertEqual(rows, expected[:len(rows)], table)
            days = [k for k, line in enumerate(expected)
                    if re.match(r"\s*2020\s+1\s+[12]\s+\d+\s", line)]
            if days:
                self.assertGreater(len(rows), days[-1], table)

    def test_a_file_lock_left_by_a_killed_job_holds_up_no_later_job(self):
        """A job killed while it opened a file used to leave Open MPI's
        machine-wide semaphore of that file's name taken (32 zero bytes in
        /dev/shm), and every later job that wrote a file of that name waited
        for it for ever. Every grid and table name of the month, taken so."""
        program, launcher = basin.LAUNCHERS["kalmovzo"]
        reference, _ = basin.reference_month(self)
        taken = [os.path.join("/dev/shm", f"sem.OMPIO_{name}{ending}")
                 for name in os.listdir(os.path.join(reference, "output"))
                 for ending in ("", ".tmp")]
        taken = [path for path in taken if not os.path.exists(path)]
        try:
            for path in taken:
                with open(path, "wb") as f:
                    f.write(bytes(32))
            directory = basin.copy_example(self.path("after_a_kill"), basin.replace(
                "23     # end hour\n31     # day", "23     # end hour\n2     # day"))
            result = basin.run(directory, launcher + ["-np", "2", program, basin.CONTROL],
                               timeout=120)
        finally:
            for path in taken:
                os.remove(path)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
