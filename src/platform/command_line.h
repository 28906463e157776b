#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// Steps from the character at `position` of `text` to the next one; a double-byte character of
// the ANSI code page is stepped over whole.
using TCharStep = std::size_t (*)(std::string_view text, std::size_t position);

// Steps one byte: the text holds no double-byte characters.
std::size_t StepByte(std::string_view text, std::size_t position);

// Splits a process command line as the Windows run-time of this program does. Before each
// argument the bytes 0x01 to 0x20 are skipped, and so is a pair of double quotes standing
// alone. An argument is a run of bytes above 0x20 in which a double quote opens a stretch that
// runs, spaces and all, to the next double quote or the end; the quotes are dropped. There is no
// escape character. The byte 0x00 ends the text, and the first empty argument (which only the
// end of the text or a lone final quote gives) ends the list. The program's name comes first.
std::vector<std::string> SplitCommandLine(std::string_view text, TCharStep step = StepByte);

}  // namespace tamrisk
