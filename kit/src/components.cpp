#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <kit/forms.h>

#include "backend.h"
#include "internal.h"

namespace kit {

namespace {
// Each form's native window, kept here rather than in TForm so that the
// public headers carry no backend type. A program has a form or two.
struct FormWindowEntry {
  const TForm *Form;
  backend::FormWindow *Window;
};

std::vector<FormWindowEntry> &FormWindows() {
  static std::vector<FormWindowEntry> windows;
  return windows;
}

auto FindEntry(const TForm &Form) { return std::ranges::find(FormWindows(), &Form, &FormWindowEntry::Form); }

std::exception_ptr &HandlerException() {
  static std::exception_ptr pending;
  return pending;
}
} // namespace

TComponent::TComponent(TComponent *AOwner) : owner_(AOwner) {
  if (owner_ != nullptr)
    owner_->components_.emplace_back(this);
}

// Frees owned components last-created first, as their creation may depend on
// earlier ones.
TComponent::~TComponent() {
  while (!components_.empty())
    components_.pop_back();
}

void TButton::Click() {
  if (OnClick)
    OnClick(this);
}

bool detail::DispatchClick(TButton &Button) {
  try {
    Button.Click();
    return true;
  } catch (...) {
    if (!HandlerException())
      HandlerException() = std::current_exception();
    return false;
  }
}

void detail::RethrowHandlerException() {
  if (auto error = std::exchange(HandlerException(), nullptr))
    std::rethrow_exception(error);
}

std::vector<TButton *> detail::ButtonsInTabOrder(const TForm &Form) {
  std::vector<TButton *> buttons;
  for (const auto &component : Form.Components())
    if (auto *button = dynamic_cast<TButton *>(component.get()))
      buttons.push_back(button);
  std::ranges::stable_sort(buttons, {}, &TButton::TabOrder);
  return buttons;
}

backend::FormWindow *detail::WindowOf(const TForm &Form) {
  const auto found = FindEntry(Form);
  return found != FormWindows().end() ? found->Window : nullptr;
}

void detail::AttachWindow(TForm &Form, backend::FormWindow *Window) { FormWindows().push_back({&Form, Window}); }

TForm::~TForm() {
  if (const auto found = FindEntry(*this); found != FormWindows().end()) {
    backend::FormWindow *window = found->Window;
    FormWindows().erase(found);
    backend::DestroyFormWindow(window);
  }
}

} // namespace kit
