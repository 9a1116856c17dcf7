// Prints what a person would see of the top-level windows on $DISPLAY: "screen <width> <height>",
// then "window <mapped 0|1> <width> <height>" for each. Exits 3 when there is no display.

#include <X11/Xlib.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;
    Window root = DefaultRootWindow(display), parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::printf("screen %d %d\n", DisplayWidth(display, DefaultScreen(display)),
                DisplayHeight(display, DefaultScreen(display)));
    XQueryTree(display, root, &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a))
            std::printf("window %d %d %d\n", a.map_state == IsViewable ? 1 : 0, a.width, a.height);
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return 0;
}
