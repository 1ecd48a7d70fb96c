// Headless backend: no screen. Records the forms and messages a user would
// see, dismisses messages at once, runs a test's actions as the event loop
// and lets the test click buttons, set the screen density and name the
// executable (see kit/headless.h).
#include <algorithm>
#include <list>
#include <utility>

#include <kit/headless.h>

#include "backend.h"
#include "internal.h"

namespace kit::backend {

struct FormWindow {
  TForm *Form;
  headless::WindowRecord Record;
};

namespace {
struct State {
  int Ppi = 96;
  std::string ExecutableName = "project1";
  std::vector<headless::MessageRecord> Messages;
  std::list<FormWindow> Windows;
  std::function<void()> WhileRunning;
  bool Looping = false; // Application->Run is dispatching clicks
};

State &TheState() {
  static State state;
  return state;
}

int WindowsShown() {
  return static_cast<int>(
      std::ranges::count_if(TheState().Windows, [](const FormWindow &W) { return W.Record.Shown; }));
}
} // namespace

const std::string_view LineBreak = "\n";

bool Initialize(bool, const std::string &) { return true; }
void Finalize() {}

int ScreenPpi() { return TheState().Ppi; }

std::string ExecutableName() { return TheState().ExecutableName; }

std::span<const unsigned char> ResourceData(std::string_view Name) { return detail::FindEmbeddedResource(Name); }

FormWindow *CreateFormWindow(TForm &Form) {
  const TBounds &b = Form.Bounds;
  headless::WindowRecord record{
      Form.Caption, b.Left, b.Top, Form.ClientWidth.value_or(b.Width), Form.ClientHeight.value_or(b.Height), false, {}};
  for (const TButton *button : detail::ButtonsInTabOrder(Form))
    record.Buttons.push_back(button->Name);
  return &TheState().Windows.emplace_back(FormWindow{&Form, std::move(record)});
}

void DestroyFormWindow(FormWindow *Window) {
  TheState().Windows.remove_if([Window](const FormWindow &W) { return &W == Window; });
}

void RunMessageLoop(FormWindow *Main) {
  Main->Record.Shown = true;
  TheState().Looping = true;
  if (auto actions = std::exchange(TheState().WhileRunning, nullptr))
    actions();
  TheState().Looping = false;
  Main->Record.Shown = false; // the user closed it
}

void ShowMessageBox(FormWindow *Owner, const std::string &Title, const std::string &Text) {
  // Only a shown owner owns the message, as with the real backends.
  const bool owned = Owner != nullptr && Owner->Record.Shown;
  TheState().Messages.push_back({Title, Text, WindowsShown(), owned ? Owner->Record.Caption : std::string()});
}

} // namespace kit::backend

namespace kit::headless {

using backend::TheState;

void Reset() { TheState() = {}; }

void SetScreenPpi(int Ppi) { TheState().Ppi = Ppi; }

void SetExecutableName(std::string Name) { TheState().ExecutableName = std::move(Name); }

const std::vector<MessageRecord> &Messages() { return TheState().Messages; }

std::vector<std::string> MessageTexts() {
  std::vector<std::string> texts;
  for (const auto &m : TheState().Messages)
    texts.push_back(m.Text);
  return texts;
}

const WindowRecord *FindWindow(std::string_view Caption) {
  for (const auto &w : TheState().Windows)
    if (w.Record.Caption == Caption)
      return &w.Record;
  return nullptr;
}

void WhileRunning(std::function<void()> Actions) { TheState().WhileRunning = std::move(Actions); }

void Click(std::string_view Name) {
  TForm *main = Application != nullptr ? Application->MainForm() : nullptr;
  if (main == nullptr || !TheState().Looping)
    return;
  for (const auto &component : main->Components())
    if (auto *button = dynamic_cast<TButton *>(component.get()); button != nullptr && button->Name == Name)
      if (!detail::DispatchClick(*button))
        TheState().Looping = false;
}

} // namespace kit::headless
