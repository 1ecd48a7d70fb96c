#include "report/windows_floor.h"

#include "report/utf8.h"

namespace probe {

namespace {

// Names one after another, as one line: "a, b, c".
template <typename T, typename Name> std::string Listed(const std::vector<T> &Items, Name Of) {
  std::string out;
  for (const T &item : Items)
    out += (out.empty() ? "" : ", ") + OneLine(Of(item));
  return out;
}

} // namespace

std::string FloorText(const Verdict &V) {
  std::string out;
  if (V.Floor && V.Floor->Windows) {
    const WindowsFloor &floor = *V.Floor->Windows;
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
    if (V.Ship->Bring.empty())
      out += "ship:    nothing: every DLL it needs is Windows' own\n";
    for (std::size_t i = 0; i < V.Ship->Bring.size(); ++i) {
      const ShipItem &item = V.Ship->Bring[i];
      out += (i == 0 ? "ship:    " : "         ") + OneLine(item.Name) + ": " +
             (item.Found ? OneLine(*item.Found) : "not found here (" + OneLine(item.Note) + ")") + "\n";
    }
    // Windows' own, by why; each beside the library said with its path.
    std::vector<NotToShip> beside, system;
    for (const NotToShip &item : V.Ship->DoNotShip)
      (item.Beside ? beside : system).push_back(item);
    for (const NotToShip &item : beside)
      out += "do not ship: " + OneLine(item.Path) + ": " + OneLine(item.Why) + "\n";
    if (!system.empty())
      out += "not to ship (Windows' own): " + Listed(system, [](const NotToShip &I) { return I.Name; }) + "\n";
  }
  return out;
}

void WriteFloorFields(JsonWriter &Out, const Verdict &V) {
  if (V.Target) {
    Out.Key("target").BeginObject().Key("name").String(V.Target->Name).Key("root").StringOrNull(V.Target->Root);
    Out.Key("from_table").Bool(V.Target->FromTable).End();
  }
  if (V.Floor) {
    Out.Key("floor").BeginObject();
    if (V.Floor->Windows) {
      const WindowsFloor &floor = *V.Floor->Windows;
      Out.Key("windows").BeginObject().Key("loads_on").String(floor.LoadsOn);
      Out.Key("missing_on_fresh").BeginArray();
      for (const FreshWindowsLack &lack : floor.MissingOnFresh)
        Out.BeginObject()
            .Key("dll")
            .String(lack.Dll)
            .Key("what")
            .String(lack.What)
            .Key("needed_by")
            .String(lack.NeededBy)
            .End();
      Out.End().Key("api_sets").BeginArray();
      for (const ApiSetNeed &set : floor.ApiSets) {
        Out.BeginObject().Key("name").String(set.Name).Key("since");
        if (set.Since.empty())
          Out.Null();
        else
          Out.String(set.Since);
        Out.Key("needed_by").String(set.NeededBy).End();
      }
      Out.End().End();
    }
    Out.End();
  }
  if (V.Ship) {
    Out.Key("ship").BeginObject().Key("bring").BeginArray();
    for (const ShipItem &item : V.Ship->Bring) {
      Out.BeginObject().Key("name").String(item.Name).Key("found").StringOrNull(item.Found);
      if (!item.Note.empty())
        Out.Key("note").String(item.Note);
      Out.End();
    }
    Out.End().Key("do_not_ship").BeginArray();
    for (const NotToShip &item : V.Ship->DoNotShip) {
      Out.BeginObject().Key("name").String(item.Name).Key("path");
      if (item.Path.empty())
        Out.Null();
      else
        Out.String(item.Path);
      Out.Key("why").String(item.Why).End();
    }
    Out.End().End();
  }
}

} // namespace probe
