/*
 * Sorts a stream into sender or receiver by matching its rows' text, gathering evidence row by
 * row.
 */
#include "metrics/stream_columns.hpp"

#include "common/regex.hpp"

namespace skymeter::metrics {

void StreamColumns::add(std::string_view raw_line, bool packet_counts) {
  static const Regex writes_pattern(R"(bits/sec\s+[0-9]+/[0-9]+\s)");
  static const Regex reads_pattern(R"(\s[0-9]+=[0-9]+:[0-9]+:)");
  // Writing is final; reads found earlier stays set, so both can be true.
  if (writes) return;
  writes = writes_pattern.search(raw_line).has_value();
  reads = reads || packet_counts || reads_pattern.search(raw_line).has_value();
}

}  // namespace skymeter::metrics
