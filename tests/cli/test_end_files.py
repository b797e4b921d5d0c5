"""The files of a run's end: the grids and stacks of its last step and its
state files replace the earlier run's all together or not at all, after
the tables have every row of the run. A kill at any end file or a full disk
leaves the earlier end whole; state .tmp files whose fingerprints fit the
grids complete the end of a run stopped before its state files took their
names; a state file cut short, at a block's head too, or empty, is refused."""
import fcntl
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402
from test_run_end import outputs  # noqa: E402
from named_points import DEADLINE, Job, NamedPoint, until  # noqa: E402

# A file-size limit (ulimit -f) that stands for a disk that fills in the end
# phase: every table, log and earlier file passes it, the soil temperatures'
# stack of the run's end (about 100 KiB) does not.
END_PHASE_LIMIT = 96 * 1024
TWO_PROCESSES = {name: launcher + ["-np", "2", program]
                 for name, (program, launcher) in basin.LAUNCHERS.items()}
END = "23     # end hour\n15     # day"
START = "0      # start hour\n16     # day"


# fcntl's F_SETPIPE_SZ (Linux), which Python's fcntl module names only from
# 3.10: the smallest pipe keeps the filling short.
SET_PIPE_SIZE = 1031


def writes_to_a_full_pipe(pid):
    """Whether the process waits in a write for room in a pipe."""
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read().endswith("pipe_write")
    except OSError:
        return False


def stack(pid):
    """The functions on the main thread's call stack of the process, the
    innermost first: gdb stops it, reads them and lets it go on."""
    result = subprocess.run(["gdb", "--nx", "--batch", "-p", str(pid), "-ex", "thread 1",
                             "-ex", "bt"], capture_output=True, text=True, timeout=DEADLINE)
    frames = re.findall(r"^#\d+\s+(?:0x[0-9a-f]+ in )?([^\s(]+)", result.stdout, re.M)
    if not frames:
        # A machine that lets no process read another's stack (no ptrace).
        raise unittest.SkipTest(f"gdb read no call stack of process {pid}: "
                                + result.stderr[-500:])
    return frames


def temporaries(directory):
    return sorted(n for n in os.listdir(os.path.join(directory, "output")) if n.endswith(".tmp"))


class EndFilesTest(basin.InTemporaryDirectory):
    def day_two_over_day_one(self, tag, command=(basin.KALMOVZO,)):
        """The example with the soil: the folder holds what day 1 alone
        wrote, and the control file now runs days 1 and 2. Returns it and
        the outputs of day 1."""
        directory = basin.copy_example(self.path(tag), basin.until_day(1), soil=True)
        result = basin.run(directory, list(command) + [basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        earlier = outputs(directory)
        control = basin.copy_example(self.path(tag + "_control"), basin.until_day(2), soil=True)
        os.replace(os.path.join(control, basin.CONTROL), os.path.join(directory, basin.CONTROL))
        return directory, earlier

    def reference(self):
        directory = basin.copy_example(self.path("reference"), basin.until_day(2), soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        return outputs(directory)

    def test_a_kill_at_an_end_file_keeps_every_row_and_the_earlier_end(self):
        """Held where the run opens the temporary of an end file (a grid, a
        stack, the state file; a named pipe in its place) and killed there, on
        one process and two of each build: every table holds every row of the
        run, the last step's included, and every grid, stack and state file is
        the one day 1's run left. Before, the tables waited for the grids'
        temporaries and lost the last day (5 kills of 6), and the state file
        stood for the earlier run beside the new grids."""
        complete, _ = self.reference()
        jobs = [("one process", [basin.KALMOVZO], name) for name in
                ("temperature.mit.tmp", "temper.stack.tmp", basin.STATE_FILE + ".tmp")]
        jobs += [(launcher, command, "temperature.mit.tmp")
                 for launcher, command in TWO_PROCESSES.items()]
        for label, command, point in jobs:
            with self.subTest(job=label, point=point):
                tag = re.sub(r"\W", "_", f"{label}_{point}_{os.getpid()}")
                directory, (_, earlier) = self.day_two_over_day_one(tag, command)
                os.mkfifo(os.path.join(directory, "output", point))
                job = Job(directory, command + [basin.CONTROL], tag, env=basin.environment(1))
                self.addCleanup(job.close)
                held = lambda: any(basin.waits_at_a_named_pipe(p) for p in job.left_over())
                until(lambda: held() or job.process.poll() is not None, f"a process at {point}")
                if not held():
                    raise AssertionError(f"the job ended with {job.process.returncode} before "
                                         f"{point}:\n" + job.console()[-3000:])
                for pid in job.left_over():
                    os.kill(pid, signal.SIGKILL)
                job.process.wait(timeout=120)
                tables, others = outputs(directory)
                self.assertEqual(sorted(tables), sorted(complete))
                for name, text in tables.items():
                    self.assertEqual(text, complete[name], name)
                self.assertEqual(others, earlier)

    def test_no_process_starts_an_end_file_before_the_last_rows_are_written(self):
        """A one-day run on two processes of each build, its table of the
        total runoff's daily sums (a row only in the last step) a named pipe
        that the test keeps full once the head has passed: process 0 then
        waits in the write of the last row, inside the run's last flush of
        the tables, a wait that ends only when the test reads. While it
        waits, the test reads process 1's call stack (gdb) until it shows
        the end files being written, and fails, or the last step's barrier,
        twice. Each is a wait for process 0 that process 1 cannot leave, so
        the first one seen is the only one it reaches: no time decides.
        Then process 0 writes the row, and the run ends with 0 and every
        output of an undisturbed run. Before, process 1 went into the shared
        end grids (the soil temperatures' temporary) while process 0 wrote
        the rows, and a kill there lost them."""
        if shutil.which("gdb") is None:
            self.skipTest("gdb reads process 1's call stack: ./kalmo.sh installs it")
        for name, command in TWO_PROCESSES.items():
            with self.subTest(job=name):
                reference = basin.copy_example(self.path(name + "_reference"),
                                               basin.until_day(1), soil=True)
                result = basin.run(reference, command + [basin.CONTROL])
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                complete = outputs(reference)
                whole = complete[0]["qg.stat"]
                head = whole[:whole.rindex(b"\n", 0, len(whole) - 1) + 1]
                directory = basin.copy_example(self.path(name), basin.until_day(1), soil=True)
                table = os.path.join(directory, "output", "qg.stat")
                os.mkfifo(table)
                # Both ends stay with the test: every open of the run passes.
                pipe = os.open(table, os.O_RDWR | os.O_NONBLOCK)
                self.addCleanup(os.close, pipe)
                fcntl.fcntl(pipe, SET_PIPE_SIZE, 4096)
                tag = f"rows_first_{name}_{os.getpid()}"
                job = Job(directory, command + [basin.CONTROL], tag, env=basin.environment(1))
                self.addCleanup(job.close)
                got = bytearray()

                def read(count):
                    try:
                        got.extend(os.read(pipe, 1 << 16))
                    except BlockingIOError:
                        pass
                    return len(got) >= count or job.process.poll() is not None

                until(lambda: read(len(head)), "the table's head")
                self.assertEqual(bytes(got), head, job.console()[-3000:])
                filler = 0
                for size in (4096, 1):
                    try:
                        while True:
                            filler += os.write(pipe, b"#" * size)
                    except BlockingIOError:
                        pass
                ranks = {}
                until(lambda: len(ranks.update(basin.processes_of_job(tag)) or ranks) == 2 or
                      job.process.poll() is not None, "the two processes")
                until(lambda: writes_to_a_full_pipe(ranks[0]) or job.process.poll() is not None,
                      "process 0 writing the last row")
                if not writes_to_a_full_pipe(ranks[0]):
                    raise AssertionError(f"the job ended with {job.process.returncode} before "
                                         "the last row:\n" + job.console()[-3000:])

                def waits_for_process_0():
                    frames = stack(ranks[1])
                    if "EndFiles::WriteTemporaries" in frames:
                        raise AssertionError("process 1 writes the end files while process 0 "
                                             f"writes the last row: {frames}")
                    # The step calls the barrier (the MPI library's frames:
                    # the layer's call may leave none of its own).
                    return any(f.endswith("Barrier") and caller.startswith(
                        "ModellApplication::RunStep") for f, caller in zip(frames, frames[1:]))

                # Twice: a barrier that process 0 has left lets process 1
                # go at once.
                for _ in range(2):
                    until(waits_for_process_0, "process 1 at the barrier before the end files")
                self.assertTrue(writes_to_a_full_pipe(ranks[0]))
                got.clear()
                until(lambda: read(filler + len(whole) - len(head)), "the last row")
                self.assertEqual(bytes(got[filler:]), whole[len(head):])
                code, console = job.finish()
                self.assertEqual(code, 0, console[-3000:])
                tables, others = outputs(directory)
                tables["qg.stat"] = head + bytes(got[filler:])
                self.assertEqual(sorted(tables), sorted(complete[0]))
                for table_name, text in tables.items():
                    self.assertEqual(text, complete[0][table_name], table_name)
                self.assertEqual(others, complete[1])

    def test_a_full_disk_in_the_end_phase_leaves_the_earlier_end_whole(self):
        """The soil temperatures' stack of the run's end does not fit (a
        file-size limit, set on every process of the job while process 0
        writes its text log in the set-up, stands for the disk), on one
        process and on two of each build: the run ends with 18 naming it,
        every grid, stack and state file is the one day 1's run left, and no
        temporary stays. Before, the grids written before it took their
        names, the others and the state files kept the earlier run's."""
        jobs = [("one process", [basin.KALMOVZO])] + list(TWO_PROCESSES.items())
        for label, command in jobs:
            with self.subTest(job=label):
                tag = label.replace(" ", "_")
                directory, (_, earlier) = self.day_two_over_day_one(tag, command)
                text_log = NamedPoint(os.path.join(directory, "modell_0.log"))
                job = Job(directory, command + [basin.CONTROL], tag, env=basin.environment(1))
                self.addCleanup(job.close)
                def processes():
                    alone = len(command) == 1
                    return {0: job.process.pid} if alone else basin.processes_of_job(job.tag)
                until(lambda: 0 in processes(), "process 0")
                text_log.wait(processes()[0])
                for pid in processes().values():
                    resource.prlimit(pid, resource.RLIMIT_FSIZE,
                                     (END_PHASE_LIMIT, END_PHASE_LIMIT))
                text_log.pass_on(last=True)
                code, console = job.finish()
                self.assertEqual(code, 18, console[-3000:])
                self.assertIn("write error output/temper.stack !", console)
                self.assertEqual(outputs(directory)[1], earlier)
                self.assertEqual(temporaries(directory), [])

    def pair(self, tag, first_end, second_start, edit=lambda text: text):
        """The warm-start pair in two folders: the first half up to
        first_end, the second half from second_start to its next day's end."""
        def job(name, control, change):
            directory = self.path(f"{tag}_{name}")
            os.makedirs(os.path.join(directory, "output"))
            for part in ("input", "meteo"):
                shutil.copytree(os.path.join(basin.EXAMPLE, part), os.path.join(directory, part))
            shutil.copy(os.path.join(basin.EXAMPLE, basin.SPEED_FILE), directory)
            with open(os.path.join(basin.EXAMPLE, control)) as f:
                text = edit(change(f.read()))
            with open(os.path.join(directory, basin.CONTROL), "w") as f:
                f.write(text)
            return directory
        day, hour = first_end
        first = job("first", "basin_first_half.ctl",
                    basin.replace(END, f"{hour}     # end hour\n{day}     # day"))
        start_day, start_hour = second_start
        second = job("second", "basin_second_half.ctl", lambda text: basin.replace(
            START, f"{start_hour}      # start hour\n{start_day}     # day")(basin.replace(
                "23     # end hour\n31     # day", f"23     # end hour\n{start_day}     # day")(
                    text)))
        return first, second

    @staticmethod
    def carry(first, second, names=None):
        for name in names or os.listdir(os.path.join(first, "output")):
            if not name.endswith((".stat", ".sta")) and not re.search(r"_\d{8}\.\d{3}", name):
                shutil.copy(os.path.join(first, "output", name),
                            os.path.join(second, "input", name))

    def test_a_state_file_cut_at_a_block_or_empty_is_refused(self):
        """The state file of the pair's first half (one day) cut before each
        of its blocks but the first, and emptied; so too the TOPMODEL
        program's. Every cut stops the warm start with 71, naming the file,
        its last block and the missing [run_state]; the empty file says it
        is empty. Before, a cut at a block's head ran on with a cold start of
        the blocks cut off (subbasin 4's discharge 26 % low), and the empty
        file was refused as if it lacked the soil's block."""
        first, second = self.pair("cut", (1, 23), (2, 0))
        result = basin.run(first, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        top_first = topmodel.copy_example(self.path("top_first"), topmodel.ending(1))
        top_second = topmodel.copy_example(self.path("top_second"), topmodel.starting(2),
                                           topmodel.ending(2), topmodel.read_mode(1))
        result = topmodel.run_program(top_first, [topmodel.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        programs = (([basin.KALMOVZO, basin.CONTROL], first, second, basin.STATE_FILE),
                    ([topmodel.KALMOVCO, topmodel.CONTROL], top_first, top_second,
                     topmodel.STATE))
        for command, earlier, later, state in programs:
            self.carry(earlier, later)
            path = os.path.join(later, "input", state)
            with open(path) as f:
                text = f.read()
            heads = [m.start() for m in re.finditer(r"^\[", text, re.M)]
            self.assertGreaterEqual(len(heads), 3)
            cuts = [(text[:at], text[before:].split("\n", 1)[0])
                    for before, at in zip(heads, heads[1:])]
            for cut, last in cuts + [("", None)]:
                with self.subTest(program=command[0], last=last):
                    with open(path, "w") as f:
                        f.write(cut)
                    result = basin.run(later, command)
                    self.assertEqual(result.returncode, 71, result.stdout[-3000:])
                    read = f"error in storage file content reading input/{state}"
                    if last is None:
                        self.assertIn(f"{read}: the file is empty", result.stdout)
                    elif last == "[routing_model]" and state == topmodel.STATE:
                        # The soil model reads its block before the state
                        # file is checked whole, and misses it.
                        self.assertIn(f"error locking for the section soil_model in input/{state}",
                                      result.stdout)
                    else:
                        self.assertIn(f"{read}:\nit ends after its {last} block without the "
                                      "[run_state] block", result.stdout)

    def test_the_tmp_state_files_complete_a_run_stopped_before_they_took_their_names(self):
        """The end of a run stopped after its grids and stacks took their
        names and before its state files did: the grids of the first half up
        to 23 h beside the state files of a run up to 22 h and, as .tmp
        files, those that go with the grids. On one process and on two of
        each build the warm start reads the .tmp files, with a WARNING, and
        continues as from the whole end. Before, it stopped with 71 and the
        advice to continue from one run, which that folder could not."""
        jobs = [("one process", [basin.KALMOVZO])] + list(TWO_PROCESSES.items())
        for label, command in jobs:
            with self.subTest(job=label):
                tag = label.replace(" ", "_")
                first, whole = self.pair(tag + "_whole", (1, 23), (2, 0))
                earlier, stopped = self.pair(tag + "_stopped", (1, 22), (2, 0))
                for directory in (first, earlier):
                    result = basin.run(directory, command + [basin.CONTROL])
                    self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                self.carry(first, whole)
                self.carry(first, stopped)
                for name in os.listdir(os.path.join(first, "output")):
                    if not name.startswith("unsatzon_state.txt_"):
                        continue
                    os.replace(os.path.join(stopped, "input", name),
                               os.path.join(stopped, "input", name + ".tmp"))
                    shutil.copy(os.path.join(earlier, "output", name),
                                os.path.join(stopped, "input", name))
                expected = basin.run(whole, command + [basin.CONTROL])
                self.assertEqual(expected.returncode, 0, expected.stdout[-3000:])
                result = basin.run(stopped, command + [basin.CONTROL])
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                self.assertIn("read theirs from the .tmp file beside it", result.stdout)
                self.assertEqual(outputs(stopped), outputs(whole))


if __name__ == "__main__":
    unittest.main()
