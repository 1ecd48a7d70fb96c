// The worker executable's process image: linked like the host (the same
// toolkit backend, so the same libraries in the same order), it readies the
// toolkit as the host's entry does before the library is bound, when the
// library uses it. Without a screen it goes on with the libraries loaded and
// the toolkit not readied.
#include <kit/forms.h>

#include "worker/worker.h"

namespace probe {

namespace {

std::string Joined(const std::vector<std::string> &Names) {
  std::string out;
  for (const std::string &name : Names)
    out += (out.empty() ? "" : ",") + name;
  return out.empty() ? "-" : out;
}

} // namespace

void EnterImage(Channel &Out, bool Toolkit) {
  const char *state = "not-needed";
  if (Toolkit) {
    // Kept for the worker's life, which ends without tearing anything down.
    static auto *toolkit = new kit::TToolkit(kit::TToolkit::TNoScreenAllowed{});
    state = toolkit->Ready() ? "initialised" : "no-screen";
  }
  Out.Send(std::string("image host ") + state + " " + Joined(NeededLibraries()));
}

} // namespace probe
