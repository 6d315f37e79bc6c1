#include "web/support_bundle.hpp"

#include <zip.h>

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "common/errors.hpp"
#include "config/paths.hpp"
#include "network/local_network.hpp"
#include "platform/file_modes.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "platform/system_info.hpp"
#include "web/public_server_check.hpp"

namespace skymeter::web {

namespace {

constexpr std::array<std::string_view, 4> SECRET_MEMBERS = {"permit_key", "token", "password", "update_public_key"};
constexpr std::uint32_t SUPPORT_FOLDER_PERMISSIONS = 0700;
// zlib's usual level: the two members are small text.
constexpr zip_uint32_t BUNDLE_COMPRESSION_LEVEL = 6;

struct ArchiveDiscard {
  void operator()(zip_t* archive) const {
    if (archive != nullptr) zip_discard(archive);
  }
};

// The archive library's error as the file system's own message when it has one.
[[noreturn]] void archive_failure(zip_error_t* error, const std::filesystem::path& file) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    throw_other_failure(system_error(zip_error_code_system(error), file.string()).message());
  }
  throw_other_failure(std::string(zip_error_strerror(error)) + ": '" + file.string() + "'");
}

void add_member(zip_t* archive, const char* name, const std::string& text, const platform::WallTime& stamp,
                const std::filesystem::path& file) {
  // The text is read when the archive is closed; the caller keeps it alive until then.
  zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
  if (source == nullptr) archive_failure(zip_get_error(archive), file);
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    archive_failure(zip_get_error(archive), file);
  }
  const auto position = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, position, ZIP_CM_DEFLATE, BUNDLE_COMPRESSION_LEVEL) != 0 ||
      zip_file_set_mtime(archive, position, static_cast<time_t>(stamp.seconds), 0) != 0) {
    archive_failure(zip_get_error(archive), file);
  }
}

Json object_member(const Json& record, const char* name) {
  auto found = record.find(name);
  return found != record.end() && found->is_object() ? *found : Json::object();
}

// The support folder is made where missing and kept owner-only, never through a link: a linked one is
// refused with a message that names it, so nothing is narrowed or written outside the state folder.
void make_support_folder(const std::filesystem::path& support_root) {
  const std::optional<std::filesystem::path> linked = platform::make_folders_from_parent(
      support_root, {}, SUPPORT_FOLDER_PERMISSIONS, platform::ExistingFolder::narrowed);
  if (linked) throw_other_failure(platform::linked_folder_message("support", *linked));
}

std::mutex& bundle_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool is_secret_member(std::string_view name) {
  for (std::string_view secret : SECRET_MEMBERS) {
    if (name == secret) return true;
  }
  return false;
}

Json without_secrets(const Json& value) {
  if (value.is_object()) {
    Json copy = Json::object();
    for (const auto& [name, member] : value.items()) {
      if (!is_secret_member(name)) copy[name] = without_secrets(member);
    }
    return copy;
  }
  if (value.is_array()) {
    Json copy = Json::array();
    for (const Json& element : value) copy.push_back(without_secrets(element));
    return copy;
  }
  return value;
}

std::string support_readme_text() {
  return std::string("Review diagnostics.json before sending this bundle to ") + SUPPORT_EMAIL +
         ". Reports and admin tokens are excluded from this bundle.\n";
}

Json diagnostics_record(const Json& config_payload, const Json& run_status, const platform::WallTime& now,
                        std::string_view platform_text) {
  Json record = Json::object();
  record["version"] = config::APP_VERSION;
  record["generated_at"] = utc_offset_iso(now);
  record["platform"] = std::string(platform_text);
  // A secret may sit below the top level too (a saved domain's key), so every level is cleaned.
  record["run_status"] = without_secrets(run_status);
  record["config"] = without_secrets(object_member(config_payload, "config"));
  record["capabilities"] = without_secrets(object_member(config_payload, "capabilities"));
  return record;
}

namespace {

void write_archive(const std::filesystem::path& file, const std::string& diagnostics_text,
                   const std::string& readme_text, const platform::WallTime& stamp) {
  int error_code = 0;
  std::unique_ptr<zip_t, ArchiveDiscard> archive(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    try {
      archive_failure(&error, file);
    } catch (...) {
      zip_error_fini(&error);
      throw;
    }
  }
  add_member(archive.get(), DIAGNOSTICS_MEMBER, diagnostics_text, stamp, file);
  add_member(archive.get(), README_MEMBER, readme_text, stamp, file);
  if (zip_close(archive.get()) != 0) archive_failure(zip_get_error(archive.get()), file);
  archive.release();
}

}  // namespace

void write_support_bundle(const std::filesystem::path& file, const Json& diagnostics, const platform::WallTime& stamp) {
  const std::string diagnostics_text = to_file_json(diagnostics);
  const std::string readme_text = support_readme_text();
  // The archive writer builds the archive under a name of its own and renames it over this one, giving
  // it this file's mode: so a new owner-only file stands here first, in place of whatever was there.
  platform::create_private_file(file);
  try {
    write_archive(file, diagnostics_text, readme_text, stamp);
  } catch (...) {
    // An empty or unfinished bundle is no bundle.
    platform::discard_file(file);
    throw;
  }
}

SupportBundleSources support_bundle_sources(const runs::RunManager& manager) {
  SupportBundleSources sources;
  sources.config_payload = [&manager] { return manager.get_config_payload(); };
  sources.run_status = [&manager] { return manager.get_status(); };
  sources.platform_text = [] { return network::platform_text(platform::system_identity()); };
  return sources;
}

void serve_support_bundle(const std::filesystem::path& support_root, const SupportBundleSources& sources,
                          const std::function<void(const std::filesystem::path& bundle)>& send) {
  std::lock_guard hold(bundle_lock());
  const std::filesystem::path bundle = support_root / SUPPORT_BUNDLE_NAME;
  try {
    make_support_folder(support_root);
    const Json payload = sources.config_payload();
    const platform::WallTime now = sources.clock();
    const std::string platform_text = sources.platform_text();
    const Json diagnostics = diagnostics_record(payload, sources.run_status(), now, platform_text);
    write_support_bundle(bundle, diagnostics, now);
  } catch (const Error& error) {
    // Only a bundle missing when it is sent is "not found"; everything before is a failure to make it.
    if (error.kind() == ErrorKind::other_failure) throw;
    throw_other_failure(error.message());
  } catch (const std::filesystem::filesystem_error& error) {
    throw_other_failure(system_error(error.code().value(), error.path1().string()).message());
  }
  send(bundle);
}

}  // namespace skymeter::web
