/*
 * Compiles the regular expressions for names, hosts, rates, sizes and measurement text into one
 * constant struct on the first call of patterns(); concurrent first callers wait for that single
 * build.
 */
#include "config/patterns.hpp"

namespace skymeter::config {

namespace {

Patterns compile_patterns() {
  using Flags = Regex::Flags;
  // Filled by position: each entry lands in the field of the same rank in Patterns, so both lists
  // must be reordered together. The compiler accepts a swap, because all the fields have the same
  // type. The third entry, for rates, takes "50pps" and "2M,500K" but not "2 M", and wants "pps"
  // in lower case.
  return Patterns{
      Regex(R"([^A-Za-z0-9._-]+)"),
      Regex(R"(^[A-Za-z0-9._:%-]+$)"),
      Regex(R"(^\d+(?:\.\d+)?(?:[kKmMgG]|[kKmMgG]pps|pps)?(?:,\d+(?:\.\d+)?[kKmMgG]?)?$)"),
      Regex(R"(^\d+(?:\.\d+)?[kKmMgG]?$)", Flags::case_insensitive),
      Regex(R"(^\s*\[\s*(?P<stream>SUM|FD\d+|\*?\d+)\](?:\[(?P<direction>[^]]+)\])?\s+(?P<start>\d+(?:\.\d+)?)\s*-\s*(?P<end>\d+(?:\.\d+)?)\s+sec\s+(?P<transfer>\d+(?:\.\d+)?)\s+(?P<transfer_unit>[KMG]?Bytes?)\s+(?P<bandwidth>\d+(?:\.\d+)?)\s+(?P<bandwidth_unit>[KMG]?bits/sec)(?P<rest>.*)$)",
            Flags::case_insensitive),
      Regex(R"((?P<lost>\d+)\s*/\s*(?P<total>\d+)\s*\((?P<pct>\d+(?:\.\d+)?)%\))"),
      Regex(R"((?P<jitter>\d+(?:\.\d+)?)\s+ms\s+\d+\s*/\s*\d+\s*\()"),
      Regex(R"((?P<pps>\d+(?:\.\d+)?)\s+pps)", Flags::case_insensitive),
      Regex(R"(/(?P<rtt>\d+(?:\.\d+)?)(?:\([^)]*\))?\s+us)", Flags::case_insensitive),
      Regex(R"((?P<rtt>\d+(?:\.\d+)?)\s+ms)", Flags::case_insensitive),
      Regex(R"((?P<rps>\d+(?:\.\d+)?)\s+rps)", Flags::case_insensitive),
      Regex(R"(^\s*(?P<retrans>\d+)\s+(?P<cwnd>\d+(?:\.\d+)?)\s+(?P<cwnd_unit>[KMG]?Bytes?)\b)", Flags::case_insensitive),
      Regex(R"((?P<mean>\d+(?:\.\d+)?)\s*/\s*(?P<min>\d+(?:\.\d+)?)\s*/\s*(?P<max>\d+(?:\.\d+)?)\s*/\s*(?P<stdev>\d+(?:\.\d+)?)\s+ms)",
            Flags::case_insensitive),
      Regex(R"(Clock sync error count\s*=\s*(\d+))", Flags::case_insensitive),
      Regex(R"([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)"),
  };
}

}  // namespace

const Patterns& patterns() {
  static const Patterns compiled = compile_patterns();
  return compiled;
}

}  // namespace skymeter::config
