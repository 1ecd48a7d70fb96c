#include "verdict/verdict.h"

#include <host_contract.h>

namespace probe {

namespace {

struct OutcomeRow {
  const char *Name;
  int ExitCode;
};
#define PROBE_OUTCOME_ROW(Value, Text, Code, ...) {Text, Code},
constexpr OutcomeRow Outcomes[] = {PROBE_OUTCOMES(PROBE_OUTCOME_ROW)};
#undef PROBE_OUTCOME_ROW

struct ReasonRow {
  const char *Name;
  Outcome Of;
};
#define PROBE_REASON_ROW(Value, Text, Of) {Text, Outcome::Of},
constexpr ReasonRow Reasons[] = {{nullptr, Outcome::Ok}, PROBE_REASONS(PROBE_REASON_ROW)};
#undef PROBE_REASON_ROW

} // namespace

Outcome OutcomeOf(Reason Why) { return Reasons[static_cast<std::size_t>(Why)].Of; }
const char *Name(Outcome Value) { return Outcomes[static_cast<std::size_t>(Value)].Name; }
const char *Name(Reason Value) { return Reasons[static_cast<std::size_t>(Value)].Name; }
int ExitCode(Outcome Value) { return Outcomes[static_cast<std::size_t>(Value)].ExitCode; }

std::string HostShows(const Verdict &V) {
  // The host always binds "libfunc"; for another export, what it would show
  // were that its name.
  const std::string missingExport = host_contract::MissingExportMessage(V.Export);
  // What its calls showed, before whatever came after them.
  std::string results;
  for (const std::int32_t value : V.Results)
    results += (results.empty() ? "" : ", then ") + host_contract::ResultMessage(V.Export, value);
  if (V.Why == Reason::CrashedAtExit || V.Why == Reason::ExitTimeout) {
    std::string end;
    if (V.Why == Reason::ExitTimeout)
      end = "it does not end: its process hangs at exit";
    else if (V.Signal)
      end = "it crashes as it ends (" + *V.Signal +
            (V.ShellStatus ? ", exit status " + std::to_string(*V.ShellStatus) + " in a shell" : std::string()) + ")";
    else if (V.Exception)
      end = "it crashes as it ends (exception " + *V.Exception + ", its exit code)";
    else if (V.ExitStatus)
      end = "it ends with exit status " + std::to_string(*V.ExitStatus) + ", not 0";
    else
      end = "it faults as it ends, and then hangs";
    return (results.empty() ? std::string() : results + "; ") + "when its window is closed, " + end;
  }
  switch (OutcomeOf(V.Why)) {
  case Outcome::Ok:
    // Judged from another system's files, the library did not run.
    if (V.Target && results.empty())
      return "not known: the library was not run there, and what " + V.Export + " returns decides it";
    return results.empty() ? "no message at start-up" : results;
  case Outcome::NotLoaded:
    return host_contract::LoadFailureMessage + (", then " + missingExport);
  case Outcome::NoExport:
    // The host's lookup finds data as it finds code: it says nothing, and
    // the first click calls into the data.
    if (V.Why == Reason::NotAFunction && !V.ThreadLocalExport)
      return "no message at start-up, then nothing for the first click: it ends calling " + V.Export +
             ", which is data, not a function";
    return missingExport;
  case Outcome::Crashed:
    if (V.Why == Reason::ChannelForged)
      return "what the probe cannot tell: the library wrote into the probe's channel, so nothing it told stands";
    if (V.Why == Reason::InitCrashed)
      return "nothing: it ends while loading the library, before its window opens";
    if (V.Why == Reason::CrashedAfterCall) {
      std::string shown;
      for (const std::int32_t value : V.Results)
        shown += V.Export + " returned " + std::to_string(value) + ", then ";
      return shown + "it ends soon after";
    }
    return "nothing for that click: it ends during the call";
  case Outcome::Timeout:
    if (V.Why == Reason::InitTimeout)
      return "nothing: it hangs while loading the library, before its window opens";
    return "nothing for that click: it stops responding during the call";
  case Outcome::MemoryError:
    // The host shows what the calls returned: the damage is unseen there.
    // So with a leak, or an error a sanitizer goes on past; an error a
    // sanitizer ends the process at ends the call.
    if (!V.Sanitized || V.Why == Reason::Leaked || (!V.Results.empty() && V.ExitStatus.value_or(0) == 0))
      return results.empty() ? "no message at start-up" : results;
    return (results.empty() ? std::string() : results + "; then ") +
           "nothing for that click: under its sanitizer it ends during the call";
  }
  return {};
}

} // namespace probe
