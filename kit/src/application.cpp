#include <string>

#include <kit/forms.h>

#include "backend.h"
#include "form_description.h"
#include "internal.h"
#include "scaling.h"
#include "text.h"

namespace kit {

bool RequireDerivedFormResource = false;
TApplication *Application = nullptr;

TApplication::TApplication() : TComponent(nullptr), title_(detail::RemoveExtension(backend::ExecutableName())) {}

void TApplication::Initialize() {}

void TApplication::AdoptForm(TForm &Form, const TClassInfo &Info) {
  const std::string resourceName = detail::UpperCase(Info.ClassName);
  const auto data = backend::ResourceData(resourceName);
  if (!data.empty()) {
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    detail::ApplyDescription(Form, Info, detail::ParseDescription(text, resourceName), resourceName);
    if (Scaled)
      detail::ScaleForm(Form, backend::ScreenPpi());
  } else if (RequireDerivedFormResource) {
    throw EResourceError("form class " + std::string(Info.ClassName) + " has no stored description (resource " +
                         resourceName + ")");
  }
  // The window is created from the form's current bounds and captions, so the description and the
  // scaling must come first.
  detail::AttachWindow(Form, backend::CreateFormWindow(Form));
  // A form whose description fails has thrown before this and never becomes the main form.
  if (mainForm_ == nullptr)
    mainForm_ = &Form;
}

void TApplication::Run() {
  if (mainForm_ != nullptr)
    backend::RunMessageLoop(detail::WindowOf(*mainForm_));
  // An exception from a click handler was kept aside during the loop and reaches the caller here.
  detail::RethrowHandlerException();
}

TToolkit::TToolkit() {
  backend::Initialize(true, {});
  Application = new TApplication();
}

TToolkit::TToolkit(TNoScreenAllowed Options) : ready_(backend::Initialize(false, Options.ProgramName)) {
  if (ready_)
    Application = new TApplication();
}

TToolkit::~TToolkit() {
  if (!ready_)
    return;
  // Deleting the application frees its forms, which destroy their native windows, so the backend
  // must still be up.
  delete Application;
  Application = nullptr;
  RequireDerivedFormResource = false;
  backend::Finalize();
}

} // namespace kit
