#pragma once
// Compiled patterns over PCRE2 with UTF and Unicode properties (\d is any Unicode digit).
// Python-style named groups (?P<name>...) are accepted; "$" also matches before a final line feed.
// A compiled pattern is read-only and may be used from several threads at once. A subject that is not
// well-formed UTF-8 never matches; a Match views the caller's subject, which must outlive it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skymeter {

class Match {
 public:
  // The text of a numbered or named group; nullopt when the group did not take part.
  // A group the pattern does not have is an other failure ("no such group").
  std::optional<std::string_view> group(std::size_t number) const;
  std::optional<std::string_view> group(std::string_view name) const;
  std::string_view whole() const { return *group(0); }
  std::size_t start() const;
  std::size_t end() const;

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::ptrdiff_t> offsets_;  // pairs of start/end per group, -1 when unset
  std::shared_ptr<const void> names_;    // the pattern's group names
};

class Regex {
 public:
  enum Flags : unsigned { none = 0, case_insensitive = 1 };
  // A pattern that does not compile is an other failure carrying the compiler's message.
  explicit Regex(std::string_view pattern, unsigned flags = none);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The whole text must match (anchoring options, not "$").
  std::optional<Match> full_match(std::string_view subject) const;
  // Match tied to the start of the text.
  std::optional<Match> match_start(std::string_view subject) const;
  // First match anywhere.
  std::optional<Match> search(std::string_view subject) const;
  // Every non-overlapping match, left to right; an empty match may follow a non-empty one directly.
  std::vector<Match> find_all(std::string_view subject) const;
  // Every run matched replaced by `replacement` (taken literally). An ill-formed subject is repaired
  // first (U+FFFD), so the result is always well-formed.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  const std::string& pattern() const { return pattern_; }

 private:
  enum class Anchoring { search, start, whole };
  // `options` are PCRE2 match options added to those of the anchoring.
  std::optional<Match> run(std::string_view subject, std::size_t offset, Anchoring anchoring, unsigned options) const;
  std::vector<Match> find_all_valid(std::string_view subject) const;
  std::string pattern_;
  struct Code;
  std::shared_ptr<Code> code_;
};

}  // namespace skymeter
