// Win32: running a program for end-to-end tests, its streams caught in temporary files.

#include <windows.h>

#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {

namespace {

// A file for one of the child's streams, inheritable, removed when it goes.
class TStreamFile {
 public:
  // `inherit` lets the child use the handle. A file for writing is created or emptied, while one
  // for reading must exist already.
  TStreamFile(const std::filesystem::path& path, bool forWriting) : path_(path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle_ =
        CreateFileA(path.string().c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                    forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // The handle goes first, since a deleted file keeps its name until its last handle is closed.
  ~TStreamFile() {
    Close();
    DeleteFileA(path_.string().c_str());
  }
  HANDLE Handle() const { return handle_; }
  // May be called more than once: the handle is reset, so the destructor does not close it again.
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  HANDLE handle_;
};

}  // namespace

TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::optional<std::string>& input) {
  // Arguments with a space are quoted; the program's command line knows no escapes, so none
  // may hold a double quote.
  std::string commandLine = "\"" + program + "\"";
  // Arguments {"a b", "", "c"} become "a b" "" c after the quoted program. The empty one needs its
  // quotes, or it would vanish from the command line.
  for (const std::string& arg : args) {
    commandLine += arg.find_first_of(" \t") == std::string::npos && !arg.empty()
                       ? " " + arg
                       : " \"" + arg + "\"";
  }
  const auto scratch = std::filesystem::temp_directory_path();
  const std::string tag =
      std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  // Must come before `in` is made, which opens an existing file.
  if (input) {
    WriteFile(scratch / ("tamrisk-in-" + tag), *input);
  }
  TProcessResult result;
  {
    TStreamFile out(scratch / ("tamrisk-out-" + tag), true);
    TStreamFile err(scratch / ("tamrisk-err-" + tag), true);
    std::optional<TStreamFile> in;
    if (input) {
      in.emplace(scratch / ("tamrisk-in-" + tag), false);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The three handles below count only with this flag, and reach the child only because
    // CreateProcessA is told to inherit handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in ? in->Handle() : INVALID_HANDLE_VALUE;
    startup.hStdOutput = out.Handle();
    startup.hStdError = err.Handle();
    PROCESS_INFORMATION process{};
    std::string cwdText = cwd.string();
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, cwdText.c_str(), &startup, &process)) {
      // The same status the POSIX side gives when the program cannot be started. Returning here
      // still removes the stream files through their destructors.
      result.status = 127;
      return result;
    }
    // The exit code is final only after the wait; before that, GetExitCodeProcess reports
    // STILL_ACTIVE (259).
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A crash arrives as a large code that turns negative here: 0xC0000005 becomes -1073741819.
    // `signal` stays 0 on this system.
    result.status = static_cast<int>(code);
    // The child has ended, so its output is complete. Both files must be read inside this block,
    // as its end deletes them.
    out.Close();
    err.Close();
    result.out = ReadFile(out.Path());
    result.err = ReadFile(err.Path());
  }
  return result;
}

TProcessResult RunTamrisk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::optional<std::string>& input) {
  return RunProcess(TAMRISK_BINARY, args, cwd, input);
}

bool UnderWine() {
  // ntdll is loaded in every Windows process, so its handle can be looked up without loading it,
  // and there is nothing to free. Wine's own ntdll exports wine_get_version, which tells it from
  // the one in Windows.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tamrisk::testing
