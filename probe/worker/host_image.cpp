// The worker executable's process image: linked like the host (the same
// toolkit backend, so the same libraries in the same order), it takes the
// host's start-up steps before the library is bound, whatever the library
// uses: the program name the host gives itself, the backend's choice, the
// locale from the environment and the toolkit readied as the host's entry
// readies it. Without a screen it takes every step that needs none and goes
// on with the toolkit not readied.
#include <host_contract.h>
#include <kit/forms.h>

#include "worker/worker.h"

namespace probe {

void EnterImage(Channel &Out, bool Toolkit) {
  ToolkitState state = ToolkitState::NotNeeded;
  if (Toolkit) {
    // Kept for the worker's life, which ends without tearing anything down.
    static auto *toolkit = new kit::TToolkit(kit::TToolkit::TNoScreenAllowed{host_contract::ProgramName});
    state = toolkit->Ready() ? ToolkitState::Initialised : ToolkitState::NoScreen;
  }
  Out.Send(EncodeImage({true, state, NeededLibraries()}));
}

} // namespace probe
