/*
 * Turns JSON values and records into CSV text in layers: a record becomes a list of plain texts,
 * one per requested field, and the row writer then quotes and joins them. Quoting happens in that
 * last step alone, so texts handed to it must not be quoted already.
 */
#include "common/csv.hpp"

#include "common/text_form.hpp"

namespace skymeter {

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char character : text) {
    // The extra quote goes in just before the character itself, so a"b is written as "a""b".
    if (character == '"') out.push_back('"');
    out.push_back(character);
  }
  out.push_back('"');
  return out;
}

std::string csv_value(const Json& value) {
  if (value.is_null()) return {};
  return text_form(value);
}

std::string csv_row(const std::vector<std::string>& fields) {
  // As Python's csv writer: a row of one empty field is written as "" so that it is not an empty line.
  if (fields.size() == 1 && fields.front().empty()) return "\"\"\r\n";
  std::string out;
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out.push_back(',');
    first = false;
    out += csv_field(field);
  }
  out += "\r\n";
  return out;
}

std::string csv_record_row(const Json& record, const std::vector<std::string>& fields) {
  std::vector<std::string> values;
  values.reserve(fields.size());
  for (const std::string& name : fields) {
    // A record that is no object still gives a full row of empty fields, so the columns stay
    // aligned.
    if (record.is_object()) {
      const auto found = record.find(name);
      values.push_back(found == record.end() ? std::string() : csv_value(*found));
    } else {
      values.emplace_back();
    }
  }
  return csv_row(values);
}

}  // namespace skymeter
