// Types its argument into the top-level window shown on $DISPLAY as real key presses, through the
// X server's XTEST extension: the events reach the program as a keyboard's do. Letters, digits,
// '\t' (Tab), '\n' (Return) and ' ' (space). Exits 3 when there is no display or window, 4 without
// libXtst.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("no display\n", stderr);
        return 3;
    }
    // libXtst has no development files here; its one function is taken at run time.
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    using FakeKey = int (*)(Display*, unsigned, Bool, unsigned long);
    auto fakeKey = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    if (!fakeKey) return 4;
    Window root = DefaultRootWindow(display), parent = 0, target = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, root, &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            target = children[i];
    }
    if (children) XFree(children);
    if (!target) {
        std::fputs("no window shown\n", stderr);
        return 3;
    }
    // No window manager gives it the focus.
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
    XWarpPointer(display, None, target, 0, 0, 0, 0, 10, 10);
    for (const char c : std::string(argv[1])) {
        const KeySym sym = c == '\t'   ? XK_Tab
                           : c == '\n' ? XK_Return
                           : c == ' '  ? XK_space
                                       : XStringToKeysym(std::string(1, c).c_str());
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (!code) return 2;
        fakeKey(display, code, True, CurrentTime);
        fakeKey(display, code, False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
