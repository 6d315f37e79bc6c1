/*
 * Builds the errors that operations throw, either from a kind and message or from an
 * operating-system error number. The system path picks the kind, composes the message and keeps
 * the number in the error, which is what the disk-full check reads later.
 */
#include "common/errors.hpp"

#include <cerrno>
#include <cstring>

namespace skymeter {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_value: return "invalid value";
    case ErrorKind::not_found: return "not found";
    case ErrorKind::state_conflict: return "state conflict";
    case ErrorKind::permission_denied: return "permission denied";
    case ErrorKind::other_failure: return "other failure";
  }
  return "other failure";
}

// The base class is initialised first and copies the message, so moving it into message_
// afterwards leaves both with the text.
Error::Error(ErrorKind kind, std::string message, int system_error_number)
    : std::runtime_error(message), kind_(kind), message_(std::move(message)), system_error_number_(system_error_number) {}

void throw_invalid_value(std::string message) { throw Error(ErrorKind::invalid_value, std::move(message)); }
void throw_not_found(std::string message) { throw Error(ErrorKind::not_found, std::move(message)); }
void throw_state_conflict(std::string message) { throw Error(ErrorKind::state_conflict, std::move(message)); }
void throw_permission_denied(std::string message) { throw Error(ErrorKind::permission_denied, std::move(message)); }
void throw_other_failure(std::string message) { throw Error(ErrorKind::other_failure, std::move(message)); }

// Returns the error without throwing it. ENOENT with the path /a gives kind not_found and a
// message like "[Errno 2] No such file or directory: '/a'"; without a path, the colon and quotes
// are left out.
Error system_error(int error_number, std::string_view path) {
  ErrorKind kind = ErrorKind::other_failure;
  if (error_number == ENOENT || error_number == ENOTDIR) kind = ErrorKind::not_found;
  if (error_number == EACCES || error_number == EPERM) kind = ErrorKind::permission_denied;
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  std::string message = "[Errno " + std::to_string(error_number) + "] " + text;
  if (!path.empty()) message += ": '" + std::string(path) + "'";
  return Error(kind, std::move(message), error_number);
}

void throw_system_error(int error_number, std::string_view path) { throw system_error(error_number, path); }

// Reads the stored number, not the kind, since a full disk is an other_failure like many others.
bool is_disk_full(const Error& error) noexcept {
  return error.system_error_number() == ENOSPC || error.system_error_number() == EDQUOT;
}

}  // namespace skymeter
