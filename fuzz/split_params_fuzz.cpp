// Fuzzes SplitParams on any line: the three words hold no space, no blank at either end and no
// capital A to Z, each stands in the line (lower-cased), and the line is kept whole.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/bytes.h"
#include "params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const tamrisk::TParamRec params = tamrisk::SplitParams(line);
  std::string lowered = line;
  for (char& c : lowered) {
    c = tamrisk::LowerAscii(c);
  }
  if (params.Line != line) {
    std::abort();
  }
  for (const std::string* field : {&params.Directory, &params.Output, &params.Mode}) {
    if (field->find(' ') != std::string::npos || lowered.find(*field) == std::string::npos) {
      std::abort();
    }
    if (!field->empty() && (tamrisk::IsBlank(field->front()) || tamrisk::IsBlank(field->back()))) {
      std::abort();
    }
    for (char c : *field) {
      if (c >= 'A' && c <= 'Z') {
        std::abort();
      }
    }
  }
  return 0;
}
