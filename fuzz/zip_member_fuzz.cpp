// libFuzzer target for the member names of an update package. The input is a list of names, one a
// line. Each name goes through the name rules (unsafe, folder, path below the staging folder); the
// path must be relative, free of empty, "." and ".." parts and of the characters the rules replace,
// and must come out the same when given to the rules again. Then a ZIP archive with these members
// is written with libzip into this target's scratch folder and unpacked as an update would be; an
// archive with an unsafe name must be refused before anything is unpacked, and whatever is unpacked
// must lie below the staging folder. The folder is removed after every input.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "fuzz_support.hpp"
#include "updater/staging.hpp"

namespace {

using skymeter::fuzzing::fail;
namespace fs = std::filesystem;
namespace updater = skymeter::updater;

constexpr const char* TARGET = "zip_member_fuzz";
// Larger archives add nothing the rules have not met already, and slow the search down.
constexpr std::size_t MAX_MEMBERS = 16;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void check_rules(std::string_view name) {
  const std::string path = updater::member_path(name);
  (void)updater::is_unsafe_member_name(name);
  (void)updater::is_folder_member(name);
  const std::string shown = std::string(name) + " -> " + path;
  if (path.empty()) return;
  if (path.front() == '/' || path.back() == '/') fail(TARGET, "a member path that is absolute or ends in a separator", shown);
  if (path.find_first_of("\\:<>|\"?*") != std::string::npos) fail(TARGET, "a member path with a replaced character", shown);
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') {
      fail(TARGET, "a member path with an empty, dot or trailing-blank part", shown);
    }
    start = end + 1;
  }
  if (updater::is_unsafe_member_name(path)) fail(TARGET, "a member path that is itself unsafe", shown);
  if (updater::member_path(path) != path) fail(TARGET, "a member path changes when the rules see it again", shown);
}

struct Fixture {
  skymeter::fuzzing::ScratchFolder folder;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// Writes the archive; false when libzip refuses it (a repeated name, say), which leaves nothing to unpack.
bool write_archive(const fs::path& package, const std::vector<std::string_view>& names) {
  int error = 0;
  zip_t* archive = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) fail(TARGET, "libzip could not create an archive");
  bool added = false;
  for (std::string_view view : names) {
    const std::string name(view);
    zip_int64_t index = -1;
    if (!name.empty() && name.back() == '/') {
      index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      // Each file holds its own name, so what lands where can be read back.
      zip_source_t* source = zip_source_buffer(archive, view.data(), view.size(), 0);
      if (source == nullptr) fail(TARGET, "libzip could not make a source");
      index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
      if (index < 0) zip_source_free(source);
    }
    added = added || index >= 0;
  }
  if (!added) {
    zip_discard(archive);
    return false;
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

// The names as a reader of the archive sees them: a name stored without the UTF-8 flag (libzip
// stores names that are no UTF-8 so) reads as code page 437, which may make it another name.
std::vector<std::string> stored_names(const fs::path& package) {
  int error = 0;
  zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) fail(TARGET, "libzip could not read back its own archive");
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_STRICT);
    if (name == nullptr) fail(TARGET, "libzip could not read back a name");
    names.emplace_back(name);
  }
  zip_discard(archive);
  return names;
}

void check_unpacking(const std::vector<std::string_view>& names) {
  const fs::path destination = fixture().folder.path() / "updates" / "9.9.9";
  fs::create_directories(destination);
  const fs::path package = destination / updater::UPDATE_PACKAGE_NAME;
  const fs::path staged = destination / updater::STAGED_FOLDER_NAME;
  if (write_archive(package, names)) {
    bool unsafe = false;
    for (const std::string& name : stored_names(package)) {
      check_rules(name);
      unsafe = unsafe || updater::is_unsafe_member_name(name);
    }
    try {
      const std::string returned = updater::unpack_update(package, destination);
      if (returned != staged.string()) fail(TARGET, "unpacking returned another folder", returned);
      if (unsafe) fail(TARGET, "an archive with an unsafe name was unpacked");
    } catch (const skymeter::Error& error) {
      if (unsafe && error.message() != "Unsafe update archive") fail(TARGET, "an unsafe archive failed otherwise", error.message());
      if (unsafe && fs::exists(staged)) fail(TARGET, "an unsafe archive left a staging folder");
    }
    // Nothing may lie beside the package but the staging folder, and nothing below it may be a link.
    for (const fs::directory_entry& entry : fs::directory_iterator(destination)) {
      if (entry.path() != package && entry.path() != staged) fail(TARGET, "unpacking wrote beside the staging folder", entry.path().string());
    }
    if (fs::exists(staged)) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(staged)) {
        if (entry.is_symlink()) fail(TARGET, "unpacking made a link", entry.path().string());
      }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(fixture().folder.path())) {
      if (entry.path().filename() != "updates") fail(TARGET, "unpacking wrote outside its folder", entry.path().string());
    }
  }
  fs::remove_all(fixture().folder.path() / "updates");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> names = split_lines(skymeter::fuzzing::input_text(data, size));
  for (std::string_view name : names) check_rules(name);

  // libzip takes names as C texts, so a name with a NUL byte cannot be stored.
  if (names.size() > MAX_MEMBERS) return 0;
  for (std::string_view name : names) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return 0;
  }
  check_unpacking(names);
  return 0;
}
