/* What the end-to-end tests need from the X server that the accessibility
 * bus does not tell or do: device-pixel geometry, the icon and transient
 * hints a window manager would read, the close request a window manager
 * would send, and the resource database that holds Xft.dpi.
 *
 *   x11_tool find TITLE          the top-level window titled TITLE (hex id)
 *   x11_tool geometry WINDOW     "x y width height" in root pixels
 *   x11_tool icons WINDOW        the _NET_WM_ICON sizes, as "WxH" lines
 *   x11_tool icon WINDOW SIZE    the SIZExSIZE image in it: ARGB pixels in hex,
 *                                a row a line, top row first
 *   x11_tool transient WINDOW    the WM_TRANSIENT_FOR window (hex id, 0x0 if none)
 *   x11_tool close WINDOW        sends WM_DELETE_WINDOW, as a close button would
 *   x11_tool add-resource LINE   appends LINE to the root's RESOURCE_MANAGER
 *   x11_tool settings NAME=N...  acts as the XSETTINGS manager (as a desktop's
 *                                settings daemon does) with these integer
 *                                settings; prints "ready", then runs until
 *                                killed
 *
 * Exits 1 when the window is not there, 2 on bad usage.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static Display *display;

static unsigned char *get_property(Window window, Atom property, Atom type, int format, unsigned long *count) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long after = 0;
  unsigned char *data = NULL;
  *count = 0;
  if (XGetWindowProperty(display, window, property, 0, 1L << 24, False, type, &actual_type, &actual_format, count,
                         &after, &data) != Success)
    return NULL;
  if (data != NULL && (actual_type != type || actual_format != format)) {
    XFree(data);
    *count = 0;
    return NULL;
  }
  return data;
}

static int title_is(Window window, const char *title) {
  unsigned long count = 0;
  unsigned char *name = get_property(window, XInternAtom(display, "_NET_WM_NAME", False),
                                     XInternAtom(display, "UTF8_STRING", False), 8, &count);
  int same = name != NULL && count == strlen(title) && memcmp(name, title, count) == 0;
  if (name != NULL)
    XFree(name);
  return same;
}

static int find(const char *title) {
  Window root = DefaultRootWindow(display), parent = None, *children = NULL;
  unsigned int count = 0;
  int found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count))
    return 1;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        title_is(children[i], title)) {
      printf("0x%lx\n", children[i]);
      found = 1;
    }
  }
  if (children != NULL)
    XFree(children);
  return found ? 0 : 1;
}

static int geometry(Window window) {
  XWindowAttributes attributes;
  Window child;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child))
    return 1;
  printf("%d %d %d %d\n", x, y, attributes.width, attributes.height);
  return 0;
}

static int icons(Window window) {
  unsigned long count = 0;
  /* Format-32 properties come back as longs, whatever their size. */
  long *data = (long *)get_property(window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, &count);
  if (data == NULL)
    return 1;
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long width = (unsigned long)data[at], height = (unsigned long)data[at + 1];
    printf("%lux%lu\n", width, height);
    at += 2 + width * height;
  }
  XFree(data);
  return 0;
}

static int icon(Window window, unsigned long size) {
  unsigned long count = 0;
  long *data = (long *)get_property(window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, &count);
  int found = 0;
  if (data == NULL)
    return 1;
  for (unsigned long at = 0; at + 2 <= count && !found;) {
    const unsigned long width = (unsigned long)data[at], height = (unsigned long)data[at + 1];
    if (width == size && height == size && at + 2 + width * height <= count) {
      for (unsigned long y = 0; y < height; ++y)
        for (unsigned long x = 0; x < width; ++x)
          printf("%08lx%c", (unsigned long)data[at + 2 + y * width + x] & 0xFFFFFFFFUL, x + 1 < width ? ' ' : '\n');
      found = 1;
    }
    at += 2 + width * height;
  }
  XFree(data);
  return found ? 0 : 1;
}

static int transient(Window window) {
  Window owner = None;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    return 1;
  XGetTransientForHint(display, window, &owner);
  printf("0x%lx\n", owner);
  return 0;
}

static int close_window(Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(display, window, False, NoEventMask, &event))
    return 1;
  XSync(display, False);
  return 0;
}

static int add_resource(const char *line) {
  Window root = DefaultRootWindow(display);
  unsigned long count = 0;
  unsigned char *old = get_property(root, XA_RESOURCE_MANAGER, XA_STRING, 8, &count);
  const size_t length = strlen(line);
  char *text = malloc(count + length + 2);
  if (text == NULL)
    return 1;
  if (old != NULL)
    memcpy(text, old, count);
  /* A later line for the same resource wins when the database is read. */
  memcpy(text + count, line, length);
  text[count + length] = '\n';
  XChangeProperty(display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace, (unsigned char *)text,
                  (int)(count + length + 1));
  XSync(display, False);
  free(text);
  if (old != NULL)
    XFree(old);
  return 0;
}

static void put_card32(unsigned char *at, unsigned long value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8 & 0xFF);
  at[2] = (unsigned char)(value >> 16 & 0xFF);
  at[3] = (unsigned char)(value >> 24 & 0xFF);
}

/* The XSETTINGS protocol: the manager owns the _XSETTINGS_S0 selection and
 * keeps the settings, serialised, in a property of its selection window. */
static int settings(int count, char **assignments) {
  unsigned char data[4096];
  size_t length = 12;
  memset(data, 0, sizeof data);
  data[0] = LSBFirst;
  put_card32(data + 8, (unsigned long)count);
  for (int i = 0; i < count; ++i) {
    const char *equals = strchr(assignments[i], '=');
    if (equals == NULL)
      return 2;
    const size_t name_length = (size_t)(equals - assignments[i]);
    const size_t padded = (name_length + 3) / 4 * 4;
    if (length + 4 + padded + 8 > sizeof data)
      return 2;
    data[length] = 0; /* an integer */
    data[length + 2] = (unsigned char)(name_length & 0xFF);
    data[length + 3] = (unsigned char)(name_length >> 8);
    memcpy(data + length + 4, assignments[i], name_length);
    length += 4 + padded;
    put_card32(data + length, 0); /* last change serial */
    put_card32(data + length + 4, (unsigned long)strtol(equals + 1, NULL, 10));
    length += 8;
  }
  const Window root = DefaultRootWindow(display);
  const Window manager = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(display, manager, property, property, 8, PropModeReplace, data, (int)length);
  const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
  XSetSelectionOwner(display, selection, manager, CurrentTime);
  if (XGetSelectionOwner(display, selection) != manager)
    return 1;
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3 || (argc != 3 && strcmp(argv[1], "settings") != 0 && strcmp(argv[1], "icon") != 0)) {
    fprintf(stderr, "usage: %s find|geometry|icons|icon|transient|close|add-resource|settings ARGUMENT...\n", argv[0]);
    return 2;
  }
  display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "%s: cannot open the display\n", argv[0]);
    return 2;
  }
  /* A window that has gone away just reads as not there. */
  XSetErrorHandler(ignore_errors);
  const char *command = argv[1];
  const Window window = (Window)strtoul(argv[2], NULL, 0);
  int result = 2;
  if (strcmp(command, "find") == 0)
    result = find(argv[2]);
  else if (strcmp(command, "geometry") == 0)
    result = geometry(window);
  else if (strcmp(command, "icons") == 0)
    result = icons(window);
  else if (strcmp(command, "icon") == 0 && argc == 4)
    result = icon(window, strtoul(argv[3], NULL, 10));
  else if (strcmp(command, "transient") == 0)
    result = transient(window);
  else if (strcmp(command, "close") == 0)
    result = close_window(window);
  else if (strcmp(command, "add-resource") == 0)
    result = add_resource(argv[2]);
  else if (strcmp(command, "settings") == 0)
    result = settings(argc - 2, argv + 2);
  XCloseDisplay(display);
  return result;
}
