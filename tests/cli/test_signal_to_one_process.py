"""A SIGTERM to one process of a job run through the run script, not to the
script: at any moment of that process's start or of its run it ends the
whole job with 99, before the first step writing nothing, after it with
every output, on two and three processes of either launcher.
Each case holds the job at a named point: a process stopped before the
program's first instruction, or waiting at a file it opens (a named pipe);
the signal goes to one process there, and the job goes on."""
import itertools
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import named_points  # noqa: E402
import test_example_basin as basin  # noqa: E402
import test_signal_moments as moments  # noqa: E402
from named_points import NamedPoint, until  # noqa: E402

# Started by the launcher in place of the program: the processes of the
# ranks in HELD_RANKS stop before the program's first instruction.
HELD_START = """#!/bin/sh
case " $HELD_RANKS " in *" ${OMPI_COMM_WORLD_RANK:-$PMI_RANK} "*) kill -STOP $$ ;; esac
exec "$@"
"""

ENDED_AHEAD = "kalmo.sh: SIGTERM ended a process of the job ahead of the others"
WATCHER = "SIGTERM received during the set-up, which did not stop by itself"
CASES = list(itertools.product(moments.JOBS, (2, 3)))


def rank_of(pid):
    """The rank the launcher gave the process, None once it is gone."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            variables = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
    except OSError:
        return None
    rank = variables.get(b"OMPI_COMM_WORLD_RANK", variables.get(b"PMI_RANK"))
    return int(rank) if rank is not None else None


def pending(pid, number):
    """Whether the signal waits to be taken by the process."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return False
    return bool((int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)) >> (number - 1) & 1)


def records_of(pid):
    """The job's record folder, as the process was given it."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        for item in f.read().split(b"\0"):
            if item.startswith(b"KALMO_JOB_RECORDS="):
                return item.split(b"=", 1)[1].decode()
    raise AssertionError(f"process {pid} has no record folder")


class SignalToOneProcessTest(basin.InTemporaryDirectory):
    def job(self, label, arguments, control=None, held=(), soil=False):
        """The example through the run script, its program started through
        the holding start when ranks are held."""
        directory = basin.copy_example(self.path(label), control, soil=soil)
        if held:
            start = self.path(label + "_start.sh")
            with open(start, "w") as f:
                f.write(HELD_START)
            os.chmod(start, 0o755)
            arguments = arguments[:-1] + [start] + arguments[-1:]
        env = dict(basin.environment(1), HELD_RANKS=" ".join(map(str, held)))
        tag = f"{label}-{os.getpid()}"
        job = named_points.Job(directory, [moments.SCRIPT] + arguments + [basin.CONTROL], tag,
                               env=env)
        self.addCleanup(job.close)
        return directory, job

    @staticmethod
    def held(job, count):
        """Rank to process id of the processes stopped before the program,
        once there are count of them."""
        def stopped():
            return {rank_of(pid): pid for pid, command in job.left_over().items()
                    if "_start.sh" in " ".join(command) and named_points.state(pid) == "T"}

        until(lambda: len(stopped()) == count, f"{count} processes held before the program")
        return stopped()

    @staticmethod
    def send(pid, number):
        """The signal to the process, returned once it is no longer pending:
        its handler has it (the process may spin in an exchange meanwhile)."""
        os.kill(pid, number)
        until(lambda: not pending(pid, number), f"process {pid} taking signal {number}")

    def assert_ended_before_the_first_step(self, directory, job, code, console):
        self.assertEqual(code, 99, console[-3000:])
        self.assertNotIn(moments.STEP_END, console)
        self.assertEqual(os.listdir(os.path.join(directory, "output")), [])
        until(lambda: not job.left_over(), "the job's processes ending")

    def test_sigterm_to_one_process_before_the_program_ends_the_job_with_99(self):
        """The last process of the job, held before the program's first
        instruction, gets a SIGTERM there and ends by it; the others have
        started. The run script says so and returns 99. Before, it returned
        the launcher's code for a process ended by SIGTERM: 143 after 19 s
        under Open MPI (its launcher waited twice 10 s to end the others),
        15 under MPICH."""
        for name, processes in CASES:
            with self.subTest(launcher=name, processes=processes):
                label = f"{name.replace(' ', '_')}_{processes}"
                last = processes - 1
                directory, job = self.job(label, moments.job_of(name, processes), held=[last])
                held = self.held(job, 1)[last]
                os.kill(held, signal.SIGTERM)
                os.kill(held, signal.SIGCONT)
                code, console = job.finish()
                self.assertIn(ENDED_AHEAD, console)
                self.assert_ended_before_the_first_step(directory, job, code, console)

    def test_sigterm_to_one_process_in_its_mpi_start_ends_the_job_before_the_first_step(self):
        """Process 0 held before the program: the last process, which has
        marked its start, waits for it in MPI's start. A SIGTERM to the last
        process there, then process 0 let go: every process stops its
        set-up together."""
        for name, processes in CASES:
            with self.subTest(launcher=name, processes=processes):
                label = f"{name.replace(' ', '_')}_{processes}"
                directory, job = self.job(label, moments.job_of(name, processes), held=[0])
                first = self.held(job, 1)[0]
                until(lambda: processes - 1 in basin.processes_of_job(job.tag), "the last process")
                last = basin.processes_of_job(job.tag)[processes - 1]
                records = records_of(last)
                until(lambda: os.path.exists(os.path.join(records, f"ready.{processes - 1}")),
                      "the last process marking its start")
                self.send(last, signal.SIGTERM)
                os.kill(first, signal.SIGCONT)
                code, console = job.finish()
                self.assertIn(moments.SET_UP_STOP, console)
                self.assert_ended_before_the_first_step(directory, job, code, console)

    def sigterm_to_the_last_while_process_0_waits(self, name, processes):
        """Process 0 held at its text log in the set-up, SIGTERM to the last
        process. Returns the folder, the job and the held log."""
        label = f"{name.replace(' ', '_')}_{processes}"
        directory, job = self.job(label, moments.job_of(name, processes), soil=True)
        text_log = NamedPoint(os.path.join(directory, "modell_0.log"))
        until(lambda: len(basin.processes_of_job(job.tag)) == processes, "the processes")
        ranks = basin.processes_of_job(job.tag)
        text_log.wait(ranks[0])
        self.send(ranks[processes - 1], signal.SIGTERM)
        return directory, job, text_log

    def test_sigterm_to_one_process_in_the_set_up_ends_the_job_before_the_first_step(self):
        """Process 0 waits at a file of its set-up (the soil's water content
        at the run's start, to its text log); the last process waits for it
        in the set-up. A SIGTERM to the last process, then process 0 let go:
        the set-up stops on every process at its next check."""
        for name, processes in CASES:
            with self.subTest(launcher=name, processes=processes):
                directory, job, text_log = self.sigterm_to_the_last_while_process_0_waits(
                    name, processes)
                text_log.pass_on(last=True)
                code, console = job.finish()
                self.assertIn(moments.SET_UP_STOP, console)
                self.assert_ended_before_the_first_step(directory, job, code, console)

    def test_sigterm_to_one_process_whose_set_up_waits_for_another_ends_the_job_with_99(self):
        """As above, but process 0 stays at its file: the last process, at
        the set-up's next check, waits for it in vain and ends by itself
        five seconds after its signal; the launcher ends process 0 with the
        job. Before, MPICH's launcher returned 9, the code of the process it
        ended, or 0, and the run script the same; Open MPI's ended the job
        after twice 10 s."""
        for name, processes in CASES:
            with self.subTest(launcher=name, processes=processes):
                directory, job, _ = self.sigterm_to_the_last_while_process_0_waits(
                    name, processes)
                code, console = job.finish()
                self.assertIn(WATCHER, console)
                self.assert_ended_before_the_first_step(directory, job, code, console)

    def test_sigterm_to_one_process_as_the_steps_begin_ends_the_run_after_a_step(self):
        """The run of a day: process 0 writes its first file (the division's
        grid) once the set-up's last check has passed, and the last process
        gets a SIGTERM meanwhile, before or in the first step's check for
        signals. The run ends after the step at whose check the processes
        learn of it, with every output of every process written, and the
        job with 99."""
        reference = basin.copy_example(self.path("reference"), moments.FIRST_STEP, soil=True)
        result = basin.run(reference, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        alone = set(os.listdir(os.path.join(reference, "output")))
        for name, processes in CASES:
            with self.subTest(launcher=name, processes=processes):
                label = f"{name.replace(' ', '_')}_{processes}"
                directory, job = self.job(label, moments.job_of(name, processes),
                                          moments.FIRST_DAY, soil=True)
                division = NamedPoint(os.path.join(directory, "output", "MPIRegions_0"))
                until(lambda: len(basin.processes_of_job(job.tag)) == processes, "the processes")
                ranks = basin.processes_of_job(job.tag)
                division.wait(ranks[0])
                self.send(ranks[processes - 1], signal.SIGTERM)
                division.pass_on()
                code, console = job.finish()
                self.assertEqual(code, 99, console[-3000:])
                self.assertIn(moments.STEP_END, console)
                self.assertNotIn(moments.NOTHING_WRITTEN, console)
                self.assertIn("exitcode 99", console)
                # Not the day's last step, which announces itself.
                self.assertNotRegex(console, basin.DAY_LINE)
                expected = alone.union(*({f"unsatzon_state.txt_{rank}",
                                          f"T_Lower_Boundary_Condition_{rank:03d}"}
                                         for rank in range(1, processes)))
                self.assertEqual(set(os.listdir(os.path.join(directory, "output"))), expected)
                until(lambda: not job.left_over(), "the job's processes ending")

if __name__ == "__main__":
    unittest.main()
