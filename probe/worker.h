// The worker: the part of the probe that loads and calls the library, run in
// a child process so that nothing the library does can take the probe down.
// It tells each step as one line on its channel:
//   image KIND TOOLKIT LIBRARIES (first: see EnterImage)
//   load | load-failed CODE TEXT | loaded | no-export | not-code | found
//   call I | result I VALUE | done | lingered (after --linger, still alive)
// and, on a crash, signal NUMBER (POSIX) or exception CODE (Windows), or
// load-exception CODE (Windows: an exception raised while the library's
// initialiser ran).
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace probe {

class Channel {
public:
  virtual ~Channel() = default;
  virtual void Send(const std::string &Line) = 0;
};

void RunWorker(Channel &Out, const WorkerRequest &Request);

// Readies the process image the library is loaded into and tells it as
// "image KIND TOOLKIT LIBRARIES": KIND host (the worker executable linked
// like the host, host_image.cpp) or bare (the probe's own, bare_image.cpp);
// TOOLKIT initialised, no-screen, not-needed (Toolkit false) or none;
// LIBRARIES the program's own needed libraries, comma-separated. Each
// executable links one of the two.
void EnterImage(Channel &Out, bool Toolkit);

// Platform parts of the worker.
// Whether Address lies in executable code of a loaded library.
bool IsCode(const void *Address);
// Prepares the worker's process: no crash reports, dialogs or core files.
void PrepareWorkerProcess(Channel &Out);
// Set around the loader call, to note exceptions raised inside it.
void WatchLoading(bool On);
// Writes out what the library printed through stdio and left in buffers.
void FlushLibraryOutput();
// The libraries the running program itself names, in its order.
std::vector<std::string> NeededLibraries();

} // namespace probe
