#pragma once
// A folder held open, whose entries are reached relative to it without following symbolic links:
// what such a folder holds is read, listed or hashed only when it really lies there, never through a
// link planted in its place. Failures are thrown as skymeter::Error with the kind of their errno.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_streams.hpp"
#include "platform/file_tree.hpp"

namespace skymeter::platform {

struct FolderEntry {
  std::string name;
  EntryType type = EntryType::missing;  // of the entry itself: a link is `symbolic_link`
};

class OpenFolder {
 public:
  // Opens the folder at `path`; links within `path` itself are followed.
  explicit OpenFolder(const std::filesystem::path& path);
  ~OpenFolder();
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // The path the folder was reached by, for messages.
  const std::filesystem::path& path() const { return path_; }

  // `name` is one entry name: never empty, ".", ".." or holding a "/" (EINVAL otherwise).

  // The subfolder `name`; a symbolic link in its place, or anything else than a folder, is ENOTDIR.
  OpenFolder folder(const std::string& name) const;
  // The regular file `name` opened for reading; empty when nothing, a symbolic link or anything else
  // than a regular file lies there.
  std::optional<InputFile> regular_file(const std::string& name) const;
  // The whole regular file `name`; not found (ENOENT) when `regular_file` would be empty.
  std::string read_regular_file(const std::string& name) const;
  // The type of the entry `name` itself; `missing` when there is none.
  EntryType entry_type(const std::string& name) const;
  // The entries with their own types, in the file system's order, without "." and "..".
  std::vector<FolderEntry> entries() const;

 private:
  OpenFolder(std::filesystem::path path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}

  std::filesystem::path path_;
  int descriptor_ = -1;
};

}  // namespace skymeter::platform
