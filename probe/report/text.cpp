// The verdict as text for people.
#include "report/report.h"

#include <host_contract.h>

#include "report/frames.h"
#include "report/memory.h"
#include "report/sanitizer.h"
#include "report/shown.h"
#include "report/utf8.h"
#include "report/windows_floor.h"
#include "verdict/near_miss.h"

namespace probe {

namespace {

// Which process image the library met, when a worker ran.
std::string ImageText(const Verdict &V, bool Verbose) {
  // ShowsImageLine is false whenever HostImage is unset, so this return is also what lets the next
  // line dereference it.
  if (!ShowsImageLine(V, Verbose))
    return {};
  const WorkerImage &image = *V.HostImage;
  // The label is padded to nine characters, the width of "library: ", so that the values stand in
  // one column.
  std::string line = "image:   ";
  if (image.Host)
    line += "the host's (" + std::to_string(image.Libraries.size()) + " libraries linked as the host's; toolkit " +
            (image.Toolkit == ToolkitState::Initialised ? "initialised"
             : image.Toolkit == ToolkitState::NoScreen  ? "not initialised: no screen"
                                                        : "not initialised") +
            ")";
  else
    line += "bare (the probe's own, without the host's libraries)";
  if (!image.Note.empty())
    line += ": " + OneLine(image.Note);
  return line + "\n";
}

// The fault and the stacks, as a debugger's backtrace.
std::string FormatWhere(const Verdict &V) {
  std::string out;
  // ShowsFault holds only for a failure whose Crash is set, hence the plain dereference. The
  // frames go along even when empty, because whether to print the stack itself is asked separately
  // below.
  if (ShowsFault(V))
    out += FormatFault(*V.Crash, V.Frames);
  const char *marks = " (innermost first; => marks the library's own frames)";
  if (ShowsFrames(V))
    out += std::string("stack of the crashing thread") + marks + ":\n" + FormatFrames(V.Frames);
  if (ShowsThreads(V)) {
    // One heading serves all threads; each then has its id on a line of its own, followed by its
    // frames.
    out += std::string("threads when the probe ended it") + marks + ":\n";
    for (const ThreadStack &thread : V.Threads)
      out += "thread " + std::to_string(thread.Id) + ":\n" + FormatFrames(thread.Frames);
  }
  // This is no alternative to the stacks above: a failure that has both frames and a note prints
  // both. The warnings in FormatText differ, since there the note appears only when there are no
  // frames.
  if (ShowsStackNote(V))
    out += "no stack: " + OneLine(*V.StackNote) + "\n";
  return out;
}

// The floor: its summary, the newest version of each system library with
// the symbols that need it, and what the table cannot tell.
std::string FloorText(const Verdict &V) {
  if (!ShowsFloor(V))
    return {};
  // WindowsFloorText writes the floor and the ship list together, and ShipText returns nothing
  // under the same condition. The two checks must change together, or a PE library's ship list
  // would be printed twice or not at all.
  if (V.LibraryFloor->Windows)
    return WindowsFloorText(V);
  const Floor &floor = *V.LibraryFloor;
  // Nine spaces, the width of the "floor:   " label, put each further line under the summary.
  const std::string indent(9, ' ');
  std::string out = "floor:   " + OneLine(floor.Summary) + "\n";
  for (const FloorVersion &version : floor.Versions) {
    out += indent + OneLine(version.Version) + " of " + OneLine(version.Library);
    // The file that needs the version is named only when it is another than the one the floor is
    // of.
    if (version.NeededBy != floor.Of)
      out += " (by " + OneLine(version.NeededBy) + ")";
    // Long symbol lists are cut here. With 11 symbols the first 8 are printed, then " and 3 more";
    // with exactly 8 nothing follows them, and with none the line ends after the library's name.
    constexpr std::size_t shown = 8;
    for (std::size_t i = 0; i < version.Symbols.size() && i < shown; ++i)
      out += (i == 0 ? ": " : ", ") + OneLine(SymbolShown(version.Symbols[i]));
    if (version.Symbols.size() > shown)
      out += " and " + std::to_string(version.Symbols.size() - shown) + " more";
    out += "\n";
  }
  if (!floor.Unversioned.empty()) {
    out += indent + "unversioned:";
    for (std::size_t i = 0; i < floor.Unversioned.size(); ++i)
      out += (i ? ", " : " ") + OneLine(floor.Unversioned[i]);
    out += "\n";
  }
  for (const std::string &note : floor.Notes)
    out += indent + "note: " + OneLine(note) + "\n";
  return out;
}

// What to ship beside the library, and what not.
std::string ShipText(const Verdict &V) {
  // A PE library's is told with its floor.
  if (!ShowsShip(V) || (V.LibraryFloor && V.LibraryFloor->Windows))
    return {};
  const ShipList &ship = *V.Ship;
  // A ship list that was asked for and came out empty still gets an answer, so that it differs
  // from one not asked for. Both lists must be empty: with entries in DoNotShip alone, only those
  // are printed.
  if (ship.Bring.empty() && ship.DoNotShip.empty())
    return "ship:    nothing: every library it needs is the system's own\n";
  std::string out;
  // The label goes to whichever line is written first, judged by out being empty, so it is right
  // even when Bring is empty and the first line comes from DoNotShip.
  const auto line = [&out](const std::string &Text) { out += (out.empty() ? "ship:    " : "         ") + Text + "\n"; };
  // An entry without a path is still listed, as "found nowhere here", and the reason with its
  // colon is left out when it is empty.
  for (const ShipEntry &entry : ship.Bring)
    line("bring " + OneLine(entry.Name) + ", found " + OneLine(entry.Path.value_or("nowhere here")) +
         (entry.Why.empty() ? std::string() : ": " + OneLine(entry.Why)));
  for (const ShipEntry &entry : ship.DoNotShip)
    line("do not ship " + OneLine(entry.Name) + " (" + OneLine(entry.Path.value_or("")) + "): " + OneLine(entry.Why));
  return out;
}

} // namespace

// Every text from a verdict goes through OneLine: names of files, exports
// and dependencies come from the library, and each stays on its own line.
std::string FormatText(const Verdict &V, bool Verbose) {
  std::string out = "library: " + OneLine(V.Given) + "\n";
  for (std::size_t i = 0; i < V.Tried.size(); ++i)
    out += (i == 0 ? "tried:   " : "         ") + OneLine(V.Tried[i]) + "\n";
  // A format F with architecture A gives " (F, A)", and F alone gives " (F)". An architecture
  // without a format is not shown.
  const std::string described =
      V.Format ? " (" + *V.Format + (V.LibraryArch ? ", " + *V.LibraryArch : std::string()) + ")" : std::string();
  // The format is put beside the loaded path only when no other file was loaded instead; otherwise
  // that place tells which one was. When nothing was loaded but a format is known, the last path
  // tried stands for the file, and the check for an empty Tried is what allows back().
  if (V.Loaded)
    out += "loaded:  " + OneLine(*V.Loaded) +
           (V.LoadedInstead ? ", not the file given: " + OneLine(*V.LoadedInstead) : described) + "\n";
  else if (V.Format && !V.Tried.empty())
    out += "file:    " + OneLine(V.Tried.back()) + described + "\n";
  // The root is shown in preference to the name, which stands in when there is no root.
  if (V.Target)
    out += "target:  " + OneLine(V.Target->Root.value_or(V.Target->Name)) +
           (V.Target->FromTable ? " (from the table)" : " (its files read; nothing run there)") + "\n";
  for (const std::int32_t value : V.Results)
    out += OneLine(host_contract::ResultMessage(V.Export, value)) + "\n";
  // This line carries the verdict itself: "ok" for a pass, otherwise the outcome with its reason
  // in brackets, each followed by the detail.
  if (V.Why == Reason::None)
    out += "ok: " + OneLine(V.Detail) + "\n";
  else
    out += std::string(Name(OutcomeOf(V.Why))) + " (" + Name(V.Why) + "): " + OneLine(V.Detail) + "\n";
  if (ShowsNearMisses(V)) {
    out += "near misses:";
    for (std::size_t i = 0; i < V.NearMisses.size(); ++i)
      out += (i ? ", " : " ") + OneLine(V.NearMisses[i]);
    out += "\n";
  }
  if (ShowsLoaderError(V))
    out += "loader says: " + OneLine(*V.LoaderError) + "\n";
  // One alone is the dependency or symbol the detail names already.
  if (ShowsDependenciesMissing(V) && V.DependenciesMissing.size() > 1)
    for (std::size_t i = 0; i < V.DependenciesMissing.size(); ++i)
      out += (i == 0 ? "missing: " : "         ") + OneLine(V.DependenciesMissing[i]) + "\n";
  if (ShowsSymbolsUnresolved(V) && V.SymbolsUnresolved.size() > 1)
    for (std::size_t i = 0; i < V.SymbolsUnresolved.size(); ++i)
      out += (i == 0 ? "unresolved: " : "            ") + OneLine(V.SymbolsUnresolved[i]) + "\n";
  // What the host survives, each with where it faulted.
  for (const Warning &w : V.Warnings) {
    out += "warning: " + OneLine(w.What) + "\n";
    if (w.Crash)
      out += FormatFault(*w.Crash, w.Frames);
    // Frames win over the note here, so a warning shows its stack or why it has none, not both.
    // Warnings are printed for a passing library too.
    if (!w.Frames.empty())
      out += "stack of the faulting thread (innermost first; => marks the library's own frames):\n" +
             FormatFrames(w.Frames);
    else if (w.StackNote)
      out += "no stack: " + OneLine(*w.StackNote) + "\n";
  }
  out += FormatSanitized(V);
  if (ShowsHint(V))
    out += "hint: " + OneLine(*V.Hint) + "\n";
  // ShipText, ImageText, FormatWhere and FloorText return an empty string when they have nothing
  // to show, so they are appended without a check. Each ends its own lines, which keeps the next
  // block at the start of a line.
  out += ShipText(V);
  out += ImageText(V, Verbose);
  // This label is ten characters wide, one more than most above, and the continuation lines are
  // indented to match.
  if (ShowsSearched(V))
    for (std::size_t i = 0; i < V.Searched.size(); ++i)
      out += (i == 0 ? "searched: " : "          ") + OneLine(V.Searched[i].Path) + " (" + OneLine(V.Searched[i].Rule) +
             "): " + OneLine(V.Searched[i].WhatWasThere) + "\n";
  out += FormatWhere(V);
  out += FloorText(V);
  out += FormatMemory(V);
  // A passing library's is its results' lines above; the JSON has it in
  // every verdict.
  if (V.Why != Reason::None)
    out += "the host shows: " + OneLine(HostShows(V)) + "\n";
  return out;
}

} // namespace probe
