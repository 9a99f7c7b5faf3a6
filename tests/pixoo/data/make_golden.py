#!/usr/bin/env python3
# Makes the golden pictures of the frame-encoding tests with Pillow (run once;
# the tests read only the files). Each <name>.png has a <name>.rgb: the 64x64
# RGB bytes of the picture fitted on black with Pillow's Lanczos filter.
from PIL import Image

def fit(im, size=(64, 64), background=(0, 0, 0, 255)):
    im = im.convert("RGBA")
    w, h = im.size
    W, H = size
    if w / h > W / H:
        fw, fh = W, round(h / w * W)
    elif w / h < W / H:
        fw, fh = round(w / h * H), H
    else:
        fw, fh = W, H
    if (fw, fh) != im.size:
        im = im.resize((fw, fh), Image.LANCZOS)
    canvas = Image.new("RGBA", size, background)
    canvas.paste(im, ((W - fw) // 2, (H - fh) // 2), im)
    return canvas.convert("RGB")

def pattern(w, h, alpha):
    im = Image.new("RGBA", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            a = alpha(x, y)
            px[x, y] = ((x * 37 + y * 11) % 256, (x * 5 + y * 23) % 256, ((x ^ y) * 9) % 256, a)
    return im

def save(name, im):
    im.save(name + ".png")
    with open(name + ".rgb", "wb") as f:
        f.write(fit(Image.open(name + ".png")).tobytes())

# Wider than tall, with a transparent band whose colour must not bleed.
save("wide", pattern(128, 64, lambda x, y: 0 if 40 <= x < 56 else (255 if y < 32 else (x * 2) % 256)))
save("tall", pattern(50, 100, lambda x, y: 255).convert("RGB"))
save("odd", pattern(65, 64, lambda x, y: 255).convert("RGB"))
save("small", pattern(16, 16, lambda x, y: 0 if (x + y) % 5 == 0 else 255))
save("same", pattern(64, 64, lambda x, y: (x * 4) % 256))

# An animation of three full frames showing 0 ms, 40 ms and no time at all.
frames = []
for i, colour in enumerate([(255, 0, 0), (0, 255, 0), (0, 0, 255)]):
    im = Image.new("RGB", (40, 20), colour)
    for x in range(10 * i, 10 * i + 10):
        for y in range(20):
            im.putpixel((x, y), (255, 255, 255))
    frames.append(im)
    with open("anim%d.rgb" % i, "wb") as f:
        f.write(fit(im).tobytes())
frames[0].save("anim.gif", save_all=True, append_images=frames[1:], duration=[10, 40, 50], loop=0)
# Set the first frame's time to 0 (Pillow leaves a 0 out) and drop the third
# frame's graphic control extension (21 F9 04 .. .. .. .. 00).
data = bytearray(open("anim.gif", "rb").read())
starts = [i for i in range(len(data) - 2) if data[i] == 0x21 and data[i + 1] == 0xF9 and data[i + 2] == 4]
assert len(starts) == 3, starts
data[starts[0] + 4] = data[starts[0] + 5] = 0
del data[starts[2]:starts[2] + 8]
open("anim.gif", "wb").write(bytes(data))

# A 60-frame 96x96 animation of two colours for the encoding benchmark.
bars = []
for i in range(60):
    im = Image.new("RGB", (96, 96), (20, 20, 60))
    for x in range(96):
        for y in range(96):
            if (x + 2 * i) % 24 < 6 or (y + i) % 32 < 4:
                im.putpixel((x, y), (240, 200, 40))
    bars.append(im)
bars[0].save("bench60.gif", save_all=True, append_images=bars[1:], duration=50, loop=0)
