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
  // A crash while loading that the loader caught (in a TLS callback): the
  // host goes on as the probe's worker did.
  const bool wentOn = V.Why == Reason::InitCrashed && V.LoaderWentOn;
  switch (wentOn ? Outcome::Ok : OutcomeOf(V.Why)) {
  case Outcome::Ok: {
    std::string shown;
    for (const std::int32_t value : V.Results)
      shown += (shown.empty() ? "" : ", then ") + host_contract::ResultMessage(V.Export, value);
    return shown.empty() ? "no message at start-up" : shown;
  }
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
  }
  return {};
}

} // namespace probe
