// Fuzzes a whole run, from the arguments to the list file's bytes, over fake folders whose
// names, order and failures come from the input. Whatever happens, a run either writes a
// complete, well-formed list and exits 0, or writes nothing and reports its failure with exit
// status 1.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "listing/sections.h"
#include "params.h"
#include "scan/res_name.h"
#include "support/fakes.h"
#include "tamrisk.h"

namespace {

using tamrisk::testing::TFakeEntry;
using tamrisk::testing::TFakeSystem;

#define Fail() FailAt(__LINE__)

[[noreturn]] void FailAt(int line) {
  std::fprintf(stderr, "property broken: pipeline_fuzz.cpp line %d\n", line);
  std::abort();
}

// The extensions of the names made: those of flat mode's kinds, then two of no kind.
const std::vector<std::string> kExtensions = [] {
  std::vector<std::string> extensions;
  for (const tamrisk::TResourceKind& kind : tamrisk::kFlatKinds) {
    extensions.emplace_back(kind.mask.substr(kind.mask.find('.')));
  }
  extensions.emplace_back(".bmp");
  extensions.emplace_back("");
  return extensions;
}();

std::string Name(FuzzedDataProvider& input) {
  // Mostly resource-like names, their extensions in any letter case, sometimes any bytes at all.
  if (input.ConsumeBool()) {
    return input.ConsumeRandomLengthString(40);
  }
  std::string name = input.ConsumeRandomLengthString(12);
  std::string extension =
      kExtensions[input.ConsumeIntegralInRange<std::size_t>(0, kExtensions.size() - 1)];
  const auto upper = input.ConsumeIntegral<std::uint8_t>();
  for (std::size_t i = 0; i < extension.size() && i < 8; ++i) {
    if ((upper >> i & 1) != 0 && extension[i] >= 'a' && extension[i] <= 'z') {
      extension[i] = static_cast<char>(extension[i] - 'a' + 'A');
    }
  }
  return name + extension;
}

std::vector<TFakeEntry> Entries(FuzzedDataProvider& input) {
  std::vector<TFakeEntry> entries;
  const int count = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    entries.push_back({Name(input), input.ConsumeBool()});
  }
  return entries;
}

// Checks the list file's bytes: lines ended by CR LF, the closing empty line, and each line a
// section header or an entry of a path below `folder` with its resource name. Returns whether
// the list holds names a packer cannot tell apart: a resource name twice in a section, an empty
// one, a header twice or the empty header.
bool CheckList(const std::string& list, const std::string& folder) {
  bool clash = false;
  std::set<std::string> headers;
  std::set<std::string> names;
  if (list.size() < 2 || list.substr(list.size() - 2) != "\r\n") {
    Fail();
  }
  const std::string body = list.substr(0, list.size() - 2);
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find("\r\n", at);
    if (end == std::string::npos) {
      Fail();
    }
    const std::string line = body.substr(at, end - at);
    at = end + 2;
    if (line.find_first_of("\r\n") != std::string::npos) {
      Fail();
    }
    if (!line.empty() && line[0] == ':') {
      if (line.find('|') != std::string::npos) {
        Fail();
      }
      clash = clash || line == ":" || !headers.insert(line).second;
      names.clear();
      continue;
    }
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos || line.find('|', bar + 1) != std::string::npos ||
        line.compare(0, folder.size(), folder) != 0) {
      Fail();
    }
    const std::string path = line.substr(0, bar);
    const std::string resName = line.substr(bar + 1);
    if (resName != tamrisk::ResName(path).View()) {
      Fail();
    }
    clash = clash || resName.empty() || !names.insert(resName).second;
  }
  return clash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> args;
  const int argCount = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < argCount; ++i) {
    args.push_back(input.ConsumeRandomLengthString(16));
  }
  const tamrisk::TParamRec params = tamrisk::SplitParams(tamrisk::JoinArgs(args));
  std::string folder = params.Directory;
  if (folder.empty() || folder.back() != '\\') {
    folder += '\\';
  }

  TFakeSystem fake;
  fake.search.folders[folder] = Entries(input);
  for (const TFakeEntry& entry : fake.search.folders[folder]) {
    if (entry.directory) {
      fake.search.folders[folder + entry.name + "\\"] = Entries(input);
    }
  }
  switch (input.ConsumeIntegralInRange(0, 6)) {
    case 1:
      fake.files.failCreate = tamrisk::TIoCode{input.ConsumeIntegralInRange(1, 200)};
      break;
    case 2:
      fake.files.failWriteAt = 1;
      fake.files.failWrite = tamrisk::TIoCode{input.ConsumeIntegralInRange(1, 200)};
      break;
    case 3:
      fake.files.failCommit = tamrisk::TIoCode{input.ConsumeIntegralInRange(1, 200)};
      break;
    case 4:
      fake.search.runOutOfMemory = true;
      fake.search.failAt = input.ConsumeIntegralInRange(0, 3);
      break;
    case 5:
      fake.search.failWith = tamrisk::kTooManyOpenFiles;
      fake.search.failAt = input.ConsumeIntegralInRange(0, 3);
      break;
    default:
      break;
  }

  const int status = tamrisk::RunTool(args, {fake.console, fake.search, fake.files});
  if (fake.files.openFiles != 0) {
    Fail();  // an unfinished file was left behind
  }
  // A search that serves all the masks of a folder from one read gives the same run.
  TFakeSystem oneRead;
  oneRead.search.folders = fake.search.folders;
  oneRead.search.oneRead = true;
  oneRead.search.runOutOfMemory = fake.search.runOutOfMemory;
  oneRead.search.failWith = fake.search.failWith;
  oneRead.search.failAt = fake.search.failAt;
  oneRead.files.failCreate = fake.files.failCreate;
  oneRead.files.failWriteAt = fake.files.failWriteAt;
  oneRead.files.failWrite = fake.files.failWrite;
  oneRead.files.failCommit = fake.files.failCommit;
  if (tamrisk::RunTool(args, {oneRead.console, oneRead.search, oneRead.files}) != status ||
      oneRead.console.out != fake.console.out || oneRead.console.err != fake.console.err ||
      oneRead.files.committed != fake.files.committed) {
    Fail();
  }
  const bool usage = params.Directory.empty() || params.Output.empty();
  if (status == 0) {
    // Only warnings: of names skipped, and of names a packer cannot tell apart.
    bool warned = false;
    for (std::size_t at = 0; at < fake.console.err.size();) {
      if (fake.console.err.compare(at, 9, "tamrisk: ") != 0) {
        Fail();
      }
      warned = warned || fake.console.err.compare(at, 17, "tamrisk: skipped ") != 0;
      at = fake.console.err.find('\n', at);
      at = at == std::string::npos ? fake.console.err.size() : at + 1;
    }
    if (usage) {
      if (!fake.files.committed.empty()) {
        Fail();
      }
      return 0;
    }
    if (fake.files.committed.size() != 1 ||
        fake.files.committed.begin()->first != params.Output + ".lst") {
      Fail();
    }
    // A warning of names a packer cannot tell apart comes when, and only when, the list holds
    // such names.
    if (CheckList(fake.files.committed.begin()->second, folder) != warned) {
      Fail();
    }
  } else if (status == 1) {
    if (!fake.files.committed.empty() || fake.console.err.find("Exception ") == std::string::npos) {
      Fail();
    }
  } else {
    Fail();
  }
  return 0;
}
