"""A run refused in its set-up changes no file. The example runs a day with
every module and a special output file, then again in the same folder with one
of its outputs that cannot be opened (in a folder that does not exist, or with
a folder in its place): the second run stops in its set-up with the code of
that output's kind, naming the file, and every file the first run wrote keeps
its bytes and its time of change. Before, the refused run had emptied the
tables opened before the failing file down to their header lines. And a grid
or stack whose temporary lies on a full device stops the run with the write
error 18 on every number of processes."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402

# What a refused run may change: the logs and the expanded copy of the
# control file, which every run writes before it reads its control file, and
# the control file itself, which the cases edit.
NOT_OUTPUTS = ("basin.ctl", "basin.ctl.$$$", "basin_topmodel.ctl", "basin_topmodel.ctl.$$$",
               "Kalmo_Diag_0.xml", "Kalmo_Diag.xml")
SPECIAL_OUTPUT = "points.txt"


def special_output(name):
    return basin.replace("[special_output]\n0\n$time\n",
                         "[special_output]\n1\n$time\nnumfiles = 1;\n"
                         f"points {{\nheader = points;\nfilename = {name};\n"
                         "entity { ID = temperature; Symbol = T; Xcoords = 603000; "
                         "Ycoords = 203000; }\n}\n")


def renamed(line, name):
    """An edit that writes the output of the control file's line to name."""
    old = line.split()[0]
    return basin.replace("\n" + line, "\n" + line.replace(old, name, 1))


def files(directory):
    """Every file the runs wrote, with its bytes and time of change: the
    output folder's and those the routing writes into the working folder."""
    found = {}
    for root, _, names in os.walk(directory):
        if os.path.relpath(root, directory).split(os.sep)[0] in ("input", "meteo"):
            continue
        for name in names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, directory)
            if relative in NOT_OUTPUTS or name.startswith("modell"):
                continue
            with open(path, "rb") as f:
                found[relative] = (f.read(), os.stat(path).st_mtime_ns)
    return found


# Each output kind in turn: how it is made unopenable (an edit of the control
# file naming a missing folder, or the file the first run wrote that becomes
# a folder), the code of its kind and the file the refusal names.
KINDS = (
    ("a sub-model's statistics table", renamed("qg.stat 4024", "nodir/qg.stat"), None, 15,
     "output/nodir/qg.stat"),
    ("an input's statistics table", renamed("temperature.stat 2024", "nodir/temperature.stat"),
     None, 15, "output/nodir/temperature.stat"),
    ("the routed discharge", renamed("Qstat.txt 2001", "nodir/Qstat.txt"), None, 15,
     "output/nodir/Qstat.txt"),
    # The tracers' path of [substance_transport] is "./".
    ("a tracer table of the routing", None, "output/chlrouti.sta", 15, "output/./chlrouti.sta"),
    ("a tracer table of the soil", None, "output/oxyunsat.sta", 15, "output/./oxyunsat.sta"),
    ("the reservoir's result file", None, "output/reservoir_1.txt", 37,
     "output/reservoir_1.txt"),
    ("the abstraction's result file", None, "output/abstraction_2.txt", 37,
     "output/abstraction_2.txt"),
    ("a control-point file", renamed("point_hhyd.txt", "nodir/point_hhyd.txt"), None, 62,
     "output/nodir/point_hhyd.txt"),
    ("the control point's temperatures", None, "output/point_temper.txt", 62,
     "output/point_temper.txt"),
    ("a tracer's control-point file", None, "output/chlpoint.sta", 65, "output/./chlpoint.sta"),
    ("the groundwater's control point", None, "output/gw_point.txt", 62, "output/gw_point.txt"),
    ("a special output file", basin.replace(f"filename = {SPECIAL_OUTPUT};",
                                            f"filename = nodir/{SPECIAL_OUTPUT};"), None, 1007,
     "output/nodir/" + SPECIAL_OUTPUT),
    ("a grid by its write code", None, "output/temperature.asc", 26, "output/temperature.asc"),
    ("a grid's aggregate", None, "output/temperature.mit", 26, "output/temperature.mit"),
    ("a grid in a missing folder",
     renamed("temperature.asc    # result grid", "nodir/temperature.asc"), None, 26,
     "output/nodir/temperature.asc"),
    ("a stack by its write code", None, "output/temper.stack", 26, "output/temper.stack"),
    ("the division of the basin", None, "output/MPIRegions_0", 26, "output/MPIRegions_0"),
    ("a grid the set-up derives", None, "output/dem.$sl", 26, "output/dem.$sl"),
    # Made in the output folder, whatever folder its source lies in.
    ("a grid the set-up derives from a file of another folder",
     basin.replace("[elevation_model]\ndem.asc", "[elevation_model]\n../input/dem.asc"),
     "output/dem.$sl", 26, "output/dem.$sl"),
    ("the soil's lower boundary", None, "output/T_Lower_Boundary_Condition_000", 26,
     "output/T_Lower_Boundary_Condition_000"),
    ("the state file", None, "output/unsatzon_state.txt_0", 18, "output/unsatzon_state.txt_0"),
)


class RefusedRunTest(basin.InTemporaryDirectory):
    def first_run(self, tag, command):
        directory = basin.copy_example(
            self.path(tag), lambda text: special_output(SPECIAL_OUTPUT)(basin.until_day(1)(text)),
            soil=True)
        result = basin.run(directory, command + [basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        return directory

    def assert_refused(self, directory, command, kind, control=basin.CONTROL):
        """The run refused as kind says, with every file the first run
        wrote as it was."""
        tag, edit, folder, code, named = kind
        with open(os.path.join(directory, control)) as f:
            text = f.read()
        earlier = files(directory)
        if edit:
            edited = edit(text)
            with open(os.path.join(directory, control), "w") as f:
                f.write(edited)
        if folder:
            self.assertIn(folder, earlier)
            aside = self.path(os.path.basename(folder) + ".aside")
            os.replace(os.path.join(directory, folder), aside)
            os.mkdir(os.path.join(directory, folder))
        try:
            result = basin.run(directory, command + [control])
            self.assertEqual(result.returncode, code % 256, result.stdout[-1500:] + result.stderr)
            self.assertIn(named, result.stdout[-1500:])
            later = files(directory)
            changed = sorted(name for name in set(earlier) | set(later)
                             if name != folder and earlier.get(name) != later.get(name))
            self.assertEqual(changed, [])
        finally:
            with open(os.path.join(directory, control), "w") as f:
                f.write(text)
            if folder:
                os.rmdir(os.path.join(directory, folder))
                os.replace(aside, os.path.join(directory, folder))

    def test_every_output_kind_that_cannot_be_opened_refuses_the_run_changing_no_file(self):
        directory = self.first_run("one", [basin.KALMOVZO])
        for kind in KINDS:
            with self.subTest(output=kind[0]):
                self.assert_refused(directory, [basin.KALMOVZO], kind)

    def test_a_refusal_on_any_process_changes_no_file_and_ends_with_its_code(self):
        """The control cell and its files belong to one process, the tables
        to process 0: whichever cannot open its file, every process ends
        with that file's code before any writes."""
        kinds = [k for k in KINDS if k[0] in ("a sub-model's statistics table",
                                              "a control-point file", "a stack by its write code",
                                              "the state file")]
        for name, (program, launcher) in basin.LAUNCHERS.items():
            for processes in (2, 3):
                command = launcher + ["-np", str(processes), program]
                tag = f"{name}_{processes}"
                directory = self.first_run(tag, command)
                for kind in kinds:
                    with self.subTest(job=tag, output=kind[0]):
                        self.assert_refused(directory, command, kind)

    def test_a_lake_table_that_cannot_be_opened_refuses_the_run_changing_no_file(self):
        """The lake variant's water-level/volume table, which the set-up
        writes into the output folder."""
        directory = basin.copy_example(self.path("lake"), basin.lake_variant, soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-1500:])
        self.assert_refused(directory, [basin.KALMOVZO],
                            ("the lake table", None, "output/W_V_Table_01.dat", 225,
                             "output/W_V_Table_01.dat"))

    def test_a_refused_run_of_the_topmodel_program_changes_no_file(self):
        directory = topmodel.copy_example(self.path("topmodel"), topmodel.ending(1))
        result = basin.run(directory, [topmodel.KALMOVCO, topmodel.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-1500:])
        for kind in (("a statistics table", renamed("precipitation.stat 4024",
                                                    "nodir/precipitation.stat"), None, 15,
                      "output/nodir/precipitation.stat"),
                     ("a grid", None, "output/precipitation.asc", 26, "output/precipitation.asc"),
                     ("the state file", None, "output/" + topmodel.STATE, 18,
                      "output/" + topmodel.STATE)):
            with self.subTest(output=kind[0]):
                self.assert_refused(directory, [topmodel.KALMOVCO], kind, topmodel.CONTROL)

    def test_a_stack_on_a_full_device_stops_with_18_on_every_number_of_processes(self):
        """The temporary of a stack written at the end of the run linked to
        /dev/full: the write error 18 naming the stack, however many
        processes write it. Before, two processes stopped with 26 and words
        of a file that does not open."""
        jobs = [("one process", [basin.KALMOVZO])]
        for name, (program, launcher) in basin.LAUNCHERS.items():
            jobs += [(f"{name} on {n}", launcher + ["-np", str(n), program]) for n in (1, 2, 3)]
        for tag, command in jobs:
            with self.subTest(job=tag):
                directory = basin.copy_example(self.path(tag.replace(" ", "_")),
                                               basin.until_day(1), soil=True)
                os.symlink("/dev/full", os.path.join(directory, "output", "temper.stack.tmp"))
                result = basin.run(directory, command + [basin.CONTROL])
                self.assertEqual(result.returncode, 18, result.stdout[-3000:] + result.stderr)
                self.assertIn("write error output/temper.stack !", result.stdout + result.stderr)
                self.assertFalse(os.path.exists(os.path.join(directory, "output", "temper.stack")))
                shutil.rmtree(directory)


if __name__ == "__main__":
    unittest.main()
