"""The programs as a user starts them: usage, options, exit codes, MPI."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.dom.minidom
from concurrent.futures import ThreadPoolExecutor

PROGRAMS = {
    "kalmovzo": (os.environ["KALMOVZO"],
                 ["mpirun.openmpi", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none"]),
    "kalmompi": (os.environ["KALMOMPI"], ["mpirun.mpich"]),
}


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def processes_in(directory):
    """The processes whose working directory is directory."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd") == directory:
                found.append(int(pid))
        except OSError:
            pass
    return found


def children_of(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(child) for child in f.read().split()]
    return found


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.cwd = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def test_no_arguments_prints_usage_and_exits_2(self):
        # The jobs spend their time in the pause before the abort: they run
        # side by side.
        jobs = {(name, command[0]): subprocess.Popen(command, cwd=self.cwd, text=True,
                                                     stdout=subprocess.PIPE,
                                                     stderr=subprocess.PIPE)
                for name, (program, mpirun) in PROGRAMS.items()
                for command in ([program], mpirun + ["-np", "2", program])}
        for (name, launcher), job in jobs.items():
            stdout, _ = job.communicate(timeout=120)
            with self.subTest(program=name, command=launcher):
                self.assertEqual(job.returncode, 2, stdout)
                self.assertIn("usage: kalmovz[o]<32|64>|kalmompi64", stdout)
                # The usage text is the answer, no aborted run.
                self.assertNotIn("caught at top level!", stdout)
                self.assertNotIn("Program aborted", stdout)
                # The whole text; the other process's lines may come after it.
                self.assertIn("flooded with other dump files.", stdout)
                self.assertIn("Kalmo-RVT (MPI)", stdout)
                self.assertIn("OpenMP threads total for MPI process 0", stdout)

    def test_each_console_write_ends_a_line(self):
        """A launcher merges its processes' consoles write by write, so a
        write that ends inside a line lets another process's lines land in
        it. MPICH's start of MPI makes stdout unbuffered: every piece of an
        entry was a write of its own. Writes of a pipe's size or less arrive
        whole, so each read ends where a write ended; the last holds the
        prefix of an entry that never comes."""
        for name, (program, _) in PROGRAMS.items():
            with self.subTest(program=name):
                job = subprocess.Popen([program], cwd=self.cwd, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
                reads = list(iter(lambda: os.read(job.stdout.fileno(), 1 << 16), b""))
                job.wait(timeout=120)
                self.assertIn(b"flooded with other dump files.\n", b"".join(reads))
                self.assertEqual([r[-40:] for r in reads[:-1] if not r.endswith(b"\n")], [])

    def test_only_options_run_nothing_and_end_with_0(self):
        for name, (program, mpirun) in PROGRAMS.items():
            with self.subTest(program=name):
                os.makedirs(os.path.join(self.cwd, "out"), exist_ok=True)
                result = run(mpirun + ["-np", "2", program,
                                       "-diagfile:out/run.main.xml",
                                       "-diaglevel:info", "-dumpmode:4"],
                             self.cwd)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("exitcode 0", result.stdout)
                self.assertIn("the end.", result.stdout)
                self.assertIn("here is instance 2 of 2", result.stdout)
                diag = os.path.join(self.cwd, "out", "run.main_0.xml")
                self.assertTrue(os.path.exists(diag))
                self.assertFalse(os.path.exists(
                    os.path.join(self.cwd, "out", "run.main_1.xml")))
                document = xml.dom.minidom.parse(diag)
                levels = [int(line.getAttribute("level"))
                          for line in document.getElementsByTagName("line")]
                self.assertTrue(levels and max(levels) <= 3, levels)
                texts = [line.getAttribute("description")
                         for line in document.getElementsByTagName("line")]
                self.assertTrue(any("here is instance 1 of 2" in t
                                    for t in texts) is False)
                self.assertTrue(texts[0].startswith("Kalmo start at "))
                self.assertTrue(texts[-1].startswith("Kalmo finished at "))

    def test_console_entries_follow_the_rank_prefix(self):
        program, _ = PROGRAMS["kalmovzo"]
        result = run([program, "-diaglevel:debug"], self.cwd)
        self.assertEqual(result.returncode, 0)
        self.assertIn("exitcode 0\n(mpi-rank  0) o.k.\n\nthe end.\n",
                      result.stdout)
        self.assertTrue(os.path.exists(
            os.path.join(self.cwd, "Kalmo_Diag_0.xml")))

    def test_control_file_whose_name_contains_an_option_is_run(self):
        program, _ = PROGRAMS["kalmovzo"]
        result = run([program, "x-dumpmode.ctl"], self.cwd)
        self.assertIn("x-dumpmode.ctl", result.stdout)
        self.assertNotEqual(result.returncode, 0)

    def test_a_thread_count_far_beyond_the_machine_is_refused(self):
        """OMP_NUM_THREADS=100000 died of a segmentation fault in the
        runtime's first region; a count within the bound runs as before."""
        cores = os.cpu_count()
        programs = {name: [program] for name, (program, _) in PROGRAMS.items()}
        programs["kalmovco"] = [os.environ["KALMOVCO"]]
        for name, command in programs.items():
            for threads, code in ((100000, 2), (64 * cores + 1, 2), (3, 0)):
                with self.subTest(program=name, threads=threads):
                    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
                    result = subprocess.run(command + ["-diaglevel:info"], cwd=self.cwd,
                                            capture_output=True, text=True, timeout=120,
                                            env=env)
                    self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                    refusal = (f"OMP_NUM_THREADS asks for {threads} threads a process, more "
                               f"than {64 * cores} (64 for each of the machine's {cores} "
                               "processors): give each process at most its share of the cores")
                    if code:
                        self.assertIn(refusal, result.stdout)
                    else:
                        self.assertIn("the end.", result.stdout)

    def test_idle_threads_spin_briefly_unless_the_user_chose(self):
        """libgomp's idle threads spin about 4 ms before they sleep, taking
        the cores that the working thread needs on a loaded machine. A
        program on several threads starts itself again with a short spin
        when the user has set neither variable; the runtime reports the
        count of each image it starts (OMP_DISPLAY_ENV)."""
        programs = [program for program, _ in PROGRAMS.values()] + [os.environ["KALMOVCO"]]
        base = {k: v for k, v in os.environ.items()
                if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
        cases = [  # (threads, the user's variables, the counts reported in turn)
            (2, {}, ["300000", "30000"]),
            (2, {"OMP_WAIT_POLICY": "active"}, ["30000000000"]),
            (2, {"OMP_WAIT_POLICY": "passive"}, ["0"]),
            (2, {"GOMP_SPINCOUNT": "12345"}, ["12345"]),
            (1, {}, ["300000"]),
        ]
        for program in programs:
            for threads, chosen, counts in cases:
                with self.subTest(program=os.path.basename(program), threads=threads, **chosen):
                    env = dict(base, OMP_NUM_THREADS=str(threads), OMP_DISPLAY_ENV="verbose",
                               **chosen)
                    result = subprocess.run([program, "-diaglevel:info"], cwd=self.cwd,
                                            capture_output=True, text=True, timeout=120,
                                            env=env)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertIn("the end.", result.stdout)
                    self.assertEqual(re.findall(r"GOMP_SPINCOUNT = '(\d+)'", result.stderr),
                                     counts)
        # Under a launcher every process starts again before MPI starts.
        for name, (program, mpirun) in PROGRAMS.items():
            with self.subTest(program=name, processes=2):
                env = dict(base, OMP_NUM_THREADS="2", OMP_DISPLAY_ENV="verbose")
                result = subprocess.run(mpirun + ["-np", "2", program, "-diaglevel:info"],
                                        cwd=self.cwd, capture_output=True, text=True,
                                        timeout=120, env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("here is instance 2 of 2", result.stdout)
                self.assertEqual(sorted(re.findall(r"GOMP_SPINCOUNT = '(\d+)'", result.stderr)),
                                 ["30000", "30000", "300000", "300000"])

    def test_a_job_of_one_mpich_process_passes_its_code_on_every_time(self):
        """MPICH's launcher reported the abort of a job of one process with 1
        now and then on a loaded machine (about once in 150 refusals beside
        six busy loops): a refusal of many such jobs side by side, each
        with 2."""
        program, mpirun = PROGRAMS["kalmompi"]
        busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(4)]
        try:
            with ThreadPoolExecutor(16) as pool:
                codes = list(pool.map(
                    lambda _: run(mpirun + ["-np", "1", program], self.cwd).returncode,
                    range(160)))
        finally:
            for loop in busy:
                loop.kill()
                loop.wait()
        self.assertEqual({code: codes.count(code) for code in codes}, {2: 160})

    def test_a_job_of_mpich_ends_with_the_proxy_of_its_launcher(self):
        """MPICH's launcher, ending a job at an abort on a loaded machine, now
        and then killed the proxy that started the processes before the proxy
        had ended them: the processes that waited for the refusing one polled
        on for ever, and the launcher waited for them. Here the proxy is killed
        while process 2 of 3 pauses before its abort."""
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import test_example_basin as basin
        program, mpirun = PROGRAMS["kalmompi"]
        directory = os.path.realpath(basin.copy_example(
            os.path.join(self.cwd, "job"),
            basin.replace(basin.GROUNDWATER_ON, "[groundwater_flow]\n0\n"), soil=True))
        path = os.path.join(directory, "input", "river_depth.asc")
        with open(path) as f:
            lines = f.read().split("\n")
        words = lines[6 + 3].split()
        # A depth no river has, found by process 2 in its own rows.
        words[22] = "-1"
        lines[6 + 3] = " ".join(words)
        with open(path, "w") as f:
            f.write("\n".join(lines))
        errors = os.path.join(self.cwd, "stderr.txt")
        with open(errors, "w") as stderr:
            job = subprocess.Popen(mpirun + ["-np", "3", program, basin.CONTROL], cwd=directory,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        try:
            for _ in range(600):
                with open(errors) as f:
                    if "(mpi-rank  2) FATAL: impossible value" in f.read():
                        break
                time.sleep(0.1)
            proxies = children_of(job.pid)
            self.assertEqual(len(proxies), 1)
            os.kill(proxies[0], signal.SIGKILL)
            job.wait(timeout=60)
            self.assertEqual(processes_in(directory), [])
        finally:
            basin.end_job(job, processes_in(directory))


if __name__ == "__main__":
    unittest.main()
