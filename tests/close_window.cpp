// Closes a top-level X11 window by title the way a window manager does: it sends the window
// the WM_DELETE_WINDOW message. Waits up to the given seconds for the window to appear.
// Usage: close_window TITLE SECONDS. Exit status 0 once the message is sent.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window find_window(Display *display, Window parent, const std::string &title) {
    char *name = nullptr;
    if (XFetchName(display, parent, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match)
            return parent;
    }
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i)
        found = find_window(display, children[i], title);
    if (children)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char **argv) {
    // With --wait it only waits for the window to be there, so a test can look at the program
    // while its window is up, and closes it with a second call.
    const bool wait_only = argc == 4 && std::strcmp(argv[3], "--wait") == 0;
    if (argc != 3 && !wait_only) {
        std::fprintf(stderr, "usage: close_window TITLE SECONDS [--wait]\n");
        return 2;
    }
    const std::string title = argv[1];
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "close_window: no display\n");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    Window window = 0;
    while (!(window = find_window(display, DefaultRootWindow(display), title))) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "close_window: no window titled %s\n", title.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (wait_only) {
        XCloseDisplay(display);
        return 0;
    }
    // Give the program a moment to run its event loop before it is asked to close.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
