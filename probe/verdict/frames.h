// What the verdict adds to the frames the inspector read: which are the
// library's, and names for the library's frames it could not name.
#pragma once

#include <string>
#include <vector>

#include <image/coff.h>
#include <image/image.h>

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
// MinGW DLL's, whose DWARF DbgHelp may not read), sorted by address.
void NameFromSymbolTable(std::vector<Frame> &Frames, const std::vector<image::CoffFunction> &Functions);

// Names the library's frames that the inspector could not, after the
// nearest function the library exports at or before each (a stripped
// library still has its export table).
void NameFromExports(std::vector<Frame> &Frames, const std::vector<image::ExportedSymbol> &Exports);

} // namespace probe
