// The probe's own process image, for its fallback worker when the
// host-image worker is missing or cannot start: no toolkit, and only the
// libraries the probe itself needs.
#include "worker/worker.h"

namespace probe {

void EnterImage(Channel &Out, bool) { Out.Send(EncodeImage({false, ToolkitState::None, NeededLibraries()})); }

} // namespace probe
