#include "updater/applying.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "platform/file_streams.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"

namespace skymeter::updater {

namespace {

using platform::EntryStatus;
using platform::EntryType;
namespace fs = std::filesystem;

constexpr std::size_t chunk_bytes = 65536;
// Copies keep the read, write and execute bits, never setuid, setgid or sticky.
constexpr std::uint32_t permission_bits = 0777;
// Folders of a copy stay open to their owner, so that a later application can delete them.
constexpr std::uint32_t owner_bits = 0700;

struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

FolderId folder_id(const EntryStatus& status) { return FolderId{status.device, status.inode}; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string joined(const std::vector<std::string>& failures) {
  std::string out;
  for (const std::string& failure : failures) {
    if (!out.empty()) out += "; ";
    out += failure;
  }
  return out;
}

void copy_file_exact(const fs::path& from, const fs::path& to, const EntryStatus& status) {
  {
    platform::InputFile input(from);
    platform::OutputFile output(to, 0600);
    std::vector<char> buffer(chunk_bytes);
    for (;;) {
      const std::size_t count = input.read(buffer.data(), buffer.size());
      if (count == 0) break;
      output.write(std::string_view(buffer.data(), count));
    }
    output.close();
  }
  platform::set_permissions(to, status.permissions & permission_bits);
  platform::set_file_times(to, status.access_time, status.modification_time);
}

void copy_folder_attributes(const fs::path& to, const EntryStatus& status) {
  platform::set_permissions(to, (status.permissions & permission_bits) | owner_bits);
  platform::set_file_times(to, status.access_time, status.modification_time);
}

bool entry_present(const fs::path& path) { return platform::link_status(path).type != EntryType::missing; }

void remove_entry(const fs::path& path) {
  if (platform::is_symbolic_link(path)) {
    platform::remove_file(path);
    return;
  }
  const EntryStatus status = platform::entry_status(path);
  if (status.type == EntryType::missing) return;
  if (status.type == EntryType::directory) {
    platform::remove_tree(path);
  } else {
    platform::remove_file(path);
  }
}

fs::path sibling(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().string() + std::string(suffix));
}

// The rollback copy: a symbolic link is copied as a link holding the same text, never followed, so the
// copy is the program folder as it was and holds nothing from outside it; a folder met again (the copy
// itself, or one mounted twice) is reported instead of copied without end.
class RollbackCopy {
 public:
  RollbackCopy(FolderId program, FolderId copy) : ancestors_{program}, copy_(copy) {}

  void copy_folder(const fs::path& source, const fs::path& target, const EntryStatus& source_status) {
    std::vector<std::string> names;
    try {
      names = platform::list_folder(source);
    } catch (const Error& error) {
      failures_.push_back(error.message());
    }
    for (const std::string& name : names) {
      if (is_protected_name_ignoring_case(name)) continue;
      try {
        copy_entry(source / name, target / name);
      } catch (const Error& error) {
        failures_.push_back(error.message());
      }
    }
    try {
      copy_folder_attributes(target, source_status);
    } catch (const Error& error) {
      failures_.push_back(error.message());
    }
  }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  void copy_entry(const fs::path& from, const fs::path& to) {
    const EntryStatus status = platform::link_status(from);
    switch (status.type) {
      case EntryType::missing:
        throw system_error(ENOENT, from.string());
      case EntryType::regular_file:
        copy_file_exact(from, to, status);
        return;
      case EntryType::symbolic_link:
        platform::make_symbolic_link(platform::read_link(from), to);
        return;
      case EntryType::other:
        throw_other_failure("Not a regular file or folder: '" + from.string() + "'");
      case EntryType::directory:
        break;
    }
    const FolderId id = folder_id(status);
    for (const FolderId& ancestor : ancestors_) {
      if (ancestor == id) throw system_error(ELOOP, from.string());
    }
    if (id == copy_) throw system_error(ELOOP, from.string());
    platform::make_folder(to, owner_bits);
    ancestors_.push_back(id);
    copy_folder(from, to, status);
    ancestors_.pop_back();
  }

  std::vector<FolderId> ancestors_;
  FolderId copy_;
  std::vector<std::string> failures_;
};

// What the application changed in the program folder, so that a failure can put it back.
class Journal {
 public:
  void replaced(fs::path target, fs::path displaced) {
    steps_.push_back(Step{Step::Kind::replaced_file, std::move(target), std::move(displaced)});
  }
  void added_file(fs::path target) { steps_.push_back(Step{Step::Kind::added_file, std::move(target), {}}); }
  void added_folder(fs::path target) { steps_.push_back(Step{Step::Kind::added_folder, std::move(target), {}}); }

  // Newest first: displaced originals renamed back, added files and folders removed.
  std::vector<std::string> undo() {
    std::vector<std::string> failures;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      try {
        switch (step->kind) {
          case Step::Kind::replaced_file:
            platform::replace_file(step->displaced, step->target);
            break;
          case Step::Kind::added_file:
            platform::remove_file(step->target);
            break;
          case Step::Kind::added_folder:
            platform::remove_empty_folder(step->target);
            break;
        }
      } catch (const Error& error) {
        failures.push_back(error.message());
      }
    }
    steps_.clear();
    return failures;
  }

  // The displaced originals are no longer needed once the application stands.
  void commit() {
    for (const Step& step : steps_) {
      if (step.kind != Step::Kind::replaced_file) continue;
      try {
        platform::remove_file(step.displaced);
      } catch (const Error&) {
        // A leftover hidden original harms nothing; the next application replaces it.
      }
    }
    steps_.clear();
  }

 private:
  struct Step {
    enum class Kind { replaced_file, added_file, added_folder };
    Kind kind;
    fs::path target;
    fs::path displaced;
  };
  std::vector<Step> steps_;
};

// Writes the new file beside the target and renames it over, so a running executable is replaced
// rather than rewritten; the original stays reachable under a hidden name until the end.
void place_file(const fs::path& from, const fs::path& target, const EntryStatus& status, Journal& journal) {
  const fs::path fresh = sibling(target, ".skymeter-new");
  remove_entry(fresh);
  try {
    copy_file_exact(from, fresh, status);
  } catch (...) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    throw;
  }
  try {
    if (!entry_present(target)) {
      platform::replace_file(fresh, target);
      journal.added_file(target);
      return;
    }
    if (!platform::is_symbolic_link(target) && platform::entry_status(target).type == EntryType::directory) {
      throw system_error(EISDIR, target.string());
    }
    const fs::path displaced = sibling(target, ".skymeter-old");
    remove_entry(displaced);
    bool linked = true;
    try {
      platform::make_hard_link(target, displaced);
    } catch (const Error&) {
      // Without hard links the original is moved aside instead, which leaves the name empty for a moment.
      linked = false;
      platform::replace_file(target, displaced);
    }
    try {
      platform::replace_file(fresh, target);
    } catch (...) {
      std::error_code ignored;
      if (linked) {
        fs::remove(displaced, ignored);
      } else {
        fs::rename(displaced, target, ignored);
      }
      throw;
    }
    journal.replaced(target, displaced);
  } catch (...) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    throw;
  }
}

void merge_folder(const fs::path& source, const fs::path& target, Journal& journal, std::vector<std::string>& failures);

// One folder of the update into the program folder: an existing folder stays and is merged into,
// a missing one is made with the update's mode and time. A symbolic link in its place is moved aside
// (and put back should the application fail) and the folder made there instead: merging through the
// link would rewrite the folder it points to, outside the program folder.
void merge_folder_entry(const fs::path& from, const fs::path& to, const EntryStatus& status, Journal& journal,
                        std::vector<std::string>& failures) {
  const EntryType present = platform::link_status(to).type;
  if (present == EntryType::directory) {
    merge_folder(from, to, journal, failures);
    return;
  }
  if (present == EntryType::symbolic_link) {
    const fs::path displaced = sibling(to, ".skymeter-old");
    remove_entry(displaced);
    platform::replace_file(to, displaced);
    journal.replaced(to, displaced);
  } else if (present != EntryType::missing) {
    throw system_error(EEXIST, to.string());
  }
  platform::make_folder(to, owner_bits);
  journal.added_folder(to);
  merge_folder(from, to, journal, failures);
  copy_folder_attributes(to, status);
}

void merge_folder(const fs::path& source, const fs::path& target, Journal& journal,
                  std::vector<std::string>& failures) {
  std::vector<std::string> names;
  try {
    names = platform::list_folder(source);
  } catch (const Error& error) {
    failures.push_back(error.message());
    return;
  }
  for (const std::string& name : names) {
    const fs::path from = source / name;
    const fs::path to = target / name;
    try {
      const EntryStatus status = platform::entry_status(from);
      if (status.type == EntryType::directory) {
        merge_folder_entry(from, to, status, journal, failures);
      } else if (status.type == EntryType::regular_file) {
        place_file(from, to, status, journal);
      } else {
        throw_other_failure("Not a regular file or folder: '" + from.string() + "'");
      }
    } catch (const Error& error) {
      failures.push_back(error.message());
    }
  }
}

void require_folder(const fs::path& path) {
  const EntryType type = platform::entry_status(path).type;
  if (type == EntryType::missing) throw_system_error(ENOENT, path.string());
  if (type != EntryType::directory) throw_system_error(ENOTDIR, path.string());
}

fs::path update_source(const fs::path& staged) {
  const std::vector<std::string> names = platform::list_folder(staged);
  if (names.size() == 1 && platform::entry_status(staged / names.front()).type == EntryType::directory) {
    return staged / names.front();
  }
  return staged;
}

void make_rollback_copy(const fs::path& program, const fs::path& rollback) {
  remove_entry(rollback);
  const EntryStatus program_status = platform::entry_status(program);
  platform::make_folder(rollback, owner_bits);
  RollbackCopy copy(folder_id(program_status), folder_id(platform::entry_status(rollback)));
  copy.copy_folder(program, rollback, program_status);
  if (!copy.failures().empty()) {
    throw_other_failure("Some files could not be copied to the rollback copy: " + joined(copy.failures()));
  }
}

[[noreturn]] void fail_restored(const Error& error, Journal& journal) {
  const std::vector<std::string> undo_failures = journal.undo();
  if (undo_failures.empty()) {
    throw Error(error.kind(), error.message() + "; the program folder was put back as it was");
  }
  throw Error(error.kind(), error.message() + "; putting the program folder back failed: " + joined(undo_failures));
}

}  // namespace

bool is_protected_name(std::string_view name) {
  return name == "distribution.json" || name == "config.json" || name == "reports";
}

bool is_protected_name_ignoring_case(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  return is_protected_name(lower);
}

fs::path rollback_path(const fs::path& app_root) {
  // The real path has no trailing "/" and no "..", so the copy lands beside the folder itself.
  const fs::path program = platform::real_path(app_root);
  if (program.filename().empty()) throw_other_failure("The program folder has no name: '" + program.string() + "'");
  return program.parent_path() / (program.filename().string() + ROLLBACK_SUFFIX);
}

std::string apply_staged(const fs::path& staged, const fs::path& app_root) {
  require_folder(staged);
  require_folder(app_root);
  const fs::path source = update_source(staged);
  const fs::path program = platform::real_path(app_root);
  const fs::path rollback = rollback_path(program);
  make_rollback_copy(program, rollback);

  Journal journal;
  for (const std::string& name : platform::list_folder(source)) {
    if (is_protected_name(name)) continue;
    const fs::path from = source / name;
    const fs::path to = program / name;
    try {
      const EntryStatus status = platform::entry_status(from);
      if (status.type == EntryType::directory) {
        std::vector<std::string> failures;
        merge_folder_entry(from, to, status, journal, failures);
        if (!failures.empty()) throw_other_failure("Some files could not be copied: " + joined(failures));
      } else if (status.type == EntryType::regular_file) {
        place_file(from, to, status, journal);
      } else {
        throw_other_failure("Not a regular file or folder: '" + from.string() + "'");
      }
    } catch (const Error& error) {
      fail_restored(error, journal);
    }
  }
  journal.commit();
  return rollback.string();
}

}  // namespace skymeter::updater
