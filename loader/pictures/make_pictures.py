#!/usr/bin/python3
"""Draws the loader's built-in pictures and its application icon.

Run it after changing the art; its output is committed, so the build never runs it:
    loader/pictures/make_pictures.py
writes loader/pictures/png/picture_NN.png (0 to 55), the same drawn for screens of 150% and 200%
scale as picture_NN_150.png and picture_NN_200.png, the hicolor icons under
packaging/icons/hicolor and loader/pictures/zobrin.ico. Needs python3-pil and the DejaVu fonts.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

SS = 4  # shapes are drawn this many times larger, then scaled down for smooth edges

W, H = 180, 106  # status pictures

# Every coordinate below is in pixels of a 100% screen; the pictures are drawn anew, not
# enlarged, at each scale in SCALES (percent), so that their text stays sharp.
SCALES = (100, 150, 200)
SCALE = 1.0


def px(v):
    """A length of a 100% screen in pixels of the picture being drawn."""
    return int(round(v * SCALE))


def font(size, bold=True, condensed=False):
    name = "DejaVuSans"
    if condensed:
        name += "Condensed"
    if bold:
        name += "-Bold"
    return ImageFont.truetype(os.path.join(FONT_DIR, name + ".ttf"), size)


def rgba(hex_colour, alpha=255):
    h = hex_colour.lstrip("#")
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), alpha)


def mix(c1, c2, t):
    return tuple(int(round(a + (b - a) * t)) for a, b in zip(c1, c2))


def shade(c, t):
    """Darker for t < 0, lighter for t > 0."""
    return mix(c, (0, 0, 0, c[3]) if t < 0 else (255, 255, 255, c[3]), abs(t))


class Canvas:
    """An RGBA layer drawn at SS times the size, in final-pixel coordinates."""

    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = px(w), px(h)
        self.img = Image.new("RGBA", (self.w * SS, self.h * SS), fill)
        self.d = ImageDraw.Draw(self.img)

    @staticmethod
    def s(v):
        return int(round(v * SS * SCALE))

    def box(self, x0, y0, x1, y1):
        return [self.s(x0), self.s(y0), self.s(x1) - 1, self.s(y1) - 1]

    def rect(self, x0, y0, x1, y1, fill, radius=0.0, outline=None, width=0.0):
        self.d.rounded_rectangle(self.box(x0, y0, x1, y1), radius=self.s(radius), fill=fill,
                                 outline=outline, width=self.s(width) if outline else 0)

    def ellipse(self, x0, y0, x1, y1, fill, outline=None, width=0.0):
        self.d.ellipse(self.box(x0, y0, x1, y1), fill=fill, outline=outline,
                       width=self.s(width) if outline else 0)

    def circle(self, cx, cy, r, fill, outline=None, width=0.0):
        self.ellipse(cx - r, cy - r, cx + r, cy + r, fill, outline, width)

    def polygon(self, pts, fill, outline=None):
        self.d.polygon([(self.s(x), self.s(y)) for x, y in pts], fill=fill, outline=outline)

    def line(self, pts, fill, width):
        self.d.line([(self.s(x), self.s(y)) for x, y in pts], fill=fill, width=self.s(width),
                    joint="curve")

    def text(self, x, y, text, fnt_size, fill, anchor="la", bold=True, condensed=False):
        self.d.text((self.s(x), self.s(y)), text,
                    font=font(int(round(fnt_size * SS * SCALE)), bold, condensed), fill=fill,
                    anchor=anchor)

    def final(self):
        return self.img.resize((self.w, self.h), Image.LANCZOS)


def final_text(img, x, y, text, fnt_size, fill, anchor="la", bold=True, condensed=False):
    """Text drawn straight onto a finished picture, at its own scale."""
    ImageDraw.Draw(img).text((x * SCALE, y * SCALE), text,
                             font=font(px(fnt_size), bold, condensed), fill=fill, anchor=anchor)


def vertical_gradient(w, h, top, bottom):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        c = mix(top, bottom, y / max(1, h - 1))
        for x in range(w):
            px[x, y] = c
    return img


def drop_shadow(layer, offset=(0, 2), blur=3.0, opacity=0.45):
    """A soft shadow of layer's opaque parts, as a layer of the same size."""
    alpha = layer.getchannel("A").point(lambda a: int(a * opacity))
    moved = Image.new("L", layer.size, 0)
    moved.paste(alpha, (px(offset[0]), px(offset[1])))  # shifted, not wrapped round
    shadow = Image.new("RGBA", layer.size, (20, 28, 40, 0))
    shadow.putalpha(moved)
    return shadow.filter(ImageFilter.GaussianBlur(blur * SCALE))


def compose(*layers):
    out = layers[0].copy()
    for layer in layers[1:]:
        out = Image.alpha_composite(out, layer)
    return out


def background():
    return vertical_gradient(px(W), px(H), rgba("#f7f9fb"), rgba("#dde3ea"))


# --- Boards ---------------------------------------------------------------------------------

GOLD = rgba("#d9b45a")
GOLD_DARK = rgba("#9c7a2c")
SILK = rgba("#f2f5f0")
CHIP = rgba("#26282b")
METAL = rgba("#c9ced4")

# Dimensions in inches (long side, short side); every model group has its own design.
BOARDS = [
    dict(base=10, caption="Zobrin 1.0", big="1.0", size=(1.2, 0.7), pcb="#2a8a45", usb="mini",
         chip=(0.26, 8), pins=12, crystal=False, sd=False, led=False, small_chip=False),
    dict(base=15, caption="Zobrin++ 1.0 / 2.0", big="++", size=(2.0, 0.7), pcb="#1f6e3a",
         usb="mini", chip=(0.40, 16), pins=20, crystal=True, sd=False, led=False,
         small_chip=False),
    dict(base=20, caption="Zobrin 2.0", big="2.0", size=(1.2, 0.7), pcb="#3f464f", usb="micro",
         chip=(0.28, 11), pins=12, crystal=False, sd=False, led=True, small_chip=False),
    dict(base=25, caption="Zobrin 3.0", big="3.0", size=(1.4, 0.7), pcb="#1d6b4b", usb="micro",
         chip=(0.36, 16), pins=14, crystal=True, sd=False, led=False, small_chip=True),
    dict(base=30, caption="Zobrin 3.1", big="3.1", size=(1.4, 0.7), pcb="#0f5e66", usb="micro",
         chip=(0.36, 16), pins=14, crystal=True, sd=False, led=False, small_chip=True),
    dict(base=35, caption="Zobrin LC", big="LC", size=(1.4, 0.7), pcb="#5b2f86", usb="micro",
         chip=(0.24, 8), pins=14, crystal=False, sd=False, led=True, small_chip=False),
    dict(base=40, caption="Zobrin 3.6", big="3.6", size=(2.4, 0.7), pcb="#176b3c", usb="micro",
         chip=(0.46, 24), pins=24, crystal=True, sd=True, led=False, small_chip=True,
         host_pads=True),
    dict(base=45, caption="Zobrin 3.2", big="3.2", size=(1.4, 0.7), pcb="#1b5e96", usb="micro",
         chip=(0.36, 16), pins=14, crystal=True, sd=False, led=True, small_chip=True),
    dict(base=50, caption="Zobrin 3.5", big="3.5", size=(2.4, 0.7), pcb="#2c3e63", usb="micro",
         chip=(0.44, 20), pins=24, crystal=True, sd=True, led=False, small_chip=True),
]

BOARD_CENTRE_Y = 44.0
MAX_BOARD_LONG = 156.0
MAX_BOARD_SHORT = 58.0


def board_geometry(spec):
    long_in, short_in = spec["size"]
    scale = min(MAX_BOARD_LONG / long_in, MAX_BOARD_SHORT / short_in)  # pixels per inch
    bw, bh = long_in * scale, short_in * scale
    x0 = (W - bw) / 2 + 3  # the USB plug sticks out on the left
    y0 = BOARD_CENTRE_Y - bh / 2
    return scale, x0, y0, bw, bh


def draw_pad_row(c, x_start, y, count, pitch, r):
    for i in range(count):
        cx = x_start + i * pitch
        c.circle(cx, y, r, GOLD, outline=GOLD_DARK, width=0.35)
        c.circle(cx, y, r * 0.45, rgba("#1a1a1a"))


def draw_chip(c, cx, cy, side, pins_per_side):
    body = side * 0.78
    pitch = body / (pins_per_side + 1)
    leg_w = max(0.6, pitch * 0.45)
    for i in range(pins_per_side):
        off = -body / 2 + (i + 1) * pitch
        for (x0, y0, x1, y1) in (
            (cx + off - leg_w / 2, cy - side / 2, cx + off + leg_w / 2, cy - body / 2),
            (cx + off - leg_w / 2, cy + body / 2, cx + off + leg_w / 2, cy + side / 2),
            (cx - side / 2, cy + off - leg_w / 2, cx - body / 2, cy + off + leg_w / 2),
            (cx + body / 2, cy + off - leg_w / 2, cx + side / 2, cy + off + leg_w / 2),
        ):
            c.rect(x0, y0, x1, y1, METAL)
    c.rect(cx - body / 2, cy - body / 2, cx + body / 2, cy + body / 2, CHIP, radius=0.6)
    c.rect(cx - body / 2 + 0.6, cy - body / 2 + 0.6, cx + body / 2 - 0.6, cy + body / 2 - 0.6,
           rgba("#34373b"), radius=0.4)
    c.circle(cx - body / 2 + body * 0.16, cy - body / 2 + body * 0.16, max(0.6, body * 0.05),
             rgba("#1b1c1e"))


def draw_usb(c, kind, x_edge, cy, scale):
    """The USB socket at the board's left edge, its mouth facing out."""
    if kind == "mini":
        depth, width = 0.30 * scale, 0.30 * scale
    else:
        depth, width = 0.22 * scale, 0.28 * scale
    x0 = x_edge - depth * 0.30
    x1 = x_edge + depth * 0.70
    # Solder tabs of the shell.
    tab = depth * 0.28
    for ty in (cy - width / 2 - 1.0, cy + width / 2 - 0.6):
        c.rect(x1 - tab * 1.6, ty, x1 - tab * 0.4, ty + 1.6, rgba("#b8bec5"), radius=0.3)
    c.rect(x0, cy - width / 2, x1, cy + width / 2, METAL, radius=1.0,
           outline=rgba("#8a9097"), width=0.5)
    c.rect(x0 + 0.8, cy - width / 2 + 1.0, x1 - 1.2, cy - width / 2 + 2.0, rgba("#eef0f2"),
           radius=0.5)
    # The mouth: a trapezoid for mini, a flat slot for micro.
    mouth = rgba("#34373b")
    if kind == "mini":
        h = width * 0.26
        c.polygon([(x0 - 0.1, cy - h), (x0 + depth * 0.32, cy - h), (x0 + depth * 0.32, cy + h),
                   (x0 + depth * 0.12, cy + h * 1.25), (x0 - 0.1, cy + h * 1.25)], mouth)
    else:
        h = width * 0.22
        c.rect(x0 - 0.1, cy - h, x0 + depth * 0.30, cy + h, mouth, radius=0.5)
    c.rect(x0 - 0.1, cy - h * 0.25, x0 + depth * 0.22, cy + h * 0.25, rgba("#6b7076"))


def draw_passive(c, cx, cy, length):
    """A tiny surface-mount capacitor: tan body, tinned ends."""
    w = length * 0.5
    c.rect(cx - length / 2, cy - w / 2, cx + length / 2, cy + w / 2, rgba("#c9a27a"),
           radius=0.2)
    c.rect(cx - length / 2, cy - w / 2, cx - length * 0.25, cy + w / 2, METAL)
    c.rect(cx + length * 0.25, cy - w / 2, cx + length / 2, cy + w / 2, METAL)


def draw_button(c, cx, cy, size):
    c.rect(cx - size / 2, cy - size / 2, cx + size / 2, cy + size / 2, METAL, radius=0.8,
           outline=rgba("#8a9097"), width=0.4)
    for dx in (-1, 1):
        for dy in (-1, 1):
            c.circle(cx + dx * size * 0.36, cy + dy * size * 0.36, size * 0.07, rgba("#9aa0a6"))
    c.circle(cx, cy, size * 0.30, rgba("#2b2d30"))
    c.circle(cx - size * 0.05, cy - size * 0.05, size * 0.20, rgba("#45484c"))


def draw_board(spec):
    """The board on a transparent layer of the status picture's size."""
    c = Canvas(W, H)
    scale, x0, y0, bw, bh = board_geometry(spec)
    pcb = rgba(spec["pcb"])
    pitch = 0.1 * scale
    # Board with a lighter rim: the solder mask over the copper pour.
    c.rect(x0, y0, x0 + bw, y0 + bh, shade(pcb, -0.25), radius=2.2)
    c.rect(x0 + 0.6, y0 + 0.6, x0 + bw - 0.6, y0 + bh - 0.6, pcb, radius=1.8)
    c.rect(x0 + 2.2, y0 + 2.2, x0 + bw - 2.2, y0 + bh - 2.2, shade(pcb, 0.06), radius=1.4)
    # Pin header rows along both long edges, pitch 0.1 inch.
    n = spec["pins"]
    row_x = x0 + (bw - (n - 1) * pitch) / 2
    r_pad = pitch * 0.36
    draw_pad_row(c, row_x, y0 + pitch * 0.65, n, pitch, r_pad)
    draw_pad_row(c, row_x, y0 + bh - pitch * 0.65, n, pitch, r_pad)
    cy = y0 + bh / 2
    inner_top = y0 + pitch * 1.3
    inner_bottom = y0 + bh - pitch * 1.3
    # USB connector on the left end.
    draw_usb(c, spec["usb"], x0, cy, scale)
    usb_end = x0 + 0.22 * scale
    # Pushbutton on the right end (before the card slot where there is one).
    right = x0 + bw
    if spec["sd"]:
        sd_w, sd_h = 0.46 * scale, 0.44 * scale
        sx1 = right - 0.6
        sx0 = sx1 - sd_w
        c.rect(sx0, cy - sd_h / 2, sx1, cy + sd_h / 2, METAL, radius=0.8,
               outline=rgba("#8a9097"), width=0.4)
        c.rect(sx0 + 1.0, cy - sd_h / 2 + 1.0, sx1 - 0.2, cy + sd_h / 2 - 1.0,
               rgba("#dfe2e6"), radius=0.5)
        for i in range(6):
            ly = cy - sd_h / 2 + 2.0 + i * (sd_h - 4.0) / 5
            c.line([(sx0 + 2.0, ly), (sx0 + sd_w * 0.45, ly)], rgba("#b0b6bc"), 0.5)
        right = sx0 - 0.04 * scale
    btn = 0.17 * scale
    bx = right - 0.035 * scale - btn / 2
    draw_button(c, bx, cy, btn)
    # Main chip beside the USB connector; the name block between chip and button.
    side = spec["chip"][0] * scale
    chip_cx = usb_end + 0.06 * scale + side / 2
    if spec["crystal"]:
        xt = usb_end + 0.06 * scale
        c.rect(xt - 0.06 * scale, cy - 0.11 * scale, xt + 0.06 * scale, cy + 0.11 * scale,
               METAL, radius=0.12 * scale * 0.5, outline=rgba("#8a9097"), width=0.3)
        # Its two load capacitors.
        for py in (cy - 0.17 * scale, cy + 0.17 * scale):
            draw_passive(c, xt, py, 0.05 * scale)
        chip_cx += 0.09 * scale
    m = side * 0.56
    c.rect(chip_cx - m, cy - m, chip_cx + m, cy + m, None, radius=0.6,
           outline=SILK[:3] + (90,), width=0.3)
    draw_chip(c, chip_cx, cy, side, spec["chip"][1])
    # Small parts sit above and below the button, clear of the name.
    if spec["small_chip"]:
        s2 = 0.11 * scale
        c.rect(bx - s2 / 2, inner_top + 0.6, bx + s2 / 2, inner_top + 0.6 + s2 * 0.8, CHIP,
               radius=0.4)
    if spec["led"]:
        ly = inner_bottom - 3.0
        c.rect(bx - 1.7, ly, bx + 1.7, ly + 2.2, rgba("#f0a030"), radius=0.4)
        c.rect(bx - 1.7, ly, bx - 1.0, ly + 2.2, METAL)
        c.rect(bx + 1.0, ly, bx + 1.7, ly + 2.2, METAL)
    # A few traces make it read as a circuit board.
    trace = shade(pcb, 0.16)
    c.line([(chip_cx + side / 2, cy + side * 0.3), (chip_cx + side / 2 + 3, inner_bottom - 1.5),
            (bx - btn * 0.9, inner_bottom - 1.5), (bx - btn * 0.5, cy + btn * 0.3)], trace, 0.6)
    c.line([(chip_cx - side / 2, cy + side * 0.2), (usb_end, cy + side * 0.2)], trace, 0.6)
    name_x1 = bx - btn / 2
    if spec.get("host_pads"):
        # A column of five square pads for a second USB port.
        px = bx - btn / 2 - 0.07 * scale
        step = 0.075 * scale
        for i in range(5):
            py = cy + (i - 2) * step
            c.rect(px - 1.3, py - 1.3, px + 1.3, py + 1.3, GOLD, radius=0.3)
        name_x1 = px - 0.05 * scale
    # The model name on the silkscreen, centred between the chip and the button.
    name_x0 = chip_cx + side / 2
    mid = (name_x0 + name_x1) / 2
    big_size = 15 if name_x1 - name_x0 > 40 else 13
    c.text(mid, cy - 5.0, "ZOBRIN", 6.5, SILK, anchor="mm")
    c.text(mid, cy + 4.5, spec["big"], big_size, SILK, anchor="mm")
    return c.final()


def board_scene(spec):
    board = draw_board(spec)
    return compose(background(), drop_shadow(board, (1, 3), 2.5, 0.5), board)


LABELS = [
    None,
    ("Download ERROR", "#c8102e"),
    ("Download Complete", "#1450b4"),
    ("Unable to Reboot", "#c8102e"),
    ("Reboot OK", "#1450b4"),
]


def label_layer(text, colour):
    fnt = font(13, True)
    tw = ImageDraw.Draw(Image.new("RGBA", (1, 1))).textlength(text, font=fnt)
    lw = tw + 22
    lh = 23
    x0 = (W - lw) / 2
    y0 = 74
    c = Canvas(W, H)
    c.rect(x0, y0, x0 + lw, y0 + lh, rgba("#ffffff"), radius=5,
           outline=rgba(colour), width=1.4)
    layer = c.final()
    final_text(layer, W / 2, y0 + lh / 2 + 0.5, text, 13, rgba(colour), anchor="mm")
    return layer


def board_picture(spec, version):
    scene = board_scene(spec)
    if version == 0:
        final_text(scene, W / 2, 88, spec["caption"], 12, rgba("#34495e"), anchor="mm")
        return scene
    text, colour = LABELS[version]
    if spec["base"] == 10 and version == 4:
        text = "Reboot"
    label = label_layer(text, colour)
    return compose(scene, drop_shadow(label, (0, 2), 2.0, 0.55), label)


# --- Picture 9: press the button ------------------------------------------------------------

def offline_picture():
    bg = background()
    c = Canvas(W, H)
    pcb = rgba("#1d6b4b")
    # A corner of a board, seen close up.
    c.rect(-10, 14, 83, 120, shade(pcb, -0.25), radius=7)
    c.rect(-9.4, 14.6, 82.4, 119, pcb, radius=6.5)
    c.rect(-8, 16, 81, 118, shade(pcb, 0.06), radius=6)
    draw_pad_row(c, 6, 23, 6, 12.6, 4.2)
    trace = shade(pcb, 0.16)
    c.line([(-8, 40), (10, 40), (20, 50)], trace, 1.6)
    c.line([(-8, 98), (16, 98), (22, 92)], trace, 1.6)
    c.line([(70, 84), (70, 108), (83, 108)], trace, 1.6)
    c.rect(65, 36, 73, 52, CHIP, radius=0.8)  # a small part beside the button
    for i in range(3):
        c.rect(63, 38.5 + i * 5, 65, 40.5 + i * 5, METAL)
        c.rect(73, 38.5 + i * 5, 75, 40.5 + i * 5, METAL)
    draw_button(c, 38, 67, 42)
    board = c.final()
    # Arrow from under the text round onto the button.
    a = Canvas(W, H)
    red = rgba("#e8542a")
    p0, p1, p2 = (148, 72), (122, 100), (65, 80)
    pts = []
    for i in range(41):
        t = i / 40
        pts.append(((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t ** 2 * p2[0],
                    (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t ** 2 * p2[1]))
    a.line(pts[:-4], red, 4.2)
    tip = pts[-1]
    back = pts[-8]
    ang = math.atan2(tip[1] - back[1], tip[0] - back[0])
    hl, hw = 12.0, 7.5
    bxp = tip[0] - hl * math.cos(ang)
    byp = tip[1] - hl * math.sin(ang)
    a.polygon([tip, (bxp + hw * math.sin(ang), byp - hw * math.cos(ang)),
               (bxp - hw * math.sin(ang), byp + hw * math.cos(ang))], red)
    arrow = a.final()
    out = compose(bg, drop_shadow(board, (1, 2), 2.5, 0.5), board,
                  drop_shadow(arrow, (0, 1), 1.2, 0.35), arrow)
    ink = rgba("#2c3e50")
    lines = [("Press Button", True), ("on Zobrin to", False), ("manually enter", False),
             ("Program Mode", True)]
    y = 6
    for text, bold in lines:
        final_text(out, 132, y, text, 12 if bold else 11, ink, anchor="ma", bold=bold,
                   condensed=True)
        y += 15
    return out


# --- Icons ----------------------------------------------------------------------------------

def icon_document(size):
    c = Canvas(size, size)
    k = size / 16
    fold = 4.5 * k
    x0, y0, x1, y1 = 2.5 * k, 1 * k, 13.5 * k, 15 * k
    outline = rgba("#6b7785")
    c.polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)], outline)
    w = 0.9 if size <= 16 else 1.0
    c.polygon([(x0 + w, y0 + w), (x1 - fold - 0.2, y0 + w), (x1 - w, y0 + fold + 0.2),
               (x1 - w, y1 - w), (x0 + w, y1 - w)], rgba("#ffffff"))
    c.polygon([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)], rgba("#c9d1da"))
    c.line([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)], outline, 0.8 * k)
    blue = rgba("#3d7bd9")
    rows = [(6.2, 0.55), (8.6, 0.8), (11.0, 0.7)] if size <= 16 else \
        [(5.6, 0.45), (7.6, 0.8), (9.6, 0.65), (11.6, 0.75)]
    for yy, frac in rows:
        c.rect(x0 + 2 * k, yy * k, x0 + 2 * k + (x1 - x0 - 4 * k) * frac, yy * k + 1.1 * k, blue,
               radius=0.3 * k)
    return c.final()


GREEN = rgba("#2fae3f")
GREEN_DARK = rgba("#1d7a2a")


def arrow_icon(size, curve):
    c = Canvas(size, size)
    k = size / 16
    if curve:
        # Arc over the top from the left, ending in a head that points down on the right.
        cx, cy, r = 7.2 * k, 10.0 * k, 5.0 * k
        pts = []
        for i in range(41):
            t = math.radians(180 + i * 175 / 40)
            pts.append((cx + r * math.cos(t), cy + r * math.sin(t)))
        c.line(pts, GREEN_DARK, 3.8 * k)
        c.line(pts, GREEN, 2.0 * k)
        tipx = cx + r
        head_y = cy - 0.6 * k
        c.polygon([(tipx - 3.8 * k, head_y), (tipx + 3.8 * k, head_y), (tipx, 15.2 * k)],
                  GREEN_DARK)
        c.polygon([(tipx - 2.4 * k, head_y + 0.7 * k), (tipx + 2.4 * k, head_y + 0.7 * k),
                   (tipx, 13.6 * k)], GREEN)
    else:
        body = [(1.5 * k, 5.8 * k), (8.5 * k, 5.8 * k), (8.5 * k, 2.2 * k), (14.8 * k, 8 * k),
                (8.5 * k, 13.8 * k), (8.5 * k, 10.2 * k), (1.5 * k, 10.2 * k)]
        c.polygon(body, GREEN_DARK)
        inset = 0.9 * k
        inner = [(1.5 * k + inset, 5.8 * k + inset), (8.5 * k + inset, 5.8 * k + inset),
                 (8.5 * k + inset, 2.2 * k + 2.1 * inset), (14.8 * k - 1.6 * inset, 8 * k),
                 (8.5 * k + inset, 13.8 * k - 2.1 * inset), (8.5 * k + inset, 10.2 * k - inset),
                 (1.5 * k + inset, 10.2 * k - inset)]
        c.polygon(inner, GREEN)
        c.polygon([(1.5 * k + inset, 5.8 * k + inset), (8.5 * k + inset, 5.8 * k + inset),
                   (8.5 * k + inset, 7.2 * k), (1.5 * k + inset, 7.2 * k)],
                  shade(GREEN, 0.25))
    return c.final()


def auto_button(on):
    size = 24
    c = Canvas(size, size)
    if on:
        rim, face_top, face_bottom, ink = rgba("#1c7a24"), rgba("#8af07a"), rgba("#2fb53a"), \
            rgba("#ffffff")
    else:
        rim, face_top, face_bottom, ink = rgba("#1f2b22"), rgba("#4d5c50"), rgba("#2c3830"), \
            rgba("#9aa89c")
    # A pale outer edge keeps the button round on dark toolbars too.
    c.circle(12, 12, 11.9, rgba("#c8d2ca", 150))
    c.circle(12, 12, 11.2, rim)
    # Face: a radial-ish gradient from rings.
    steps = 12
    for i in range(steps):
        t = i / (steps - 1)
        r = 10.2 - t * 9.0
        c.circle(12 - t * 1.6, 12 - t * 2.2, r, mix(face_bottom, face_top, t))
    shadow = rgba("#0d4a12") if on else rgba("#141a16")
    c.text(12.3, 12.9, "Auto", 7.2, shadow, anchor="mm", condensed=True)
    c.text(12, 12.4, "Auto", 7.2, ink, anchor="mm", condensed=True)
    return c.final()


def question_icon():
    size = 16
    c = Canvas(size, size)
    blue = rgba("#1f5fd0")
    c.text(8, 8.4, "?", 15, rgba("#123d8a"), anchor="mm")
    c.text(8, 7.9, "?", 15, blue, anchor="mm")
    return c.final()


# --- Picture 55: warning over a board -------------------------------------------------------

def notice_picture():
    size = 96
    c = Canvas(size, size)
    pcb = rgba("#1d6b4b")
    # The board lies behind and to the right, so that its chip and button stay in view.
    bx0, by0, bx1, by1 = 10, 42, 94, 86
    cyb = (by0 + by1) / 2
    c.rect(bx0, by0, bx1, by1, shade(pcb, -0.25), radius=3)
    c.rect(bx0 + 0.8, by0 + 0.8, bx1 - 0.8, by1 - 0.8, pcb, radius=2.5)
    c.rect(bx0 + 2.2, by0 + 2.2, bx1 - 2.2, by1 - 2.2, shade(pcb, 0.06), radius=2)
    draw_pad_row(c, 15.5, by0 + 4.2, 12, 6.7, 2.3)
    draw_pad_row(c, 15.5, by1 - 4.2, 12, 6.7, 2.3)
    draw_usb(c, "micro", bx0, cyb, 50)
    draw_chip(c, 71, cyb, 18, 8)
    draw_button(c, 87.5, cyb, 8)
    board = c.final()
    t = Canvas(size, size)

    def rounded_triangle(top, left, right, r, fill):
        t.polygon([top, left, right], fill)
        t.line([top, left, right, top], fill, 2 * r)
        for x, y in (top, left, right):
            t.circle(x, y, r, fill)

    # Dark rim, red body, a lighter facet; the "!" is drawn as shapes so it is sharp.
    rounded_triangle((33, 8), (5, 58), (61, 58), 4.0, rgba("#7d0c0c"))
    rounded_triangle((33, 11.5), (8.5, 55.5), (57.5, 55.5), 2.6, rgba("#e02424"))
    t.polygon([(33, 13.5), (12, 53.5), (22, 53.5)], rgba("#ef5a4a"))
    t.polygon([(29.8, 24), (36.2, 24), (34.9, 42), (31.1, 42)], rgba("#ffffff"))
    t.circle(33, 24.5, 3.2, rgba("#ffffff"))
    t.circle(33, 48.5, 3.1, rgba("#ffffff"))
    tri = t.final()
    return compose(drop_shadow(board, (1, 2), 2.0, 0.45), board,
                   drop_shadow(tri, (1, 2), 2.0, 0.5), tri)


# --- Application icon "ZOBRIN" --------------------------------------------------------------

def app_icon(size):
    k = size / 256
    m = 8 * k if size >= 32 else 0.0
    rad = 48 * k if size >= 32 else 3.0
    rim_w = max(0.8, 6 * k)
    # Tile: a green gradient inside a rounded square with a darker rim.
    c = Canvas(size, size)
    c.rect(m, m, size - m, size - m, rgba("#0c4a27"), radius=rad)
    mask = Image.new("L", c.img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(
        c.box(m + rim_w, m + rim_w, size - m - rim_w, size - m - rim_w),
        radius=c.s(max(0.5, rad - rim_w)), fill=255)
    grad = vertical_gradient(1, c.img.size[1], rgba("#3cc266"), rgba("#13703b")).resize(c.img.size)
    c.img.paste(grad, (0, 0), mask)
    c.d = ImageDraw.Draw(c.img)
    if size >= 32:
        # A chip with its legs: the board's heart, marked Z.
        body = 124 * k
        cx, cy = size / 2, size / 2
        legs = 5 if size >= 48 else 3
        pitch = body / (legs + 1)
        leg_w = pitch * 0.48
        leg_l = 24 * k
        for i in range(legs):
            off = -body / 2 + (i + 1) * pitch
            for (x0, y0, x1, y1) in (
                (cx + off - leg_w / 2, cy - body / 2 - leg_l, cx + off + leg_w / 2, cy),
                (cx + off - leg_w / 2, cy, cx + off + leg_w / 2, cy + body / 2 + leg_l),
                (cx - body / 2 - leg_l, cy + off - leg_w / 2, cx, cy + off + leg_w / 2),
                (cx, cy + off - leg_w / 2, cx + body / 2 + leg_l, cy + off + leg_w / 2),
            ):
                c.rect(x0, y0, x1, y1, rgba("#e6edf2"))
        c.rect(cx - body / 2, cy - body / 2, cx + body / 2, cy + body / 2, rgba("#1f2326"),
               radius=10 * k)
        c.text(cx, cy + size * 0.01, "Z", size * 0.38, rgba("#ffffff"), anchor="mm")
        return c.final()
    img = c.final()
    # At 16 pixels only the letter stays legible; drawn unscaled for crisp stems.
    ImageDraw.Draw(img).text((8, 8), "Z", font=font(13, True), fill=rgba("#ffffff"), anchor="mm")
    return img


# --- Output ---------------------------------------------------------------------------------

def all_pictures():
    pics = {
        0: icon_document(16), 1: icon_document(24),
        2: arrow_icon(16, True), 3: arrow_icon(24, True),
        4: arrow_icon(16, False), 5: arrow_icon(24, False),
        6: auto_button(True), 7: auto_button(False),
        8: question_icon(),
        9: offline_picture(),
        55: notice_picture(),
    }
    for spec in BOARDS:
        for version in range(5):
            pics[spec["base"] + version] = board_picture(spec, version)
    return pics


def save_png(img, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.convert("RGBA").save(path, "PNG", optimize=True)


def main():
    global SCALE
    for percent in SCALES:
        SCALE = percent / 100
        pics = all_pictures()
        assert sorted(pics) == list(range(56)), "every picture number is drawn once"
        suffix = "" if percent == 100 else "_%d" % percent
        for n, img in pics.items():
            save_png(img, os.path.join(HERE, "png", "picture_%02d%s.png" % (n, suffix)))
    # The icons keep their own sizes, which the system picks from.
    SCALE = 1.0
    icons = {size: app_icon(size) for size in (16, 32, 48, 256)}
    for size, img in icons.items():
        save_png(img, os.path.join(ROOT, "packaging", "icons", "hicolor", "%dx%d" % (size, size),
                                   "apps", "zobrin.png"))
    icons[256].save(os.path.join(HERE, "zobrin.ico"), format="ICO",
                    sizes=[(16, 16), (32, 32), (48, 48), (256, 256)],
                    append_images=[icons[16], icons[32], icons[48]])
    return 0


if __name__ == "__main__":
    sys.exit(main())
