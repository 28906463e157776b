// The calls that make, name and sync the list, as strace sees them: after the walk of the name,
// each works on the list's folder by a plain name, and the folder is synced once the list has
// its name.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "support/posix/failing_run.h"
#include "support/posix/hostile_fixture.h"
#include "support/posix/other_user.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// One system call of a trace, as strace writes it: its name, its arguments and its whole line.
struct TTracedCall {
  std::string name;
  std::vector<std::string> args;
  std::string line;
};

// The arguments of a call from `text`, which starts after its "(": split at the commas outside
// strings and brackets, up to the ")" that closes the call.
std::vector<std::string> SplitArgs(std::string_view text) {
  std::vector<std::string> args;
  std::string arg;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      arg += c;
      if (c == '\\' && i + 1 < text.size()) {
        arg += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == ')' && depth == 0) {
      break;
    }
    if (c == ',' && depth == 0) {
      args.push_back(arg);
      arg.clear();
      continue;
    }
    if (c == ' ' && arg.empty()) {
      continue;
    }
    depth += (c == '(' || c == '[' || c == '{' || c == '<') -
             (c == ')' || c == ']' || c == '}' || c == '>');
    quoted = c == '"';
    arg += c;
  }
  if (!arg.empty()) {
    args.push_back(arg);
  }
  return args;
}

// The calls of a trace of `strace -f -o`, in the order in which they ended; a call that another
// thread's call interrupted is joined from its two lines.
std::vector<TTracedCall> TracedCalls(const std::string& trace) {
  std::vector<TTracedCall> calls;
  std::map<std::string, std::string> unfinished;  // process -> the start of its call
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    const std::size_t start = line.find_first_not_of(' ', space);
    if (space == std::string::npos || start == std::string::npos) {
      continue;
    }
    const std::string process = line.substr(0, space);
    std::string call = line.substr(start);
    if (constexpr std::string_view kCut = " <unfinished ...>"; call.ends_with(kCut)) {
      unfinished[process] = call.substr(0, call.size() - kCut.size());
      continue;
    }
    if (call.starts_with("<... ")) {
      const std::size_t resumed = call.find(" resumed>");
      if (resumed == std::string::npos) {
        continue;
      }
      call = unfinished[process] + call.substr(resumed + 9);
    }
    const std::size_t open = call.find('(');
    if (open == std::string::npos || call.starts_with("+++") || call.starts_with("---")) {
      continue;
    }
    calls.push_back(
        {call.substr(0, open), SplitArgs(std::string_view(call).substr(open + 1)), call});
  }
  return calls;
}

// A file as a call names it: the folder descriptor the name is taken from, as strace writes it
// ("AT_FDCWD</path>" or "5</path>"), and the name, quotes and all.
struct TNamedFile {
  std::string folder;
  std::string name;
};

// What a call does to a file by name.
struct TNaming {
  std::vector<TNamedFile> opened;  // opened with a create or for writing, or a link's source
  std::vector<TNamedFile> named;   // given a name, moved or removed by name
  bool namesTheList = false;       // a link or a move: the list takes its name
};

// What `call` does by name to the files it opens to write, makes, links, moves or removes.
TNaming NamingOf(const TTracedCall& call) {
  const std::vector<std::string>& a = call.args;
  const std::string cwd = "AT_FDCWD";
  auto writes = [](const std::string& flags) {
    for (const char* flag : {"O_CREAT", "O_TMPFILE", "O_WRONLY", "O_RDWR", "O_TRUNC"}) {
      if (flags.find(flag) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  TNaming naming;
  const std::string& n = call.name;
  if ((n == "open" && a.size() >= 2 && writes(a[1])) || (n == "creat" && !a.empty())) {
    naming.opened.push_back({cwd, a[0]});
  } else if ((n == "openat" || n == "openat2") && a.size() >= 3 && writes(a[2])) {
    naming.opened.push_back({a[0], a[1]});
  } else if ((n == "link" || n == "rename") && a.size() >= 2) {
    (n == "link" ? naming.opened : naming.named).push_back({cwd, a[0]});
    naming.named.push_back({cwd, a[1]});
    naming.namesTheList = true;
  } else if ((n == "linkat" || n == "renameat" || n == "renameat2") && a.size() >= 4) {
    (n == "linkat" ? naming.opened : naming.named).push_back({a[0], a[1]});
    naming.named.push_back({a[2], a[3]});
    naming.namesTheList = true;
  } else if (n == "unlink" && !a.empty()) {
    naming.named.push_back({cwd, a[0]});
  } else if (n == "unlinkat" && a.size() >= 2) {
    naming.named.push_back({a[0], a[1]});
  }
  return naming;
}

// The path strace gives a descriptor ("5</path>"), empty for none.
std::string PathOfDescriptor(const std::string& arg) {
  const std::size_t open = arg.find('<');
  const std::size_t close = arg.find('>', open);
  return open == std::string::npos || close == std::string::npos
             ? std::string()
             : arg.substr(open + 1, close - open - 1);
}

// The name of `file` without its quotes.
std::string Unquoted(const TNamedFile& file) {
  return file.name.size() >= 2 && file.name.front() == '"'
             ? file.name.substr(1, file.name.size() - 2)
             : file.name;
}

// Whether `file` lies below `folder`: not one of the files a sanitizer's runtime makes for
// itself elsewhere.
bool Below(const TNamedFile& file, const fs::path& folder) {
  const std::string name = Unquoted(file);
  const std::string path =
      name.starts_with('/') ? name : PathOfDescriptor(file.folder) + "/" + name;
  return path.starts_with(folder.string() + "/");
}

// Whether `file` is named from a descriptor of `folder` by a name of that folder alone, or
// (where `descriptorToo`) is an open descriptor itself: "" from it, or its name under
// /proc/self/fd.
bool NamedFromFolder(const TNamedFile& file, const fs::path& folder, bool descriptorToo) {
  const std::string name = Unquoted(file);
  if (descriptorToo && (name.empty() || (name.starts_with("/proc/self/fd/") &&
                                         name.find_first_not_of("0123456789", 14) == name.npos))) {
    return true;
  }
  return !file.folder.starts_with("AT_FDCWD") && PathOfDescriptor(file.folder) == folder &&
         !name.empty() && name.find('/') == std::string::npos;
}

// Once tamrisk has walked the list's path, it never walks it again: every call that opens the
// list to write it, makes it, names it or removes a name of it (every such call on a file of the
// scratch folder) takes a descriptor of the list's folder and a name in that folder alone (or
// names an open descriptor of the file itself), so that nothing swapped into the path meanwhile
// can redirect it. A list that took a name has
// that name made durable: the folder's descriptor is synced after the last link or move. Seen
// with strace, for a new list, a replaced one and one written in place.
TEST_F(HostilePaths, TheListIsMadeAndNamedFromItsFolderAndTheNameSynced) {
  if (RunProcess("strace", {"-o", "/dev/null", "true"}, Top()).status != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  // The leak checker of a sanitized build cannot work under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string sanitizerOptions =
      "ASAN_OPTIONS=" + std::string(asan == nullptr ? "" : asan) + ":detect_leaks=0";
  const fs::path top = fs::canonical(Top());
  const fs::path lists = top / "lists";
  fs::create_directory(lists);
  const struct {
    const char* what;
    bool earlier;    // an earlier list stands at the name
    bool hardLinks;  // with a second link, so that it is written in place
  } rows[] = {
      {"a new list", false, false},
      {"an earlier list replaced", true, false},
      {"a hard-linked list written in place", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(lists / "out.lst");
    fs::remove(lists / "copy.lst");
    if (row.earlier) {
      WriteFile(lists / "out.lst", kOld);
    }
    if (row.hardLinks) {
      fs::create_hard_link(lists / "out.lst", lists / "copy.lst");
    }
    const fs::path trace = Top() / "trace";
    const TProcessResult run =
        RunProcess("strace",
                   {"-f", "-y", "-s", "4096", "-o", trace.string(), "-e", "trace=%file,%desc", "-E",
                    sanitizerOptions, TAMRISK_BINARY, "data", "lists/out"},
                   Top());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(lists / "out.lst"), Expected());
    const std::vector<TTracedCall> calls = TracedCalls(ReadFile(trace));
    fs::remove(trace);
    ASSERT_FALSE(calls.empty());

    std::size_t lastNaming = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const TNaming naming = NamingOf(calls[i]);
      for (const TNamedFile& file : naming.opened) {
        EXPECT_TRUE(!Below(file, top) || NamedFromFolder(file, lists, true)) << calls[i].line;
      }
      for (const TNamedFile& file : naming.named) {
        EXPECT_TRUE(!Below(file, top) || NamedFromFolder(file, lists, false)) << calls[i].line;
      }
      if (naming.namesTheList) {
        lastNaming = i;
      }
    }
    if (row.hardLinks) {
      continue;  // written where it is: no name to make durable
    }
    // A file that replaces a list is made for its owner alone, so that no one else can open it
    // before it has taken over the earlier list's mode.
    if (row.earlier) {
      bool made = false;
      for (const TTracedCall& call : calls) {
        if (call.name == "openat" && call.args.size() >= 4 &&
            (call.args[2].find("O_TMPFILE") != std::string::npos ||
             call.args[2].find("O_CREAT") != std::string::npos) &&
            PathOfDescriptor(call.args[0]) == lists) {
          made = true;
          EXPECT_EQ(call.args[3], "0600") << call.line;
        }
      }
      EXPECT_TRUE(made) << "the new list was never made";
    }
    ASSERT_LT(lastNaming, calls.size()) << "the list was never linked or moved to its name";
    bool synced = false;
    for (std::size_t i = lastNaming + 1; i < calls.size() && !synced; ++i) {
      synced = (calls[i].name == "fsync" || calls[i].name == "fdatasync") &&
               !calls[i].args.empty() && PathOfDescriptor(calls[i].args[0]) == lists;
    }
    EXPECT_TRUE(synced) << "no sync of the folder after the list took its name";
  }
}

}  // namespace
}  // namespace tamrisk::testing
