// A list writer that never finishes, for tests that kill a writer: it creates the list file
// named by its argument through the disk file system, writes 1 MiB to it, makes the file
// "<list>.ready" beside it to say so, and waits to be ended.

#include <windows.h>

#include <fstream>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace tamrisk;
  if (argc != 2) {
    return 2;
  }
  const auto file = platform::DiskFiles().Create(argv[1]).value;
  if (!file || Failed(file->Write(std::string(1 << 20, 'x')))) {
    return 1;
  }
  std::ofstream(std::string(argv[1]) + ".ready");
  Sleep(INFINITE);
  return 0;
}
