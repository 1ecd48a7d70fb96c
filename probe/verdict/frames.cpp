#include "verdict/frames.h"

#include <algorithm>

#include <image/demangle.h>
#include <image/text.h>

namespace probe {

namespace {

std::string BaseName(const std::string &Path) {
  const std::size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

void MarkLibraryFrames(std::vector<Frame> &Frames, const std::string &LibraryFile) {
  // Windows names files in any case; a Linux library that differs only in
  // case from the probed one is a rarity not worth a second rule.
  const std::string wanted = image::FoldAscii(BaseName(LibraryFile));
  for (Frame &f : Frames)
    f.InLibrary = !f.Module.empty() && image::FoldAscii(BaseName(f.Module)) == wanted;
}

void HideWorkerFrames(std::vector<Frame> &Frames) {
  // The worker is the module that called the library: the frame outside the
  // library's outermost one.
  std::size_t first = Frames.size(), last = Frames.size();
  for (std::size_t i = 0; i < Frames.size(); ++i)
    if (Frames[i].InLibrary) {
      first = std::min(first, i);
      last = i;
    }
  if (last + 1 >= Frames.size() || Frames[last + 1].Module.empty() || Frames[last + 1].InLibrary)
    return;
  const std::string worker = Frames[last + 1].Module;
  // The C++ runtime's throw is the host's too, wherever it lies (a worker
  // that carries its own copy of the runtime): it says where the library
  // threw.
  const auto runtime = [](const Frame &F) { return F.Symbol == "__cxa_throw" || F.Symbol == "__cxa_rethrow"; };
  std::vector<Frame> kept;
  for (std::size_t i = 0; i < Frames.size(); ++i)
    if (i >= first || Frames[i].Module != worker || runtime(Frames[i]))
      kept.push_back(std::move(Frames[i]));
  Frames = std::move(kept);
}

void NameFromSymbolTable(std::vector<Frame> &Frames, const std::vector<image::CoffFunction> &Functions,
                         bool Underscored) {
  for (std::size_t i = 0; i < Frames.size(); ++i) {
    Frame &f = Frames[i];
    if (!f.InLibrary || !f.Symbol.empty() || !f.Mapping.empty())
      continue;
    const std::uint64_t at = i == 0 || f.Offset == 0 ? f.Offset : f.Offset - 1;
    // Sorted by address: the last one at or before it.
    const auto after = std::upper_bound(Functions.begin(), Functions.end(), at,
                                        [](std::uint64_t At, const image::CoffFunction &F) { return At < F.Rva; });
    if (after == Functions.begin())
      continue;
    const image::CoffFunction &nearest = *std::prev(after);
    f.Symbol = Underscored && nearest.Name.size() > 1 && nearest.Name[0] == '_' ? nearest.Name.substr(1) : nearest.Name;
    if (const std::string demangled = image::Demangle(f.Symbol); demangled != f.Symbol)
      f.Demangled = demangled;
    f.SymbolOffset = f.Offset - nearest.Rva;
  }
}

std::vector<std::uint32_t> LineLookups(const std::vector<Frame> &Frames, std::vector<std::size_t> &Which) {
  std::vector<std::uint32_t> at;
  Which.clear();
  for (std::size_t i = 0; i < Frames.size(); ++i) {
    const Frame &f = Frames[i];
    if (!f.InLibrary || !f.File.empty() || !f.Mapping.empty() || f.Offset > 0xFFFFFFFFu)
      continue;
    at.push_back(static_cast<std::uint32_t>(i == 0 || f.Offset == 0 ? f.Offset : f.Offset - 1));
    Which.push_back(i);
  }
  return at;
}

void PlaceFromLines(std::vector<Frame> &Frames, const std::vector<std::size_t> &Which,
                    const std::vector<std::optional<image::SourceLine>> &Lines) {
  for (std::size_t k = 0; k < Which.size() && k < Lines.size(); ++k)
    if (Lines[k] && Which[k] < Frames.size()) {
      Frames[Which[k]].File = Lines[k]->File;
      Frames[Which[k]].Line = Lines[k]->Line;
    }
}

void NameFromExports(std::vector<Frame> &Frames, const std::vector<image::ExportedSymbol> &Exports) {
  for (std::size_t i = 0; i < Frames.size(); ++i) {
    Frame &f = Frames[i];
    if (!f.InLibrary || !f.Symbol.empty())
      continue;
    // A return address lies after its call, perhaps past the function's end.
    const std::uint64_t at = i == 0 || f.Offset == 0 ? f.Offset : f.Offset - 1;
    const image::ExportedSymbol *nearest = nullptr;
    for (const image::ExportedSymbol &e : Exports)
      if (e.Kind == image::SymbolKind::Function && e.Address != 0 && e.Address <= at &&
          (!nearest || e.Address > nearest->Address))
        nearest = &e;
    if (nearest) {
      f.Symbol = nearest->Name;
      f.SymbolOffset = f.Offset - nearest->Address;
    }
  }
}

} // namespace probe
