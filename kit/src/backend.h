// What each platform backend (win32, gtk, headless) provides to the shared
// toolkit code; what the shared code offers the backends is in internal.h.
// Exactly one backend is linked into a program.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kit {
class TForm;
}

namespace kit::backend {

// Per-form native state; each backend defines it.
struct FormWindow;

// Readies the widget set; called once before anything else, undone by
// Finalize. Without a screen to open it ends the program with a message when
// ScreenRequired, and returns false otherwise (with nothing to finalize).
// ProgramName, where not empty, is the name the program goes by instead of
// its executable's (where the platform has one).
bool Initialize(bool ScreenRequired, const std::string &ProgramName);
void Finalize();

// The screen's density in pixels per inch.
int ScreenPpi();

// The running executable's file name, directories stripped (UTF-8).
std::string ExecutableName();

// Embedded data stored under Name, or an empty span.
std::span<const unsigned char> ResourceData(std::string_view Name);

// Creates the native window for Form and its buttons from their current
// bounds and captions, hidden.
FormWindow *CreateFormWindow(TForm &Form);
void DestroyFormWindow(FormWindow *Window);

// Shows Main and dispatches events until it is closed, or until a click
// handler has thrown (see DispatchClick in internal.h).
void RunMessageLoop(FormWindow *Main);

// Shows a modal message with one OK button and no icon; Owner, when shown,
// is disabled until the message is dismissed. Text already uses LineBreak.
void ShowMessageBox(FormWindow *Owner, const std::string &Title, const std::string &Text);

// The platform's line break in message texts.
extern const std::string_view LineBreak;

} // namespace kit::backend
