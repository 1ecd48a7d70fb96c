// User messages.
#pragma once

#include <string>

namespace kit {

// Shows Msg (UTF-8) in a modal window with no icon and one OK button,
// captioned with the application title; returns once it is dismissed.
void ShowMessage(const std::string &Msg);

} // namespace kit
