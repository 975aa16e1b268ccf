"""A small X client of the benchmarks' own: it watches what a window redraws (the X DAMAGE
extension, one report per drawn rectangle) and presses keys through the XTEST extension on the
same connection, so a key's time to the first changed pixels is taken where the user sees them,
at the X server. It reaches libX11, libXdamage and libXtst through ctypes."""

import ctypes
import select
import time

_x11 = ctypes.CDLL("libX11.so.6")
_damage = ctypes.CDLL("libXdamage.so.1")
_xtest = ctypes.CDLL("libXtst.so.6")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
_damage.XDamageCreate.restype = ctypes.c_ulong
_damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
_damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.argtypes = [_ErrorHandler]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
# A watched window may go away at any time (a program ends): the errors that follow, such as
# for its damage object, are expected, where Xlib's own handler would end this process.
_ignore_errors = _ErrorHandler(lambda display, error: 0)
_x11.XSetErrorHandler(_ignore_errors)

_REPORT_RAW_RECTANGLES = 0
_DAMAGE_NOTIFY = 0
_REVERT_TO_PARENT = 2


class _DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong), ("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", _DamageNotify), ("pad", ctypes.c_long * 24)]


_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p)]


def _window_name(display, window):
    """The window's name as the desktop shows it (_NET_WM_NAME, else WM_NAME), or None."""
    kind, size = ctypes.c_ulong(), ctypes.c_int()
    count, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    atom = _x11.XInternAtom(display, b"_NET_WM_NAME", 0)
    if _x11.XGetWindowProperty(display, window, atom, 0, 1024, 0, 0, ctypes.byref(kind),
                               ctypes.byref(size), ctypes.byref(count), ctypes.byref(after),
                               ctypes.byref(data)) == 0 and data.value:
        text = ctypes.string_at(data.value, count.value).decode(errors="replace")
        _x11.XFree(data)
        return text
    name = ctypes.c_char_p()
    if not _x11.XFetchName(display, window, ctypes.byref(name)) or not name.value:
        return None
    text = name.value.decode("latin-1")
    _x11.XFree(name)
    return text


class Damage:
    """One rectangle a window redrew: when it was reported (time.perf_counter) and where."""

    __slots__ = ("time", "x", "y", "width", "height")

    def __init__(self, when, x, y, width, height):
        self.time, self.x, self.y, self.width, self.height = when, x, y, width, height

    @property
    def area(self):
        return self.width * self.height

    def meets(self, left, top, right, bottom):
        return self.x < right and self.x + self.width > left and self.y < bottom and \
            self.y + self.height > top

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}@{self.time:.4f}"


class DamageWatch:
    """Watches one window of the X display `display` (a context manager)."""

    def __init__(self, display):
        self.display = _x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the X display {display}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not _damage.XDamageQueryExtension(self.display, ctypes.byref(event_base),
                                             ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.notify = event_base.value + _DAMAGE_NOTIFY
        self.fd = _x11.XConnectionNumber(self.display)
        self.damage = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.display:
            if self.damage:
                _damage.XDamageDestroy(self.display, self.damage)
            _x11.XCloseDisplay(self.display)
            self.display = None

    def find_window(self, named):
        """The first top-level window (a child of the root) whose name `named` (a function of
        the name) accepts, or None."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not _x11.XQueryTree(self.display, _x11.XDefaultRootWindow(self.display),
                               ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                               ctypes.byref(count)):
            return None
        found = None
        for i in range(count.value):
            if found is None and _viewable(self.display, children[i]):
                name = _window_name(self.display, children[i])
                if name is not None and named(name):
                    found = children[i]
        if children:
            _x11.XFree(children)
        return found

    def watch(self, window):
        """Reports every rectangle `window` redraws from now on."""
        if self.damage:
            _damage.XDamageDestroy(self.display, self.damage)
        self.damage = _damage.XDamageCreate(self.display, window, _REPORT_RAW_RECTANGLES)
        self.window = window
        _x11.XSync(self.display, 0)
        self.take(0)

    def pixels(self, left, top, width, height):
        """The pixels of a rectangle of the watched window as they are now, as bytes (b"" when
        the window cannot give them)."""
        image = _x11.XGetImage(self.display, self.window, left, top, width, height, 0xFFFFFFFF,
                               _Z_PIXMAP)
        if not image:
            return b""
        try:
            picture = image.contents
            return ctypes.string_at(picture.data, picture.bytes_per_line * picture.height)
        finally:
            image.contents.destroy_image(image)

    def focus(self):
        _x11.XSetInputFocus(self.display, self.window, _REVERT_TO_PARENT, 0)
        _x11.XSync(self.display, 0)

    def take(self, seconds, seen=None):
        """The damage reported within `seconds` from now (all that is already queued with 0).
        `seen`, when given, is called with each rectangle as it is reported (while the window
        still shows what was drawn then)."""
        found = []
        deadline = time.perf_counter() + seconds
        event = _Event()
        while True:
            while _x11.XPending(self.display):
                _x11.XNextEvent(self.display, ctypes.byref(event))
                now = time.perf_counter()
                if event.type == self.notify:
                    d = event.damage
                    found.append(Damage(now, d.x, d.y, d.width, d.height))
                    if seen:
                        seen(found[-1])
            left = deadline - time.perf_counter()
            if left <= 0:
                return found
            select.select([self.fd], [], [], left)

    def key(self, names):
        """Presses the keys with the X key names `names` ("5", "BackSpace", "Control_L+Home") in
        turn and releases them in reverse; returns the time of the last press, taken as it is
        sent."""
        codes = []
        for name in names.split("+"):
            code = _x11.XKeysymToKeycode(self.display, _x11.XStringToKeysym(name.encode()))
            if not code:
                raise RuntimeError(f"no key code for {name}")
            codes.append(code)
        for code in codes:
            _xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
        _x11.XFlush(self.display)
        pressed = time.perf_counter()
        for code in reversed(codes):
            _xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
        _x11.XFlush(self.display)
        return pressed


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                      ctypes.POINTER(_WindowAttributes)]
_x11.XGetImage.restype = ctypes.POINTER(_Image)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_IS_VIEWABLE = 2
_Z_PIXMAP = 2


class StartWatch(DamageWatch):
    """Watches a program start on a desktop with a window manager: when its window is shown
    (mapped, found among the window manager's frames by its name) and when it first shows
    content (its pixels no longer all of one colour)."""

    def clients(self):
        """The windows one or two levels below the root (clients and window manager frames)."""
        found = []

        def children(window):
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            kids = ctypes.POINTER(ctypes.c_ulong)()
            count = ctypes.c_uint()
            if not _x11.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(kids), ctypes.byref(count)):
                return []
            out = [kids[i] for i in range(count.value)]
            if kids:
                _x11.XFree(kids)
            return out

        for frame in children(_x11.XDefaultRootWindow(self.display)):
            found.append(frame)
            found.extend(children(frame))
        return found

    def name(self, window):
        return _window_name(self.display, window)

    def attributes(self, window):
        attributes = _WindowAttributes()
        if not _x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        return attributes

    def shown(self, named):
        """The window whose name `named` accepts, when it is mapped and viewable; else None."""
        for window in self.clients():
            name = self.name(window)
            if name is not None and named(name):
                attributes = self.attributes(window)
                if attributes and attributes.map_state == _IS_VIEWABLE:
                    return window
        return None

    def blank(self, window):
        """Whether every pixel of `window` has one colour (nothing drawn in it yet)."""
        attributes = self.attributes(window)
        if not attributes:
            return True
        image = _x11.XGetImage(self.display, window, 0, 0, attributes.width, attributes.height,
                               0xFFFFFFFF, _Z_PIXMAP)
        if not image:
            return True
        try:
            picture = image.contents
            step = picture.bits_per_pixel // 8
            data = ctypes.string_at(picture.data, picture.bytes_per_line * picture.height)
            first = data[:step]
            return data == first * (len(data) // step)
        finally:
            image.contents.destroy_image(image)

    def wait_start(self, named, timeout=30):
        """Waits for the window that `named` accepts: (shown, first content) as
        time.perf_counter values, either None when it did not come within `timeout` s."""
        deadline = time.perf_counter() + timeout
        window = None
        while window is None and time.perf_counter() < deadline:
            window = self.shown(named)
            if window is None:
                time.sleep(0.002)
        if window is None:
            return None, None
        shown = time.perf_counter()
        self.watch(window)
        if not self.blank(window):
            return shown, shown
        while time.perf_counter() < deadline:
            damage = self.take(0.002)
            if damage and not self.blank(window):
                return shown, damage[-1].time
        return shown, None


def _viewable(display, window):
    """Whether `window` is a drawable window (not input only) that is mapped and viewable."""
    attributes = _WindowAttributes()
    if not _x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
        return False
    return attributes.class_ == 1 and attributes.map_state == _IS_VIEWABLE
