#pragma once
// One metric record as the report page reads it: a JSON record, or a record as the run keeps it,
// which the page reads without making its JSON record (a day-long run keeps a million of them).

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "metrics/metric.hpp"

namespace skymeter::report {

class MetricView {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a JSON record is read as it is
  MetricView(const Json& record) : record_(&record) {}
  explicit MetricView(const metrics::Metric& kept) : kept_(&kept) {}

  bool is_record() const { return record_ == nullptr || record_->is_object(); }
  // The member is present and not null.
  bool has(std::string_view key) const;
  // A throughput and no end-of-test total: the row can be charted.
  bool is_chart_row() const;
  // The stream is the sum over parallel streams ("SUM" in any letter case).
  bool is_sum_stream() const;
  // A row of the far end's copy of its own report, as a run keeps it (a JSON record is never one).
  bool is_far_end() const { return kept_ != nullptr && kept_->use == metrics::RowUse::far_sample; }
  // The JSON record: the one viewed, or the kept record's, made on first use.
  const Json& json() const;
  // The kept record, or null for a JSON one.
  const metrics::Metric* kept() const { return kept_; }

  // Appends the record as script_json writes it.
  void append_script_json(std::string& out) const;

 private:
  const Json* record_ = nullptr;
  const metrics::Metric* kept_ = nullptr;
  mutable std::optional<Json> made_;
};

}  // namespace skymeter::report
