// The worker: the part of the probe that loads and calls the library, run in
// a child process so that nothing the library does can take the probe down.
// It tells each step as one line on its channel:
//   load | load-failed CODE TEXT | loaded | no-export | not-code | found
//   call I | result I VALUE | done
// and, on Windows, exception CODE (a crash) or load-exception CODE (an
// exception raised while the library's initialiser ran).
#pragma once

#include <string>

#include "platform.h"

namespace probe {

class Channel {
public:
  virtual ~Channel() = default;
  virtual void Send(const std::string &Line) = 0;
};

void RunWorker(Channel &Out, const WorkerRequest &Request);

// Platform parts of the worker.
// Whether Address lies in executable code of a loaded library.
bool IsCode(const void *Address);
// Prepares the worker's process: no crash reports, dialogs or core files.
void PrepareWorkerProcess(Channel &Out);
// Set around the loader call, to note exceptions raised inside it.
void WatchLoading(bool On);

} // namespace probe
