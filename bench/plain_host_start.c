/* The floor the probe's speed is measured against on Linux: a plain program
 * linked like the host (GTK's libraries, in its order) that takes the host's
 * start-up steps before it binds the library (kit/src/gtk_application.cpp:
 * the X11 backend chosen, the program name set, GDK_BACKEND set aside while
 * the display opens, the toolkit readied with gtk_init_check, which also
 * takes the locale from the environment; without a display every step but
 * the display's), then loads the library, resolves libfunc, calls it once
 * and prints the result. No checks, no second process, no channel.
 *
 *   plain_host_start LIBRARY */
#include <gtk/gtk.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: plain_host_start LIBRARY\n", stderr);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  g_set_prgname("project1");
  gchar *backend = g_strdup(g_getenv("GDK_BACKEND"));
  g_unsetenv("GDK_BACKEND");
  const gboolean screen = gtk_init_check(NULL, NULL);
  if (backend != NULL)
    g_setenv("GDK_BACKEND", backend, TRUE);
  g_free(backend);
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  void *symbol = dlsym(library, "libfunc");
  int (*entry)(void);
  memcpy(&entry, &symbol, sizeof entry); /* as POSIX allows, which ISO C does not */
  if (symbol == NULL) {
    fputs("no libfunc\n", stderr);
    return 4;
  }
  printf("libfunc returned %d (%s)\n", entry(), screen ? "toolkit readied" : "no screen");
  return 0;
}
