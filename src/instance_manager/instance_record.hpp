#pragma once
// The instance record "instance.json": which copy holds the single-instance lock, where it listens
// and the token that lets a newer copy ask it to stop.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace skymeter::instance {

// One line without a line end: {"pid": 4242, "host": "127.0.0.1", "port": 8080, "token": "..."},
// a blank after each comma and colon, every character outside ASCII as a \u escape.
std::string instance_record_text(std::int64_t pid, std::string_view host, std::int64_t port, std::string_view token);

// The listening host as it is recorded: the wildcard addresses become the loopback address that
// reaches them.
std::string recorded_host(std::string_view host);

// The record as a JSON object; nullopt when the file is missing, unreadable or holds no object.
std::optional<Json> read_instance_record(const std::filesystem::path& path);

// A member read as an integer: a number's integer part (cut toward zero) or a text of decimal
// digits; nullopt for anything else, true and false included.
std::optional<std::int64_t> record_integer(const Json& value);

// The member as an integer, `absent` when the record lacks it; nullopt when it cannot be read.
std::optional<std::int64_t> record_integer_member(const Json& record, std::string_view name, std::int64_t absent);

// The member when it is a non-empty text; empty otherwise.
std::string record_text_member(const Json& record, std::string_view name);

}  // namespace skymeter::instance
