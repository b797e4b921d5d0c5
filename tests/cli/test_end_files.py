"""The files of a run's end: the grids and stacks of its last step and its
state files replace the earlier run's all together or not at all, and none
takes its name before the tables have every row of the run. Each is written
to its temporary as it is made, so the end holds nothing in memory. A kill
before they take their names, a full disk, a file that cannot be replaced
or memory that runs short leave the earlier end whole; state .tmp files
whose fingerprints fit the grids complete the end of a run stopped before
its state files took their names; a state file cut short, at a block's head
too, or empty, is refused."""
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
from test_run_end import assert_tables_cut_at_rows, outputs  # noqa: E402
from named_points import DEADLINE, Job, NamedPoint, until  # noqa: E402
from test_memory_check import sanitized  # noqa: E402

# A file-size limit (ulimit -f) that stands for a disk that fills in the end
# phase: every table, log and earlier file passes it, the soil temperatures'
# stack of the run's end (about 100 KiB) does not.
END_PHASE_LIMIT = 96 * 1024
TWO_PROCESSES = {name: launcher + ["-np", "2", program]
                 for name, (program, launcher) in basin.LAUNCHERS.items()}
END = "23     # end hour\n15     # day"
START = "0      # start hour\n16     # day"
MONTH_END = "23     # end hour\n31     # day"
SIZE = r"[\d.]+ (?:bytes|KiB|MiB)"
# A failed allocation's entry under an address-space limit: who needed how
# much more for what and the room left, or, where how much it asked is not
# known, who ran short of memory for what.
ADDRESS_SPACE_REFUSED = re.compile(
    rf"memory allocation error[^:\n]*: (?:\[\w+\]|the [^:\n]+?) (?:needs {SIZE} more for "
    rf"[^\n]+?, but the address-space limit of the process \(ulimit -v\) leaves it {SIZE} "
    rf"\({SIZE}, of which it holds {SIZE}\)|ran short of memory(?: for [^:\n]+)?): "
    r"divide the basin")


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
    """The new files that wait for their names and the earlier versions kept
    aside meanwhile."""
    return sorted(n for n in os.listdir(os.path.join(directory, "output"))
                  if n.endswith((".tmp", ".earlier")))


def waiting_files(directory):
    """The bytes of every .tmp file of the output folder, by the name of the
    file it is to become."""
    folder = os.path.join(directory, "output")
    waiting = {}
    for name in os.listdir(folder):
        if name.endswith(".tmp"):
            with open(os.path.join(folder, name), "rb") as f:
                waiting[name[:-len(".tmp")]] = f.read()
    return waiting


def immutable(path, on):
    """Whether the file's immutable flag could be set (on) or cleared: it
    needs root and a file system that keeps the flag."""
    if shutil.which("chattr") is None:
        return False
    flag = "+i" if on else "-i"
    return subprocess.run(["chattr", flag, path], capture_output=True).returncode == 0


def holds_an_exchange(frames):
    """Whether a call stack waits in the process layer or the MPI library."""
    return any(f.startswith(("Parallel::", "MPI_", "PMPI_")) for f in frames)


def address_space(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmSize:\s+(\d+)", f.read()).group(1)) * 1024


class FullPipe:
    """A table of the run as a named pipe whose both ends the test holds, so
    that every open of the run passes: once its head has passed, the test
    fills the pipe, and the run's next row waits in its write until the test
    reads it."""

    def __init__(self, test, path, whole):
        self.whole = whole
        self.head = whole[:whole.rindex(b"\n", 0, len(whole) - 1) + 1]
        os.mkfifo(path)
        self.pipe = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        test.addCleanup(os.close, self.pipe)
        fcntl.fcntl(self.pipe, SET_PIPE_SIZE, 4096)
        self.got = bytearray()
        self.filler = 0

    def read(self, count, job):
        try:
            self.got.extend(os.read(self.pipe, 1 << 16))
        except BlockingIOError:
            pass
        return len(self.got) >= count or job.process.poll() is not None

    def fill_after_the_head(self, job):
        until(lambda: self.read(len(self.head), job), "the table's head")
        if bytes(self.got) != self.head:
            raise AssertionError(f"{bytes(self.got)!r} in place of the head:\n" +
                                 job.console()[-3000:])
        for size in (4096, 1):
            try:
                while True:
                    self.filler += os.write(self.pipe, b"#" * size)
            except BlockingIOError:
                pass

    def hold(self, job, pid, what):
        """Returns once process pid waits in the write of the next row."""
        until(lambda: writes_to_a_full_pipe(pid) or job.process.poll() is not None, what)
        if not writes_to_a_full_pipe(pid):
            raise AssertionError(f"the job ended with {job.process.returncode} before {what}:\n"
                                 + job.console()[-3000:])

    def rows(self, job):
        """Reads on to the end of the run: the rows after the head."""
        self.got.clear()
        until(lambda: self.read(1 << 40, job), "the run's end")
        return bytes(self.got[self.filler:])


class EndFilesTest(basin.InTemporaryDirectory):
    def assert_same_files(self, found, expected):
        """The files found are those expected, byte for byte: the names of
        those that are not (a diff of their bytes would take long to make)."""
        differ = sorted(n for n in set(found) | set(expected) if found.get(n) != expected.get(n))
        self.assertEqual(differ, [])

    def over_an_earlier_run(self, tag, command, first, then):
        """The example with the soil in a folder that holds what the run of
        the control file edited by first wrote, the control file now edited
        by then. Returns the folder and the first run's outputs."""
        directory = basin.copy_example(self.path(tag), first, soil=True)
        result = basin.run(directory, list(command) + [basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        earlier = outputs(directory)
        control = basin.copy_example(self.path(tag + "_control"), then, soil=True)
        os.replace(os.path.join(control, basin.CONTROL), os.path.join(directory, basin.CONTROL))
        return directory, earlier

    def day_two_over_day_one(self, tag, command=(basin.KALMOVZO,), edit=lambda text: text):
        """The folder holds what day 1 alone wrote, and the control file,
        changed by edit, now runs days 1 and 2."""
        return self.over_an_earlier_run(tag, command, lambda t: edit(basin.until_day(1)(t)),
                                        lambda t: edit(basin.until_day(2)(t)))

    def reference(self):
        directory = basin.copy_example(self.path("reference"), basin.until_day(2), soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        return outputs(directory)

    def test_a_kill_before_the_end_files_take_their_names_leaves_the_earlier_end_whole(self):
        """Held where the run opens the temporary of an end file and killed
        there, on one process and two of each build: in the last step (a
        grid of the run's mean, a stack; a named pipe in its place) and in
        the run's end (the state file). Every grid, stack and state file is
        the one day 1's run left. Killed in the last step, every table holds
        the rows of the run up to a whole row before that step, those of day
        1 at least, as a kill one step earlier leaves them: the end files are
        written before the step's rows, and none takes its name before. Killed
        at the state file, every table holds every row of the run."""
        complete, _ = self.reference()
        jobs = [("one process", [basin.KALMOVZO], name) for name in
                ("temperature.mit.tmp", "temper.stack.tmp", basin.STATE_FILE + ".tmp")]
        jobs += [(launcher, command, "temperature.mit.tmp")
                 for launcher, command in TWO_PROCESSES.items()]
        for label, command, point in jobs:
            with self.subTest(job=label, point=point):
                tag = re.sub(r"\W", "_", f"{label}_{point}_{os.getpid()}")
                directory, (first_day, earlier) = self.day_two_over_day_one(tag, command)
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
                self.assert_same_files(others, earlier)
                self.assertEqual(sorted(tables), sorted(complete))
                assert_tables_cut_at_rows(self, tables, complete, first_day,
                                          point.startswith(basin.STATE_FILE))

    def test_no_end_file_takes_its_name_before_the_last_rows_are_written(self):
        """Day 1 into a folder that holds the end of a run up to its 22 h, on
        one process and two of each build, its table of the total runoff's
        daily sums (a row only in the last step) a named pipe that the test
        keeps full once the head has passed: process 0 then waits in the
        write of the last row, inside the run's last flush of the tables, a
        wait that ends only when the test reads. While it waits, no grid,
        stack or state file has taken its new name, and the grids and stacks
        of the last step (the run's mean temperature, the soil temperatures'
        stack and the others) wait whole in their .tmp files, the bytes they
        end with: the step holds none of them in memory. On two processes the
        test first reads process 1's call stack (gdb) until it shows a wait
        in the exchanges twice: each is a wait for process 0 that process 1
        cannot leave, so it has gone as far as it can; it must never be in
        the renames of the end files. Then process 0 writes the row, and the
        run ends with 0 and every output of an undisturbed run. Before, the
        end grids took their names before the rows were written, and a kill
        there lost the rows beside them; the rule then held the grids in
        memory until the rows were written, and no .tmp file stood."""
        jobs = [("one process", [basin.KALMOVZO])] + list(TWO_PROCESSES.items())
        earlier_end = basin.replace(MONTH_END, "22     # end hour\n1     # day")
        for name, command in jobs:
            with self.subTest(job=name):
                if len(command) > 1 and shutil.which("gdb") is None:
                    self.skipTest("gdb reads process 1's call stack: ./kalmo.sh installs it")
                tag = name.replace(" ", "_")
                reference = basin.copy_example(self.path(tag + "_reference"),
                                               basin.until_day(1), soil=True)
                result = basin.run(reference, command + [basin.CONTROL])
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                complete = outputs(reference)
                directory, (_, earlier) = self.over_an_earlier_run(
                    tag, command, earlier_end, basin.until_day(1))
                job, pipe, ranks = self.held_at_its_rows(
                    directory, command, f"rows_{tag}_{os.getpid()}", complete[0]["qg.stat"],
                    "process 0 writing the last row")
                alone = len(command) == 1

                def waits_for_process_0():
                    frames = stack(ranks[1])
                    if "EndFiles::Place" in frames:
                        raise AssertionError("process 1 places the end files while process 0 "
                                             f"writes the last row: {frames}")
                    return holds_an_exchange(frames)

                if not alone:
                    # Twice: an exchange that process 0 has left lets
                    # process 1 go at once.
                    for _ in range(2):
                        until(waits_for_process_0, "process 1 waiting for process 0")
                self.assertTrue(writes_to_a_full_pipe(ranks[0]))
                self.assert_same_files(outputs(directory)[1], earlier)
                waiting = {n: text for n, text in waiting_files(directory).items()
                           if "state" not in n}
                self.assertLessEqual({"temperature.mit", "temper.stack"}, set(waiting))
                self.assert_same_files(waiting, {n: complete[1].get(n) for n in waiting})
                rows = pipe.rows(job)
                self.assertEqual(rows, pipe.whole[len(pipe.head):])
                code, console = job.finish()
                self.assertEqual(code, 0, console[-3000:])
                tables, others = outputs(directory)
                tables["qg.stat"] = pipe.head + rows
                self.assertEqual(sorted(tables), sorted(complete[0]))
                for table_name, text in tables.items():
                    self.assertEqual(text, complete[0][table_name], table_name)
                self.assert_same_files(others, complete[1])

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
                self.assert_same_files(outputs(directory)[1], earlier)
                self.assertEqual(temporaries(directory), [])

    def test_an_end_file_that_cannot_take_its_name_leaves_the_earlier_end_whole(self):
        """The soil moisture stack, the snow's solid storage grid or a
        process's state file of day 1's run made immutable (chattr +i), on
        one process and two of each build, and days 1 and 2 run in the
        folder: the run goes through every step and stops with 18 naming the
        file; every grid, stack and state file is the one day 1's run left,
        those whose new versions had taken their names (the state files take
        theirs last) put back, and no .tmp or .earlier file stays. So too
        where the temporary of the groundwater head's mean is gone when it is
        to take its name (a named pipe that leaves its name), which needs no
        right to make a file immutable. Before, every other end file took its
        new name beside the earlier state files, theta.stack.tmp stayed, and
        neither run could be continued."""
        probe = self.path("probe")
        open(probe, "w").close()
        can_freeze = immutable(probe, True) and immutable(probe, False)
        written = basin.edited(basin.written_at_the_end(("theta.stack", "snow_solid.asc")))
        jobs = [("one process", [basin.KALMOVZO], name) for name in
                ("theta.stack", "snow_solid.asc", basin.STATE_FILE, "gw_head.mit.tmp")]
        for launcher, command in TWO_PROCESSES.items():
            jobs += [(launcher, command, "theta.stack"),
                     (launcher, command, "unsatzon_state.txt_1")]
        for label, command, name in jobs:
            with self.subTest(job=label, file=name):
                gone = name.endswith(".tmp")
                if not gone and not can_freeze:
                    self.skipTest("chattr +i is not allowed here")
                tag = re.sub(r"\W", "_", f"{label}_{name}")
                directory, (_, earlier) = self.day_two_over_day_one(tag, command, written)
                path = os.path.join(directory, "output", name)
                if gone:
                    point = NamedPoint(path)
                    job = Job(directory, command + [basin.CONTROL], f"{tag}_{os.getpid()}",
                              env=basin.environment(1))
                    self.addCleanup(job.close)
                    point.wait(job.process.pid)
                    point.pass_on(last=True)
                    code, console = job.finish()
                    name = name[:-len(".tmp")]
                else:
                    self.assertTrue(immutable(path, True))
                    try:
                        result = basin.run(directory, command + [basin.CONTROL])
                    finally:
                        self.assertTrue(immutable(path, False))
                    code, console = result.returncode, result.stdout + result.stderr
                self.assertEqual(code, 18, console[-3000:])
                self.assertIn(f"write error output/{name} !", console)
                self.assert_same_files(outputs(directory)[1], earlier)
                self.assertEqual(temporaries(directory), [])

    def test_memory_that_runs_short_at_the_end_is_named_and_leaves_the_earlier_end_whole(self):
        """Day 1 and the first hour of day 2 into the folder of day 1, on one
        process of each build and on two: held where process 0 writes day
        1's row of the total runoff's daily sums, at the start of the last
        step (a named pipe kept full), the address space of the process (on
        two, of process 1) is limited to a MiB less than it holds then. On
        one process the run stops in its last step with a FATAL entry naming
        who needs how much for what and the room the limit leaves, every
        grid, stack and state file is the one day 1's run left, and no .tmp
        file stays. On two, process 1 needs no MPI library's buffers for its
        last step and its end (each process writes its part of a file
        written together through a descriptor of its own): the run ends with
        0, its end in place, or, where process 1's own state (the run state
        it keeps for a warm start) finds no room in what it holds, as on one
        process, its failure agreed on by both: no process's .tmp file
        stays. Before, the MPI library ended the job in its file open with
        "Out of memory in file .../ad_open.c", exit 1 and no entry, and the
        grid's .tmp stayed; and a failure of process 1 in its end left
        process 0's unsatzon_state.txt_0.tmp."""
        if sanitized(basin.KALMOVZO):
            self.skipTest("the sanitizer's shadow memory does not fit under a limit")
        jobs = [(name, [program], 0) for name, (program, _) in basin.LAUNCHERS.items()]
        jobs += [(name + " on two", command, 1) for name, command in TWO_PROCESSES.items()]
        first_hour = basin.replace(MONTH_END, "0     # end hour\n2     # day")
        for label, command, limited in jobs:
            with self.subTest(job=label):
                tag = label.replace(" ", "_")
                directory, (first_day, earlier) = self.over_an_earlier_run(
                    tag, command, basin.until_day(1), first_hour)
                job, pipe, ranks = self.held_at_its_rows(
                    directory, command, f"short_{tag}_{os.getpid()}", first_day["qg.stat"],
                    "process 0 writing day 1's row")
                alone = len(command) == 1
                pid = ranks[limited]
                limit = address_space(pid) - (1 << 20)
                resource.prlimit(pid, resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
                pipe.rows(job)
                code, console = job.finish()
                self.assertNotIn("Out of memory", console)
                self.assertEqual(temporaries(directory), [])
                if not alone and code == 0:
                    continue
                self.assertIn(code, (1, 81), console[-3000:])
                self.assertRegex(console, ADDRESS_SPACE_REFUSED)
                self.assert_same_files(outputs(directory)[1], earlier)

    def held_at_its_rows(self, directory, command, name, whole, point):
        """Starts the job with qg.stat a full pipe that holds process 0 at
        point once the table's head (of whole, its bytes) is through; returns
        the job, the pipe and the job's processes by rank."""
        table = os.path.join(directory, "output", "qg.stat")
        os.remove(table)
        pipe = FullPipe(self, table, whole)
        job = Job(directory, command + [basin.CONTROL], name, env=basin.environment(1))
        self.addCleanup(job.close)
        pipe.fill_after_the_head(job)
        alone = len(command) == 1
        ranks = {}
        until(lambda: len(ranks.update({0: job.process.pid} if alone else
                                       basin.processes_of_job(job.tag)) or ranks) ==
              (1 if alone else 2) or job.process.poll() is not None, "the processes")
        pipe.hold(job, ranks[0], point)
        return job, pipe, ranks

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
