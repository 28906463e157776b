// POSIX: running a program for end-to-end tests, its streams caught in temporary files.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/posix/limits.h"
#include "support/posix/other_user.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {

namespace {

// A temporary file that is removed when it goes.
struct TScratchFile {
  // mkstemp fills in the six X's in place and so needs a writable buffer, hence the copy in
  // `name`. `path` is then set to the name the file really got, such as tamrisk-io-a1B2c3.
  TScratchFile() : path(std::filesystem::temp_directory_path() / "tamrisk-io-XXXXXX") {
    std::string name = path.string();
    fd = mkstemp(name.data());
    path = name;
  }
  ~TScratchFile() {
    close(fd);
    unlink(path.c_str());
  }
  std::filesystem::path path;
  int fd;
};

}  // namespace

// The child sets itself up between fork and execvp, while the parent only waits and then reads the
// files. As the streams are files and not pipes, a program with much output never blocks on a
// reader. Each setup step that ends the child has its own exit status: 126 for the folder, 125 for
// a limit, 124 for the user, 127 for the start itself. A caller sees these as if the program had
// returned them.
TProcessResult RunProcessLimited(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd,
                                 const std::optional<std::string>& input,
                                 const std::vector<TLimit>& limits,
                                 const std::optional<TUser>& user = std::nullopt) {
  TScratchFile in;
  TScratchFile out;
  TScratchFile err;
  // Written before the fork, so the child finds the whole input in place.
  if (input) {
    WriteFile(in.path, *input);
  }
  // The pointers borrow from `program` and `args`, which outlive the call. Arguments {"a", "b"}
  // give program, a, b, null; execvp finds the end by the null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    if (chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    // The same number goes to the soft and the hard limit, so a program without privilege cannot
    // raise it again. This comes before the change of user because raising a hard limit needs
    // privilege. Limits stay in force across execvp.
    for (const TLimit& limit : limits) {
      const rlimit value{limit.value, limit.value};
      if (setrlimit(limit.resource, &value) != 0) {
        _exit(125);
      }
    }
    if (user && !BecomeUser(*user)) {
      _exit(124);
    }
    if (input) {
      dup2(open(in.path.c_str(), O_RDONLY), STDIN_FILENO);
    } else {
      // With descriptor 0 closed, a read from standard input fails, whereas an empty file would
      // report its end at once.
      close(STDIN_FILENO);
    }
    dup2(out.fd, STDOUT_FILENO);
    dup2(err.fd, STDERR_FILENO);
    // A name without a slash, like "valgrind", is looked up in PATH; a relative one with a slash
    // is resolved from `cwd`, as chdir has already run.
    execvp(program.c_str(), argv.data());
    // Reached only when execvp fails. _exit skips the flushing of stdio buffers copied from the
    // parent, which would otherwise be written twice.
    _exit(127);
  }
  TProcessResult result;
  int status = 0;
  waitpid(child, &status, 0);
  // An exit with 3 gives status 3 and signal 0; an end by SIGKILL leaves status at -1 and sets
  // signal to 9.
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = ReadFile(out.path);
  result.err = ReadFile(err.path);
  return result;
}

TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::optional<std::string>& input) {
  return RunProcessLimited(program, args, cwd, input, {});
}

namespace {

TProcessResult RunTamriskWith(const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, const std::vector<TLimit>& limits,
                              const std::optional<std::string>& input,
                              const std::optional<TUser>& user) {
  if (std::getenv("TAMRISK_VALGRIND") == nullptr) {
    return RunProcessLimited(TAMRISK_BINARY, args, cwd, input, limits, user);
  }
  // The process id keeps test processes that run side by side from sharing a log.
  const auto log = std::filesystem::temp_directory_path() /
                   ("tamrisk-valgrind-" + std::to_string(getpid()) + ".log");
  // Valgrind's options must stand before the binary, as what follows it is passed to tamrisk. The
  // separate log keeps reports out of the caught standard error unless there is something to
  // report.
  std::vector<std::string> wrapped = {"--quiet",
                                      "--error-exitcode=99",
                                      "--leak-check=full",
                                      "--errors-for-leak-kinds=definite,indirect",
                                      "--log-file=" + log.string(),
                                      TAMRISK_BINARY};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  TProcessResult result = RunProcessLimited("valgrind", wrapped, cwd, input, limits, user);
  if (result.status == 99) {
    result.err += ReadFile(log);
  }
  std::filesystem::remove(log);
  return result;
}

}  // namespace

TProcessResult RunTamriskLimited(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd,
                                 const std::vector<TLimit>& limits,
                                 const std::optional<std::string>& input) {
  return RunTamriskWith(args, cwd, limits, input, std::nullopt);
}

TProcessResult RunTamriskAs(const TUser& user, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd) {
  return RunTamriskWith(args, cwd, {}, std::string(), user);
}

TProcessResult RunTamrisk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::optional<std::string>& input) {
  return RunTamriskLimited(args, cwd, {}, input);
}

bool UnderWine() {
  return false;
}

}  // namespace tamrisk::testing
