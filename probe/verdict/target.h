// A library judged for another system than this machine, from that
// system's files (--target ROOT), and what to ship beside it.
#pragma once

#include <optional>
#include <string>

#include "platform.h"
#include "verdict/probe.h"
#include "verdict/verdict.h"

namespace probe {

// Whether --target's value names a folder holding a system's root (it
// holds a slash, or is a folder) rather than a release by its name.
bool TargetIsRoot(const std::string &Target);
// What is wrong with --target's value, or an empty text.
std::string CheckTarget(const std::string &Target);

// The verdict for the library at Path on the system whose root Asked's
// Target names, from its files alone: its dependencies found there, the
// symbol versions and symbols they give it. Nothing runs there.
void JudgeOnTarget(Verdict &V, const std::string &Path, const Image &Library, const Request &Asked);

// What to ship beside the library at Path: for a system whose root is
// Root, the libraries it needs that the system lacks (or has too old), each
// as found on this machine; without a root, those it brings of its own.
// Either way, those it must not ship.
ShipList ShipFor(const std::string &Path, const Image &Library, const std::string &Root);

} // namespace probe
