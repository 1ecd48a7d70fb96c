// What the verdict adds to the frames the inspector read: which are the
// library's, and names for the library's frames it could not name.
#pragma once

#include <string>
#include <vector>

#include <image/coff.h>
#include <image/image.h>
#include <image/pe_lines.h>

#include "protocol/stack_lines.h"

namespace probe {

// Marks the frames that lie in the library named LibraryFile.
void MarkLibraryFrames(std::vector<Frame> &Frames, const std::string &LibraryFile);

// Leaves out the worker's own frames that lie inside the library's (its
// handler of an exception nothing caught, which the host has not): the
// host's stack is the library's, what it called, and the host below.
void HideWorkerFrames(std::vector<Frame> &Frames);

// Names the library's frames that the inspector could not, after the
// nearest function of the library's COFF symbol table (an unstripped
// MinGW DLL's, whose DWARF DbgHelp may not read), sorted by address; a
// C++ name demangled. Underscored: a 32-bit image's names, which carry a
// leading '_' that the source does not.
void NameFromSymbolTable(std::vector<Frame> &Frames, const std::vector<image::CoffFunction> &Functions,
                         bool Underscored = false);

// The library's frames' offsets to look up in its line table: a return
// address one byte back, inside its call. Those that already have a source
// line, or lie outside the library, are left out (Which holds the frames'
// indices).
std::vector<std::uint32_t> LineLookups(const std::vector<Frame> &Frames, std::vector<std::size_t> &Which);

// Gives the frames of Which the source lines found for them.
void PlaceFromLines(std::vector<Frame> &Frames, const std::vector<std::size_t> &Which,
                    const std::vector<std::optional<image::SourceLine>> &Lines);

// Names the library's frames that the inspector could not, after the
// nearest function the library exports at or before each (a stripped
// library still has its export table).
void NameFromExports(std::vector<Frame> &Frames, const std::vector<image::ExportedSymbol> &Exports);

} // namespace probe
