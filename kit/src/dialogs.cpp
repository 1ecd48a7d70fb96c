/*
 * Shows a message through the backend, owned by the main form's window when there is one. Without
 * an Application the title comes from the executable's name and the box has no owner.
 */
#include <kit/dialogs.h>
#include <kit/forms.h>

#include "backend.h"
#include "internal.h"
#include "text.h"

namespace kit {

void ShowMessage(const std::string &Msg) {
  TForm *owner = Application != nullptr ? Application->MainForm() : nullptr;
  const std::string title =
      Application != nullptr ? Application->Title() : detail::RemoveExtension(backend::ExecutableName());
  backend::ShowMessageBox(owner != nullptr ? detail::WindowOf(*owner) : nullptr, title,
                          detail::AdjustLineBreaks(Msg, backend::LineBreak));
}

} // namespace kit
