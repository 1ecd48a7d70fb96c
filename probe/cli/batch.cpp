// Several libraries in one run: each judged by Probe, in its own worker
// process, up to Jobs of them at once on threads of this process; reported
// as each is done, in the order given.
#include "cli/batch.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <host_contract.h>

#include "platform.h"
#include "report/report.h"
#include "report/utf8.h"
#include "verdict/probe.h"

namespace probe {

namespace {

// A library to judge, or what stops the probe from judging it.
struct Item {
  std::optional<std::string> Library; // none: the host's own path
  std::string Name;
  std::optional<std::string> Failure;
};

std::vector<Item> ItemsOf(const Options &Request) {
  std::vector<Item> items;
  if (Request.Libraries.empty())
    items.push_back({std::nullopt, host_contract::LibraryPath, std::nullopt});
  for (const std::string &given : Request.Libraries) {
    if (KindOf(given) != FileKind::Directory) {
      items.push_back({given, given, std::nullopt});
      continue;
    }
    std::vector<std::string> paths;
    std::string error;
    if (!ListLibraries(given, paths, error))
      items.push_back({std::nullopt, given, "cannot list the folder " + given + ": " + error});
    else if (paths.empty())
      items.push_back({std::nullopt, given, "no library file in the folder " + given});
    for (const std::string &path : paths)
      items.push_back({path, path, std::nullopt});
  }
  return items;
}

LibraryResult ProbeOne(const Item &What, const Options &Asked) {
  LibraryResult judged;
  judged.Library = What.Name;
  judged.Strict = Asked.Strict;
  if (What.Failure) {
    judged.Error = *What.Failure;
    return judged;
  }
  const Request one = RequestFor(Asked, What.Library);
  const auto started = std::chrono::steady_clock::now();
  try {
    judged.Result = Probe(one, judged.Error);
  } catch (const std::exception &Error) {
    // On a thread of the pipeline, nothing else would catch it.
    judged.Result.reset();
    judged.Error = Error.what();
  }
  judged.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (judged.Result)
    judged.Library = judged.Result->Given;
  return judged;
}

bool WantsAnnotations(const Options &Request) {
  if (Request.Annotate != Annotations::Auto)
    return Request.Annotate == Annotations::Github;
  const char *actions = std::getenv("GITHUB_ACTIONS");
  return actions && std::string(actions) == "true";
}

// GitHub annotations for a run. The workers' stderr is the probe's, where
// the runner reads workflow commands: it reads none from before the first
// worker starts until every worker has ended, and the annotations are
// written after that, where only the probe writes. Meanwhile the workers
// write to a relay, so that none can read the token back from the real
// stderr.
class AnnotationsAfterRun {
public:
  explicit AnnotationsAfterRun(bool On) : on_(On) {
    if (!on_)
      return;
    // Without a token no stretch of the library's output can be closed
    // to the runner: no annotations then.
    if (!DrawToken(token_)) {
      on_ = false;
      WriteError("probe: no annotations: the system gives no randomness for their token\n");
      return;
    }
    relay_ = RelayErrors(StopCommands(token_));
  }
  AnnotationsAfterRun(const AnnotationsAfterRun &) = delete;
  AnnotationsAfterRun &operator=(const AnnotationsAfterRun &) = delete;
  ~AnnotationsAfterRun() {
    if (!on_)
      return;
    EndDismissed();
    if (relay_)
      relay_->Finish();
    WriteError(ResumeCommands(token_) + pending_);
  }
  void Add(const LibraryResult &Library) {
    if (on_)
      pending_ += GithubAnnotation(Library);
  }

private:
  bool on_;
  std::string token_, pending_;
  std::unique_ptr<ErrorRelay> relay_;
};

} // namespace

int RunLibraries(const Options &Request) {
  const auto startedAt = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  const std::vector<Item> items = ItemsOf(Request);
  const bool several = items.size() > 1;
  AnnotationsAfterRun annotations(WantsAnnotations(Request));

  std::vector<LibraryResult> run(items.size());
  bool printed = false;
  const auto report = [&](const LibraryResult &Library) {
    if (!Library.Result) {
      WriteError("probe: " + OneLine((several ? Library.Library + ": " : std::string()) + Library.Error) + "\n");
    } else if (Request.Json) {
      WriteOutput(FormatJson(*Library.Result));
    } else {
      WriteOutput((printed ? "\n" : "") + FormatText(*Library.Result, Request.Verbose));
      printed = true;
    }
    annotations.Add(Library);
  };

  const std::size_t jobs = std::min<std::size_t>(Request.Jobs ? Request.Jobs : ProcessorCount(), items.size());
  if (jobs <= 1) {
    // One at a time: on this thread, each told as soon as it is judged.
    for (std::size_t i = 0; i < items.size(); ++i) {
      run[i] = ProbeOne(items[i], Request);
      report(run[i]);
    }
  } else {
    std::vector<bool> done(items.size(), false);
    std::mutex lock;
    std::condition_variable finished;
    std::size_t next = 0;
    const auto probeNext = [&] {
      for (;;) {
        std::size_t index = 0;
        {
          const std::lock_guard<std::mutex> hold(lock);
          if (next == items.size())
            return;
          index = next++;
        }
        LibraryResult judged = ProbeOne(items[index], Request);
        {
          const std::lock_guard<std::mutex> hold(lock);
          run[index] = std::move(judged);
          done[index] = true;
        }
        finished.notify_all();
      }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs; ++i)
      threads.emplace_back(probeNext);
    // Told in the order given, each as soon as it and those before it are.
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::unique_lock<std::mutex> hold(lock);
      finished.wait(hold, [&] { return done[i]; });
      hold.unlock();
      report(run[i]);
    }
    for (std::thread &thread : threads)
      thread.join();
  }

  int code = WorstExitCode(run);
  if (Request.Junit) {
    const JunitRun about{startedAt, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                         SystemKey(), image::BuildArch()};
    std::string error;
    if (!WriteFileWhole(*Request.Junit, FormatJunit(run, about), error)) {
      WriteError("probe: cannot write the JUnit report " + *Request.Junit + ": " + error + "\n");
      code = WorseExitCode(code, ProbeFailedExitCode);
    }
  }
  return code;
}

} // namespace probe
