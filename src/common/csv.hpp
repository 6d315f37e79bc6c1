#pragma once
// CSV rows: fields separated by ",", rows ended by CR LF, a field quoted with '"' only when it holds
// a comma, a quote, CR or LF (quotes doubled inside). Values are written by their text form, with
// null as the empty field and floats as their repr.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace skymeter {

std::string csv_field(std::string_view text);
std::string csv_value(const Json& value);
std::string csv_row(const std::vector<std::string>& fields);
// The values of `record` under `fields`, in that order; a missing key writes an empty field.
std::string csv_record_row(const Json& record, const std::vector<std::string>& fields);

}  // namespace skymeter
