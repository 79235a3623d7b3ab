// Xlib's own names (Window, Bool, None, Status) collide with the window model's and the test framework's, so
// the X server is asked here, in a file compiled on its own.
#include <X11/Xlib.h>

#include <string>

int windowsTitled(const char* title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  int found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        if (std::string(name) == title) ++found;
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}
