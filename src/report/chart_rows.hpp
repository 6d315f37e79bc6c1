#pragma once
// The chart rows of a report page as the JSON its chart script reads, gathered one row at a time.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace skymeter::report {

// JSON for a script element: compact, in record order, every character outside printable ASCII
// as a \u escape, and "<", ">" and "&" as \u escapes too so that no text can end or re-open the
// script element.
std::string script_json(const Json& value);

// Whether a metric's `stream` is the sum over parallel streams ("SUM" in any letter case).
bool is_sum_stream(const Json& stream);

// Rows written for the chart script, and which of the tracked metric members any of them holds.
class ChartRowText {
 public:
  // `tracked_keys` are the plain keys of every chart; they must outlive this record.
  explicit ChartRowText(const std::vector<std::string>& tracked_keys) : tracked_keys_(&tracked_keys) {}

  void add(const Json& row);
  void clear();
  std::size_t count() const { return count_; }
  // The rows as the items of a JSON list, "," between them, without the brackets.
  const std::string& items() const { return items_; }
  // Whether a chart of this key expression has data here: a synthetic series ("__") whenever
  // there is a row, one or more keys joined by "|" when some row holds one of them.
  bool available(const std::string& key_expression) const;

 private:
  const std::vector<std::string>* tracked_keys_;
  std::string items_;
  std::size_t count_ = 0;
  std::set<std::string> keys_;
};

// The pieces of a key expression between its "|" separators, untrimmed.
std::vector<std::string> split_key_expression(const std::string& key_expression);

}  // namespace skymeter::report
