"""Reference for glacier method 13 with the degree-day snow method.

Follows three cells of the test basin through hourly steps: a glacier cell
with firn, a glacier cell of bare ice and a cell without glacier. The snow
on both parts of a glacier cell melts by the snow method (C0), ice and firn
by the radiation-corrected temperature index once the glacier part has no
snow left. Parameters are those of the test's control file.

Arguments: C0, then per step "T,P" (degC, mm); all cells see the same
weather, radiation R on every cell. Prints name value lines.
"""
import math
import sys

T0R, TRANS, T0, CWH = 0.5, 1.0, 0.0, 0.1
MF, AICE = 2.4, (0.001, 0.002)
ASNOW = (0.0005, 0.001)
N = 24.0
R = 100.0
DAY_OF_YEAR = 9 + 181  # 9 July


def seasonal(low, high):
    mean, amplitude = (high + low) / 2, (high - low) / 2
    return mean + amplitude * math.sin((DAY_OF_YEAR - 80) * 0.017214206)


def share(T):
    if T > T0R + TRANS:
        return 0.0
    if T > T0R - TRANS:
        return (T0R + TRANS - T) / (2 * TRANS)
    return 1.0


class Pack:
    def __init__(self):
        self.solid = 0.0
        self.liquid = 0.0

    def step(self, T, P, C0):
        """Adds the step's snow and rain, melts; returns (melt, outflow)."""
        s = share(T)
        self.solid += s * P
        self.liquid += (1 - s) * P
        M = (T - T0) * C0 / N if T > T0 and self.solid > 0 else 0.0
        melted = min(M, self.solid)
        self.liquid += melted
        self.solid -= melted
        held = self.solid * CWH
        out = 0.0
        if self.liquid > held:
            out = self.liquid - held
            self.liquid = held
        return melted, out


def main():
    C0 = float(sys.argv[1])
    steps = [tuple(float(v) for v in a.split(",")) for a in sys.argv[2:]]
    a_i, a_s = seasonal(*AICE), seasonal(*ASNOW)
    totals = {"free_outflow": 0.0}
    for name in ("firn", "ice"):
        for part in ("_outflow", "_snowmelt_on_glacier", "_firn", "_ice"):
            totals[name + part] = 0.0

    def add(name, value):
        totals[name] += value

    # 3 firn levels of 0.5 mm per metre above 2000 m at 2400 m; none at 1900 m.
    cells = {"firn": [200.0, 200.0, 200.0], "ice": [0.0, 0.0, 0.0]}
    packs = {name: (Pack(), Pack()) for name in cells}
    beside = Pack()
    for T, P in steps:
        add("free_outflow", beside.step(T, P, C0)[1])
        for name, levels in cells.items():
            free, glacier = packs[name]
            add(name + "_outflow", free.step(T, P, C0)[1])
            melted, out = glacier.step(T, P, C0)
            add(name + "_snowmelt_on_glacier", out)
            if not (T > T0 and glacier.solid <= 0):
                continue
            ice_rate = (T - T0) * (MF / N + a_i * R)
            firn_rate = (T - T0) * (MF / N + a_s * R)
            if sum(levels) <= 0:
                add(name + "_ice", max(0.0, ice_rate - melted))
                continue
            x = firn_rate - melted
            if x <= 0:
                continue
            left = x
            for k in range(len(levels)):
                taken = min(levels[k], left)
                levels[k] -= taken
                left -= taken
            add(name + "_firn", x - left)
            add(name + "_ice", left)
        for name, (free, glacier) in packs.items():
            totals[name + "_solid"] = free.solid
            totals[name + "_glacier_solid"] = glacier.solid
            totals[name + "_glacier_liquid"] = glacier.liquid
            totals[name + "_firn_level0"] = sum(cells[name])
    totals["free_solid"] = beside.solid
    for name in sorted(totals):
        print(name, repr(totals[name]))


if __name__ == "__main__":
    main()
