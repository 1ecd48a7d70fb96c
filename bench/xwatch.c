/* xwatch: the benchmark harness's eyes and hands on the X display.
 *
 * It selects SubstructureNotify on the root window when it starts, before it
 * launches anything, and stamps events as they arrive (no polling), so the
 * figures are what a user would see. Commands come on stdin, one a line,
 * fields separated by tabs; each gets one answer line on stdout:
 *
 *   launch TITLE TIMEOUT_MS DIR ARGV...   runs ARGV in DIR; milliseconds from
 *                                         just before the fork to the map of
 *                                         the window titled TITLE
 *       -> ok PID WINDOW MS | fail PID WHY
 *   click WINDOW DX DY TITLE TIMEOUT_MS [SETTLE_MS]
 *                                         moves the pointer to DX,DY from the
 *                                         origin of WINDOW and waits SETTLE_MS
 *                                         (100) for hover effects, then presses
 *                                         and releases button 1 through XTEST;
 *                                         milliseconds from the press to the
 *                                         map of the window titled TITLE
 *       -> ok WINDOW MS | fail WHY
 *   dismiss WINDOW TIMEOUT_MS             gives WINDOW the focus and types
 *                                         Enter; asks it to close instead if
 *                                         it is still there after half the time
 *       -> ok MS key|close | fail WHY
 *   close WINDOW PID TIMEOUT_MS           WM_DELETE_WINDOW to WINDOW, then
 *                                         waits for PID to end
 *       -> exited CODE MS | signalled SIG MS | fail WHY
 *   where WINDOW                          -> ok X Y WIDTH HEIGHT (root coordinates)
 *   kill PID                              SIGKILL and reap -> ok
 *   quit
 *
 * Between and during commands it also does the one thing a window manager
 * does that programs wait for: it sets WM_STATE to Normal on each top-level
 * window mapped and removes it on unmap. Wine, finding no window manager,
 * would otherwise wait two seconds for that on every window it hides.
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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MaxFields = 64, MaxTitle = 256 };

static Display *display;
static Window root;
static Atom atom_wm_name, atom_net_wm_name, atom_protocols, atom_delete, atom_wm_state;
/* A launched program that ended while being watched, kept for "close". */
static pid_t reaped_pid;
static int reaped_status;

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

/* The string property Name of Window, or "" */
static void read_text(Window window, Atom name, char *out, size_t size) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = NULL;
  out[0] = '\0';
  if (XGetWindowProperty(display, window, name, 0, MaxTitle / 4, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data != NULL) {
    if (format == 8) {
      size_t length = count < size - 1 ? (size_t)count : size - 1;
      memcpy(out, data, length);
      out[length] = '\0';
    }
    XFree(data);
  }
}

static int has_title(Window window, const char *title) {
  char text[MaxTitle];
  read_text(window, atom_net_wm_name, text, sizeof text);
  if (strcmp(text, title) == 0)
    return 1;
  read_text(window, atom_wm_name, text, sizeof text);
  return strcmp(text, title) == 0;
}

static int is_viewable(Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    return 0;
  return attributes.map_state == IsViewable;
}

/* Window or one of its children (toolkits may map a frame around the window
 * that carries the title) titled Title; None if neither is. */
static Window titled(Window window, const char *title, int depth) {
  Window found = None, parent = None, unused = None, *children = NULL;
  unsigned int count = 0, i;
  if (has_title(window, title))
    return window;
  if (depth == 0 || !XQueryTree(display, window, &unused, &parent, &children, &count))
    return None;
  for (i = 0; i < count && found == None; ++i)
    found = titled(children[i], title, depth - 1);
  if (children != NULL)
    XFree(children);
  return found;
}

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

/* Waits until a window titled Title is mapped (or a mapped window gets that
 * title). Returns it and its stamp, or None at Deadline or when Child ends. */
static Window wait_map(const char *title, double deadline, pid_t child, double *stamp) {
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      Window candidate = None, found;
      XNextEvent(display, &event);
      handle_event(&event);
      switch (event.type) {
      case MapNotify:
        candidate = event.xmap.window;
        break;
      case PropertyNotify:
        if ((event.xproperty.atom == atom_wm_name || event.xproperty.atom == atom_net_wm_name) &&
            is_viewable(event.xproperty.window))
          candidate = event.xproperty.window;
        break;
      default:
        break;
      }
      if (candidate == None)
        continue;
      *stamp = now_ms();
      found = titled(candidate, title, 2);
      if (found != None)
        return found;
    }
    if (child > 0 && waitpid(child, &reaped_status, WNOHANG) == child) {
      reaped_pid = child;
      return None;
    }
    {
      double left = deadline - now_ms();
      struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      if (left <= 0)
        return None;
      XFlush(display);
      poll(&fd, 1, left > 20 ? 20 : (int)left + 1);
    }
  }
}

static int split(char *line, char **fields) {
  int count = 0;
  char *field = line;
  line[strcspn(line, "\n")] = '\0';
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

static Window parse_window(const char *text) { return (Window)strtoul(text, NULL, 0); }

static void do_launch(char **fields, int count) {
  const char *title = fields[1];
  double timeout = atof(fields[2]), start, stamp = 0;
  pid_t pid;
  Window window;
  if (count < 5) {
    printf("fail 0 usage\n");
    return;
  }
  drain();
  start = now_ms();
  pid = fork();
  if (pid == 0) {
    if (chdir(fields[3]) != 0)
      _exit(126);
    execvp(fields[4], fields + 4);
    _exit(127);
  }
  if (pid < 0) {
    printf("fail 0 fork\n");
    return;
  }
  window = wait_map(title, start + timeout, pid, &stamp);
  if (window == None)
    printf("fail %d %s\n", (int)pid, reaped_pid == pid ? "exited" : "timeout");
  else
    printf("ok %d 0x%lx %.3f\n", (int)pid, (unsigned long)window, stamp - start);
}

static int origin(Window window, int *x, int *y) {
  Window child;
  return XTranslateCoordinates(display, window, root, 0, 0, x, y, &child);
}

static void do_click(char **fields, int count) {
  Window window, found;
  int x, y;
  double start, stamp = 0;
  if (count < 6) {
    printf("fail usage\n");
    return;
  }
  window = parse_window(fields[1]);
  if (!origin(window, &x, &y)) {
    printf("fail nowindow\n");
    return;
  }
  XTestFakeMotionEvent(display, -1, x + atoi(fields[2]), y + atoi(fields[3]), CurrentTime);
  XSync(display, False);
  sleep_ms(count > 6 ? atol(fields[6]) : 100); /* hover effects settle outside the measured span */
  drain();
  start = now_ms();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  found = wait_map(fields[4], start + atof(fields[5]), 0, &stamp);
  if (found == None)
    printf("fail timeout\n");
  else
    printf("ok 0x%lx %.3f\n", (unsigned long)found, stamp - start);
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
  XFlush(display);
}

/* Waits until Window is unmapped or destroyed. */
static int wait_gone(Window window, double deadline) {
  for (;;) {
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    double left;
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
    left = deadline - now_ms();
    if (left <= 0)
      return 0;
    XFlush(display);
    poll(&fd, 1, left > 20 ? 20 : (int)left + 1);
  }
}

static void do_dismiss(char **fields, int count) {
  Window window;
  double start, timeout;
  KeyCode enter;
  if (count < 3) {
    printf("fail usage\n");
    return;
  }
  window = parse_window(fields[1]);
  timeout = atof(fields[2]);
  XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask);
  drain();
  start = now_ms();
  enter = XKeysymToKeycode(display, XK_Return);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  XTestFakeKeyEvent(display, enter, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, False, CurrentTime);
  XFlush(display);
  if (wait_gone(window, start + timeout / 2)) {
    printf("ok %.3f key\n", now_ms() - start);
    return;
  }
  send_delete(window);
  if (wait_gone(window, start + timeout))
    printf("ok %.3f close\n", now_ms() - start);
  else
    printf("fail timeout\n");
}

static void do_close(char **fields, int count) {
  Window window;
  pid_t pid;
  double start, deadline;
  if (count < 4) {
    printf("fail usage\n");
    return;
  }
  window = parse_window(fields[1]);
  pid = (pid_t)atoi(fields[2]);
  start = now_ms();
  deadline = start + atof(fields[3]);
  send_delete(window);
  for (;;) {
    int status = reaped_status;
    pid_t done = pid == reaped_pid ? pid : waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status))
        printf("exited %d %.3f\n", WEXITSTATUS(status), now_ms() - start);
      else
        printf("signalled %d %.3f\n", WTERMSIG(status), now_ms() - start);
      return;
    }
    if (done < 0) {
      printf("fail notchild\n");
      return;
    }
    if (now_ms() >= deadline) {
      printf("fail timeout\n");
      return;
    }
    drain();
    sleep_ms(2);
  }
}

static void do_where(char **fields, int count) {
  Window window;
  XWindowAttributes attributes;
  int x, y;
  if (count < 2) {
    printf("fail usage\n");
    return;
  }
  window = parse_window(fields[1]);
  if (!XGetWindowAttributes(display, window, &attributes) || !origin(window, &x, &y)) {
    printf("fail nowindow\n");
    return;
  }
  printf("ok %d %d %d %d\n", x, y, attributes.width, attributes.height);
}

static void do_kill(char **fields, int count) {
  pid_t pid;
  if (count < 2) {
    printf("fail usage\n");
    return;
  }
  pid = (pid_t)atoi(fields[1]);
  if (pid > 0 && pid != reaped_pid && kill(pid, SIGKILL) == 0)
    waitpid(pid, NULL, 0);
  printf("ok\n");
}

/* The next command line from stdin, serving the display while none comes;
 * NULL at the end of input. */
static char *next_line(void) {
  static char buffer[8192];
  static size_t filled, consumed;
  for (;;) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    char *end;
    ssize_t got;
    if (consumed > 0) {
      memmove(buffer, buffer + consumed, filled - consumed);
      filled -= consumed;
      consumed = 0;
    }
    end = memchr(buffer, '\n', filled);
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
    got = read(0, buffer + filled, sizeof buffer - 1 - filled);
    if (got <= 0)
      return NULL;
    filled += (size_t)got;
  }
}

int main(void) {
  char *line;
  char *fields[MaxFields];
  int event_base, error_base, major, minor;

  display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "xwatch: cannot open display\n");
    return 1;
  }
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "xwatch: no XTEST extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  root = DefaultRootWindow(display);
  atom_wm_name = XA_WM_NAME;
  atom_net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  atom_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  atom_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  atom_wm_state = XInternAtom(display, "WM_STATE", False);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  while ((line = next_line()) != NULL) {
    int count = split(line, fields);
    const char *command = fields[0];
    if (strcmp(command, "launch") == 0)
      do_launch(fields, count);
    else if (strcmp(command, "click") == 0)
      do_click(fields, count);
    else if (strcmp(command, "dismiss") == 0)
      do_dismiss(fields, count);
    else if (strcmp(command, "close") == 0)
      do_close(fields, count);
    else if (strcmp(command, "where") == 0)
      do_where(fields, count);
    else if (strcmp(command, "kill") == 0)
      do_kill(fields, count);
    else if (strcmp(command, "quit") == 0)
      break;
    else
      printf("fail unknown\n");
    fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
