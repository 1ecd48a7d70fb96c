// The worker executable's process image: linked like the host (the same
// toolkit backend, so the same libraries in the same order), it readies the
// toolkit as the host's entry does before the library is bound. Without a
// screen it goes on with the libraries loaded and the toolkit not readied.
#include <kit/forms.h>

#include "worker.h"

namespace probe {

namespace {

std::string Joined(const std::vector<std::string> &Names) {
  std::string out;
  for (const std::string &name : Names)
    out += (out.empty() ? "" : ",") + name;
  return out.empty() ? "-" : out;
}

} // namespace

void EnterImage(Channel &Out) {
  // Kept for the worker's life, which ends without tearing anything down.
  static auto *toolkit = new kit::TToolkit(kit::TToolkit::TNoScreenAllowed{});
  Out.Send(std::string("image host ") + (toolkit->Ready() ? "initialised" : "no-screen") + " " +
           Joined(NeededLibraries()));
}

} // namespace probe
