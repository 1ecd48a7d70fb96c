// State and helpers shared by the GTK backend's files.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace kit {
class TForm;
}

namespace kit::backend {

struct FormWindow {
  TForm *Form = nullptr;
  GtkWidget *Toplevel = nullptr; // null once GTK has destroyed it
  bool IsMain = false;           // its destruction ends the event loop
};

// Gives Toplevel, not yet realized, the program's icon in the sizes up to
// MaxSize as soon as it is mapped; nothing when the program has none.
void GiveProgramIcon(GtkWidget *Toplevel, std::uint32_t MaxSize);

// Has what placing a message would wait on the X server for read ahead, once
// Main, the main window, is mapped and the program idle.
void PrepareMessages(GtkWidget *Main);

// The work area of Monitor, kept from the last time it was read (see
// gtk_screen.cpp); ReadWorkAreas reads every monitor's ahead.
GdkRectangle WorkAreaOf(GdkDisplay *Display, GdkMonitor *Monitor);
void ReadWorkAreas(GdkDisplay *Display);

// Frees what the window code keeps for the program's lifetime.
void ReleaseWindowResources();

} // namespace kit::backend
