#include "params.h"

#include "common/bytes.h"
#include "platform/platform.h"

namespace tamrisk {

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    line += arg;
    line += ' ';
  }
  return line;
}

TParamRec SplitParams(std::string_view line) {
  TParamRec params;
  params.Line = std::string(line);
  std::string_view rest = line;
  for (std::string* field : {&params.Directory, &params.Output, &params.Mode}) {
    if (rest.empty()) {
      continue;
    }
    // The word together with the space that ends it; the last word runs to the end.
    const std::size_t space = rest.find(' ');
    const std::size_t taken = space == std::string_view::npos ? rest.size() : space + 1;
    *field = std::string(TrimBlanks(rest.substr(0, taken)));
    platform::LowerCase(*field);
    rest.remove_prefix(taken);
  }
  return params;
}

}  // namespace tamrisk
