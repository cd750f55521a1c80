# The page-drawn probe of bench/startup.sh.
#
#   python3 startup_probe.py TITLE-REGEX [RRGGBB...]
#
# Connects to the X server, prints "ready", reads the start's clock (ns,
# CLOCK_REALTIME as `date +%s%N` gives it) from its input, then looks every
# 5 ms, in this one process (no program started per look), until a viewable
# top-level window whose name matches shows more than one colour and, when
# colours are given, holds a pixel within 1 of one of them in every channel.
# Prints the clock (ns) of that look, or "none" after 120 s.
import ctypes
import ctypes.util
import re
import sys
import time

x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
x.XFree.argtypes = [ctypes.c_void_p]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("rest", ctypes.c_byte * 128)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("rest", ctypes.c_byte * 256)]


x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
# Windows may go away while looked at: their errors are ignored.
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
x.XSetErrorHandler(ctypes.cast(HANDLER, ctypes.c_void_p))

display = ctypes.c_void_p(x.XOpenDisplay(None))
if not display.value:
    print("none", flush=True)
    sys.exit(1)
title = re.compile(sys.argv[1].encode())


def near(value):
    """A class of the bytes within 1 of a channel value."""
    return b"[" + b"".join(re.escape(bytes([c])) for c in range(max(value - 1, 0), min(value + 1, 255) + 1)) + b"]"


pattern = None
if len(sys.argv) > 2:
    parts = []
    for colour in sys.argv[2:]:
        r, g, b = int(colour[0:2], 16), int(colour[2:4], 16), int(colour[4:6], 16)
        parts.append(near(b) + near(g) + near(r))  # memory order B, G, R, X
    pattern = re.compile(b"(?:" + b"|".join(parts) + b")", re.S)


def windows(window, depth):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count)):
        return []
    found = [children[i] for i in range(count.value)]
    if children:
        x.XFree(children)
    if depth > 0:
        for child in list(found):
            found += windows(child, depth - 1)
    return found


def drawn(window):
    a = Attributes()
    if not x.XGetWindowAttributes(display, window, ctypes.byref(a)) or a.map_state != 2 or a.width < 2 or a.height < 2:
        return False
    name = ctypes.c_char_p()
    if not x.XFetchName(display, window, ctypes.byref(name)) or not name.value or not title.search(name.value):
        return False
    image = x.XGetImage(display, window, 0, 0, a.width, a.height, 0xFFFFFFFF, 2)
    if not image or image.contents.bits_per_pixel != 32:
        return False
    im = image.contents
    data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
    # What XDestroyImage does for an image of XGetImage: its data, then itself.
    x.XFree(ctypes.c_void_p(im.data))
    x.XFree(ctypes.cast(image, ctypes.c_void_p))
    if data == data[:4] * (len(data) // 4):
        return False  # one colour
    if pattern is None:
        return True
    return any(m.start() % 4 == 0 for m in pattern.finditer(data))


print("ready", flush=True)
start = int(sys.stdin.readline())
root = x.XDefaultRootWindow(display)
while time.time_ns() - start < 120_000_000_000:
    now = time.time_ns()
    if any(drawn(w) for w in windows(root, 1)):
        print(now, flush=True)
        sys.exit(0)
    time.sleep(0.005)
print("none", flush=True)
