#include "listing/name_check.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/bytes.h"

namespace tamrisk {

namespace {

// A name that entries (or sections) share, or the empty name, in the order it first came.
struct TGroup {
  TResName name;
  std::size_t count = 0;
  bool shown = false;              // its warning is one of those kept
  std::vector<std::string> paths;  // when shown, the first of its paths
};

// The groups of a section's suspect names, found by digest and told apart by their bytes.
class TGroups {
 public:
  // The group of `name`, made when it is new.
  TGroup& Of(const TResName& name) {
    const auto [at, made] = byDigest_.try_emplace(name.Digest(), groups_.size());
    if (!made && groups_[at->second].name.View() == name.View()) {
      return groups_[at->second];
    }
    if (!made) {
      // Two names of one digest, which almost never happens: the groups are searched.
      const auto same = std::find_if(groups_.begin(), groups_.end(),
                                     [&](const TGroup& g) { return g.name.View() == name.View(); });
      if (same != groups_.end()) {
        return *same;
      }
    }
    groups_.emplace_back().name = name;
    return groups_.back();
  }

  std::vector<TGroup>& All() { return groups_; }

 private:
  std::vector<TGroup> groups_;
  std::unordered_map<std::uint64_t, std::size_t> byDigest_;
};

// `count` and the noun for one or for several.
std::string Counted(std::size_t count, std::string_view one, std::string_view several) {
  std::string text = std::to_string(count);
  return text.append(" ").append(count == 1 ? one : several);
}

// The quoted paths of `group`, and how many more it has.
std::string PathsOf(const TGroup& group) {
  std::string text;
  for (const std::string& path : group.paths) {
    text.append(text.empty() ? "\"" : ", \"").append(EscapeForDisplay(path)).append("\"");
  }
  if (group.count > group.paths.size()) {
    text.append(", and ").append(std::to_string(group.count - group.paths.size())).append(" more");
  }
  return text;
}

// The warning about `group`: of entries of the section headed `header`, or of sections' headers
// when `headers`.
std::string WarningOf(const TGroup& group, std::string_view header, bool headers) {
  // Appended piece by piece: a literal before a string made on the spot fools GCC 12's
  // overlap warning.
  const std::string name = EscapeForDisplay(group.name.View());
  std::string text = "tamrisk: ";
  if (headers) {
    if (name.empty()) {
      text.append(Counted(group.count, "section has", "sections have"))
          .append(" the empty header \":\"");
    } else {
      text.append(std::to_string(group.count)).append(" sections share the header \":");
      text.append(name).append("\"");
    }
    text.append(group.count == 1 ? ": the folder " : ": the folders ");
  } else {
    text.append("in section \"").append(EscapeForDisplay(header)).append("\", ");
    if (name.empty()) {
      text.append(Counted(group.count, "entry has", "entries have"))
          .append(" an empty resource name: ");
    } else {
      text.append(std::to_string(group.count)).append(" entries share the resource name \"");
      text.append(name).append("\": ");
    }
  }
  return text.append(PathsOf(group)).append(kLineEnd);
}

}  // namespace

void TNameCheck::Headers(const TStringList& folders) {
  TNameDigests digests;
  for (const std::string_view folder : folders) {
    digests.Add(ResName(folder).Digest());
  }
  auto walk = [&](const auto& take) {
    for (const std::string_view folder : folders) {
      take(ResName(folder), folder, {});
    }
  };
  Check({}, true, digests, walk, headers_);
}

void TNameCheck::Look(std::string_view header, bool headers, const TRepeatedNames& repeated,
                      const std::function<void(const TTake&)>& walk, TWarnings& to) {
  const auto mayClash = [&](const TResName& name) {
    return name.View().empty() || repeated.MayHold(name.Digest());
  };
  // First the names' counts; then, for the warnings kept, the paths: a name shared by a
  // million files costs a count, not a million paths.
  TGroups groups;
  walk([&](const TResName& resName, std::string_view, std::string_view) {
    if (mayClash(resName)) {
      ++groups.Of(resName).count;
    }
  });
  bool anyShown = false;
  for (TGroup& group : groups.All()) {
    if (group.name.View().empty() || group.count > 1) {
      group.shown = to.count++ < kShown;
      anyShown = anyShown || group.shown;
    }
  }
  if (!anyShown) {
    return;
  }
  walk([&](const TResName& resName, std::string_view folder, std::string_view name) {
    if (mayClash(resName)) {
      TGroup& group = groups.Of(resName);
      if (group.shown && group.paths.size() < kFilesShown) {
        group.paths.emplace_back(folder).append(name);
      }
    }
  });
  for (const TGroup& group : groups.All()) {
    if (group.shown) {
      to.shown.push_back(WarningOf(group, header, headers));
    }
  }
}

std::string TNameCheck::Warnings() const {
  std::string text;
  std::size_t shown = 0;
  for (const TWarnings* kind : {&headers_, &entries_}) {
    for (const std::string& warning : kind->shown) {
      if (shown == kShown) {
        break;
      }
      text += warning;
      ++shown;
    }
  }
  const std::size_t more = headers_.count + entries_.count - shown;
  if (more > 0) {
    text.append("tamrisk: and ")
        .append(Counted(more, "more warning", "more warnings"))
        .append(" of names a packer cannot tell apart")
        .append(kLineEnd);
  }
  return text;
}

}  // namespace tamrisk
