"""A module's switch is 0 off and any other value on, as the reference says:
a day of the example with a module switched on by -1 or 2 writes every output
byte for byte as with 1. Before, a negative switch ran several modules half
on: radiation correction computed its factor but handed it to no module (so it
did with 2), snow and the TOPMODEL soil wrote no state block, surface routing
and groundwater flow computed but handed nothing on, and the infiltration
excess of kalmovco was computed only with 1."""
import filecmp
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402


def switched(section, value):
    """An edit that sets the first line of section (its switch) to value."""
    def edit(text):
        head = f"\n[{section}]\n"
        start = text.index(head) + len(head)
        end = text.index("\n", start)
        return text[:start] + f"{value}      # switch" + text[end:]
    return edit


# kalmovzo's modules, every one on in the example, and the values tried.
RICHARDS = (("radiation_correction", "-1"), ("radiation_correction", "2"),
            ("evapotranspiration", "-1"), ("snow_model", "-1"), ("interception_model", "-1"),
            ("SiltingUpModel", "-1"), ("unsatzon_model", "-1"), ("SurfaceRoutingModel", "-1"),
            ("irrigation", "-1"), ("groundwater_flow", "-1"), ("routing_model", "-1"))
# kalmovco's.
TOPMODEL = (("radiation_correction", "2"), ("snow_model", "-1"), ("soil_model", "-1"),
            ("infiltration_model", "-1"), ("infiltration_model", "2"))


class ModuleSwitchTest(basin.InTemporaryDirectory):
    def outputs_alike(self, copy, program, control, cases):
        """copy(directory, edit) sets the example up; each case's outputs
        must be those of the example as it comes."""
        reference = copy(self.path("reference"), lambda text: text)
        result = basin.run(reference, [program, control])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        names = sorted(os.listdir(os.path.join(reference, "output")))
        for section, value in cases:
            with self.subTest(section=section, value=value):
                directory = copy(self.path(f"{section}_{value}"), switched(section, value))
                result = basin.run(directory, [program, control])
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                self.assertEqual(sorted(os.listdir(os.path.join(directory, "output"))), names)
                _, differ, missing = filecmp.cmpfiles(os.path.join(reference, "output"),
                                                      os.path.join(directory, "output"), names,
                                                      shallow=False)
                self.assertEqual(differ + missing, [])

    def test_any_switch_but_0_runs_each_module_of_kalmovzo_as_1(self):
        def copy(directory, edit):
            return basin.copy_example(directory, lambda text: edit(basin.until_day(1)(text)),
                                      soil=True)
        self.outputs_alike(copy, basin.KALMOVZO, basin.CONTROL, RICHARDS)

    def test_any_switch_but_0_runs_each_module_of_kalmovco_as_1(self):
        def copy(directory, edit):
            return topmodel.copy_example(directory, topmodel.ending(2), edit)
        self.outputs_alike(copy, topmodel.KALMOVCO, topmodel.CONTROL, TOPMODEL)

if __name__ == "__main__":
    unittest.main()
