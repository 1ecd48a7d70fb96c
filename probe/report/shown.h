// Which optional parts of a verdict its reports show: one rule per part,
// read by the text and the JSON alike, so that they cannot tell different
// things. None shows for a library that passed: what went wrong, and where,
// belongs to a failure. Where the JSON writes a key in every verdict of a
// kind (frames after a crash, as []), the rule decides what it holds.
#pragma once

#include "verdict/verdict.h"

namespace probe {

// The exports the wanted one was probably meant as.
inline bool ShowsNearMisses(const Verdict &V) { return V.Why != Reason::None && !V.NearMisses.empty(); }
// The operating system loader's own words.
inline bool ShowsLoaderError(const Verdict &V) { return V.Why != Reason::None && V.LoaderError.has_value(); }
// Every dependency found missing, and every symbol found unresolved.
inline bool ShowsDependenciesMissing(const Verdict &V) {
  return V.Why != Reason::None && !V.DependenciesMissing.empty();
}
inline bool ShowsSymbolsUnresolved(const Verdict &V) { return V.Why != Reason::None && !V.SymbolsUnresolved.empty(); }
// Where the loader looked for the missing dependency.
inline bool ShowsSearched(const Verdict &V) { return V.Why != Reason::None && !V.Searched.empty(); }
inline bool ShowsHint(const Verdict &V) { return V.Why != Reason::None && V.Hint.has_value(); }
// The process image the library met, whenever a worker ran: a passing
// library's too (the JSON's host_image).
inline bool ShowsImage(const Verdict &V) { return V.HostImage.has_value(); }
// The text's image line: only where the image bears on the verdict (the
// probe's bare one where the host's could not be had, or a toolkit the
// library uses left unready for want of a screen), or when asked for
// (--verbose).
inline bool ShowsImageLine(const Verdict &V, bool Verbose) {
  if (!ShowsImage(V))
    return false;
  const WorkerImage &image = *V.HostImage;
  return Verbose || !image.Host || (image.Toolkit == ToolkitState::NoScreen && !image.ToolkitUser.empty());
}
// Where: the fault, the crashing thread's frames, every thread at a
// timeout, and why a stack is missing.
inline bool ShowsFault(const Verdict &V) { return V.Why != Reason::None && V.Crash.has_value(); }
inline bool ShowsFrames(const Verdict &V) { return V.Why != Reason::None && !V.Frames.empty(); }
inline bool ShowsThreads(const Verdict &V) { return V.Why != Reason::None && !V.Threads.empty(); }
inline bool ShowsStackNote(const Verdict &V) { return V.Why != Reason::None && V.StackNote.has_value(); }

// The floor and the system judged for, whenever asked (--floor, --target):
// a passing library's too.
inline bool ShowsFloor(const Verdict &V) { return V.LibraryFloor.has_value(); }
inline bool ShowsTarget(const Verdict &V) { return V.Target.has_value(); }
// What to ship beside it, where it was asked for: a passing library's too,
// since that is what its builder ships.
inline bool ShowsShip(const Verdict &V) { return V.Ship.has_value(); }

} // namespace probe
