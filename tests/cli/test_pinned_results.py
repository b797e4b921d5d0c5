"""The examples' results pinned: the example month with every module on, its
lake variant and kalmovco's TOPMODEL month are run and the outputs that carry
their water (discharge, runoff components, fluxes, storages, the lake's
balance, end grids and the state files) are compared with the references
stored in tests/pinned/<example>/. A change of any of them fails until the
references are renewed on purpose with tests/tools/renew_pinned_results.py,
whose diff then shows in the commit.

Numbers agree when they differ by at most 1e-9 of their size plus 1e-12 of
the largest number of their line; everything else on a line must be the same
text. The fingerprints of the files a warm start reads ("file" parts of the
state's [run_state] block) are left out: they are hashes of whole files, which
no tolerance can apply to, and the water those files hold is compared here.
"""
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402

PINNED = os.path.join(os.environ["KALMO_SOURCE_DIR"], "tests", "pinned")
# Round-off: a double's rounding amplified through a run stays far below
# RELATIVE of a value; a near-zero value (a balance's error beside its
# volume) carries the round-off of the larger numbers of its line.
RELATIVE = 1e-9
OF_THE_LINE = 1e-12
# A number stands apart: the digits of a name or an index ("Layer_1",
# "QDd[0][3]", "Qin[m3]") are its text.
NUMBER = re.compile(r"(?<![\w.\[])[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?(?![\w.\]])")
FINGERPRINT_HEAD = re.compile(r"^file \S+ \d+ \(kind, name and count of the numbers that follow\)$")

RUNOFF = ["qd.stat", "qi.stat", "qb.stat", "qg.stat"]
# What each example writes that carries its water. Each runs on one process,
# whose state file holds every cell (on more, each process writes its own
# part), and on one thread: the outputs are the same on any number of either,
# and a second thread shortened the month by less than a tenth (measured
# under load) while it took a second core from the other tests.
EXAMPLES = {
    "example_month": ["Qstat.txt"] + RUNOFF + [
        "qdsr.stat", "qisr.stat", "qbsr.stat", "qgsr.stat", "qdsu.stat", "gwex.stat",
        "macro.stat", "precipitation.stat", "throughfall.stat", "interception_evaporation.stat",
        "real_transpiration.stat", "snow_evaporation.stat", "snow_melt.stat",
        "glacier_melt.stat", "snow_storage.stat", "sb2.stat", "gwstand.stat", "sr_storage.stat",
        "snow_storage.asc", "interception_storage.asc", "sb1.asc", "gwstand.asc", "gw_head.asc",
        "irrig.sum", "unsatzon_state.txt_0"],
    # The lake's balance step by step; the month pins the soil's state.
    "lake_variant": ["Qstat.txt", "lake_1.txt"] + RUNOFF + ["sb2.stat", "gwstand.stat",
                                                           "sw_irr.stat"],
    "topmodel_month": [
        "Qstat.txt", "qd.stat", "qi.stat", "qb.stat", "qbb.stat", "infex.stat", "sd.stat",
        "suz.stat", "sif.stat", "sb.stat", "precipitation.stat", "throughfall.stat",
        "interception_evaporation.stat", "real_transpiration.stat", "snow_melt.stat",
        "snow_storage.asc", "interception_storage.asc"] + list(topmodel.STATE_GRIDS) + [
        topmodel.STATE],
}


def run_example(name, directory):
    """Runs the example into directory; the program's result."""
    if name == "topmodel_month":
        topmodel.copy_example(directory)
        return topmodel.run_program(directory, [topmodel.CONTROL], threads=1)
    basin.copy_example(directory, basin.lake_variant if name == "lake_variant" else None,
                       soil=True)
    return basin.run(directory, [basin.KALMOVZO, basin.CONTROL], threads=1)


def compared_lines(text):
    """Each line, its text between its numbers and its numbers; the numbers
    of a fingerprint are left out."""
    lines, fingerprint = [], False
    for line in text.splitlines():
        if fingerprint:
            lines.append((line, "fingerprint", []))
        else:
            lines.append((line, NUMBER.sub("#", line), [float(x) for x in NUMBER.findall(line)]))
        fingerprint = bool(FINGERPRINT_HEAD.match(line))
    return lines


def difference(reference, output):
    """None when output agrees with reference (texts of a file), else what
    differs: the numbers beyond the tolerance, their largest difference and
    where, or the first line whose text differs."""
    expected, actual = compared_lines(reference), compared_lines(output)
    changed, largest, at = 0, (0.0, 0.0), None
    for number, ((line, words, values), (other, other_words, others)) in enumerate(
            zip(expected, actual), 1):
        if words != other_words or len(values) != len(others):
            return f"line {number} differs in its text: {line[:80]!r} became {other[:80]!r}"
        scale = max((abs(v) for v in values), default=0.0)
        for v, w in zip(values, others):
            gap = abs(v - w)
            if gap <= RELATIVE * max(abs(v), abs(w)) + OF_THE_LINE * scale:
                continue
            changed += 1
            if gap > largest[0]:
                largest, at = (gap, gap / max(abs(v), abs(w))), (number, v, w)
    if len(expected) != len(actual):
        return f"{len(actual)} lines instead of {len(expected)}"
    if not changed:
        return None
    count = sum(len(values) for _, _, values in expected)
    return (f"{changed} of {count} numbers changed, the most by {largest[0]:.3g} "
            f"({largest[1]:.3g} of its value) on line {at[0]}: {at[1]!r} became {at[2]!r}")


def differences(name, directory):
    """File name to what differs for each pinned file of the example whose
    run wrote directory, against the stored references."""
    found = {}
    for file in EXAMPLES[name]:
        stored = os.path.join(PINNED, name, file)
        written = os.path.join(directory, "output", file)
        if not os.path.exists(written):
            found[file] = "not written"
        elif not os.path.exists(stored):
            found[file] = "no reference stored"
        else:
            with open(stored) as a, open(written) as b:
                change = difference(a.read(), b.read())
            if change:
                found[file] = change
    return found


class PinnedResultsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def assert_pinned(self, name):
        directory = os.path.join(self.dir.name, name)
        result = run_example(name, directory)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertEqual(sorted(os.listdir(os.path.join(PINNED, name))),
                         sorted(EXAMPLES[name]))
        found = differences(name, directory)
        if found:
            self.fail(f"results differ from tests/pinned/{name}:\n" + "".join(
                f"  {file}: {change}\n" for file, change in found.items()) +
                "If the change is meant, renew them with tests/tools/renew_pinned_results.py "
                "and say why in CHANGELOG.md.")

    def test_example_month(self):
        self.assert_pinned("example_month")

    def test_lake_variant(self):
        self.assert_pinned("lake_variant")

    def test_topmodel_month(self):
        self.assert_pinned("topmodel_month")


if __name__ == "__main__":
    unittest.main()
