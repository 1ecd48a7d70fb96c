// State and helpers shared by the GTK backend's files.
#pragma once

#include <gtk/gtk.h>

namespace kit {
class TForm;
}

namespace kit::backend {

struct FormWindow {
  TForm *Form = nullptr;
  GtkWidget *Toplevel = nullptr; // null once GTK has destroyed it
  bool IsMain = false;           // its destruction ends the event loop
};

// The program's icon at every size it is stored in (a list of GdkPixbuf,
// owned by the backend), or null when the program carries none.
GList *ProgramIcons();
// The sizes of it that message dialogs carry (owned by the backend too).
GList *DialogIcons();

// Frees what the window code keeps for the program's lifetime.
void ReleaseWindowResources();

} // namespace kit::backend
