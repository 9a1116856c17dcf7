// Prints what a person would see of the top-level windows on $DISPLAY: "screen <width> <height>",
// then "window <mapped 0|1> <width> <height> <dialog 0|1>" for each, a dialog being a window whose
// type (_NET_WM_WINDOW_TYPE) says so. Exits 3 when there is no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace {

bool isDialog(Display* display, Window window, Atom type, Atom dialog) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, type, 0, 16, False, XA_ATOM, &actual, &format, &count, &after, &data) !=
        Success)
        return false;
    bool found = false;
    if (actual == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == dialog;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    Window root = DefaultRootWindow(display), parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::printf("screen %d %d\n", DisplayWidth(display, DefaultScreen(display)),
                DisplayHeight(display, DefaultScreen(display)));
    XQueryTree(display, root, &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a))
            std::printf("window %d %d %d %d\n", a.map_state == IsViewable ? 1 : 0, a.width, a.height,
                        isDialog(display, children[i], type, dialog) ? 1 : 0);
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return 0;
}
