// The verdict as one JSON object for tools.
#include "report/verdict_json.h"

#include "report/frames.h"
#include "report/memory.h"
#include "report/report.h"
#include "report/sanitizer.h"
#include "report/shown.h"
#include "report/windows_floor.h"

namespace probe {

// Writes members only; FormatJson and FormatWatchLine begin and end the object around them. Some
// keys are in every verdict, with null or [] when there is no value, and others are left out when
// unset, so moving a key from one kind to the other changes what a reader of the JSON meets. Names
// go to the writer as they are, without the text's OneLine.
void WriteVerdictFields(JsonWriter &Out, const Verdict &V) {
  Out.Key("library").String(V.Given);
  Out.Key("export").String(V.Export);
  Out.Key("tried").Strings(V.Tried);
  Out.Key("loaded").StringOrNull(V.Loaded);
  // Left out when the given file was the one loaded, unlike "loaded", which is written as null
  // when unset.
  if (V.LoadedInstead)
    Out.Key("loaded_instead").String(*V.LoadedInstead);
  Out.Key("outcome").String(Name(OutcomeOf(V.Why)));
  // Each key must be followed by exactly one value, so both branches write one. A pass has a null
  // reason but still has an outcome.
  Out.Key("reason");
  if (V.Why == Reason::None)
    Out.Null();
  else
    Out.String(Name(V.Why));
  Out.Key("detail").String(V.Detail);
  Out.Key("results").BeginArray();
  for (const std::int32_t value : V.Results)
    Out.Number(value);
  Out.End();
  Out.Key("format").StringOrNull(V.Format);
  Out.Key("library_arch").StringOrNull(V.LibraryArch);
  Out.Key("library_bits");
  if (V.LibraryBits)
    Out.Number(*V.LibraryBits);
  else
    Out.Null();
  Out.Key("probe_arch").String(V.ProbeArch);
  // Name and root are both written, where the text shows only one of them.
  if (ShowsTarget(V)) {
    Out.Key("target").BeginObject().Key("name").String(V.Target->Name);
    Out.Key("root").StringOrNull(V.Target->Root);
    Out.Key("from_table").Bool(V.Target->FromTable);
    Out.End();
  }
  // Written for a PE library too: the text moves that list into its floor block, but here it has
  // the same place for every format.
  if (ShowsShip(V)) {
    Out.Key("ship").BeginObject().Key("bring").BeginArray();
    for (const ShipEntry &entry : V.Ship->Bring) {
      Out.BeginObject().Key("name").String(entry.Name).Key("found").StringOrNull(entry.Path);
      if (!entry.Why.empty())
        Out.Key("why").String(entry.Why);
      Out.End();
    }
    // The first End closes "bring" and leaves the "ship" object open for its second list.
    Out.End().Key("do_not_ship").BeginArray();
    // An empty path is written as null, the same as an unset one. The reason is in every entry
    // here, while "bring" leaves out an empty one.
    for (const ShipEntry &entry : V.Ship->DoNotShip)
      Out.BeginObject()
          .Key("name")
          .String(entry.Name)
          .Key("path")
          .StringOrNull(entry.Path && !entry.Path->empty() ? entry.Path : std::nullopt)
          .Key("why")
          .String(entry.Why)
          .End();
    Out.End().End();
  }
  // The dependency, its chain, the symbol and its version depend only on being set, not on the
  // reason for the verdict.
  if (V.Dependency)
    Out.Key("dependency").String(*V.Dependency);
  if (!V.Chain.empty())
    Out.Key("chain").Strings(V.Chain);
  if (ShowsSearched(V)) {
    Out.Key("searched").BeginArray();
    for (const SearchedPlace &place : V.Searched)
      Out.BeginObject()
          .Key("path")
          .String(place.Path)
          .Key("rule")
          .String(place.Rule)
          .Key("found")
          .String(place.WhatWasThere)
          .End();
    Out.End();
  }
  if (V.Symbol)
    Out.Key("symbol").String(*V.Symbol);
  if (V.SymbolVersion)
    Out.Key("symbol_version").String(*V.SymbolVersion);
  // A single missing dependency is listed as well, and likewise a single symbol below; the text
  // prints these lists only from two entries up.
  if (ShowsDependenciesMissing(V))
    Out.Key("dependencies_missing").Strings(V.DependenciesMissing);
  if (ShowsSymbolsUnresolved(V))
    Out.Key("symbols_unresolved").Strings(V.SymbolsUnresolved);
  // The list is in every verdict of a missing export, empty when nothing
  // came near.
  if (V.Why == Reason::NoExport || V.Why == Reason::NotAFunction)
    Out.Key("near_misses").Strings(ShowsNearMisses(V) ? V.NearMisses : std::vector<std::string>{});
  // Signal, exception and exit status are independent of one another, and each is left out when
  // unset.
  if (V.Signal)
    Out.Key("signal").String(*V.Signal);
  if (V.Exception)
    Out.Key("exception").String(*V.Exception);
  if (V.ExitStatus)
    Out.Key("exit_status").Number(*V.ExitStatus);
  if (ShowsLoaderError(V))
    Out.Key("loader_error").String(*V.LoaderError);
  // This asks ShowsImage, not the text's narrower ShowsImageLine, so the object is there whenever
  // an image is known, without --verbose.
  if (ShowsImage(V)) {
    const WorkerImage &image = *V.HostImage;
    Out.Key("host_image").BeginObject();
    Out.Key("image").String(image.Host ? "host" : "bare");
    Out.Key("toolkit").String(Name(image.Toolkit));
    Out.Key("libraries").Strings(image.Libraries);
    Out.Key("note");
    if (image.Note.empty())
      Out.Null();
    else
      Out.String(image.Note);
    Out.End();
  }
  // Key returns the writer, so the key is already written when WriteFault receives it and adds the
  // value.
  if (ShowsFault(V))
    WriteFault(Out.Key("fault"), *V.Crash);
  // The frames in every crash's verdict and the threads in every timeout's,
  // [] when there are none.
  if (OutcomeOf(V.Why) == Outcome::Crashed)
    WriteFrames(Out.Key("frames"), ShowsFrames(V) ? V.Frames : std::vector<Frame>{});
  if (OutcomeOf(V.Why) == Outcome::Timeout)
    WriteThreads(Out.Key("threads"), ShowsThreads(V) ? V.Threads : std::vector<ThreadStack>{});
  if (ShowsStackNote(V))
    Out.Key("stack_note").String(*V.StackNote);
  // Not tied to a failure: a library that passed may have left processes running too.
  if (!V.LeftRunning.empty())
    Out.Key("left_running").Strings(V.LeftRunning);
  WriteSanitized(Out, V);
  if (ShowsHint(V))
    Out.Key("hint").String(*V.Hint);
  // What the host survives, in every verdict, [] when nothing.
  Out.Key("warnings").BeginArray();
  // In each warning the frames are written even when empty, and the note is written beside them
  // whenever it is set, where the text shows it only without frames.
  for (const Warning &w : V.Warnings) {
    Out.BeginObject().Key("what").String(w.What);
    if (w.Exception)
      Out.Key("exception").String(*w.Exception);
    if (w.Crash)
      WriteFault(Out.Key("fault"), *w.Crash);
    WriteFrames(Out.Key("frames"), w.Frames);
    if (w.StackNote)
      Out.Key("stack_note").String(*w.StackNote);
    Out.End();
  }
  Out.End();
  WriteMemoryFields(Out, V);
  Out.Key("host_shows").String(HostShows(V));
  // The floor is written in full: every symbol of a version is listed, where the text stops at
  // eight.
  if (ShowsFloor(V)) {
    const Floor &floor = *V.LibraryFloor;
    Out.Key("floor").BeginObject().Key("versions").BeginArray();
    for (const FloorVersion &version : floor.Versions)
      Out.BeginObject()
          .Key("library")
          .String(version.Library)
          .Key("version")
          .String(version.Version)
          .Key("symbols")
          .Strings(version.Symbols)
          .Key("needed_by")
          .String(version.NeededBy)
          .End();
    Out.End();
    Out.Key("summary").String(floor.Summary);
    Out.Key("releases").Strings(floor.Releases);
    Out.Key("manylinux").StringOrNull(floor.Manylinux);
    Out.Key("unversioned").Strings(floor.Unversioned);
    Out.Key("notes").Strings(floor.Notes);
    // The key is in every floor, null when the floor has no Windows part.
    Out.Key("windows");
    if (floor.Windows)
      WriteWindowsFloor(Out, *floor.Windows);
    else
      Out.Null();
    Out.End();
  }
}

// Supplies the object that WriteVerdictFields needs open, and ends the text with a newline.
std::string FormatJson(const Verdict &V) {
  JsonWriter json;
  json.BeginObject();
  WriteVerdictFields(json, V);
  json.End();
  return json.Text() + "\n";
}

} // namespace probe
