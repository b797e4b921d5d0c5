#!/usr/bin/python3
"""Writes the seed corpus of the reader harnesses into corpus/<harness>/:
well-formed files for the fuzzer to start from, and the malformed files that
once crashed, hung or overflowed a reader. Run it again after changing a
harness's input layout; the files are kept in the repository."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def ascii_grid(ncols, nrows, xll=100, yll=200, cell=25, nodata=-9999, values=None):
    head = (f"ncols {ncols}\nnrows {nrows}\nxllcorner {xll}\nyllcorner {yll}\n"
            f"cellsize {cell}\nNODATA_value {nodata}\n")
    if values is None:
        return head
    return head + "\n".join(" ".join(str(v) for v in row) for row in values) + "\n"


def binary_grid(fmt, ncols, nrows, xll=100, yll=200, cell=25, values=(), order="<"):
    header = [ncols, nrows, xll, yll, cell, -9999, 0, 0, 0, 0, 0, 0]
    flat = [v for row in values for v in row]
    return struct.pack(f"{order}{12 + len(flat)}{fmt}", *header, *flat)


ROWS = [[1, 2.5, -3, 4], [5, -9999, 7, 8e5], [0.125, 10, 11, 12]]
FILL, WHOLE, STRICT, ZONE = 2, 4, 8, 16


def grids():
    opt = lambda o: bytes([o])
    put("grid", "ascii", opt(0) + ascii_grid(4, 3, values=ROWS).encode())
    put("grid", "ascii_filled", opt(FILL | WHOLE) + ascii_grid(4, 3, values=ROWS).encode())
    put("grid", "ascii_rings", opt(1 | STRICT | WHOLE) + ascii_grid(4, 3, values=ROWS).encode())
    put("grid", "double_rows", opt(0) + binary_grid("d", 4, 3, values=ROWS))
    put("grid", "double_whole", opt(WHOLE) + binary_grid("d", 4, 3, values=ROWS))
    put("grid", "float_rows", opt(0) + binary_grid("f", 4, 3, values=ROWS))
    put("grid", "zone_ascii", opt(ZONE | WHOLE) + ascii_grid(4, 3, values=ROWS).encode())
    put("grid", "zone_double", opt(ZONE) + binary_grid("d", 4, 3, values=ROWS))
    # Malformed headers: each once crashed, overflowed or exhausted memory.
    put("grid", "ncols_minus_1", opt(ZONE | WHOLE) + ascii_grid(-1, 3).encode() + b"1 2 3\n")
    put("grid", "ncols_0_binary_rows", opt(ZONE) + binary_grid("d", 0, 3))
    put("grid", "ncols_minus_6_nrows_0", opt(ZONE | WHOLE) + ascii_grid(-6, 0).encode())
    put("grid", "header_20000_by_20000", opt(ZONE | WHOLE) + ascii_grid(20000, 20000).encode())
    put("grid", "header_600000_by_200000", opt(ZONE | WHOLE) + ascii_grid(600000, 200000).encode())
    put("grid", "double_rows_short", opt(0) + binary_grid("d", 4, 3, values=ROWS[:2]))
    put("grid", "cellsize_0", opt(ZONE | WHOLE) + ascii_grid(4, 3, cell=0, values=ROWS).encode())
    put("grid", "cellsize_negative",
        opt(ZONE | WHOLE) + ascii_grid(4, 3, cell=-25, values=ROWS).encode())
    put("grid", "cellsize_nan", opt(ZONE | WHOLE) + ascii_grid(4, 3, cell="nan", values=ROWS).encode())
    put("grid", "corner_shifted_half_unit", opt(0) + ascii_grid(4, 3, xll=100.5, values=ROWS).encode())
    # Keys by name: in another order and case, centres for corners, no nodata key.
    shuffled = "NROWS 3\nyllcenter 212.5\nCellSize 25\nncols 4\nXLLCENTER 112.5\n"
    put("grid", "ascii_keys_shuffled", opt(0) + (shuffled + ascii_grid(4, 3, values=ROWS)[
        len(ascii_grid(4, 3)):]).encode())
    put("grid", "zone_ascii_keys_shuffled", opt(ZONE | WHOLE) + (shuffled + ascii_grid(
        4, 3, values=ROWS)[len(ascii_grid(4, 3)):]).encode())
    # Blanks and tabs before every key, the first too, and lines ended by CR LF;
    # a word after a header value; a binary grid of the other byte order.
    indented = "".join(f"\t {line}\r\n" for line in ascii_grid(4, 3, values=ROWS).splitlines())
    put("grid", "ascii_indented_crlf", opt(0) + indented.encode())
    put("grid", "ascii_word_after_value", opt(0) + ascii_grid(4, 3, values=ROWS).replace(
        "nrows 3", "nrows 3 9").encode())
    put("grid", "double_big_endian", opt(0) + binary_grid("d", 4, 3, values=ROWS, order=">"))


def stacks():
    levels = 2
    cells = [[[r * 10 + c + k / 10 for k in range(levels + 1)] for c in range(3)] for r in range(2)]
    flat = [v for row in cells for cell in row for v in cell]
    header = [3, 2, 100, 200, 25, -9999, 0, 0, 0, 0, 0, levels]
    for fmt, name in (("d", "double"), ("f", "float")):
        data = struct.pack(f"<{12 + len(flat)}{fmt}", *header, *flat)
        put("stack", name + "_rows", b"\0" + data)
        put("stack", name + "_whole", b"\1" + data)
    words = ["stack_ncols", "nrows", "xll", "yll", "cs", "nodata", "cnt", "min", "max", "sum",
             "average", "numlevels"]
    rows = "\n".join(" ".join(str(v) for v in cell) for row in cells for cell in row) + "\n"
    text = "".join(f"{w} {v}\n" for w, v in zip(words, header))
    put("stack", "ascii", b"\1" + (text + rows).encode())
    # Keys by name: in another order and case, the statistics left out.
    shuffled = "".join(f"{w.upper()} {v}\n" for w, v in reversed(list(zip(words, header)))
                       if w not in ("cnt", "min", "max", "sum", "average"))
    put("stack", "ascii_keys_shuffled", b"\1" + (shuffled + rows).encode())
    # A level count the file cannot hold: gigabytes were allocated first.
    huge = header[:11] + [1e9]
    put("stack", "levels_beyond_file", b"\0" + struct.pack(f"<{12 + len(flat)}d", *huge, *flat))
    put("stack", "levels_beyond_file_float", b"\1" + struct.pack(f"<{12 + len(flat)}f", *huge, *flat))


def gifs():
    # A 2 x 2 image, 1-bit global table, one LZW block: indices 0 1 1 0.
    screen = b"GIF89a" + struct.pack("<HH", 2, 2) + bytes([0x80, 0, 0]) + bytes(6)
    image = b"\x2c" + struct.pack("<HHHH", 0, 0, 2, 2) + b"\0"
    data = b"\x02\x03\x44\x34\x05\x00"
    put("gif", "two_by_two", screen + image + data + b"\x3b")
    put("gif", "truncated", screen + image + data[:3])
    put("gif", "no_image", screen + b"\x3b")


def station_header(xs, ys, alts, extra=0):
    labels = "YY\tMM\tDD\tHH" + "".join(f"\tl{a}" for a in range(extra))
    line = lambda vals: labels + "".join(f"\t{v}" for v in vals) + "\n"
    names = labels + "".join(f"\ts{i + 1}" for i in range(len(xs))) + "\n"
    return "title\n" + line(alts) + line(xs) + line(ys) + names


def records(n, stations, extra=0):
    out = ""
    for h in range(n):
        out += f"2000 1 1 {h + 1}" + " x" * extra + "".join(
            f" {h + s * 0.5}" for s in range(stations)) + "\n"
    return out


def stations():
    xs, ys, alts = [1000, 2000, 1000, 2000], [2000, 2000, 4000, 4000], [100, 200, 300, 400]
    put("station", "four_stations", b"\0" + (station_header(xs, ys, alts) + records(5, 4)).encode())
    put("station", "additional_columns",
        b"\2" + (station_header(xs, ys, alts, 2) + records(3, 4, 2) + "0 0 0 0 a b 1 1 1 1\n").encode())
    put("station", "end_record", b"\0" + (station_header(xs, ys, alts) + records(2, 4) +
                                          "0 0 0 0 1 1 1 1\n").encode())
    nan = lambda v: ["nan" if i == 1 else x for i, x in enumerate(v)]
    put("station", "x_nan", b"\0" + (station_header(nan(xs), ys, alts) + records(2, 4)).encode())
    put("station", "altitude_inf",
        b"\0" + (station_header(xs, ys, ["inf"] + alts[1:]) + records(2, 4)).encode())
    for name, y in (("y_1e300", "1e300"), ("y_inf", "inf"), ("y_5e9", "5e9")):
        put("station", name, b"\0" + (station_header(xs, [y] + ys[1:], alts) + records(2, 4)).encode())
    put("station", "additional_columns_int_max",
        b"\xff" + (station_header(xs, ys, alts) + records(2, 4)).encode())
    put("station", "year_2147483647", b"\0" + (station_header(xs, ys, alts) + records(2, 4) +
                                               "2147483647 1 1 3 1 2 3 4\n").encode())
    put("station", "hour_beyond_int64", b"\0" + (station_header(xs, ys, alts) + records(1, 4) +
                                                 "2000 1 1 99999999999999999 1 2 3 4\n").encode())


def control_files():
    text = ("$set $dir = /tmp/in\n[output_interval]\n1 # every step\n[model_time]\n0 start hour\n"
            "1 day\n1 month\n2000 year\n[paths]\n$dir\n[values]\n12 int\n1234567890123 long\n"
            "2.5e-3 double\nword comment\n")
    put("control_file", "symbols_and_sections", text)
    put("control_file", "undefined_symbol", "[a]\n$nothing\n")
    put("control_file", "self_symbol", "$set $a = $a\n[a]\n$a\n")
    put("control_file", "symbols_naming_each_other", "$set $a = $set\n$set $set = $a\n[a]\n$a\n")
    put("control_file", "symbols_in_a_circle", "$set $a = $b\n$set $b = $c\n$set $c = $a\n[a]\n$a\n")
    put("control_file", "symbol_named_like_the_keyword",
        "$set $settime = 60\n[a]\n$settime\n1\n2.5\nword\n")
    put("control_file", "empty", "")


LANDUSE_BLOCK = ("7 forest {{ method = VariableDayCount; RootDist = 1.5; TReduWet = 0.9; "
                 "HReduDry = 3.45; JulDays = {days}; Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; "
                 "LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; "
                 "RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0; SoilTillage = {tillage}; }}")
ONE_LINE = ("1 grass 0.2 50 51 52 53 54 55 56 57 58 59 60 61 110 170 250 280 "
            "1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5")
SOIL_BLOCK = ("3 loam {{method = MultipleHorizons;\n layers = {layers};\n ksat = 1e-5 5e-6;\n"
              " theta_sat = 0.45 0.40;\n theta_res = 0.05 0.04;\n alpha = 3.6 2.0;\n"
              " Par_n = 1.56 1.4;\n thickness = 0.1 0.2;\n}}")
SOIL_LINE = "9 loam 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 {layers} 0.3 500 0.6"
IRRIGATION = ("[irrigation]\n1\n[irrigation_table]\n2\n1 maize 3 1 2.5 0.3\n"
              "12 vines 2 2 6.9 2.0 starting from 5 1 with 10 mm {scheme} every 10 days\n")


def tables():
    landuse = lambda days, tillage="100 200": ("[landuse_table]\n2 land uses\n" + ONE_LINE + "\n" +
                                               LANDUSE_BLOCK.format(days=days, tillage=tillage) + "\n")
    put("tables", "landuse", b"\0" + landuse("1 120 240 366").encode())
    put("tables", "landuse_topmodel", b"\4" + landuse("1 120 240 366").encode())
    put("tables", "landuse_juldays_int_min", b"\0" + landuse("-2147483648 120 240 -2147483647").encode())
    put("tables", "landuse_tillage_int_min", b"\0" + landuse("1 120 240 366", "-2147483648").encode())
    put("tables", "landuse_one_line_juldays_int_min", b"\0" + (
        "[landuse_table]\n1\n" + ONE_LINE.replace("110 170 250 280", "110 170 250 -2147483648") +
        "\n").encode())
    soil = lambda entry: ("[soil_table]\n1 soil type\n" + entry + "\n[next]\n").encode()
    put("tables", "soil_block", b"\1" + soil(SOIL_BLOCK.format(layers="2 3")))
    put("tables", "soil_line", b"\1" + soil(SOIL_LINE.format(layers=4)))
    put("tables", "soil_block_30000_layers", b"\1" + soil(SOIL_BLOCK.format(layers="10000 20000")))
    put("tables", "soil_line_30000_layers", b"\1" + soil(SOIL_LINE.format(layers=30000)))
    put("tables", "irrigation_to", b"\2" + IRRIGATION.format(scheme="to 5 31 with 20 mm").encode())
    put("tables", "irrigation_times", b"\2" + IRRIGATION.format(scheme="3 times").encode())
    put("tables", "irrigation_2000000000_times",
        b"\2" + IRRIGATION.format(scheme="2000000000 times").encode())
    put("tables", "multilayer", b"\3" + (
        "[multilayer_landuse]\n2 entries\n100 forest_grass { Landuse_Layers = 10, 20, -9999; "
        "k_extinct = 0.5; }\n200 orchard { Landuse_Layers = 30,40, 50 ;\n LAI_scale = 8 ;\n}\n").encode())


ROUTING_EXAMPLE = (
    "TG 2 (AE= 15.72, AF= 1.0)\n"
    "OL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, L= 3000, Ac= 7.0)\n"
    "TG 1 (AE= 33.72, AF= 1.0)\n"
    "SUMTRIB 2&3 (Km= 3, Kf= 8, Bm= 8, Bf= 60, Tm= 1.2, Mm= 30, Mf= 15, I= 0.01, L= 4000, "
    "Ac= 24.0)\n"
    "ZL 1 mode= constant 0.5 (Km= 1, Kf= 2, Bm= 3, Bf= 20, Tm= 0.5, Mm= 25, Mf= 12, I= 0.01, "
    "L= 2000, Ac= 1.0)\n"
    "AL 2 (modus= extern_with_rule abstraction_2.txt)\n"
    "SP 1 (file= reservoir_1.txt V0= 150000 C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n"
    "end of the routing descriptions\n")


def descriptions():
    put("descriptions", "routing_example", ROUTING_EXAMPLE)
    put("descriptions", "routing_truncated",
        "TG 2 (AE= inf, AF= nan)\nOL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30)\nOl 3 (Km= 1e999)\n")
    put("descriptions", "siltingup_block",
        "comment\nSiltingUpExpressions\n\n{\n Z = A *\n B ; W=2;\n V=3; rest }\n")
    put("descriptions", "siltingup_unclosed",
        "SiltingUpExpressions { Z=1;\n[landuse_table]\n1\n7 forest { method = x; }\n")
    put("descriptions", "siltingup_no_opening", "SiltingUpExpressions\nx\n{ Z=1; }\n")


if __name__ == "__main__":
    grids()
    stacks()
    gifs()
    stations()
    control_files()
    tables()
    descriptions()
