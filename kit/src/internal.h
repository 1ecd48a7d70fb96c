// The toolkit's internals: what the shared code offers the backends (the
// other direction from backend.h), and the link from a form to its native
// window, which the public headers do not carry.
#pragma once

#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace kit {
class TButton;
class TForm;
} // namespace kit

namespace kit::backend {
struct FormWindow;
}

namespace kit::detail {

// The density that stored window descriptions are designed at.
inline constexpr int DesignPpi = 96;

// Form's buttons in tab order, the order a backend creates them in.
std::vector<TButton *> ButtonsInTabOrder(const TForm &Form);

// Presses Button from a backend's event callback. A handler's exception must
// not unwind through the platform's C frames: it is kept and rethrown once
// the event loop has returned, and false tells the backend to end the loop.
bool DispatchClick(TButton &Button);
// Rethrows the first exception DispatchClick kept, if any.
void RethrowHandlerException();

// Data a generated source registered under Name (see kit/resources.h), or an
// empty span.
std::span<const unsigned char> FindEmbeddedResource(std::string_view Name);

// The native window made for Form, or null before the application made one.
// The form destroys it with itself.
backend::FormWindow *WindowOf(const TForm &Form);
void AttachWindow(TForm &Form, backend::FormWindow *Window);

} // namespace kit::detail
