#include "updater/staging.hpp"

#include <openssl/crypto.h>
#include <zip.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "common/errors.hpp"
#include "common/http_client.hpp"
#include "platform/file_streams.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"

namespace skymeter::updater {

namespace {

constexpr std::size_t chunk_bytes = 65536;
// Unpacked files may take their execute bits from the archive, never setuid, setgid or sticky.
constexpr std::uint32_t unpacked_file_permissions = 0644;
constexpr std::uint32_t execute_bits = 0111;
// The unpacked tree waits to become part of the program folder, so its folders get the mode they will
// have there; the staging folders around it are owner-only, which keeps other users out.
constexpr std::uint32_t unpacked_folder_permissions = 0755;
constexpr std::uint32_t staging_folder_permissions = 0700;
constexpr std::uint32_t package_permissions = 0600;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};

using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string with_forward_slashes(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Bytes of the first character, so that a drive is one character and a colon whatever its script.
std::size_t first_character_length(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
  return length;
}

// The length of a leading network share (//server/share) or drive (C:); 0 when there is none.
std::size_t drive_length(const std::string& name) {
  if (name.size() >= 2 && name[0] == '/' && name[1] == '/') {
    if (name.size() == 2 || name[2] == '/') return 0;
    const std::size_t server_end = name.find('/', 2);
    if (server_end == std::string::npos) return 0;
    const std::size_t share_end = name.find('/', server_end + 1);
    if (share_end == server_end + 1) return 0;
    return share_end == std::string::npos ? name.size() : share_end;
  }
  const std::size_t first = first_character_length(name);
  if (first > 0 && name.size() > first && name[first] == ':') return first + 1;
  return 0;
}

std::vector<std::string> split_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('/', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string archive_message(zip_error_t* error) {
  return "Update archive could not be read: " + std::string(zip_error_strerror(error));
}

Archive open_archive(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string message = archive_message(&error);
    zip_error_fini(&error);
    throw_other_failure(message);
  }
  return Archive(archive);
}

std::vector<std::string> member_names(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<std::string> names;
  for (zip_int64_t index = 0; index < count; ++index) {
    // Names are UTF-8 when the member says so and code page 437 otherwise; libzip hands both as UTF-8.
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_STRICT);
    if (name == nullptr) throw_other_failure(archive_message(zip_get_error(archive)));
    names.emplace_back(name);
  }
  return names;
}

std::uint32_t unpacked_permissions(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX) {
    return unpacked_file_permissions;
  }
  return unpacked_file_permissions | ((attributes >> 16) & execute_bits);
}

void unpack_member(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target) {
  std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, index, 0));
  if (!member) throw_other_failure(archive_message(zip_get_error(archive)));
  const std::uint32_t permissions = unpacked_permissions(archive, index);
  platform::OutputFile file(target, permissions);
  std::vector<char> buffer(chunk_bytes);
  for (;;) {
    const zip_int64_t count = zip_fread(member.get(), buffer.data(), buffer.size());
    if (count < 0) throw_other_failure(archive_message(zip_file_get_error(member.get())));
    if (count == 0) break;
    file.write(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  file.close();
  // An existing file keeps its old mode through the open, so the mode is set on every unpacking.
  platform::set_permissions(target, permissions);
}

void remove_entry(const std::filesystem::path& path) {
  if (platform::is_symbolic_link(path)) {
    platform::remove_file(path);
    return;
  }
  const platform::EntryStatus status = platform::entry_status(path);
  if (status.type == platform::EntryType::missing) return;
  if (status.type == platform::EntryType::directory) {
    platform::remove_tree(path);
  } else {
    platform::remove_file(path);
  }
}

std::string http_status_message(const HttpResponse& response) {
  std::string message = "HTTP Error " + std::to_string(response.status);
  if (!response.reason.empty()) message += ": " + response.reason;
  return message;
}

void download_package(const std::string& url, const std::filesystem::path& package) {
  // The package arrives under a name of its own, made afresh (a file or link planted there is
  // replaced, never written into), so an earlier "update.zip" stays whole until a complete reply
  // replaces it by a rename.
  const std::filesystem::path partial = package.string() + ".download";
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout_seconds = UPDATE_DOWNLOAD_TIMEOUT_S;
  request.timeout_scope = HttpRequest::TimeoutScope::each_wait;
  try {
    platform::BufferedOutputFile file(partial, package_permissions, chunk_bytes);
    const HttpResult result = http_download(request, file);
    if (result.failure != HttpFailure::none) throw_other_failure(result.error);
    if (result.response.status < 200 || result.response.status > 299) {
      throw_other_failure(http_status_message(result.response));
    }
    file.close();
    platform::replace_file(partial, package);
  } catch (...) {
    platform::discard_file(partial);
    throw;
  }
}

// The staging folder and the updates folder around it are made where missing and kept owner-only,
// never through a link: a linked one is refused with a message that names it.
void make_staging_folder(const std::filesystem::path& destination) {
  const std::optional<std::filesystem::path> linked =
      platform::make_folders_from_parent(destination.parent_path(), destination.filename(),
                                         staging_folder_permissions, platform::ExistingFolder::narrowed);
  if (linked) throw_other_failure(platform::linked_folder_message("update", *linked));
}

}  // namespace

bool is_folder_member(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool is_unsafe_member_name(std::string_view name) {
  const std::string normalized = with_forward_slashes(name);
  for (const std::string& part : split_parts(normalized)) {
    if (part == "..") return true;
  }
  if (normalized.size() >= 3 && normalized[0] == '/' && normalized[1] == '/' && normalized[2] != '/') {
    // A network path: any separator after the server name makes it one.
    return normalized.find('/', 3) != std::string::npos;
  }
  const std::size_t first = first_character_length(normalized);
  return normalized.size() > first + 1 && normalized[first] == ':' && normalized[first + 1] == '/';
}

std::string member_path(std::string_view name) {
  const std::string normalized = with_forward_slashes(name);
  const std::string rest = normalized.substr(drive_length(normalized));
  std::string out;
  for (std::string part : split_parts(rest)) {
    for (char& c : part) {
      if (c == ':' || c == '<' || c == '>' || c == '|' || c == '"' || c == '?' || c == '*') c = '_';
    }
    while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
    if (part.empty()) continue;
    if (!out.empty()) out.push_back('/');
    out += part;
  }
  return out;
}

std::string stage_update(const Json& manifest, const std::filesystem::path& destination) {
  if (!manifest.is_object()) throw_other_failure("Update manifest must be a JSON object");
  // Owner-only also when an earlier staging left it open to others.
  make_staging_folder(destination);

  if (!manifest.contains("url")) throw_other_failure("'url'");
  if (!manifest["url"].is_string()) throw_other_failure("Update manifest 'url' must be text");
  const std::filesystem::path package = destination / UPDATE_PACKAGE_NAME;
  download_package(manifest["url"].get<std::string>(), package);

  if (!manifest.contains("sha256")) throw_other_failure("'sha256'");
  const std::string digest = platform::file_sha256(package);
  const Json& expected = manifest["sha256"];
  if (!expected.is_string() || expected.get_ref<const std::string&>().size() != digest.size() ||
      CRYPTO_memcmp(expected.get_ref<const std::string&>().data(), digest.data(), digest.size()) != 0) {
    throw_invalid_value("Update checksum mismatch");
  }
  return unpack_update(package, destination);
}

std::string unpack_update(const std::filesystem::path& package, const std::filesystem::path& destination) {
  const Archive archive = open_archive(package);
  const std::vector<std::string> names = member_names(archive.get());
  for (const std::string& name : names) {
    if (is_unsafe_member_name(name)) throw_invalid_value("Unsafe update archive");
  }

  // Files of an earlier package are covered by no checksum, so they must never reach an application.
  const std::filesystem::path staged = destination / STAGED_FOLDER_NAME;
  remove_entry(staged);
  platform::create_directories(staged);
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::string relative = member_path(names[index]);
    if (is_folder_member(names[index])) {
      if (!relative.empty()) platform::create_directories(staged / relative, unpacked_folder_permissions);
      continue;
    }
    if (relative.empty()) throw_invalid_value("Empty filename.");
    const std::filesystem::path target = staged / relative;
    platform::create_directories(target.parent_path(), unpacked_folder_permissions);
    unpack_member(archive.get(), static_cast<zip_uint64_t>(index), target);
  }
  return staged.string();
}

}  // namespace skymeter::updater
