// What the verdict adds to the frames the inspector read: which are the
// library's, and names for the library's frames it could not name.
#pragma once

#include <string>
#include <vector>

#include <image/image.h>

#include "protocol/stack_lines.h"

namespace probe {

// Marks the frames that lie in the library named LibraryFile.
void MarkLibraryFrames(std::vector<Frame> &Frames, const std::string &LibraryFile);

// Names the library's frames that the inspector could not, after the
// nearest function the library exports at or before each (a stripped
// library still has its export table).
void NameFromExports(std::vector<Frame> &Frames, const std::vector<image::ExportedSymbol> &Exports);

} // namespace probe
