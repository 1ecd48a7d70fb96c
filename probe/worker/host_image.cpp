// The worker executable's process image: linked like the host (the same
// toolkit backend, so the same libraries in the same order), it readies the
// toolkit as the host's entry does before the library is bound, when the
// library uses it. Without a screen it goes on with the libraries loaded and
// the toolkit not readied.
#include <kit/forms.h>

#include "worker/worker.h"

namespace probe {

void EnterImage(Channel &Out, bool Toolkit) {
  ToolkitState state = ToolkitState::NotNeeded;
  if (Toolkit) {
    // Kept for the worker's life, which ends without tearing anything down.
    static auto *toolkit = new kit::TToolkit(kit::TToolkit::TNoScreenAllowed{});
    state = toolkit->Ready() ? ToolkitState::Initialised : ToolkitState::NoScreen;
  }
  Out.Send(EncodeImage({true, state, NeededLibraries()}));
}

} // namespace probe
