#pragma once
// CSV rows: fields separated by ",", rows ended by CR LF, a field quoted with '"' only when it holds
// a comma, a quote, CR or LF (quotes doubled inside). Values are written by their text form, with
// null as the empty field and floats as their repr.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace skymeter {

// One field as written: quoted (quotes doubled) when it holds ",", '"', CR or LF, else unchanged.
std::string csv_field(std::string_view text);
// The text of a value before quoting: null the empty text, true/false "True"/"False", integers in
// decimal, floats as float_repr, texts unchanged, lists and records their text form.
std::string csv_value(const Json& value);
// The fields (unquoted texts) quoted as needed, joined by ",", followed by CR LF. As Python's csv
// writer does, a row of a single empty field is written as "" so that it is not an empty line.
std::string csv_row(const std::vector<std::string>& fields);
// The values of `record` under `fields`, in that order; a missing key writes an empty field.
std::string csv_record_row(const Json& record, const std::vector<std::string>& fields);

}  // namespace skymeter
