"""Writes GIF test images and, for each, the colour indices that PIL reads.

Usage: gif_cases.py OUTDIR

For every case NAME it writes NAME.gif and NAME.txt: the first line holds the
logical screen width and height, then one line per row (top row first) of
colour indices (for a file of two images, PIL's second frame). Images come
from PIL's own GIF writer and from a small LZW encoder below that reaches what
PIL never writes (minimum code sizes other than 8, clear codes at chosen
places, a full code table without a clear code, an image placed at an offset
over another).
One line per case goes to standard output: NAME followed by facts about the
LZW stream (largest code size, number of clear codes).
"""

import io
import random
import struct
import sys

from PIL import Image


# ---- a small LZW encoder and GIF writer ------------------------------------

def lzw_codes(pixels, min_code_size, clear_after=None, clear_when_full=True):
    """Codes and their widths; clear_after forces a clear code after that many
    data codes, clear_when_full=False keeps a full table (a deferred clear)."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1

    def reset():
        return {bytes((i,)): i for i in range(clear)}, end + 1, min_code_size + 1

    table, nxt, width = reset()
    codes = [(clear, width)]
    since = 0
    w = b""
    for k in pixels:
        wk = w + bytes((k,))
        if wk in table:
            w = wk
            continue
        codes.append((table[w], width))
        since += 1
        if clear_after and since >= clear_after:
            codes.append((clear, width))
            table, nxt, width = reset()
            since = 0
        elif nxt < 4096:
            table[wk] = nxt
            nxt += 1
            if nxt > (1 << width) and width < 12:
                width += 1
        elif clear_when_full:
            codes.append((clear, width))
            table, nxt, width = reset()
        w = bytes((k,))
    codes.append((table[w], width))
    codes.append((end, width))
    return codes


def pack(codes):
    out, buf, bits = bytearray(), 0, 0
    for code, width in codes:
        buf |= code << bits
        bits += width
        while bits >= 8:
            out.append(buf & 0xFF)
            buf >>= 8
            bits -= 8
    if bits:
        out.append(buf & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for at in range(0, len(data), 255):
        chunk = data[at:at + 255]
        out += bytes((len(chunk),)) + chunk
    return bytes(out + b"\0")


def interlace_order(height):
    rows = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        rows += range(start, height, step)
    return rows


def image_block(rows, left, top, min_code_size, interlaced=False, **lzw):
    height, width = len(rows), len(rows[0])
    order = interlace_order(height) if interlaced else range(height)
    pixels = [v for r in order for v in rows[r]]
    packed = 0x40 if interlaced else 0
    head = b"," + struct.pack("<4HB", left, top, width, height, packed)
    data = pack(lzw_codes(pixels, min_code_size, **lzw))
    return head + bytes((min_code_size,)) + sub_blocks(data)


def extension(label, *payloads):
    return b"!" + bytes((label,)) + b"".join(sub_blocks(p)[:-1] for p in payloads) + b"\0"


def graphic_control():
    return b"!\xf9\x04\x00\x0a\x00\x00\x00"


def gif_file(width, height, colour_bits, blocks):
    palette = bytes(v for i in range(1 << colour_bits) for v in (i, i, i))
    screen = struct.pack("<2HBBB", width, height, 0x80 | (colour_bits - 1), 0, 0)
    return b"GIF89a" + screen + palette + b"".join(blocks) + b";"


# ---- what the files hold ---------------------------------------------------

def stream_facts(data):
    """Largest code size and number of clear codes of each image's LZW data,
    found by following the table size the way every decoder must."""
    facts = []
    p = 13
    if data[10] & 0x80:
        p += 3 << ((data[10] & 7) + 1)
    while data[p] != 0x3B:
        if data[p] == 0x21:
            p += 2
            while data[p]:
                p += data[p] + 1
            p += 1
            continue
        packed = data[p + 9]
        p += 10
        if packed & 0x80:
            p += 3 << ((packed & 7) + 1)
        mcs = data[p]
        p += 1
        stream = bytearray()
        while data[p]:
            stream += data[p + 1:p + 1 + data[p]]
            p += data[p] + 1
        p += 1
        clear = 1 << mcs
        value = int.from_bytes(stream, "little")
        at, width, size, first, largest, clears = 0, mcs + 1, clear + 2, True, mcs + 1, 0
        while at + width <= len(stream) * 8:
            code = (value >> at) & ((1 << width) - 1)
            at += width
            if code == clear:
                width, size, first, clears = mcs + 1, clear + 2, True, clears + 1
                continue
            if code == clear + 1:
                break
            if first:
                first = False
                continue
            if size < 4096:
                size += 1
                if size == 1 << width and width < 12:
                    width += 1
                    largest = max(largest, width)
        facts.append((largest, clears))
    return facts


def pil_indices(data, frame=0):
    im = Image.open(io.BytesIO(data))
    im.seek(frame)
    if im.mode != "P":
        # Later frames come as RGB; every palette here is grey with R = index.
        return [px[0] for px in im.convert("RGB").getdata()], im.size
    return list(im.getdata()), im.size


def write_case(outdir, name, data, frame=0):
    indices, (w, h) = pil_indices(data, frame)
    with open(f"{outdir}/{name}.gif", "wb") as f:
        f.write(data)
    lines = [f"{w} {h}"]
    for r in range(h):
        lines.append(" ".join(map(str, indices[r * w:(r + 1) * w])))
    with open(f"{outdir}/{name}.txt", "w") as f:
        f.write("\n".join(lines) + "\n")
    facts = stream_facts(data)
    print(name, " ".join(f"bits={b} clears={c}" for b, c in facts))


def pil_gif(rows, colours, **save):
    im = Image.new("P", (len(rows[0]), len(rows)))
    im.putpalette([v for i in range(colours) for v in (i, i, i)])
    im.putdata([v for row in rows for v in row])
    b = io.BytesIO()
    im.save(b, "GIF", **save)
    return b.getvalue()


def random_rows(rng, width, height, top):
    return [[rng.randrange(top) for _ in range(width)] for _ in range(height)]


def main(outdir):
    rng = random.Random(20240611)

    # PIL: 16 colours, once plain with comment and graphic control, once
    # interlaced (PIL interlaces every image of 16 rows or more by default).
    rows16 = random_rows(rng, 37, 23, 16)
    write_case(outdir, "pil16", pil_gif(rows16, 16, interlace=0, comment=b"sixteen colours",
                                        transparency=3, duration=100))
    write_case(outdir, "pil16_interlaced", pil_gif(rows16, 16))

    # PIL: 256 colours, every index including the nodata index 255.
    rows256 = random_rows(rng, 61, 47, 256)
    rows256[0][:256 // 61 + 1] = [255] * (256 // 61 + 1)
    write_case(outdir, "pil256", pil_gif(rows256, 256, comment=b"all indices"))

    # PIL: a long image: noise that fills the table at 12 bits again and again,
    # then smooth bands whose strings grow long.
    long_rows = random_rows(rng, 640, 200, 256) + [
        [(r // 3 + c // 40) % 251 for c in range(640)] for r in range(400)]
    write_case(outdir, "pil_long", pil_gif(long_rows, 256, interlace=0))

    # Own encoder: minimum code size 4 (clear 16, end 17), clear codes in the
    # stream, application, plain-text and comment extensions.
    rows4 = random_rows(rng, 29, 13, 16)
    write_case(outdir, "lzw4", gif_file(29, 13, 4, [
        extension(0xFF, b"NETSCAPE2.0", b"\x01\x00\x00"),
        graphic_control(),
        extension(0xFE, b"a comment", b"in two sub-blocks"),
        extension(0x01, bytes(12), b"text"),
        image_block(rows4, 0, 0, 4, clear_after=40),
    ]))

    # Own encoder: two-bit codes of a four-colour image.
    rows2 = random_rows(rng, 17, 9, 4)
    write_case(outdir, "lzw2", gif_file(17, 9, 2, [image_block(rows2, 0, 0, 2)]))

    # Own encoder: a full table kept without a clear code (deferred clear).
    rows_full = random_rows(rng, 150, 120, 256)
    write_case(outdir, "deferred_clear", gif_file(150, 120, 8, [
        image_block(rows_full, 0, 0, 8, clear_when_full=False)]))

    # Own encoder: two images, the second an interlaced patch at an offset.
    rows_a = random_rows(rng, 12, 10, 200)
    rows_b = [[200 + v for v in row] for row in random_rows(rng, 5, 4, 55)]
    write_case(outdir, "two_images", gif_file(12, 10, 8, [
        image_block(rows_a, 0, 0, 8), graphic_control(),
        image_block(rows_b, 3, 2, 8, interlaced=True)]), frame=1)


if __name__ == "__main__":
    main(sys.argv[1])
