// The steps Probe() takes for one library, by family of reasons: where it
// is and what the file is (place.cpp), what the worker's run came to
// (ending.cpp), a missing export (exports.cpp), and what is said around the
// verdict (notes.cpp). Each family begins its own sentences; only the named
// notes of notes.cpp add to them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "supervisor/supervisor.h"
#include "verdict/library_path.h"
#include "verdict/probe.h"
#include "verdict/verdict.h"

namespace probe {

// The library a verdict is about, and what was asked of it.
struct Subject {
  const std::string &Path; // where it was examined
  const Image &Library;
  const Request &Asked;
};

// ---- place.cpp ------------------------------------------------------------

// Where the probe looks for the library: a path given on the command line
// is taken as every command-line tool takes one; only the host's own path
// follows the host's rule.
HostLookup LookUp(const std::optional<std::string> &Given);
// What the file at Path is, before anything reads it; true when that
// settles the verdict.
bool JudgePlace(Verdict &V, const std::string &Path);
// Reads what the file says about itself; true when that settles the verdict.
bool JudgeFile(Verdict &V, const std::string &Path, std::optional<Image> &Library);

// ---- ending.cpp -----------------------------------------------------------

// The verdict a worker's run comes to, with its words and evidence.
void ExplainRun(Verdict &V, const Transcript &T, const Subject &S);
// Whether a fault's stack passes through one of the library's TLS
// callbacks: a frame whose nearest known function start is one.
bool InTlsCallback(const Image &Library, const std::vector<Frame> &Frames);

// ---- exports.cpp ----------------------------------------------------------

// Why the worker found no export of that name.
void ExplainNoExport(Verdict &V, const Subject &S);
// The export lies outside the library's code.
void ExplainNotCode(Verdict &V, const Subject &S);

// ---- notes.cpp ------------------------------------------------------------

// The file that makes the library use the host's toolkit: itself, or one of
// the libraries of its own that it brings; empty when none does.
std::string ToolkitUser(const std::string &Path, const Image &Library);
// Why the host-image worker ended before it told its image.
std::string WhyWorkerDidNotStart(const std::string &Executable, const WorkerEnd &End);
// What is said after the verdict: a program loaded as a DLL, a library
// built with AddressSanitizer, a toolkit left uninitialised, and why the
// image lacks what it lacks.
void AddNotes(Verdict &V, const Subject &S);

} // namespace probe
