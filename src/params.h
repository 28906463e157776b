#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// The command line of a run, split.
struct TParamRec {
  std::string Line;       // the whole joined line, unchanged
  std::string Directory;  // first word: the folder to scan
  std::string Output;     // second word: the list file's name without ".lst"
  std::string Mode;       // third word: folder mode when it holds a "1"
};

// The arguments joined into one line, each followed by one space; empty for no arguments.
std::string JoinArgs(const std::vector<std::string>& args);

// Cuts the first three space-separated words of `line` into Directory, Output and Mode, each
// trimmed of the bytes 0x00 to 0x20 and lower-cased; a missing word gives an empty field, and
// two spaces in a row give an empty word. Words beyond the third are ignored.
TParamRec SplitParams(std::string_view line);

}  // namespace tamrisk
