#pragma once
// The chart rows of a report page as the JSON its chart script reads, gathered one row at a time.

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/text_sink.hpp"
#include "report/metric_view.hpp"

namespace skymeter::report {

// JSON for a script element: compact, in record order, every character outside printable ASCII
// as a \u escape, and "<", ">" and "&" as \u escapes too so that no text can end or re-open the
// script element.
std::string script_json(const Json& value);

// Whether a metric's `stream` is the sum over parallel streams ("SUM" in any letter case).
bool is_sum_stream(const Json& stream);
// The same for a stream given as its text.
bool is_sum_stream_text(std::string_view stream);

// What becomes of the rows a ChartRowText is given, beyond noting their count and keys.
enum class RowText { kept, counted };

// Rows written for the chart script, and which of the tracked metric members any of them holds.
// The rows' text is kept here, written on to a sink as they come (so that a long run's rows are
// never whole in memory), or not made at all where only the count and the keys are wanted.
class ChartRowText {
 public:
  // `tracked_keys` are the plain keys of every chart; they must outlive this record.
  explicit ChartRowText(const std::vector<std::string>& tracked_keys, RowText rows = RowText::kept)
      : tracked_keys_(&tracked_keys), rows_(rows) {}
  // Every row is written to `sink` as it is added, "," before each but the first.
  ChartRowText(const std::vector<std::string>& tracked_keys, TextSink& sink)
      : tracked_keys_(&tracked_keys), sink_(&sink) {}

  void add(const MetricView& row);
  // Forgets the rows and their keys; rows already written to a sink stay written.
  void clear();
  std::size_t count() const { return count_; }
  // The kept rows as the items of a JSON list, "," between them, without the brackets.
  const std::string& items() const { return items_; }
  // Whether a chart of this key expression has data here: a synthetic series ("__") whenever
  // there is a row, one or more keys joined by "|" when some row holds one of them.
  bool available(const std::string& key_expression) const;

 private:
  const std::vector<std::string>* tracked_keys_;
  RowText rows_ = RowText::kept;
  TextSink* sink_ = nullptr;
  std::string items_;
  std::size_t count_ = 0;
  std::vector<bool> present_;  // by the index of the tracked key
  std::string row_text_;  // one row's text on its way to the sink
};

// The pieces of a key expression between its "|" separators, untrimmed.
std::vector<std::string> split_key_expression(const std::string& key_expression);

}  // namespace skymeter::report
