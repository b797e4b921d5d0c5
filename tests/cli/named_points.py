"""Holding a run at a named point, for the tests that signal it there.

A file the run opens becomes a named pipe: a process that opens it waits in
the open, in the kernel, until the test passes the open on, and takes the
signals sent to it meanwhile right there. Nothing in the program knows of
it: any file a run reads or writes in place can be the point (a grid or
stack, which a run writes aside and renames, is written in place when it is
no regular file). A test waits for what it can see (a process at the point,
stopped, or done with a signal), never for a time."""
import errno
import os
import re
import signal
import subprocess
import threading
import time

# How long a wait for what must come at last may take on a loaded machine
# before the test gives up: a bound, not a timing.
DEADLINE = 180


def until(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"{what}: not within {deadline} s")
        time.sleep(0.005)


def state(pid):
    """The process's state letter (S, R, T, Z, ...), None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def waits_in_a_pipe_open(pid):
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read() == "wait_for_partner"
    except OSError:
        return False


def took(pid, number):
    """Whether the process has taken the signal sent to it and waits again:
    a shell has then run its trap."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return True
    pending = int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)
    return not pending >> (number - 1) & 1 and fields["State"].split()[0] in ("S", "D")


def wait_in_a_pipe_open(pid, what):
    """Returns once the process waits in the open of a named pipe. A signal's
    handler interrupts the open, which then starts anew: wait again once the
    handler has run, before the open is passed on."""
    until(lambda: waits_in_a_pipe_open(pid) or state(pid) in (None, "Z"),
          f"process {pid} at {what}")
    if not waits_in_a_pipe_open(pid):
        raise AssertionError(f"process {pid} ended before {what} ({state(pid)})")


class HeldOpens:
    """Every open of a file whose name ends with name, held by the preloaded
    library of injected events (its KALMO_HOLD_FILE) at a named pipe of the
    test's own: the file stays a plain file, which the run writes aside,
    renames and reads back as it would."""

    def __init__(self, directory, name):
        self.name = name
        self.pipe = os.path.join(directory, "held_open")
        os.mkfifo(self.pipe)

    def environment(self, library):
        return {"LD_PRELOAD": library, "KALMO_HOLD_FILE": self.name,
                "KALMO_HOLD_PIPE": self.pipe}

    def wait(self, pid):
        wait_in_a_pipe_open(pid, self.name)

    def pass_on(self, last=False):
        """Lets the waiting open go on; the last time, every later open of
        the file too."""
        fd = os.open(self.pipe, os.O_WRONLY | os.O_NONBLOCK)
        try:
            if last:
                os.write(fd, b"x")
        finally:
            os.close(fd)


class NamedPoint:
    """The file at path, made a named pipe that holds the run at its open."""

    def __init__(self, path):
        self.path = path
        # What a reader gets, and what a writer wrote.
        self.content = b""
        self.reader = None
        if os.path.lexists(path):
            with open(path, "rb") as f:
                self.content = f.read()
            os.remove(path)
        os.mkfifo(path)

    def wait(self, pid):
        wait_in_a_pipe_open(pid, self.path)

    def pass_on(self, last=False):
        """Lets the waiting open go on: a reader gets the file's bytes; what a
        writer writes, until it closes the file, becomes them. The last time,
        the pipe leaves the file's name first: later opens meet a plain file
        (a writer's) or none."""
        self.written()
        pipe = self.path
        if last:
            pipe = self.path + ".held"
            os.link(self.path, pipe)
            os.remove(self.path)
        try:
            self._pass_on(pipe)
        finally:
            if last:
                os.remove(pipe)

    def _pass_on(self, pipe):
        try:
            fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
            # The writer's open goes on with this one; it may keep the file
            # open for the run: read beside it.
            reading = open(pipe, "rb")
            self.reader = threading.Thread(target=self._read, args=(reading,), daemon=True)
            self.reader.start()
            return
        os.set_blocking(fd, True)
        try:
            done = 0
            while done < len(self.content):
                done += os.write(fd, self.content[done:])
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)

    def written(self):
        """The file's bytes, once the last writer has closed it."""
        if self.reader:
            self.reader.join()
            self.reader = None
        return self.content

    def _read(self, reading):
        with reading:
            self.content = reading.read()


def tagged(tag):
    """Process id to command line of every process started with tag."""
    found = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"KALMO_TEST_JOB={tag}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found[int(entry)] = [part.decode() for part in f.read().split(b"\0") if part]
        except OSError:
            pass
    return found


class Job:
    """A run, a job under a launcher or through the run script, whose console
    goes to a file: it never waits for the test to read it. Every process it
    starts carries its tag."""

    def __init__(self, directory, command, tag, env=None):
        self.tag = tag
        self.console_path = os.path.join(directory, "console.txt")
        with open(self.console_path, "w") as console:
            self.process = subprocess.Popen(
                command, cwd=directory, stdin=subprocess.DEVNULL, stdout=console,
                stderr=subprocess.STDOUT, env=dict(env or os.environ, KALMO_TEST_JOB=tag))

    def console(self):
        with open(self.console_path, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, count=1):
        """Returns once the console holds pattern count times."""
        until(lambda: len(re.findall(pattern, self.console())) >= count or
              self.process.poll() is not None, f"{count} x {pattern!r}")
        if len(re.findall(pattern, self.console())) < count:
            raise AssertionError(f"the job ended before {count} x {pattern!r}:\n" +
                                 self.console()[-3000:])

    def finish(self):
        """The exit code and the console, once the job has ended."""
        return self.process.wait(timeout=DEADLINE), self.console()

    def left_over(self):
        return tagged(self.tag)

    def close(self):
        for pid in self.left_over():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
