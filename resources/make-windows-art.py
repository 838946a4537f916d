#!/usr/bin/python3
"""Makes the Windows program's art from the same pictures as the Linux one:
    make-windows-art.py ICONS_FOLDER BACKGROUND_PNG OUT_ICO OUT_BMP
The icon holds each size of ICONS_FOLDER/<n>x<n>/orvoupdate.png as it is drawn (32-bit
pictures with their mask; the 256-pixel one as PNG, as Windows keeps large icons); the
background becomes a 24-bit bitmap for the main window's resource."""
import io
import struct
import sys

from PIL import Image


def dib_entry(image):
    """A 32-bit BGRA icon picture: header (twice the height, for the mask), rows from the
    bottom, then the 1-bit AND mask (rows padded to 32 bits)."""
    width, height = image.size
    pixels = image.convert("RGBA").load()
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            r, g, b, a = pixels[x, y]
            colour += bytes((b, g, r, a))
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(height)):
        row = bytearray(mask_stride)
        for x in range(width):
            if pixels[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(colour) + bytes(mask)


def main():
    icons, background, out_ico, out_bmp = sys.argv[1:5]
    pictures = []
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        image = Image.open(f"{icons}/{size}x{size}/orvoupdate.png").convert("RGBA")
        if size >= 256:
            data = io.BytesIO()
            image.save(data, format="PNG")
            pictures.append((size, data.getvalue()))
        else:
            pictures.append((size, dib_entry(image)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(pictures)))
    offset = 6 + 16 * len(pictures)
    for size, data in pictures:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in pictures:
        out += data
    with open(out_ico, "wb") as f:
        f.write(out)
    Image.open(background).convert("RGB").save(out_bmp, format="BMP")


if __name__ == "__main__":
    main()
