#pragma once

// The fixture of the end-to-end runs against links that another user plants in a shared sticky
// folder, with the system's own guard against such links put aside where it can be.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/posix/hostile_fixture.h"
#include "support/posix/other_user.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {

// A setting under /proc/sys, given `value` for as long as this lives where the system lets the
// test change it, and then set back.
class TSystemSetting {
 public:
  TSystemSetting(std::filesystem::path path, const std::string& value) : path_(std::move(path)) {
    std::ifstream in(path_);
    std::getline(in, before_);
    changed_ = in.good() && before_ != value && Write(value);
  }
  ~TSystemSetting() {
    if (changed_) {
      Write(before_);
    }
  }
  TSystemSetting(const TSystemSetting&) = delete;
  TSystemSetting& operator=(const TSystemSetting&) = delete;

 private:
  bool Write(const std::string& value) const {
    std::ofstream out(path_);
    out << value << '\n';
    return out.good();
  }

  std::filesystem::path path_;
  std::string before_;
  bool changed_ = false;
};

// Besides `data`: a shared sticky folder `sticky` (root's, mode 1777) where nobody plants links,
// and root's folder `guarded` holding root's file `precious`, where the links lead. The system's
// own guard against such links is put aside where it can be: tamrisk follows links itself and
// must keep the rule whatever the system's setting.
class HostilePlantedLinks : public HostilePaths {
 protected:
  void SetUp() override {
    if (!Privileged()) {
      GTEST_SKIP() << "needs root to act as another user";
    }
    chmod(Top().c_str(), 0755);
    std::filesystem::create_directory(Sticky());
    chmod(Sticky().c_str(), 01777);
    WriteFile(Guarded() / "precious", kOld);
  }

  std::filesystem::path Sticky() const { return Top() / "sticky"; }
  std::filesystem::path Guarded() const { return Top() / "guarded"; }

 private:
  TSystemSetting systemGuard_{"/proc/sys/fs/protected_symlinks", "0"};
};

}  // namespace tamrisk::testing
