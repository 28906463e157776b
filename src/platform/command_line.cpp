/*
 * Cuts a command line into arguments in one forward pass: skip blanks and empty quote pairs,
 * gather one argument, repeat until one comes out empty.
 */
#include "platform/command_line.h"

#include "common/bytes.h"

namespace tamrisk {

std::size_t StepByte(std::string_view, std::size_t position) {
  return position + 1;
}

std::vector<std::string> SplitCommandLine(std::string_view text, TCharStep step) {
  text = text.substr(0, text.find('\0'));
  // A step never goes backwards or past the end, whatever the code page says.
  auto next = [&](std::size_t at) {
    const std::size_t to = step(text, at);
    return to <= at ? at + 1 : (to > text.size() ? text.size() : to);
  };
  std::vector<std::string> args;
  std::size_t at = 0;
  for (;;) {
    for (;;) {
      while (at < text.size() && IsBlank(text[at])) {
        ++at;
      }
      // At the end of the text substr gives an empty view instead of throwing, so the skipping
      // stops there.
      if (text.substr(at, 2) != "\"\"") {
        break;
      }
      at += 2;
    }
    std::string arg;
    while (at < text.size() && !IsBlank(text[at])) {
      if (text[at] == '"') {
        ++at;
        while (at < text.size() && text[at] != '"') {
          // Moving by whole characters keeps a second byte equal to a quote from closing the
          // stretch.
          const std::size_t to = next(at);
          arg.append(text, at, to - at);
          at = to;
        }
        if (at < text.size()) {
          ++at;  // the closing quote
        }
      } else {
        const std::size_t to = next(at);
        arg.append(text, at, to - at);
        at = to;
      }
    }
    // Empty pairs are already skipped, so a lone last quote lands here: a "  gives just a.
    if (arg.empty()) {
      return args;
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace tamrisk
