/* Libraries judged for another system (--target) and loaded there for
 * real, each needing one thing an older system may lack: built with one
 * definition each by tests/probe/CMakeLists.txt. */
#if defined(TARGET_THREAD)
#include <pthread.h>
#elif defined(TARGET_GLIB)
#include <glib.h>
#elif defined(TARGET_GTK)
#include <gtk/gtk.h>
#endif

#define EXPORT __attribute__((visibility("default")))

#if defined(TARGET_PRIVATE_LIB)
/* The private library a library brings beside itself. */
EXPORT int target_private_value(void) { return 7; }
#else

#if defined(TARGET_THREAD)
/* pthread_create at the version of glibc 2.34, where it moved into libc. */
static void *run(void *arg) { return arg; }
static int value(void) {
  pthread_t thread;
  if (pthread_create(&thread, 0, run, 0) != 0)
    return -1;
  pthread_join(thread, 0);
  return 1;
}
#elif defined(TARGET_GLIB)
/* A GLib function of 2.68, which GLib does not version. */
static int value(void) {
  GStrvBuilder *builder = g_strv_builder_new();
  g_strv_builder_add(builder, "one");
  GStrv strings = g_strv_builder_end(builder);
  g_strv_builder_unref(builder);
  const int count = (int)g_strv_length(strings);
  g_strfreev(strings);
  return count;
}
#elif defined(TARGET_GTK)
/* The host's toolkit, which the system provides. */
static int value(void) { return (int)gtk_get_major_version(); }
#elif defined(TARGET_PRIVATE)
/* A library of its own, beside it ($ORIGIN). */
int target_private_value(void);
static int value(void) { return target_private_value(); }
#elif defined(TARGET_XSS)
/* A library this machine has and an older system lacks. */
int XScreenSaverQueryExtension(void *display, int *event, int *error);
static int (*volatile query)(void *, int *, int *) = XScreenSaverQueryExtension;
static int value(void) { return query ? 1 : 0; }
#else
static int value(void) { return 1; }
#endif

EXPORT int libfunc(void) { return value(); }
#endif
