// Xlib's own names (Window, Bool, None, Status) collide with the window model's and the test framework's, so
// the X server is asked, and the person's mouse played through its test extension, here in a file compiled on
// its own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

namespace {

// The first top-level window of that title, or 0.
Window windowTitled(Display* display, const char* title) {
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        if (std::string(name) == title) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

bool moveMouseInto(const char* title, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int events = 0, errors = 0, major = 0, minor = 0;
  bool moved = false;
  const Window window = windowTitled(display, title);
  if (window && XTestQueryExtension(display, &events, &errors, &major, &minor)) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    moved = XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime) != 0;
    XSync(display, False);
  }
  XCloseDisplay(display);
  return moved;
}

bool pressLeftButton(bool down) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool sent = XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

bool pressKey(const char* keysymName, bool down) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // A key held over frames of a loaded machine must not repeat: the server's auto-repeat would type it twice.
  XAutoRepeatOff(display);
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
  const bool sent = code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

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
