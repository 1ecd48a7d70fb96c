// Controls of the headless backend, for unit tests: records what a user would
// see, lets a test click buttons by name and sets the screen density.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <kit/forms.h>

namespace kit::headless {

struct MessageRecord {
  std::string Title;
  std::string Text;
  int WindowsShown; // forms on screen when the message came up
  // The caption of the shown form the message is owned by (the one a real
  // backend disables while the message is up), or empty for none.
  std::string Owner;
};

struct WindowRecord {
  std::string Caption;
  int Left, Top, ClientWidth, ClientHeight;
  bool Shown;
  std::vector<std::string> Buttons; // names, in the order created: tab order
};

// Back to a fresh screen: 96 ppi, no records, executable "project1".
void Reset();
void SetScreenPpi(int Ppi);
void SetExecutableName(std::string Name);

const std::vector<MessageRecord> &Messages();
std::vector<std::string> MessageTexts();
const WindowRecord *FindWindow(std::string_view Caption);

// Runs while Application->Run is looping; the loop ends (the main form
// closes) when it returns.
void WhileRunning(std::function<void()> Actions);

// Presses the button called Name on the main form, as a user would. Does
// nothing while the loop is not running, or once a handler's exception has
// ended it (Application->Run rethrows that exception).
void Click(std::string_view Name);

} // namespace kit::headless
