/* xtool: what the tests and the benchmarks ask of the X server itself.
 *
 *   xtool COMMAND ARG...   runs one command: prints its answer (if any) and
 *                          exits 0; exits 1 when it fails, 2 on bad usage
 *   xtool watch            prints "ready", then reads commands on stdin, one a
 *                          line, fields separated by tabs, and answers each
 *                          with one line: "ok ANSWER" or "fail WHY"
 *
 * Windows are X ids (hex), found by title: _NET_WM_NAME or WM_NAME, on the
 * window or on a child up to two levels down (toolkits may map a frame
 * around the window that carries the title).
 *
 *   find TITLE              -> WINDOW, a viewable top-level window titled TITLE
 *   geometry WINDOW         -> X Y WIDTH HEIGHT, in root pixels
 *   transient WINDOW        -> its WM_TRANSIENT_FOR window (0x0 if none)
 *   icons WINDOW            -> the sizes in its _NET_WM_ICON, as WxH
 *   icon WINDOW SIZE        -> the SIZExSIZE image in it: ARGB pixels in hex,
 *                              row by row from the top
 *   close WINDOW [PID MS]   sends WM_DELETE_WINDOW, as a close button would;
 *                           with PID (a program launched here), waits up to MS
 *                           for it to end -> exited CODE MS | signalled SIG MS
 *   destroy WINDOW          destroys the window, as any other client may
 *   move WINDOW X Y         moves the window, as a user dragging it would
 *   state WINDOW            -> the atoms in its _NET_WM_STATE
 *   key KEYSYM              presses and releases the key (XTEST), as a person
 *                           typing would; the X server has the events when
 *                           this answers
 *   add-resource LINE       appends LINE to the root's RESOURCE_MANAGER
 *   settings NAME=N...      acts as the XSETTINGS manager (as a desktop's
 *                           settings daemon does) with these integer settings:
 *                           answers "ready", then serves until killed
 *   workarea X Y W H        announces, as a window manager with a panel does,
 *                           that windows belong in that part of the screen:
 *                           answers "ready", takes it back when its standard
 *                           input closes (not in watch mode)
 *
 * and, for timing, in watch mode:
 *
 *   launch TITLE MS DIR ARGV...       runs ARGV in DIR; milliseconds from just
 *                                     before the fork to the map of the
 *                                     window titled TITLE (waits up to MS)
 *       -> PID WINDOW MS | fail PID WHY
 *   click WINDOW DX DY TITLE MS [SETTLE_MS]
 *                                     moves the pointer to DX,DY from the
 *                                     origin of WINDOW and waits SETTLE_MS
 *                                     (100) for hover effects, then presses
 *                                     and releases button 1 through XTEST;
 *                                     milliseconds from the press to the map
 *                                     of the window titled TITLE
 *       -> WINDOW MS
 *   dismiss WINDOW MS                 gives WINDOW the focus and types Enter;
 *                                     asks it to close instead if it is still
 *                                     there after half the time -> MS key|close
 *   kill PID                          SIGKILL to a launched program, reaped
 *
 * It watches the root window from the start and stamps map events as they
 * arrive (no polling), so the figures are what a user would see. While it
 * runs it also does the one thing of a window manager that programs wait for:
 * it sets WM_STATE to Normal on each top-level window mapped and removes it
 * on unmap. Wine, finding no window manager, would otherwise wait two seconds
 * for that on every window it hides.
 */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MaxFields = 64, MaxTitle = 256 };
enum { Ok = 0, Failed = 1, Usage = 2 };

static Display *display;
static Window root;
static Atom atom_wm_name, atom_net_wm_name, atom_protocols, atom_delete, atom_wm_state, atom_net_wm_icon;
/* A launched program that ended while being watched, kept for "close". */
static pid_t reaped_pid;
static int reaped_status;

/* The answer of the running command, framed by its caller. */
static char *answer_text;
static size_t answer_size;
static FILE *answer;
static int watching;

static void say(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vfprintf(answer, format, arguments);
  va_end(arguments);
}

/* Prints the answer so far, as "ok ..."/"fail ..." when watching, and starts
 * a new one. */
static void finish(int status) {
  fclose(answer);
  if (watching)
    printf("%s%s%s\n", status == Ok ? "ok" : "fail", answer_size > 0 ? " " : "", answer_text);
  else if (status == Ok && answer_size > 0)
    printf("%s\n", answer_text);
  else if (status != Ok)
    fprintf(stderr, "xtool: %s\n", answer_size > 0 ? answer_text : "failed");
  fflush(stdout);
  free(answer_text);
  answer = open_memstream(&answer_text, &answer_size);
}

/* Windows vanish between an event and our look at them; that is not an error. */
static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static Window parse_window(const char *text) { return (Window)strtoul(text, NULL, 0); }

/* --- reading windows -------------------------------------------------------- */

static unsigned char *get_property(Window window, Atom property, Atom type, int format, unsigned long *count) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long after = 0;
  unsigned char *data = NULL;
  *count = 0;
  if (XGetWindowProperty(display, window, property, 0, 1L << 24, False, type, &actual_type, &actual_format, count,
                         &after, &data) != Success)
    return NULL;
  if (data != NULL && ((type != AnyPropertyType && actual_type != type) || actual_format != format)) {
    XFree(data);
    *count = 0;
    return NULL;
  }
  return data;
}

static int text_is(Window window, Atom property, const char *title) {
  unsigned long count = 0;
  unsigned char *text = get_property(window, property, AnyPropertyType, 8, &count);
  const int same = text != NULL && count == strlen(title) && memcmp(text, title, count) == 0;
  if (text != NULL)
    XFree(text);
  return same;
}

static int has_title(Window window, const char *title) {
  return text_is(window, atom_net_wm_name, title) || text_is(window, atom_wm_name, title);
}

static int is_viewable(Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    return 0;
  return attributes.map_state == IsViewable;
}

/* Window or one of its children down to Depth levels titled Title; None if
 * none is. */
static Window titled(Window window, const char *title, int depth) {
  Window found = None, parent = None, unused = None, *children = NULL;
  unsigned int count = 0;
  if (has_title(window, title))
    return window;
  if (depth == 0 || !XQueryTree(display, window, &unused, &parent, &children, &count))
    return None;
  for (unsigned int i = 0; i < count && found == None; ++i)
    found = titled(children[i], title, depth - 1);
  if (children != NULL)
    XFree(children);
  return found;
}

static int origin(Window window, int *x, int *y) {
  Window child;
  return XTranslateCoordinates(display, window, root, 0, 0, x, y, &child);
}

static void send_delete(Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom_protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)atom_delete;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

/* --- events ------------------------------------------------------------------ */

/* What every event gets, whoever waits for it. */
static void handle_event(const XEvent *event) {
  switch (event->type) {
  case CreateNotify:
    /* So a title set after the map is seen too. */
    XSelectInput(display, event->xcreatewindow.window, PropertyChangeMask);
    break;
  case MapNotify:
    if (event->xmap.event == root && !event->xmap.override_redirect) {
      const long state[2] = {NormalState, None};
      XChangeProperty(display, event->xmap.window, atom_wm_state, atom_wm_state, 32, PropModeReplace,
                      (const unsigned char *)state, 2);
    }
    break;
  case UnmapNotify:
    if (event->xunmap.event == root)
      XDeleteProperty(display, event->xunmap.window, atom_wm_state);
    break;
  default:
    break;
  }
}

/* Handles what arrived so far, so that a wait sees only what follows. */
static void drain(void) {
  XSync(display, False);
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    handle_event(&event);
  }
  XFlush(display);
}

/* Waits up to Left milliseconds for the display to have something. */
static void wait_display(double left) {
  struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
  XFlush(display);
  poll(&fd, 1, left > 20 ? 20 : (int)left + 1);
}

/* Waits until a window titled Title is mapped (or a mapped window gets that
 * title). Returns it and its stamp, or None at Deadline or when Child ends. */
static Window wait_map(const char *title, double deadline, pid_t child, double *stamp) {
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      Window candidate = None;
      XNextEvent(display, &event);
      handle_event(&event);
      if (event.type == MapNotify)
        candidate = event.xmap.window;
      else if (event.type == PropertyNotify &&
               (event.xproperty.atom == atom_wm_name || event.xproperty.atom == atom_net_wm_name) &&
               is_viewable(event.xproperty.window))
        candidate = event.xproperty.window;
      if (candidate == None)
        continue;
      *stamp = now_ms();
      const Window found = titled(candidate, title, 2);
      if (found != None)
        return found;
    }
    if (child > 0 && waitpid(child, &reaped_status, WNOHANG) == child) {
      reaped_pid = child;
      return None;
    }
    const double left = deadline - now_ms();
    if (left <= 0)
      return None;
    wait_display(left);
  }
}

/* Waits until Window is unmapped or destroyed. */
static int wait_gone(Window window, double deadline) {
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      handle_event(&event);
      if ((event.type == UnmapNotify && event.xunmap.window == window) ||
          (event.type == DestroyNotify && event.xdestroywindow.window == window))
        return 1;
    }
    if (!is_viewable(window))
      return 1;
    const double left = deadline - now_ms();
    if (left <= 0)
      return 0;
    wait_display(left);
  }
}

/* --- commands: the X server's view of windows ---------------------------------- */

static int do_find(char **fields, int count) {
  Window parent = None, unused = None, *children = NULL, found = None;
  unsigned int number = 0;
  (void)count;
  if (!XQueryTree(display, root, &unused, &parent, &children, &number))
    return Failed;
  for (unsigned int i = 0; i < number && found == None; ++i)
    if (is_viewable(children[i]))
      found = titled(children[i], fields[1], 2);
  if (children != NULL)
    XFree(children);
  if (found == None) {
    say("none");
    return Failed;
  }
  say("0x%lx", found);
  return Ok;
}

static int do_geometry(char **fields, int count) {
  const Window window = parse_window(fields[1]);
  XWindowAttributes attributes;
  int x = 0, y = 0;
  (void)count;
  if (!XGetWindowAttributes(display, window, &attributes) || !origin(window, &x, &y)) {
    say("nowindow");
    return Failed;
  }
  say("%d %d %d %d", x, y, attributes.width, attributes.height);
  return Ok;
}

static int do_transient(char **fields, int count) {
  const Window window = parse_window(fields[1]);
  Window owner = None;
  XWindowAttributes attributes;
  (void)count;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    say("nowindow");
    return Failed;
  }
  XGetTransientForHint(display, window, &owner);
  say("0x%lx", owner);
  return Ok;
}

/* Calls Each for every image in the window's _NET_WM_ICON: width, height and
 * pixels (format-32 properties come back as longs, whatever their size). */
static int for_each_icon(Window window, int (*each)(unsigned long, unsigned long, const long *, void *),
                         void *context) {
  unsigned long count = 0;
  long *data = (long *)get_property(window, atom_net_wm_icon, XA_CARDINAL, 32, &count);
  int done = 0;
  if (data == NULL) {
    say("noicon");
    return Failed;
  }
  for (unsigned long at = 0; at + 2 <= count && !done;) {
    const unsigned long width = (unsigned long)data[at], height = (unsigned long)data[at + 1];
    if (at + 2 + width * height > count)
      break;
    done = each(width, height, data + at + 2, context);
    at += 2 + width * height;
  }
  XFree(data);
  return Ok;
}

static int say_size(unsigned long width, unsigned long height, const long *pixels, void *first) {
  (void)pixels;
  say("%s%lux%lu", *(int *)first ? "" : " ", width, height);
  *(int *)first = 0;
  return 0;
}

static int do_icons(char **fields, int count) {
  int first = 1;
  (void)count;
  return for_each_icon(parse_window(fields[1]), say_size, &first);
}

static int say_pixels(unsigned long width, unsigned long height, const long *pixels, void *size) {
  if (width != *(unsigned long *)size || height != width)
    return 0;
  for (unsigned long i = 0; i < width * height; ++i)
    say("%s%08lx", i > 0 ? " " : "", (unsigned long)pixels[i] & 0xFFFFFFFFUL);
  *(unsigned long *)size = 0;
  return 1;
}

static int do_icon(char **fields, int count) {
  unsigned long size = strtoul(fields[2], NULL, 10);
  (void)count;
  if (size == 0 || for_each_icon(parse_window(fields[1]), say_pixels, &size) != Ok)
    return Failed;
  if (size != 0) {
    say("nosize");
    return Failed;
  }
  return Ok;
}

static int do_add_resource(char **fields, int count) {
  const char *line = fields[1];
  unsigned long length = 0;
  unsigned char *old = get_property(root, XA_RESOURCE_MANAGER, XA_STRING, 8, &length);
  const size_t added = strlen(line);
  char *text = malloc(length + added + 2);
  (void)count;
  if (text == NULL)
    return Failed;
  if (old != NULL)
    memcpy(text, old, length);
  /* A later line for the same resource wins when the database is read. */
  memcpy(text + length, line, added);
  text[length + added] = '\n';
  XChangeProperty(display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace, (unsigned char *)text,
                  (int)(length + added + 1));
  XSync(display, False);
  free(text);
  if (old != NULL)
    XFree(old);
  return Ok;
}

static void put_card32(unsigned char *at, unsigned long value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8 & 0xFF);
  at[2] = (unsigned char)(value >> 16 & 0xFF);
  at[3] = (unsigned char)(value >> 24 & 0xFF);
}

/* The XSETTINGS protocol: the manager owns the _XSETTINGS_S0 selection and
 * keeps the settings, serialised, in a property of its selection window. */
static int do_settings(char **fields, int count) {
  unsigned char data[4096];
  size_t length = 12;
  memset(data, 0, sizeof data);
  data[0] = LSBFirst;
  put_card32(data + 8, (unsigned long)(count - 1));
  for (int i = 1; i < count; ++i) {
    const char *equals = strchr(fields[i], '=');
    if (equals == NULL) {
      say("usage");
      return Usage;
    }
    const size_t name_length = (size_t)(equals - fields[i]);
    const size_t padded = (name_length + 3) / 4 * 4;
    if (length + 4 + padded + 8 > sizeof data) {
      say("too many settings");
      return Usage;
    }
    data[length] = 0; /* an integer */
    data[length + 2] = (unsigned char)(name_length & 0xFF);
    data[length + 3] = (unsigned char)(name_length >> 8);
    memcpy(data + length + 4, fields[i], name_length);
    length += 4 + padded;
    put_card32(data + length, 0); /* last change serial */
    put_card32(data + length + 4, (unsigned long)strtol(equals + 1, NULL, 10));
    length += 8;
  }
  const Window manager = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(display, manager, property, property, 8, PropModeReplace, data, (int)length);
  const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
  XSetSelectionOwner(display, selection, manager, CurrentTime);
  if (XGetSelectionOwner(display, selection) != manager) {
    say("selection taken");
    return Failed;
  }
  XSync(display, False);
  say("ready");
  finish(Ok);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    handle_event(&event);
  }
}

/* --- commands: what other clients and the user do to windows ----------------- */

static int do_destroy(char **fields, int count) {
  (void)count;
  XDestroyWindow(display, parse_window(fields[1]));
  XSync(display, False);
  return Ok;
}

static int do_move(char **fields, int count) {
  (void)count;
  XMoveWindow(display, parse_window(fields[1]), atoi(fields[2]), atoi(fields[3]));
  XSync(display, False);
  return Ok;
}

static int do_state(char **fields, int count) {
  unsigned long number = 0;
  Atom *atoms =
      (Atom *)get_property(parse_window(fields[1]), XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, &number);
  (void)count;
  for (unsigned long i = 0; i < number; ++i) {
    char *name = XGetAtomName(display, atoms[i]);
    if (name != NULL) {
      say("%s%s", i > 0 ? " " : "", name);
      XFree(name);
    }
  }
  if (atoms != NULL)
    XFree(atoms);
  return Ok;
}

static int do_key(char **fields, int count) {
  const KeySym keysym = XStringToKeysym(fields[1]);
  const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  (void)count;
  if (code == 0) {
    say("nokey");
    return Failed;
  }
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  return Ok;
}

/* EWMH: a window manager names itself through _NET_SUPPORTING_WM_CHECK (a
 * window that points to itself), lists the hints it keeps in _NET_SUPPORTED
 * and keeps each desktop's work area in _NET_WORKAREA. */
static int do_workarea(char **fields, int count) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  const Atom area = XInternAtom(display, "_NET_WORKAREA", False);
  const Atom desktops = XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False);
  const Atom desktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  const Atom all[] = {check, supported, area, desktops, desktop};
  long rectangle[4], one = 1, zero = 0;
  (void)count;
  if (watching) {
    say("not in watch mode");
    return Usage;
  }
  for (int i = 0; i < 4; ++i)
    rectangle[i] = strtol(fields[1 + i], NULL, 10);
  const Window manager = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  XChangeProperty(display, manager, check, XA_WINDOW, 32, PropModeReplace, (const unsigned char *)&manager, 1);
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace, (const unsigned char *)&area, 1);
  XChangeProperty(display, root, area, XA_CARDINAL, 32, PropModeReplace, (const unsigned char *)rectangle, 4);
  XChangeProperty(display, root, desktops, XA_CARDINAL, 32, PropModeReplace, (const unsigned char *)&one, 1);
  XChangeProperty(display, root, desktop, XA_CARDINAL, 32, PropModeReplace, (const unsigned char *)&zero, 1);
  XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace, (const unsigned char *)&manager, 1);
  XSync(display, False);
  say("ready");
  finish(Ok);
  while (getchar() != EOF) {
  }
  for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i)
    XDeleteProperty(display, root, all[i]);
  XDestroyWindow(display, manager);
  XSync(display, False);
  return Ok;
}

/* --- commands: programs launched and timed here ---------------------------------- */

static int do_launch(char **fields, int count) {
  const char *title = fields[1];
  const double timeout = atof(fields[2]);
  double stamp = 0;
  (void)count;
  drain();
  const double start = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    /* Our stdout carries the answers to the caller: whatever the program
     * prints goes to stderr instead. */
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || chdir(fields[3]) != 0)
      _exit(126);
    execvp(fields[4], fields + 4);
    _exit(127);
  }
  if (pid < 0) {
    say("0 fork");
    return Failed;
  }
  const Window window = wait_map(title, start + timeout, pid, &stamp);
  if (window == None) {
    say("%d %s", (int)pid, reaped_pid == pid ? "exited" : "timeout");
    return Failed;
  }
  say("%d 0x%lx %.3f", (int)pid, (unsigned long)window, stamp - start);
  return Ok;
}

static int do_click(char **fields, int count) {
  const Window window = parse_window(fields[1]);
  int x, y;
  double stamp = 0;
  if (!origin(window, &x, &y)) {
    say("nowindow");
    return Failed;
  }
  XTestFakeMotionEvent(display, -1, x + atoi(fields[2]), y + atoi(fields[3]), CurrentTime);
  XSync(display, False);
  sleep_ms(count > 6 ? atol(fields[6]) : 100); /* hover effects settle outside the measured span */
  drain();
  const double start = now_ms();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  const Window found = wait_map(fields[4], start + atof(fields[5]), 0, &stamp);
  if (found == None) {
    say("timeout");
    return Failed;
  }
  say("0x%lx %.3f", (unsigned long)found, stamp - start);
  return Ok;
}

static int do_dismiss(char **fields, int count) {
  const Window window = parse_window(fields[1]);
  const double timeout = atof(fields[2]);
  (void)count;
  XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask);
  drain();
  const double start = now_ms();
  const KeyCode enter = XKeysymToKeycode(display, XK_Return);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  XTestFakeKeyEvent(display, enter, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, False, CurrentTime);
  XFlush(display);
  if (wait_gone(window, start + timeout / 2)) {
    say("%.3f key", now_ms() - start);
    return Ok;
  }
  send_delete(window);
  if (wait_gone(window, start + timeout)) {
    say("%.3f close", now_ms() - start);
    return Ok;
  }
  say("timeout");
  return Failed;
}

static int do_close(char **fields, int count) {
  const Window window = parse_window(fields[1]);
  const double start = now_ms();
  send_delete(window);
  if (count < 4)
    return Ok;
  const pid_t pid = (pid_t)atoi(fields[2]);
  const double deadline = start + atof(fields[3]);
  for (;;) {
    int status = reaped_status;
    const pid_t done = pid == reaped_pid ? pid : waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status))
        say("exited %d %.3f", WEXITSTATUS(status), now_ms() - start);
      else
        say("signalled %d %.3f", WTERMSIG(status), now_ms() - start);
      return Ok;
    }
    if (done < 0) {
      say("notchild");
      return Failed;
    }
    if (now_ms() >= deadline) {
      say("timeout");
      return Failed;
    }
    drain();
    sleep_ms(2);
  }
}

static int do_kill(char **fields, int count) {
  const pid_t pid = (pid_t)atoi(fields[1]);
  (void)count;
  if (pid > 0 && pid != reaped_pid && kill(pid, SIGKILL) == 0)
    waitpid(pid, NULL, 0);
  return Ok;
}

static const struct {
  const char *name;
  int fields; /* the fewest, command included */
  int (*run)(char **fields, int count);
} commands[] = {
    {"find", 2, do_find},
    {"geometry", 2, do_geometry},
    {"transient", 2, do_transient},
    {"icons", 2, do_icons},
    {"icon", 3, do_icon},
    {"close", 2, do_close},
    {"destroy", 2, do_destroy},
    {"move", 4, do_move},
    {"state", 2, do_state},
    {"key", 2, do_key},
    {"add-resource", 2, do_add_resource},
    {"settings", 1, do_settings},
    {"workarea", 5, do_workarea},
    {"launch", 5, do_launch},
    {"click", 6, do_click},
    {"dismiss", 3, do_dismiss},
    {"kill", 2, do_kill},
};

static int run_command(char **fields, int count) {
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i)
    if (strcmp(fields[0], commands[i].name) == 0) {
      if (count < commands[i].fields)
        break;
      return commands[i].run(fields, count);
    }
  say("usage");
  return Usage;
}

/* --- watch mode ---------------------------------------------------------------------- */

static int split(char *line, char **fields) {
  int count = 0;
  char *field = line;
  while (count < MaxFields - 1) {
    char *tab = strchr(field, '\t');
    fields[count++] = field;
    if (tab == NULL)
      break;
    *tab = '\0';
    field = tab + 1;
  }
  fields[count] = NULL;
  return count;
}

/* The next command line from stdin, serving the display while none comes;
 * NULL at the end of input. */
static char *next_line(void) {
  static char buffer[8192];
  static size_t filled, consumed;
  for (;;) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    if (consumed > 0) {
      memmove(buffer, buffer + consumed, filled - consumed);
      filled -= consumed;
      consumed = 0;
    }
    char *end = memchr(buffer, '\n', filled);
    if (end != NULL) {
      *end = '\0';
      consumed = (size_t)(end - buffer) + 1;
      return buffer;
    }
    if (filled == sizeof buffer - 1)
      filled = 0; /* an overlong line is dropped */
    drain();
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
      return NULL;
    if (!(fds[0].revents & (POLLIN | POLLHUP)))
      continue;
    const ssize_t got = read(0, buffer + filled, sizeof buffer - 1 - filled);
    if (got <= 0)
      return NULL;
    filled += (size_t)got;
  }
}

static void watch(void) {
  char *line;
  char *fields[MaxFields];
  printf("ready\n");
  fflush(stdout);
  while ((line = next_line()) != NULL) {
    const int count = split(line, fields);
    if (strcmp(fields[0], "quit") == 0)
      break;
    finish(run_command(fields, count));
  }
}

int main(int argc, char **argv) {
  int event_base, error_base, major, minor;
  if (argc < 2) {
    fprintf(stderr, "usage: xtool watch | xtool COMMAND ARGUMENT...\n");
    return Usage;
  }
  display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "xtool: cannot open the display\n");
    return Usage;
  }
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "xtool: no XTEST extension\n");
    return Usage;
  }
  XSetErrorHandler(ignore_errors);
  root = DefaultRootWindow(display);
  atom_wm_name = XA_WM_NAME;
  atom_net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  atom_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  atom_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  atom_wm_state = XInternAtom(display, "WM_STATE", False);
  atom_net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  answer = open_memstream(&answer_text, &answer_size);

  int status = Ok;
  watching = strcmp(argv[1], "watch") == 0;
  if (watching) {
    watch();
  } else {
    status = run_command(argv + 1, argc - 1);
    finish(status);
  }
  fclose(answer);
  free(answer_text);
  XCloseDisplay(display);
  return status;
}
