#!/usr/bin/env python3
"""Writes star.json, the program's glowing-star animation (shape layers only).

Run from this folder: python3 make_star.py > star.json, then update the
SHA-256 pinned in ../CMakeLists.txt. The drawing is ours: a five-pointed gold
star that breathes and rocks over a soft halo, with four twinkling sparkles.
"""
import json
import math

FRAMES = 107
EASE_I = {"x": [0.45], "y": [1]}
EASE_O = {"x": [0.55], "y": [0]}


def still(v):
    return {"a": 0, "k": v}


def keyed(points):
    """points: list of (frame, value list); eased between neighbours."""
    ks = []
    for n, (t, v) in enumerate(points):
        k = {"t": t, "s": v}
        if n + 1 < len(points):
            k["i"] = EASE_I
            k["o"] = EASE_O
        ks.append(k)
    return {"a": 1, "k": ks}


def transform(p, s, r, o):
    return {"p": p, "a": still([0, 0, 0]), "s": s, "r": r, "o": o}


def group(items):
    return {"ty": "gr", "nm": "g", "it": items + [{
        "ty": "tr", "p": still([0, 0]), "a": still([0, 0]), "s": still([100, 100]),
        "r": still(0), "o": still(100), "sk": still(0), "sa": still(0)}]}


def layer(ind, name, ks, shapes):
    return {"ddd": 0, "ind": ind, "ty": 4, "nm": name, "sr": 1, "ks": ks, "ao": 0,
            "shapes": shapes, "ip": 0, "op": FRAMES, "st": 0, "bm": 0}


def star_path(points, outer, inner):
    verts = []
    for k in range(points * 2):
        a = -math.pi / 2 + k * math.pi / points
        rad = outer if k % 2 == 0 else inner
        verts.append([round(rad * math.cos(a), 2), round(rad * math.sin(a), 2)])
    zero = [[0, 0]] * len(verts)
    return {"ty": "sh", "ks": still({"c": True, "v": verts, "i": zero, "o": zero})}


def fill(rgb, opacity=100):
    return {"ty": "fl", "c": still(rgb + [1]), "o": still(opacity), "r": 1}


def stroke(rgb, width):
    return {"ty": "st", "c": still(rgb + [1]), "o": still(100), "w": still(width), "lc": 2, "lj": 2}


halo = layer(1, "halo", transform(
    still([512, 512, 0]),
    keyed([(0, [88, 88, 100]), (53, [112, 112, 100]), (106, [88, 88, 100])]),
    still(0),
    keyed([(0, [35]), (53, [75]), (106, [35])])), [
    group([{"ty": "el", "p": still([0, 0]), "s": still([820, 820])}, fill([1.0, 0.78, 0.25], 45)]),
    group([{"ty": "el", "p": still([0, 0]), "s": still([600, 600])}, fill([1.0, 0.86, 0.45], 60)]),
])

star = layer(2, "star", transform(
    still([512, 530, 0]),
    keyed([(0, [84, 84, 100]), (26, [100, 100, 100]), (53, [90, 90, 100]), (80, [100, 100, 100]),
           (106, [84, 84, 100])]),
    keyed([(0, [-7]), (53, [7]), (106, [-7])]),
    still(100)), [
    group([star_path(5, 180, 78), fill([1.0, 0.95, 0.7])]),
    group([star_path(5, 330, 140), fill([1.0, 0.8, 0.16]), stroke([0.93, 0.55, 0.08], 22)]),
])

sparkles = []
for n, (x, y, delay) in enumerate([(230, 250, 0), (800, 210, 27), (820, 760, 54), (210, 790, 80)]):
    on = [(0, [0]), (12, [100]), (26, [0]), (FRAMES - 1, [0])]
    blink = [((t + delay) % FRAMES, v) for t, v in on[:3]]
    blink = sorted(blink + [(0, [0]), (FRAMES - 1, [0])], key=lambda p: p[0])
    uniq = []
    for t, v in blink:
        if not uniq or uniq[-1][0] != t:
            uniq.append((t, v))
    sparkles.append(layer(3 + n, "sparkle", transform(
        still([x, y, 0]), still([100, 100, 100]), keyed([(0, [0]), (106, [90])]), keyed(uniq)), [
        group([star_path(4, 60, 14), fill([1.0, 0.98, 0.85])]),
    ]))

doc = {"v": "5.8.1", "fr": 60, "ip": 0, "op": FRAMES, "w": 1024, "h": 1024, "nm": "star",
       "ddd": 0, "assets": [], "layers": sparkles + [star, halo]}
print(json.dumps(doc, separators=(",", ":")))
