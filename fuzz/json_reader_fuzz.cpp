// libFuzzer target for the JSON reader: any bytes go to parse_json, which must either fail with an
// invalid value or return a value that each writer form reads back to an equal value (NaN equal to
// NaN, -0.0 kept apart from 0.0), and that the writers write the same way again.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"

namespace {

using skymeter::Json;

bool same_double(double left, double right) {
  if (std::isnan(left) || std::isnan(right)) return std::isnan(left) && std::isnan(right);
  return left == right && std::signbit(left) == std::signbit(right);
}

// Equality with the member order; `any_order` compares records as sets of members (the canonical
// form sorts their names).
bool same_value(const Json& left, const Json& right, bool any_order) {
  if (left.type() != right.type()) return false;
  switch (left.type()) {
    case Json::value_t::number_float: return same_double(left.get<double>(), right.get<double>());
    case Json::value_t::array: {
      if (left.size() != right.size()) return false;
      for (std::size_t index = 0; index < left.size(); ++index) {
        if (!same_value(left[index], right[index], any_order)) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (left.size() != right.size()) return false;
      if (any_order) {
        for (auto it = left.begin(); it != left.end(); ++it) {
          const auto found = right.find(it.key());
          if (found == right.end() || !same_value(it.value(), *found, any_order)) return false;
        }
        return true;
      }
      for (auto it = left.begin(), other = right.begin(); it != left.end(); ++it, ++other) {
        if (it.key() != other.key() || !same_value(it.value(), other.value(), any_order)) return false;
      }
      return true;
    }
    default: return left == right;
  }
}

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fputs(("json_reader_fuzz: " + std::string(what) + "\n" + text + "\n").c_str(), stderr);
  std::abort();
}

void check_form(const Json& value, const std::string& text, bool any_order, const char* form) {
  Json back;
  try {
    back = skymeter::parse_json(text);
  } catch (const skymeter::Error& error) {
    fail(form, text + "\nread back fails: " + error.message());
  }
  if (!same_value(value, back, any_order)) fail(form, text + "\nreads back to another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Json value;
  try {
    value = skymeter::parse_json(input);
  } catch (const skymeter::Error& error) {
    if (error.kind() != skymeter::ErrorKind::invalid_value) fail("failure of the wrong kind", error.message());
    return 0;
  }

  const std::string wire = skymeter::to_wire_json(value);
  const std::string file = skymeter::to_file_json(value);
  const std::string canonical = skymeter::to_canonical_json(value);
  if (!skymeter::is_valid_utf8(wire)) fail("wire form is not UTF-8", wire);
  for (const char byte : file + canonical) {
    if (static_cast<unsigned char>(byte) >= 0x7F) fail("file or canonical form is not ASCII", file + "\n" + canonical);
  }
  check_form(value, wire, false, "wire form");
  check_form(value, file, false, "file form");
  check_form(value, canonical, true, "canonical form");

  // Writing what was read back gives the same texts again.
  if (skymeter::to_wire_json(skymeter::parse_json(wire)) != wire) fail("wire form is not stable", wire);
  if (skymeter::to_file_json(skymeter::parse_json(file)) != file) fail("file form is not stable", file);
  if (skymeter::to_canonical_json(skymeter::parse_json(canonical)) != canonical) {
    fail("canonical form is not stable", canonical);
  }
  return 0;
}
