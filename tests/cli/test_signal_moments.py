"""Signals at the moments between the phases of a job: before its processes
reach the program, where the set-up ends, in the last step and the run's
end, and between two control files. Each case holds the run at a named
point (a file it opens, made a named pipe, a file that takes its name, or a
process stopped before it starts the program), signals it there and lets it
go on: a SIGTERM ends with 99 where it cut the run short, before the first
step with nothing written, after a step with every output, or before a
control file left to run; one that came in the last step or while the run
ended leaves the run's code, every output written; and the run script
returns what the processes ended with, whatever their launcher returns."""
import itertools
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import named_points  # noqa: E402
import test_example_basin as basin  # noqa: E402
from named_points import HeldOpens, Job, NamedPoint, until  # noqa: E402
from test_memory_check import INJECTED_EVENTS, sanitized  # noqa: E402

SCRIPT = os.path.join(os.environ["KALMO_SOURCE_DIR"], "kalmo.sh")
# A job of two processes through the run script, by launcher.
JOBS = {
    "Open MPI": ["job", "-np", "2", "--bind-to", "none", basin.KALMOVZO],
    "MPICH": ["job", "-np", "2", basin.KALMOMPI],
}
# Where every process decides together, the cases run on each count.
PROCESS_COUNTS = (1, 2, 3)


def job_of(launcher, processes):
    """JOBS' job of the launcher on that many processes."""
    arguments = list(JOBS[launcher])
    arguments[arguments.index("-np") + 1] = str(processes)
    return arguments


SET_UP_STOP = "SIGTERM received during the set-up: the run ends before its first step, writing nothing"
SET_UP_WATCHER = "SIGTERM received during the set-up, which did not stop by itself"
STEP_END = "SIGTERM received, the run ends after this step with all outputs written"
SIGTERM_TAKEN = "SIGTERM received"
# What a process prints as it takes the signal.
TAKEN_AT_ONCE = "SIGTERM received, please wait..."
LAST_STEP_TERMINATION = ("SIGTERM received in the run's last step or while it ended: the run had "
                         "every step and wrote every output, and the program ends with its code, 0")
NOTHING_WRITTEN = "writing nothing"
# The example's first step alone, and its first day.
FIRST_STEP = basin.replace("23     # end hour\n31     # day", "0     # end hour\n1     # day")
FIRST_DAY = basin.until_day(1)
EARLIER_END = basin.replace("23     # end hour\n31     # day", "22     # end hour\n1     # day")

# Started by the launcher in place of the program: a process that exists but
# has not reached the program's first instruction, held there.
STOPPED_START = "#!/bin/sh\nkill -STOP $$\nexec \"$@\"\n"

# In place of a command of the PATH that the run script runs: the command,
# held before it starts.
STOPPED_COMMAND = "#!/bin/sh\nkill -STOP $$\nexec {path} \"$@\"\n"

# In place of a launcher of the PATH: the launcher, whose code it drops for
# 0, as MPICH's does now and then when it is handed a SIGTERM. It hands the
# signals the run script sends on.
LAUNCHER_RETURNING_0 = """#!/usr/bin/python3
import signal, subprocess, sys
job = subprocess.Popen(["/usr/bin/{name}"] + sys.argv[1:])
for number in (signal.SIGTERM, signal.SIGINT, signal.SIGUSR1, signal.SIGUSR2):
    signal.signal(number, lambda n, frame: job.send_signal(n))
job.wait()
sys.exit(0)
"""


def output_files(directory):
    """Name to bytes of every regular file in the output folder (a named
    point's pipe apart)."""
    folder = os.path.join(directory, "output")
    files = {}
    for name in sorted(os.listdir(folder)):
        if not os.path.isfile(os.path.join(folder, name)):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


class SignalMomentsTest(basin.InTemporaryDirectory):
    def job(self, directory, command, env=None):
        tag = f"{os.path.basename(directory)}-{os.getpid()}"
        job = Job(directory, command, tag, env=dict(env or basin.environment(1)))
        self.addCleanup(job.close)
        return job

    def terminate_there(self, job, point, pid, to=None, taken=1):
        """A SIGTERM to the job (or to the process to) while the process pid
        waits at point; returns once taken processes have taken it and pid
        waits there again: the handler interrupts the open, which then starts
        anew."""
        if to:
            os.kill(to, signal.SIGTERM)
        else:
            job.process.send_signal(signal.SIGTERM)
        job.wait_for(SIGTERM_TAKEN, count=taken)
        point.wait(pid)

    def assert_ended_before_the_first_step(self, job, code, console):
        """Ended with 99 before the first step: stopped at a check of the
        set-up, or, where a process did not get there within its seconds (a
        machine too busy for it), ended by its watcher."""
        self.assertEqual(code, 99, console[-3000:])
        self.assertTrue(SET_UP_STOP in console or SET_UP_WATCHER in console, console[-3000:])
        self.assertNotIn(STEP_END, console)
        until(lambda: not job.left_over(), "the job's processes ending")

    def test_sigterm_before_the_processes_reach_the_program_ends_the_job_with_99(self):
        """The launcher hands a signal on to every process it has started,
        also to one still on its way into the program. The run script handed
        a SIGTERM on at once: the processes ended by the signal, the script
        returned 140 after 20 s or, under Open MPI, never (the launcher waited
        for the processes it had lost), 15 under MPICH. The script now waits
        for every process to take its signals over."""
        start = self.path("start.sh")
        with open(start, "w") as f:
            f.write(STOPPED_START)
        os.chmod(start, 0o755)
        for name, arguments in JOBS.items():
            with self.subTest(launcher=name):
                directory = basin.copy_example(self.path(name.replace(" ", "_")))
                job = self.job(directory, [SCRIPT] + arguments[:-1] + [start, arguments[-1],
                                                                        basin.CONTROL])

                def held():
                    return [pid for pid, command in job.left_over().items()
                            if start in command and named_points.state(pid) == "T"]

                until(lambda: len(held()) == 2, "both processes held before the program")
                job.process.send_signal(signal.SIGTERM)
                until(lambda: named_points.took(job.process.pid, signal.SIGTERM),
                      "the script taking its SIGTERM")
                for pid in held():
                    os.kill(pid, signal.SIGCONT)
                code, console = job.finish()
                self.assert_ended_before_the_first_step(job, code, console)
                self.assertEqual(os.listdir(os.path.join(directory, "output")), [])

    def test_a_signal_before_the_script_starts_the_job_ends_it_with_the_jobs_code(self):
        """A SIGTERM or a Ctrl-C to the run script while it runs its first
        command (dirname) or its last before it starts the launcher (mktemp,
        for the job's records): the script ends with 99 or 130, as the job
        would, starts nothing and leaves no records behind. Before, a signal
        that came before the script had set its handling ended it by the
        signal: 143, or 130 by a shell's count."""
        for command in ("dirname", "mktemp"):
            commands = self.path(command + "_held")
            os.mkdir(commands)
            held = os.path.join(commands, command)
            with open(held, "w") as f:
                f.write(STOPPED_COMMAND.format(path=shutil.which(command)))
            os.chmod(held, 0o755)
            for sent, code in ((signal.SIGTERM, 99), (signal.SIGINT, 130)):
                with self.subTest(command=command, signal=sent.name):
                    label = f"{command}_{sent.name}"
                    directory = basin.copy_example(self.path(label))
                    temporary = self.path(label + "_tmp")
                    os.mkdir(temporary)
                    env = dict(basin.environment(1), TMPDIR=temporary,
                               PATH=commands + os.pathsep + os.environ["PATH"])
                    job = self.job(directory, [SCRIPT] + JOBS["Open MPI"] + [basin.CONTROL],
                                   env=env)

                    def stopped():
                        return [pid for pid, line in job.left_over().items()
                                if held in line and named_points.state(pid) == "T"]

                    until(lambda: stopped(), f"the script's {command} held")
                    job.process.send_signal(sent)
                    until(lambda: named_points.took(job.process.pid, sent) or
                          named_points.state(job.process.pid) in (None, "Z"),
                          "the script taking its signal")
                    for pid in stopped():
                        os.kill(pid, signal.SIGCONT)
                    self.assertEqual(job.finish()[0], code, job.console()[-3000:])
                    until(lambda: not job.left_over(), "the script's commands ending")
                    self.assertEqual(os.listdir(temporary), [])
                    self.assertEqual(os.listdir(os.path.join(directory, "output")), [])

    def test_sigterm_as_the_process_marks_its_start_ends_the_run_with_99(self):
        """A process alone, without a launcher: a SIGTERM as soon as it has
        marked its start for the run script, before the start of MPI, ends
        the run before its first step. Before, it ended the process: the
        handler came only after the start of MPI, half a second to a
        second in."""
        for program, control in ((basin.KALMOVZO, basin.CONTROL), (basin.KALMOMPI, basin.CONTROL),
                                 (os.environ["KALMOVCO"], "basin_topmodel.ctl")):
            name = os.path.basename(program)
            with self.subTest(program=name):
                directory = basin.copy_example(self.path(name))
                shutil.copy(os.path.join(basin.EXAMPLE, "basin_topmodel.ctl"), directory)
                records = self.path(name + "_records")
                os.mkdir(records)
                start = NamedPoint(os.path.join(records, "ready.0"))
                job = self.job(directory, [program, control],
                               env=dict(basin.environment(1), KALMO_JOB_RECORDS=records))
                start.wait(job.process.pid)
                self.terminate_there(job, start, job.process.pid)
                start.pass_on()
                code, console = job.finish()
                # Its code went to the records; the process returned 0.
                self.assertEqual(code, 0, console[-3000:])
                with open(os.path.join(records, "exit.0")) as f:
                    self.assertEqual(f.read(), "99\n")
                self.assertEqual(start.written(), b"1\n")
                self.assertIn(SET_UP_STOP, console)
                self.assertEqual(os.listdir(os.path.join(directory, "output")), [])

    def test_the_script_answers_with_the_codes_the_processes_recorded(self):
        """A SIGTERM while process 0 writes the soil's water content at the
        run's start to its text log, amid the set-up of one to three
        processes: the set-up stops on every process together, and the run
        script returns 99 from what the
        processes recorded, also where the launcher returns 0 (as MPICH's,
        handed a SIGTERM, does now and then). Before, the processes ended
        through an abort, which recorded nothing, and the script returned
        the launcher's 0."""
        launchers = self.path("launchers")
        os.mkdir(launchers)
        for name in ("mpirun.openmpi", "mpirun.mpich"):
            path = os.path.join(launchers, name)
            with open(path, "w") as f:
                f.write(LAUNCHER_RETURNING_0.format(name=name))
            os.chmod(path, 0o755)
        env = dict(basin.environment(1), PATH=launchers + os.pathsep + os.environ["PATH"])
        for name, processes in itertools.product(JOBS, PROCESS_COUNTS):
            with self.subTest(launcher=name, processes=processes):
                label = f"{name.replace(' ', '_')}_{processes}"
                directory = basin.copy_example(self.path(label), soil=True)
                text_log = NamedPoint(os.path.join(directory, "modell_0.log"))
                job = self.job(directory, [SCRIPT] + job_of(name, processes) + [basin.CONTROL],
                               env=env)
                until(lambda: 0 in basin.processes_of_job(job.tag), "process 0")
                first = basin.processes_of_job(job.tag)[0]
                text_log.wait(first)
                self.terminate_there(job, text_log, first, taken=processes)
                text_log.pass_on(last=True)
                code, console = job.finish()
                self.assertIn("at model-start", text_log.written().decode())
                self.assert_ended_before_the_first_step(job, code, console)
                self.assertEqual(os.listdir(os.path.join(directory, "output")), [])

    def test_ctrl_c_during_the_set_up_ends_the_job_with_130(self):
        """A Ctrl-C through the run script while process 0 writes the soil's
        water content at the run's start to its text log: the set-up's
        processes end by it, writing nothing, and the script returns 130 on
        either launcher. Before, it returned the launcher's code for a process
        ended by SIGUSR1, the signal that hands a Ctrl-C on: 138 under Open
        MPI, and under MPICH 10 or, now and then, 0."""
        for name, arguments in JOBS.items():
            with self.subTest(launcher=name):
                directory = basin.copy_example(self.path(name.replace(" ", "_")), soil=True)
                text_log = NamedPoint(os.path.join(directory, "modell_0.log"))
                job = self.job(directory, [SCRIPT] + arguments + [basin.CONTROL])
                until(lambda: 0 in basin.processes_of_job(job.tag), "process 0")
                text_log.wait(basin.processes_of_job(job.tag)[0])
                job.process.send_signal(signal.SIGINT)
                code, console = job.finish()
                self.assertEqual(code, 130, console[-3000:])
                self.assertEqual(os.listdir(os.path.join(directory, "output")), [])
                until(lambda: not job.left_over(), "the job's processes ending")

    def test_sigterm_where_the_set_up_ends_runs_the_first_step_and_writes_every_output(self):
        """A SIGTERM once the set-up's last check has passed, while process 0
        writes its first file (the division's grid), on one to three
        processes. Every process then runs the first step and writes every
        output, and says so. Before, the
        processes said the run would end before its first step writing
        nothing, and then wrote every output after it."""
        for name, processes in itertools.product(JOBS, PROCESS_COUNTS):
            with self.subTest(launcher=name, processes=processes):
                label = f"{name.replace(' ', '_')}_{processes}"
                arguments = job_of(name, processes)
                reference = basin.copy_example(self.path(label, "reference"), FIRST_STEP,
                                               soil=True)
                result = basin.run(reference, [SCRIPT] + arguments + [basin.CONTROL])
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                directory = basin.copy_example(self.path(label, "signalled"), soil=True)
                division = NamedPoint(os.path.join(directory, "output", "MPIRegions_0"))
                job = self.job(directory, [SCRIPT] + arguments + [basin.CONTROL])
                until(lambda: 0 in basin.processes_of_job(job.tag), "process 0")
                first = basin.processes_of_job(job.tag)[0]
                division.wait(first)
                self.terminate_there(job, division, first, taken=processes)
                division.pass_on()
                code, console = job.finish()
                self.assertEqual(code, 99, console[-3000:])
                self.assertIn(STEP_END, console)
                self.assertNotIn(NOTHING_WRITTEN, console)
                written = output_files(directory)
                written["MPIRegions_0"] = division.written()
                self.assertEqual(written, output_files(reference))

    def test_sigterm_in_the_last_step_or_the_runs_end_ends_with_0(self):
        """The run of a day, one process: a SIGTERM while the last step opens
        the snow storage grid's temporary to write it, or while the run's end
        opens it to read it back. The run ends as it would have, with every
        output, and with 0: it cut nothing short, and a batch script must not
        take the run for one to continue. Before, it ended with 99, and with 0
        where the launcher delivered the signal once the processes had
        decided."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's runtime comes before a preloaded library")
        reference = basin.copy_example(self.path("reference"), FIRST_DAY, soil=True)
        result = basin.run(reference, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for opening, moment in ((1, "the last step"), (2, "the run's end")):
            with self.subTest(moment=moment):
                directory = basin.copy_example(self.path(f"signalled{opening}"), FIRST_DAY,
                                               soil=True)
                grid = HeldOpens(directory, "/output/snow_storage.asc.tmp")
                env = dict(basin.environment(1), **grid.environment(INJECTED_EVENTS))
                job = self.job(directory, [basin.KALMOVZO, basin.CONTROL], env=env)
                for _ in range(opening - 1):
                    grid.wait(job.process.pid)
                    grid.pass_on()
                grid.wait(job.process.pid)
                self.terminate_there(job, grid, job.process.pid)
                grid.pass_on(last=True)
                code, console = job.finish()
                self.assertEqual(code, 0, console[-3000:])
                self.assertIn(LAST_STEP_TERMINATION, console)
                self.assertEqual(output_files(directory), output_files(reference))

    def test_sigterm_while_the_end_files_take_their_names_ends_with_0(self):
        """A day over a run to its 22 h, one process and two through the run
        script on each launcher: a SIGTERM to the job as soon as the first
        file of the run's end takes its name. The renames go on, every output
        is that of an undisturbed run, and the job ends with 0 whenever the
        launcher hands the signal on, the log naming it where a process took
        it. Before, the script on MPICH returned 0 and the program alone 99;
        and Open MPI's launcher, handed the signal on as SIGUSR2, passed it
        on after the run's last check, which printed it but logged
        nothing."""
        jobs = [("one process", [basin.KALMOVZO], 1)]
        jobs += [(name, [SCRIPT] + job_of(name, 2), 2) for name in JOBS]
        for name, command, processes in jobs:
            with self.subTest(job=name):
                label = name.replace(" ", "_")
                reference = basin.copy_example(self.path(label + "_reference"), FIRST_DAY,
                                               soil=True)
                directory = basin.copy_example(self.path(label), EARLIER_END, soil=True)
                for folder in (reference, directory):
                    result = basin.run(folder, command + [basin.CONTROL])
                    self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                shutil.copy(os.path.join(reference, basin.CONTROL), directory)
                events = basin.FileEvents(os.path.join(directory, "output"),
                                          basin.FileEvents.MOVED_TO)
                self.addCleanup(events.close)
                job = self.job(directory, command + [basin.CONTROL])
                events.wait_for(lambda n: n.endswith(".mit"), job.process)
                job.process.send_signal(signal.SIGTERM)
                code, console = job.finish()
                self.assertEqual(code, 0, console[-3000:])
                self.assertNotIn("ends with 99", console)
                # Process 0's log names a signal that every process took,
                # whenever the launcher handed it on: none is taken after the
                # program's last look.
                if console.count(TAKEN_AT_ONCE) == processes:
                    self.assertIn(LAST_STEP_TERMINATION, console)
                self.assertEqual(output_files(directory), output_files(reference))

    def test_sigterm_as_the_program_logs_its_code_is_logged(self):
        """A SIGTERM that reaches each process only as it writes the program's
        exit code to its diagnostics file, after the run's last check, as a
        launcher that hands it on late delivers it (Open MPI's as SIGUSR2):
        the run's code stands, 0, and process 0's log names the signal as one
        that came while the run ended, on one process and on two of each
        launcher. Before, process 0 took it and said so on the console, and
        the log had no entry for it."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's runtime comes before a preloaded library")
        jobs = [("one process", [basin.KALMOVZO], signal.SIGTERM)]
        for launcher, program, number in (("Open MPI", "kalmovzo", signal.SIGUSR2),
                                          ("MPICH", "kalmompi", signal.SIGTERM)):
            path, launch = basin.LAUNCHERS[program]
            jobs.append((launcher, launch + ["-np", "2", path], number))
        for name, command, number in jobs:
            with self.subTest(job=name):
                directory = basin.copy_example(self.path(name.replace(" ", "_")), FIRST_STEP)
                env = dict(basin.environment(1), LD_PRELOAD=INJECTED_EVENTS,
                           KALMO_SIGNAL_AT="exitcode ", KALMO_SIGNAL=str(int(number)))
                result = subprocess.run(command + [basin.CONTROL, "-diagfile:output/run.xml"],
                                        cwd=directory, capture_output=True, text=True,
                                        timeout=600, env=env)
                console = result.stdout + result.stderr
                self.assertEqual(result.returncode, 0, console[-3000:])
                self.assertIn(TAKEN_AT_ONCE, console)
                self.assertIn(LAST_STEP_TERMINATION, console)

    def test_sigterm_to_one_process_as_its_first_run_ends_ends_the_job_before_the_next(self):
        """Two control files, a job of two or three: a SIGTERM to process 0
        alone while the first run's end writes its state file. Every process
        ends with 99 after the first run; the second does not start. Before,
        the others, which had no SIGTERM, started the second run alone and
        waited for process 0 for ever."""
        for name, processes in itertools.product(JOBS, PROCESS_COUNTS[1:]):
            with self.subTest(launcher=name, processes=processes):
                label = f"{name.replace(' ', '_')}_{processes}"
                directory = basin.copy_example(self.path(label), FIRST_DAY, soil=True)
                shutil.copy(os.path.join(directory, basin.CONTROL),
                            os.path.join(directory, "second.ctl"))
                state = NamedPoint(os.path.join(directory, "output", basin.STATE_FILE))
                job = self.job(directory, [SCRIPT] + job_of(name, processes) +
                               [basin.CONTROL, "second.ctl"])
                until(lambda: 0 in basin.processes_of_job(job.tag), "process 0")
                first = basin.processes_of_job(job.tag)[0]
                state.wait(first)
                self.terminate_there(job, state, first, to=first)
                # The state's later blocks go to a plain file.
                state.pass_on(last=True)
                code, console = job.finish()
                self.assertEqual(code, 99, console[-3000:])
                self.assertNotIn("second.ctl", console)
                self.assertIn("exitcode 99", console)
                until(lambda: not job.left_over(), "the job's processes ending")


if __name__ == "__main__":
    unittest.main()
