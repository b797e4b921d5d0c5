#!/usr/bin/python3
"""Draws the routed discharge of every subbasin from a Qstat.txt as a PNG.

    docs/plot_discharge.py examples/basin/output/Qstat.txt docs/example_discharge.png

Only PIL is needed, which the test machine has anyway.
"""
import sys

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 900, 420
LEFT, RIGHT, TOP, BOTTOM = 70, 150, 30, 50
COLOURS = [(31, 119, 180), (255, 127, 14), (44, 160, 44), (214, 39, 40),
           (148, 103, 189), (140, 86, 75), (227, 119, 194), (127, 127, 127)]


def read_table(path):
    """The subbasin names and a list of (day label, values) rows."""
    with open(path) as f:
        lines = f.read().splitlines()
    names = [n.strip('"') for n in lines[0].split('\t')[4:]]
    unit = lines[1].split(' _submodel')[0]
    rows = []
    for line in lines[3:]:
        fields = line.split()
        if len(fields) < 4 + len(names):
            continue
        day = f"{fields[2].strip()}.{fields[1].strip()}."
        rows.append((day, [float(v) for v in fields[4:4 + len(names)]]))
    return names, unit, rows


def draw(names, unit, rows, out):
    image = Image.new("RGB", (WIDTH, HEIGHT), "white")
    pen = ImageDraw.Draw(image)
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    top = max(max(values) for _, values in rows) or 1.0
    x = lambda i: LEFT + plot_w * i / max(len(rows) - 1, 1)
    y = lambda v: TOP + plot_h * (1.0 - v / top)
    pen.rectangle([LEFT, TOP, LEFT + plot_w, TOP + plot_h], outline="black")
    for k in range(5):
        v = top * k / 4
        pen.line([LEFT - 4, y(v), LEFT, y(v)], fill="black")
        pen.text((5, y(v) - 6), f"{v:.3f}", fill="black")
    days = [i for i, (day, _) in enumerate(rows) if i == 0 or day != rows[i - 1][0]]
    every = 1 if len(days) <= 10 else 5
    for n, i in enumerate(days):
        pen.line([x(i), TOP + plot_h, x(i), TOP + plot_h + 4], fill="black")
        if n % every == 0:
            pen.text((x(i) - 10, TOP + plot_h + 8), rows[i][0], fill="black")
    for s, name in enumerate(names):
        colour = COLOURS[s % len(COLOURS)]
        points = [(x(i), y(values[s])) for i, (_, values) in enumerate(rows)]
        pen.line(points, fill=colour, width=2)
        pen.line([WIDTH - RIGHT + 15, TOP + 20 * s + 7, WIDTH - RIGHT + 40, TOP + 20 * s + 7],
                 fill=colour, width=3)
        pen.text((WIDTH - RIGHT + 45, TOP + 20 * s), f"subbasin {name}", fill="black")
    pen.text((LEFT, 8), unit, fill="black")
    image.save(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    draw(*read_table(sys.argv[1]), sys.argv[2])
