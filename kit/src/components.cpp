#include <algorithm>

#include <kit/forms.h>

#include "backend.h"

namespace kit {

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

std::vector<TButton *> backend::ButtonsInTabOrder(const TForm &Form) {
  std::vector<TButton *> buttons;
  for (const auto &component : Form.Components())
    if (auto *button = dynamic_cast<TButton *>(component.get()))
      buttons.push_back(button);
  std::ranges::stable_sort(buttons, {}, &TButton::TabOrder);
  return buttons;
}

TForm::~TForm() {
  if (window_ != nullptr)
    backend::DestroyFormWindow(window_);
}

} // namespace kit
