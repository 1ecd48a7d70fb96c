// probe-inspect: the stacks of a stopped worker, read with elfutils' libdwfl
// as eu-stack reads them, and written as the lines of stack.h. The probe
// starts it only when a worker crashed or hangs; a process of its own, so
// that a hostile debug section can take down only this.
//   probe-inspect PID THREAD ADDRESS all|one
// THREAD and ADDRESS (decimal) name where the worker's handler interrupted a
// thread: that thread's frames above ADDRESS (the handler's own) are left
// out. "one" reads that thread alone.
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"

namespace {

using probe::Frame;

// Deeper than any stack worth reading: the frames told, once a frame
// repeated in a row is told once; and the frames walked, enough for a
// recursion that overflowed the stack to be counted and its caller seen.
constexpr std::size_t MaxFrames = 64;
constexpr std::size_t MaxWalked = 200'000;

using probe::Spot;

struct Walk {
  std::vector<Spot> Spots;
};

int OnFrame(Dwfl_Frame *State, void *Data) {
  auto *walk = static_cast<Walk *>(Data);
  Dwarf_Addr address = 0;
  bool activation = false;
  // A return address of 0 is the unwinder's guess past the end.
  if (!dwfl_frame_pc(State, &address, &activation) || (address == 0 && !walk->Spots.empty()))
    return DWARF_CB_ABORT;
  walk->Spots.push_back({address, activation});
  return walk->Spots.size() >= MaxWalked ? DWARF_CB_ABORT : DWARF_CB_OK;
}

// The worker's mappings, to tell an address in a module's file from one in
// its stack, its heap or other memory that no module holds.
struct Mapping {
  std::uint64_t Start, End;
  std::string Path;
};
std::vector<Mapping> Mappings;

void ReadMappings(pid_t Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/maps");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos)
      continue;
    Mappings.push_back(
        {std::strtoull(range.c_str(), nullptr, 16), std::strtoull(range.c_str() + dash + 1, nullptr, 16), path});
  }
}

// The mapping Address lies in: null where the maps could not be read (the
// module libdwfl names is then taken as it is).
const Mapping *MappingOf(Dwarf_Addr Address) {
  if (Mappings.empty())
    return nullptr;
  for (const Mapping &m : Mappings)
    if (Address >= m.Start && Address < m.End)
      return &m;
  static const Mapping none{0, 0, ""};
  return &none;
}

std::string Demangle(const char *Name) {
  if (std::strncmp(Name, "_Z", 2) != 0)
    return {};
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(Name, nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string();
}

// The function a scope of the debug information stands for, as the file
// spells it and demangled.
void NameScope(Dwarf_Die *Scope, Frame &F) {
  Dwarf_Attribute attribute;
  const char *linkage = dwarf_formstring(dwarf_attr_integrate(Scope, DW_AT_linkage_name, &attribute));
  if (linkage == nullptr)
    linkage = dwarf_formstring(dwarf_attr_integrate(Scope, DW_AT_MIPS_linkage_name, &attribute));
  const char *name = dwarf_diename(Scope);
  F.Symbol = linkage ? linkage : name ? name : "";
  F.Demangled = linkage ? Demangle(linkage) : "";
}

// The code inlined at Lookup, innermost first: each inlined function's frame
// takes the place told so far and the function it was inlined into takes
// the place of the call (DW_AT_call_file, DW_AT_call_line), as addr2line -i
// tells it. Outer is the frame of the function itself.
std::vector<Frame> InlineChain(Dwfl_Module *Module, Dwarf_Addr Lookup, Frame Outer) {
  Dwarf_Addr bias = 0;
  Dwarf_Die *unit = dwfl_module_addrdie(Module, Lookup, &bias);
  if (unit == nullptr)
    return {Outer};
  Dwarf_Die *scopes = nullptr;
  int count = dwarf_getscopes(unit, Lookup - bias, &scopes);
  // The scopes of the innermost one as the unit nests them, which end at
  // the function the code was inlined into (dwarf_getscopes goes on into
  // the inlined function's own definition instead).
  if (count > 0) {
    Dwarf_Die innermost = scopes[0];
    std::free(scopes);
    scopes = nullptr;
    count = dwarf_getscopes_die(&innermost, &scopes);
  }
  std::vector<Frame> chain;
  Dwarf_Files *files = nullptr;
  std::size_t fileCount = 0;
  if (count > 0 && dwarf_getsrcfiles(unit, &files, &fileCount) == 0) {
    std::string file = Outer.File;
    std::uint32_t line = Outer.Line;
    for (int i = 0; i < count; ++i) {
      Dwarf_Die *scope = &scopes[i];
      const int tag = dwarf_tag(scope);
      if (tag == DW_TAG_subprogram)
        break;
      if (tag != DW_TAG_inlined_subroutine)
        continue;
      Frame inlined = Outer;
      NameScope(scope, inlined);
      inlined.SymbolOffset = 0;
      inlined.File = file;
      inlined.Line = line;
      inlined.Inlined = true;
      chain.push_back(inlined);
      Dwarf_Attribute attribute;
      Dwarf_Word callFile = 0, callLine = 0;
      dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attribute), &callFile);
      dwarf_formudata(dwarf_attr(scope, DW_AT_call_line, &attribute), &callLine);
      const char *name = callFile < fileCount ? dwarf_filesrc(files, callFile, nullptr, nullptr) : nullptr;
      file = name ? name : "";
      line = static_cast<std::uint32_t>(callLine);
    }
    Outer.File = file;
    Outer.Line = line;
  }
  std::free(scopes);
  chain.push_back(Outer);
  return chain;
}

std::vector<Frame> Describe(Dwfl *Session, const Spot &At) {
  Frame f;
  f.Address = At.Address;
  f.Repeated = At.Repeated;
  // A return address lies after its call, perhaps in the next function.
  const Dwarf_Addr lookup = At.Activation || At.Address == 0 ? At.Address : At.Address - 1;
  Dwfl_Module *module = dwfl_addrmodule(Session, lookup);
  const Mapping *mapping = MappingOf(lookup);
  const auto inNoModule = [&] {
    f.Mapping = mapping ? mapping->Path : "";
    return std::vector<Frame>{f};
  };
  if (module == nullptr)
    return inNoModule();
  Dwarf_Addr bias = 0, start = 0;
  const bool haveElf = dwfl_module_getelf(module, &bias) != nullptr;
  const char *mainFile = nullptr;
  const char *name = dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, &mainFile, nullptr);
  // A module's range may span memory between its segments that is not its
  // file's (a stack, a heap): such an address is in no module.
  if (mapping && mapping->Path.rfind("[vdso", 0) != 0 && (!name || mapping->Path != name) &&
      (!mainFile || mapping->Path != mainFile))
    return inNoModule();
  f.Module = mainFile ? mainFile : name ? name : "";
  f.Offset = At.Address - (haveElf ? bias : start);
  GElf_Off offset = 0;
  GElf_Sym symbol{};
  if (const char *symbolName = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr)) {
    f.Symbol = symbolName;
    f.Demangled = Demangle(symbolName);
    f.SymbolOffset = offset + (At.Address - lookup);
  }
  if (Dwfl_Line *line = dwfl_module_getsrc(module, lookup)) {
    int number = 0;
    if (const char *file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
      f.File = file;
      f.Line = number > 0 ? static_cast<std::uint32_t>(number) : 0;
    }
  }
  return InlineChain(module, lookup, f);
}

void Say(const std::string &Line) {
  const std::string text = Line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written <= 0)
      return;
    done += static_cast<std::size_t>(written);
  }
}

struct Request {
  Dwfl *Session;
  pid_t Thread;
  Dwarf_Addr Address;
};

void Tell(const Request &R, pid_t Thread, const Walk &W) {
  std::vector<Spot> spots = W.Spots;
  if (Thread == R.Thread && R.Address != 0) {
    // Only the frames below the handler: from the interrupted instruction
    // on, or that instruction alone if the unwind did not cross the handler.
    // The handler may wait in the very function it interrupted, so the
    // frame wanted is the one the unwinder reached through the signal frame.
    std::size_t first = 1;
    while (first < spots.size() && !(spots[first].Activation && spots[first].Address == R.Address))
      ++first;
    if (first == spots.size())
      for (first = 0; first < spots.size() && spots[first].Address != R.Address;)
        ++first;
    if (first < spots.size())
      spots.erase(spots.begin(), spots.begin() + static_cast<std::ptrdiff_t>(first));
    else
      spots = {{R.Address, true}};
    spots.front().Activation = true;
  }
  Say(probe::EncodeThread(static_cast<std::uint64_t>(Thread)));
  for (const Spot &spot : probe::FoldedSpots(spots, MaxFrames))
    for (const Frame &frame : Describe(R.Session, spot))
      Say(probe::EncodeFrame(frame));
}

int OnThread(Dwfl_Thread *Thread, void *Data) {
  const auto *request = static_cast<const Request *>(Data);
  Walk walk;
  dwfl_thread_getframes(Thread, OnFrame, &walk);
  Tell(*request, dwfl_thread_tid(Thread), walk);
  return DWARF_CB_OK;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5)
    return 2;
  Request request{};
  const pid_t pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  request.Thread = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
  request.Address = std::strtoull(argv[3], nullptr, 10);
  const bool all = std::strcmp(argv[4], "all") == 0;
  if (pid <= 0 || (!all && request.Thread <= 0))
    return 2;
  // Debug information is looked for on this machine only, never fetched.
  unsetenv("DEBUGINFOD_URLS");
  const rlimit cpu{15, 15};
  setrlimit(RLIMIT_CPU, &cpu);

  static char *debugPath = nullptr;
  static const Dwfl_Callbacks callbacks{dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &debugPath};
  Dwfl *session = dwfl_begin(&callbacks);
  if (session == nullptr) {
    Say(probe::EncodeError(std::string("libdwfl: ") + dwfl_errmsg(-1)));
    return 1;
  }
  request.Session = session;
  ReadMappings(pid);
  dwfl_report_begin(session);
  const int reported = dwfl_linux_proc_report(session, pid);
  dwfl_report_end(session, nullptr, nullptr);
  if (reported != 0) {
    Say(probe::EncodeError("cannot read the worker's modules: " + std::string(std::strerror(reported))));
    return 1;
  }
  const int attached = dwfl_linux_proc_attach(session, pid, false);
  if (attached != 0) {
    Say(probe::EncodeError(
        "cannot attach to the worker: " + std::string(attached > 0 ? std::strerror(attached) : dwfl_errmsg(-1)) +
        (attached == EPERM ? " (ptrace is not allowed here: kernel.yama.ptrace_scope)" : "")));
    return 1;
  }
  // The threads are attached (ptrace) as they are read: a refusal shows here.
  const auto refused = [] {
    const int error = dwfl_errno();
    Say(probe::EncodeError(std::string("cannot read the worker's stack: ") + dwfl_errmsg(error) +
                           (errno == EPERM ? " (ptrace is not allowed here: kernel.yama.ptrace_scope)" : "")));
  };
  if (all) {
    if (dwfl_getthreads(session, OnThread, &request) != 0)
      refused();
  } else {
    Walk walk;
    if (dwfl_getthread_frames(session, request.Thread, OnFrame, &walk) != 0 && walk.Spots.empty())
      refused();
    Tell(request, request.Thread, walk);
  }
  dwfl_end(session);
  return 0;
}
