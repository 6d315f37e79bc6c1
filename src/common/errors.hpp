#pragma once
// The five kinds of failure an operation reports, each carrying one message meant for the user.
// The web service maps the kind to an HTTP status by method.

#include <stdexcept>
#include <string>
#include <string_view>

namespace skymeter {

enum class ErrorKind {
  invalid_value,
  not_found,
  state_conflict,
  permission_denied,
  other_failure,
};

std::string_view error_kind_name(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, std::string message, int system_error_number = 0);
  ErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The operating system's error number when the failure came from one, else 0.
  int system_error_number() const noexcept { return system_error_number_; }

 private:
  ErrorKind kind_;
  std::string message_;
  int system_error_number_ = 0;
};

[[noreturn]] void throw_invalid_value(std::string message);
[[noreturn]] void throw_not_found(std::string message);
[[noreturn]] void throw_state_conflict(std::string message);
[[noreturn]] void throw_permission_denied(std::string message);
[[noreturn]] void throw_other_failure(std::string message);

// An operating-system error number mapped to its kind: ENOENT/ENOTDIR not found,
// EACCES/EPERM permission denied, everything else other failure. The message is the system's own,
// with the path in front when one is given.
Error system_error(int error_number, std::string_view path = {});
[[noreturn]] void throw_system_error(int error_number, std::string_view path = {});

// True for a failure of a full disk or an exhausted disk quota (ENOSPC, EDQUOT).
bool is_disk_full(const Error& error) noexcept;

}  // namespace skymeter
