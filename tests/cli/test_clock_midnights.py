"""A step has one date, whichever form of a midnight the model's clock (the
first input's station file) writes: hour 24 of the day before or hour 0.

The example basin with every module runs a few days across a year's end and
across 29 February, its records stamped anew, once with every midnight as
hour 0, once with the clock's midnights as hour 24 of the day before (the other
inputs at 0) and once with every file's at 24: every output file must be the
same bytes (the logs apart). The dates the modules ask for are all there:
irrigation events of those days, the reservoir's weekday and day-of-year
rules, the day's grids and rows, a grid read again each day, the glaciers'
yearly evaluation, spin-up and its pre-spin-up, the state file's date. Runs
on one process of kalmovzo, on processes of both MPI builds and of kalmovco,
with stamps at the start of their steps (min_to_int_end 60) and at their end
(0). A day ends on one step for every part of a run, also where the steps end
half an hour after their stamps."""
import datetime
import filecmp
import os
import re
import signal
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402
import test_warm_start as warm  # noqa: E402
from named_points import until  # noqa: E402
from test_run_end import outputs  # noqa: E402

RECORD = re.compile(r"^\d{4} \d+ \d+ \d+ ")
INPUTS = ("temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation")
CLOCK = INPUTS[0]
# The forms of a run: the inputs whose files write midnight as hour 24.
FORMS = {"every midnight at 0": (), "the clock's midnights at 24": (CLOCK,),
         "every midnight at 24": INPUTS}
# Grids and tables written at every step under the step's date, with the
# day's mean and sum: their names and rows carry the dates of the steps.
STEP_GRIDS = {"temperature": 82, "precipitation": 42}
# The river bed's conductance, read again on the first hour of each day from
# "kolmation.asc_YYYYMMDDHH".
PERIODIC = "kolmation.asc kolmation 0 periodicity = 1 D 1"


class Case:
    def __init__(self, data, days, stamped_at_end, glaciers=False, spin_up=False):
        """data: where the first step begins; stamped_at_end: the records'
        hours mark the end of their step (min_to_int_end 0), else its start."""
        self.data = datetime.datetime.fromisoformat(data)
        self.days, self.stamped_at_end = days, stamped_at_end
        self.glaciers, self.spin_up = glaciers, spin_up

    def stamps(self):
        """The step stamps of the run, as datetimes."""
        shift = 1 if self.stamped_at_end else 0
        return [self.data + datetime.timedelta(hours=k + shift) for k in range(24 * self.days)]


def written(t, at_24):
    """year, month, day, hour of t, a midnight as hour 24 of the day before
    when at_24."""
    if at_24 and t.hour == 0:
        before = t - datetime.timedelta(days=1)
        return before.year, before.month, before.day, 24
    return t.year, t.month, t.day, t.hour


def stamp_records(directory, case, at_24):
    """Every station file's records dated anew, a record a step from the
    case's first step; the files named in at_24 write midnights as hour 24."""
    stamps = case.stamps()
    for name in INPUTS:
        path = os.path.join(directory, "meteo", name + ".txt")
        with open(path) as f:
            lines = f.read().splitlines()
        header = [line for line in lines if not RECORD.match(line)]
        records = [line for line in lines if RECORD.match(line)][:len(stamps)]
        for k, line in enumerate(records):
            date = " ".join(str(v) for v in written(stamps[k], name in at_24))
            records[k] = date + " " + line.split(None, 4)[4]
        with open(path, "w") as f:
            f.write("\n".join(header + records) + "\n")


def periodic_grids(directory, case):
    """A river bed conductance grid for every hour of the run, each of its
    own value: a reading on another step reads another grid."""
    path = os.path.join(directory, "input", "kolmation.asc")
    values = basin.read_grid(path)
    for t in case.stamps() + [case.data]:
        for at_24 in (False, True):
            y, m, d, h = written(t, at_24)
            target = f"{path}_{y:04d}{m:02d}{d:02d}{h:02d}"
            factor = 1 + 0.05 * (t.day % 7) + 0.001 * t.hour
            with open(path) as f:
                text = f.read()
            with open(target, "w") as f:
                f.write(text)
            basin.write_grid(target, np.where(values != -9999, values * factor, values))


def control(case, at_24):
    """The edit of the example's control file for the case: the model time in
    the form of the clock's file, the irrigation events on the run's days,
    the glaciers' evaluation on its second day."""
    def edit(text):
        stamps = case.stamps()
        clock_at_24 = CLOCK in at_24
        first, last = written(stamps[0], clock_at_24), written(stamps[-1], clock_at_24)
        text = re.sub(r"\[model_time\]\n(?:[^\n]*\n){8}",
                      "[model_time]\n" + "\n".join(str(v) for v in first[::-1] + last[::-1])
                      + "\n", text)
        if case.stamped_at_end:
            text = basin.replace("$time  # min_to_int_end", "0  # min_to_int_end")(text)
        days = [case.data + datetime.timedelta(days=k) for k in range(case.days)]
        events = "  ".join(f"{d.month} {d.day} {6 + k}" for k, d in enumerate(days))
        # kalmovco's example has no irrigation and no groundwater flow.
        if "[irrigation_table]" in text:
            for entry in ("1 grass_river 1 2 20 3.45 4  1 2 6  1 3 6  1 12 8  1 22 8",
                          "2 grass_well 1 1 20 3.45 4  1 2 4  1 3 4  1 14 6  1 24 6"):
                text = basin.replace(entry, f"{entry.split('4  ')[0]}{len(days)}  {events}")(text)
            text = basin.replace("kolmation.asc kolmation 0", PERIODIC)(text)
        text = re.sub(r"(temperature\.asc +# result grid\n)\d+",
                      rf"\g<1>{STEP_GRIDS['temperature']}", text)
        text = re.sub(r"(precipitation\.asc\n)\d+", rf"\g<1>{STEP_GRIDS['precipitation']}", text)
        if case.glaciers:
            text = warm.dynamic_glaciers(text)
            second = days[1]
            text = basin.replace("2 2800 0.5\n1 1\n", f"2 2800 0.5\n{second.day} {second.month}\n")(
                text)
        if case.spin_up:
            text = basin.with_spin_up(2, pre_spin_up=1)(text)
        return text
    return edit


def differing(expected, actual):
    """The output files that only one run wrote or whose bytes differ."""
    compared = filecmp.dircmp(expected, actual)
    assert len(compared.left_list) > 40, compared.left_list
    differ = filecmp.cmpfiles(expected, actual, compared.common_files, shallow=False)[1:]
    return sorted(compared.left_only + compared.right_only + differ[0] + differ[1])


def clock_at_24(directory):
    """The example's clock writing each midnight as hour 24 of the day before."""
    path = os.path.join(directory, "meteo", CLOCK + ".txt")
    with open(path) as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if RECORD.match(line):
            y, m, d, h, rest = line.split(None, 4)
            t = datetime.datetime(int(y), int(m), int(d), int(h))
            lines[i] = " ".join(str(v) for v in written(t, True)) + " " + rest
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def ending_at_midnight(day):
    """Stamps at the end of their steps, the run's last step the one that
    ends the day given, written as its hour 24."""
    def edit(text):
        text = basin.replace("$time  # min_to_int_end", "0  # min_to_int_end")(text)
        return basin.replace("23     # end hour\n31     # day",
                             f"24     # end hour\n{day}     # day")(text)
    return edit


class ClockMidnightTest(basin.InTemporaryDirectory):
    def prepared(self, label, case, at_24, copy=None):
        directory = (copy or (lambda d, e: basin.copy_example(d, e, soil=True)))(
            self.path(label), control(case, at_24))
        stamp_records(directory, case, at_24)
        periodic_grids(directory, case)
        if case.glaciers:
            warm.glacier_grids(directory)
        return directory

    def assert_alike(self, runs, results):
        """runs: (label, directory), the first the reference."""
        for (label, directory), result in zip(runs, results):
            self.assertEqual(result.returncode, 0, f"{label}: {result.stdout[-3000:]}")
        expected = os.path.join(runs[0][1], "output")
        for (label, directory) in runs[1:]:
            with self.subTest(label):
                self.assertEqual(differing(expected, os.path.join(directory, "output")), [])

    def assert_every_form_alike(self, cases, command, copy=None):
        """Each case run in every form, three runs at a time; each form's
        outputs against those of every midnight at 0."""
        runs = []
        for c, (label, case) in enumerate(cases.items()):
            runs.append([(f"{label}, {form}", self.prepared(f"case{c}_{f}", case, at_24, copy))
                         for f, (form, at_24) in enumerate(FORMS.items())])
        with ThreadPoolExecutor(3) as pool:
            results = list(pool.map(lambda r: basin.run(r[1], command, timeout=600),
                                    [r for case_runs in runs for r in case_runs]))
        for k, case_runs in enumerate(runs):
            self.assert_alike(case_runs, results[k * len(FORMS):(k + 1) * len(FORMS)])

    def test_every_output_alike_whichever_form_the_clock_writes_midnight(self):
        """Before, the clock's form was the step's date: with the clock's
        midnights at 24 an irrigation event of a day lost its midnight step
        to the day before, the reservoir's rules and the day's rows and grids
        took the other day, and with stamps at the end of their steps and
        midnights at 0 no day, month or year ever ended."""
        cases = {"a year's end, stamps at the start": Case("2019-12-30", 3, False),
                 "a year's end, stamps at the end": Case("2019-12-30", 3, True),
                 "29 February, stamps at the start, glaciers and spin-up":
                     Case("2020-02-27", 3, False, glaciers=True, spin_up=True),
                 "29 February, stamps at the end, glaciers": Case("2020-02-27", 3, True,
                                                                  glaciers=True)}
        self.assert_every_form_alike(cases, [basin.KALMOVZO, basin.CONTROL])

    def test_alike_on_processes_of_both_builds(self):
        """The clock's midnights at 24 against every midnight at 0, over a
        year's end with stamps at the end of their steps, on two and three
        processes of Open MPI and of MPICH."""
        case = Case("2019-12-30", 3, True)
        for name in ("kalmovzo", "kalmompi"):
            program, launcher = basin.LAUNCHERS[name]
            for processes in (2, 3):
                runs = [(f"{name} on {processes}, {form}",
                         self.prepared(f"{name}{processes}_{f}", case, at_24))
                        for f, (form, at_24) in enumerate(list(FORMS.items())[:2])]
                command = launcher + ["-np", str(processes), program, basin.CONTROL]
                self.assert_alike(runs, [basin.run(d, command, timeout=600) for _, d in runs])

    def test_alike_in_the_topmodel_program(self):
        """kalmovco's snow, evapotranspiration, soil model and routing over
        29 February and a year's end, stamps at the start and at the end."""
        cases = {"29 February, stamps at the start": Case("2020-02-27", 3, False),
                 "a year's end, stamps at the end": Case("2019-12-30", 3, True)}
        self.assert_every_form_alike(cases, [topmodel.KALMOVCO, topmodel.CONTROL],
                                     lambda directory, edit: topmodel.copy_example(directory, edit))

    def test_every_part_of_a_run_ends_its_day_on_one_step(self):
        """Hourly records whose steps end 0, 30 and 60 minutes after their
        stamps, over three days with the temperature pre-spin-up and dynamic
        glaciers evaluated on the second: the day's grids, the pre-spin-up's
        log lines and its degree days, and the glaciers' evaluation all end
        each day on the step stamped 24 (0 and 30 minutes) or 23 (60). Before,
        with 30 minutes the pre-spin-up and the degree days, which asked for
        hour + 0.5 = 24 exactly, never ended a day, and the glaciers, which
        asked for an end past 24 h of a step of an hour, were evaluated at 23 h
        and again at 24 h."""
        last_hour = {0: 24, 30: 24, 60: 23}
        runs = {}
        for minutes in last_hour:
            case = Case("2020-01-01", 3, minutes < 60, glaciers=True)

            def copy(directory, edit, minutes=minutes):
                def shifted(text):
                    text = basin.with_spin_up(1, pre_spin_up=1)(edit(text))
                    if minutes == 30:
                        text = basin.replace("0  # min_to_int_end", "30  # min_to_int_end")(text)
                    return text
                return basin.copy_example(directory, shifted, soil=True)
            runs[minutes] = self.prepared(f"shift{minutes}", case, (), copy)
        with ThreadPoolExecutor(3) as pool:
            results = dict(zip(runs, pool.map(
                lambda d: basin.run(d, [basin.KALMOVZO, basin.CONTROL], timeout=600),
                runs.values())))
        for minutes, last in last_hour.items():
            with self.subTest(min_to_int_end=minutes):
                result = results[minutes]
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                days = [(day, 1, 2020, last) for day in (1, 2, 3)]
                self.assertEqual(
                    [tuple(map(int, m)) for m in re.findall(
                        r"temperature pre-SpinUp (\d+)\.(\d+)\.(\d+) (\d+)\. h", result.stdout)],
                    days)
                self.assert_evaluated_once(result.stdout, (2, 1, 2020, last))
                self.assert_days_and_degree_days(os.path.join(runs[minutes], "output"), days)

    def assert_evaluated_once(self, stdout, step):
        """The glaciers' one evaluation, in the step whose announce line the
        snow model wrote last before it (it announces a day's last step)."""
        mark = "glaciers changed"
        self.assertEqual(stdout.count(mark), 1, stdout[-3000:])
        announced = re.findall(r"snow_model (\d+)\.(\d+)\.(\d+) (\d+)\. h \(time of meteo data\)",
                               stdout[:stdout.index(mark)])
        self.assertEqual(tuple(map(int, announced[-1])), step)

    def assert_days_and_degree_days(self, output, days):
        """Each day's mean temperature grid is the mean of the grids its steps
        wrote under its date, the last of them stamped the day's last hour;
        the pre-spin-up's degree days add up those means, freezing below 0
        and thawing above."""
        inside = basin.read_grid(os.path.join(output, "..", "input", "zones.asc")) > 0
        freezing = np.zeros(inside.sum())
        thawing = np.zeros(inside.sum())
        for day, month, year, last in days:
            stamp = f"temperature_{year:04d}{month:02d}{day:02d}."
            hours = sorted(int(n[len(stamp):]) for n in os.listdir(output)
                           if n.startswith(stamp) and n[len(stamp):].isdigit())
            self.assertEqual(len(hours), 24)
            self.assertEqual(hours[-1], last)
            steps = [basin.read_grid(os.path.join(output, f"{stamp}{h:03d}"))[inside]
                     for h in hours]
            mean = basin.read_grid(os.path.join(
                output, f"temperature_{year % 100:02d}{month:02d}.{day:02d}m"))[inside]
            # The grids print five decimals.
            np.testing.assert_allclose(mean, np.mean(steps, axis=0), atol=2e-5)
            freezing += np.maximum(-mean, 0)
            thawing += np.maximum(mean, 0)
        for name, expected in (("FreezingDegreeDays", freezing), ("thawingDegreeDays", thawing)):
            np.testing.assert_allclose(basin.read_grid(os.path.join(output, name))[inside],
                                       expected, atol=5e-5, err_msg=name)


    def test_a_run_that_ends_at_midnight_holds_its_end_files_for_the_state(self):
        """Stamps at the end of their steps and the clock's midnights at 24:
        days 1 and 2, to 2.1.2020 24 h, over what day 1 alone left. Held where
        the state file's temporary opens, and killed there, every grid and
        stack is the one day 1 left: none of the last step's has taken its
        name before the state. Before, the last step's date (2.1.2020 24 h)
        fell short of the end (keys took hour 24 as an hour of its own day, the
        end's as 3.1.2020 0 h): the step was not taken for the run's last, and
        its grids replaced day 1's ahead of the state file."""
        directory = basin.copy_example(self.path("midnight"), ending_at_midnight(1), soil=True)
        clock_at_24(directory)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        earlier = outputs(directory)[1]
        self.assertIn("temperature.mit", earlier)
        control = basin.copy_example(self.path("control"), ending_at_midnight(2), soil=True)
        os.replace(os.path.join(control, basin.CONTROL), os.path.join(directory, basin.CONTROL))
        os.mkfifo(os.path.join(directory, "output", basin.STATE_FILE + ".tmp"))
        job = subprocess.Popen([basin.KALMOVZO, basin.CONTROL], cwd=directory,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=basin.environment(1))
        self.addCleanup(job.wait)
        self.addCleanup(job.stdout.close)
        until(lambda: basin.waits_at_a_named_pipe(job.pid) or job.poll() is not None,
              "the run at its state file")
        if job.poll() is not None:
            raise AssertionError(f"the run ended with {job.returncode} before its state file:\n"
                                 + job.stdout.read().decode()[-3000:])
        os.kill(job.pid, signal.SIGKILL)
        job.wait(timeout=120)
        found = outputs(directory)[1]
        self.assertEqual(sorted(n for n in set(found) | set(earlier)
                                if found.get(n) != earlier.get(n)), [])


if __name__ == "__main__":
    unittest.main()
