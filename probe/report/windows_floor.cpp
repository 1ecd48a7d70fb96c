/*
 * Turns the Windows part of a verdict's floor into text lines and into a JSON object. The text
 * function gathers its floor lines without labels, labels the first, and then adds the ship list,
 * so one call yields both blocks. Without a Windows floor it returns an empty string even if a
 * ship list is set. The JSON function writes the floor alone, since the ship list is a field of
 * the verdict's own object.
 */
#include "report/windows_floor.h"

#include "report/utf8.h"

namespace probe {

namespace {

// Names one after another, as one line: "a, b, c".
template <typename T, typename Name> std::string Listed(const std::vector<T> &Items, Name Of) {
  // The comma depends on out being non-empty, so none comes before the first name.
  std::string out;
  for (const T &item : Items)
    out += (out.empty() ? "" : ", ") + OneLine(Of(item));
  return out;
}

} // namespace

std::string WindowsFloorText(const Verdict &V) {
  std::string out;
  if (!V.LibraryFloor || !V.LibraryFloor->Windows)
    return out;
  {
    const WindowsFloor &floor = *V.LibraryFloor->Windows;
    // The list starts with this line, so it is the one that gets the "floor:" label, even when
    // nothing is lacking and no API set is needed.
    std::vector<std::string> lines{"loads on " + floor.LoadsOn + " and later, with what Windows lacks beside it"};
    for (const FreshWindowsLack &lack : floor.MissingOnFresh)
      lines.push_back("not part of Windows: " + OneLine(lack.Dll) + " (" + OneLine(lack.What) + "), needed by " +
                      OneLine(lack.NeededBy));
    for (const ApiSetNeed &set : floor.ApiSets)
      lines.push_back("API set: " + OneLine(set.Name) + " (" +
                      (set.Since.empty() ? std::string("not in the table") : "since " + set.Since) + "), needed by " +
                      OneLine(set.NeededBy));
    for (std::size_t i = 0; i < lines.size(); ++i)
      out += (i == 0 ? "floor:   " : "         ") + lines[i] + "\n";
  }
  if (V.Ship) {
    // Only Bring decides this line; entries of DoNotShip may still follow it, whereas ShipText
    // says "nothing" only when both lists are empty.
    if (V.Ship->Bring.empty())
      out += "ship:    nothing: every DLL it needs is Windows' own\n";
    for (std::size_t i = 0; i < V.Ship->Bring.size(); ++i) {
      const ShipEntry &item = V.Ship->Bring[i];
      out += (i == 0 ? "ship:    " : "         ") + OneLine(item.Name) + ": " +
             (item.Path ? OneLine(*item.Path) : "not found here (" + OneLine(item.Why) + ")") + "\n";
    }
    // Windows' own, by why; each beside the library said with its path.
    std::vector<ShipEntry> beside, system;
    // Each entry is copied into one of the two lists in its original order: those found beside the
    // library get a line each, the rest share one line of names.
    for (const ShipEntry &item : V.Ship->DoNotShip)
      (item.Beside ? beside : system).push_back(item);
    // The name stands in when the entry has no path.
    for (const ShipEntry &item : beside)
      out += "do not ship: " + OneLine(item.Path.value_or(item.Name)) + ": " + OneLine(item.Why) + "\n";
    if (!system.empty())
      out += "not to ship (Windows' own): " + Listed(system, [](const ShipEntry &I) { return I.Name; }) + "\n";
  }
  return out;
}

// Begins and ends its own object, so the caller must have written the key just before.
void WriteWindowsFloor(JsonWriter &Out, const WindowsFloor &Floor) {
  Out.BeginObject().Key("loads_on").String(Floor.LoadsOn);
  Out.Key("missing_on_fresh").BeginArray();
  for (const FreshWindowsLack &lack : Floor.MissingOnFresh)
    Out.BeginObject()
        .Key("dll")
        .String(lack.Dll)
        .Key("what")
        .String(lack.What)
        .Key("needed_by")
        .String(lack.NeededBy)
        .End();
  Out.End().Key("api_sets").BeginArray();
  for (const ApiSetNeed &set : Floor.ApiSets) {
    Out.BeginObject().Key("name").String(set.Name).Key("since");
    // An API set without a known version has null here, where the text says "not in the table".
    if (set.Since.empty())
      Out.Null();
    else
      Out.String(set.Since);
    Out.Key("needed_by").String(set.NeededBy).End();
  }
  // The first End closes "api_sets", the second the object itself.
  Out.End().End();
}

} // namespace probe
