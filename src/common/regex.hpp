#pragma once
// Compiled patterns over PCRE2 with UTF and Unicode properties (\d is any Unicode digit).
// Python-style named groups (?P<name>...) are accepted; "$" also matches before a final line feed.
// A compiled pattern is read-only and may be used from several threads at once. A subject that is not
// well-formed UTF-8 never matches; a Match views the caller's subject, which must outlive it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skymeter {

// What is known of a subject's bytes: all ASCII, well-formed UTF-8, or not yet looked at.
enum class SubjectCoding : std::uint8_t { ascii, utf8, unchecked };

// A view of text known to be well-formed UTF-8, so that matching it spares the check each match
// would make again; it views the caller's text, which must outlive it.
class CheckedText {
 public:
  // Nullopt when the text is not well-formed UTF-8 (no pattern matches such a text).
  static std::optional<CheckedText> check(std::string_view text);
  std::string_view view() const { return text_; }
  bool is_ascii() const { return coding_ == SubjectCoding::ascii; }

 private:
  friend class Match;
  friend class Regex;
  CheckedText(std::string_view text, SubjectCoding coding) : text_(text), coding_(coding) {}
  std::string_view text_;
  SubjectCoding coding_;
};

class Match {
 public:
  // The text of a numbered or named group; nullopt when the group did not take part.
  // A group the pattern does not have is an other failure ("no such group").
  std::optional<std::string_view> group(std::size_t number) const;
  std::optional<std::string_view> group(std::string_view name) const;
  // The same as checked text: a match exists only in a well-formed subject, and groups end on
  // whole characters.
  std::optional<CheckedText> checked_group(std::size_t number) const;
  std::string_view whole() const { return *group(0); }
  std::size_t start() const;
  std::size_t end() const;

 private:
  friend class Regex;
  Match() = default;  // only Regex makes one, filling every offset
  // The groups of an interval line's pattern fit here, so its matches take no heap memory.
  static constexpr std::size_t inline_pairs = 10;
  const std::ptrdiff_t* offsets() const {
    return spilled_offsets_.empty() ? inline_offsets_.data() : spilled_offsets_.data();
  }
  std::string_view subject_;
  std::size_t pair_count_ = 0;  // the pattern's groups, group 0 included
  // Pairs of start/end per group, -1 when unset; in the spilled vector for patterns of more groups.
  std::array<std::ptrdiff_t, 2 * inline_pairs> inline_offsets_;  // all set by the match that makes it
  std::vector<std::ptrdiff_t> spilled_offsets_;
  std::shared_ptr<const void> names_;  // the pattern's group names
  // A group of an ASCII subject is ASCII; of any other it is only known to be well-formed.
  SubjectCoding coding_ = SubjectCoding::utf8;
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
  // The same on text checked once by the caller, as many patterns are matched against one line.
  std::optional<Match> match_start(const CheckedText& subject) const;
  std::optional<Match> search(const CheckedText& subject) const;
  std::vector<Match> find_all(const CheckedText& subject) const;
  // Every run matched replaced by `replacement` (taken literally). An ill-formed subject is repaired
  // first (U+FFFD), so the result is always well-formed.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  const std::string& pattern() const { return pattern_; }

 private:
  enum class Anchoring { search, start, whole };
  // `options` are PCRE2 match options added to those of the anchoring.
  std::optional<Match> run(std::string_view subject, SubjectCoding coding, std::size_t offset, Anchoring anchoring,
                           unsigned options) const;
  std::string pattern_;
  struct Code;
  std::shared_ptr<Code> code_;
};

}  // namespace skymeter
