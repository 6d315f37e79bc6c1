#include "common/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "common/errors.hpp"
#include "common/unicode.hpp"

namespace skymeter {

namespace {

struct GroupNames {
  std::vector<std::pair<std::string, std::uint32_t>> entries;

  std::optional<std::uint32_t> number_of(std::string_view name) const {
    for (const auto& [entry_name, number] : entries) {
      if (entry_name == name) return number;
    }
    return std::nullopt;
  }
};

std::string pcre2_message(int error_code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  const int length = pcre2_get_error_message(error_code, buffer.data(), buffer.size());
  if (length < 0) return "unknown error " + std::to_string(error_code);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CodePointer = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Returns the compiled code, or the error code and offset when the pattern does not compile.
CodePointer compile(std::string_view pattern, std::uint32_t options, int& error_code, PCRE2_SIZE& error_offset) {
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
  // Only a line feed ends a line, so "." and "$" treat "\r" as an ordinary character.
  if (context) pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  CodePointer code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                 &error_code, &error_offset, context.get()));
  // Without JIT support the interpreter runs the same code, only slower.
  if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

GroupNames read_group_names(const pcre2_code* code) {
  GroupNames names;
  std::uint32_t count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t index = 0; index < count; ++index) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(index) * entry_size;
    const std::uint32_t number = (static_cast<std::uint32_t>(entry[0]) << 8) | entry[1];
    names.entries.emplace_back(std::string(reinterpret_cast<const char*>(entry + 2)), number);
  }
  return names;
}

bool is_utf_error(int result) { return result <= PCRE2_ERROR_UTF8_ERR1 && result >= PCRE2_ERROR_UTF8_ERR21; }

}  // namespace

struct Regex::Code {
  std::string pattern;
  std::uint32_t compile_options = 0;
  CodePointer search;
  std::shared_ptr<const GroupNames> names;

  // Anchoring chosen at match time would bypass JIT, so the anchored forms are compiled on first use.
  std::once_flag start_once;
  CodePointer start;
  std::once_flag whole_once;
  CodePointer whole;

  const pcre2_code* anchored(std::once_flag& once, CodePointer& slot, std::uint32_t anchoring) {
    std::call_once(once, [&] {
      int error_code = 0;
      PCRE2_SIZE error_offset = 0;
      slot = compile(pattern, compile_options | anchoring, error_code, error_offset);
    });
    return slot.get();
  }
};

std::optional<std::string_view> Match::group(std::size_t number) const {
  if (number >= offsets_.size() / 2) throw_other_failure("no such group");
  const std::ptrdiff_t start = offsets_[number * 2];
  const std::ptrdiff_t end = offsets_[number * 2 + 1];
  if (start < 0 || end < start) return std::nullopt;
  return subject_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  const auto* names = static_cast<const GroupNames*>(names_.get());
  const std::optional<std::uint32_t> number = names == nullptr ? std::nullopt : names->number_of(name);
  if (!number) throw_other_failure("no such group");
  return group(*number);
}

std::size_t Match::start() const { return static_cast<std::size_t>(offsets_.at(0)); }
std::size_t Match::end() const { return static_cast<std::size_t>(offsets_.at(1)); }

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), code_(std::make_shared<Code>()) {
  code_->pattern = pattern_;
  // UCP gives \d, \s, \w and \b their Unicode meaning.
  code_->compile_options = PCRE2_UTF | PCRE2_UCP;
  if ((flags & case_insensitive) != 0) code_->compile_options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  code_->search = compile(pattern_, code_->compile_options, error_code, error_offset);
  if (!code_->search) {
    throw_other_failure(pcre2_message(error_code) + " at position " + std::to_string(error_offset));
  }
  code_->names = std::make_shared<const GroupNames>(read_group_names(code_->search.get()));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::run(std::string_view subject, std::size_t offset, Anchoring anchoring,
                                unsigned options) const {
  const pcre2_code* code = code_->search.get();
  std::uint32_t match_options = options;
  if (anchoring == Anchoring::start) {
    code = code_->anchored(code_->start_once, code_->start, PCRE2_ANCHORED);
    if (code == nullptr) {
      code = code_->search.get();
      match_options |= PCRE2_ANCHORED;
    }
  } else if (anchoring == Anchoring::whole) {
    code = code_->anchored(code_->whole_once, code_->whole, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    if (code == nullptr) {
      code = code_->search.get();
      match_options |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
    }
  }

  // Match data per call keeps the shared code free of per-match state.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) throw_other_failure("out of memory for a regular expression match");
  const auto subject_bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int result = pcre2_match(code, subject_bytes, subject.size(), offset, match_options, data.get(), nullptr);
  // A deeply nested match can outgrow the JIT stack; the interpreter keeps its frames on the heap.
  if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
    result = pcre2_match(code, subject_bytes, subject.size(), offset, match_options | PCRE2_NO_JIT, data.get(),
                         nullptr);
  }
  if (result == PCRE2_ERROR_NOMATCH || is_utf_error(result)) return std::nullopt;
  if (result < 0) throw_other_failure("regular expression match failed: " + pcre2_message(result));

  const std::uint32_t pair_count = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Match match;
  match.subject_ = subject;
  match.names_ = code_->names;
  match.offsets_.assign(static_cast<std::size_t>(pair_count) * 2, -1);
  // Groups from `result` on did not take part; PCRE2 leaves their slots undefined.
  for (std::uint32_t pair = 0; pair < pair_count && pair < static_cast<std::uint32_t>(result); ++pair) {
    if (ovector[2 * pair] == PCRE2_UNSET) continue;
    match.offsets_[2 * pair] = static_cast<std::ptrdiff_t>(ovector[2 * pair]);
    match.offsets_[2 * pair + 1] = static_cast<std::ptrdiff_t>(ovector[2 * pair + 1]);
  }
  return match;
}

std::optional<Match> Regex::full_match(std::string_view subject) const {
  return run(subject, 0, Anchoring::whole, 0);
}

std::optional<Match> Regex::match_start(std::string_view subject) const {
  return run(subject, 0, Anchoring::start, 0);
}

std::optional<Match> Regex::search(std::string_view subject) const { return run(subject, 0, Anchoring::search, 0); }

std::vector<Match> Regex::find_all(std::string_view subject) const {
  if (!is_valid_utf8(subject)) return {};
  return find_all_valid(subject);
}

std::vector<Match> Regex::find_all_valid(std::string_view subject) const {
  std::vector<Match> matches;
  std::size_t offset = 0;
  std::uint32_t options = PCRE2_NO_UTF_CHECK;  // the subject was validated once for the whole loop
  while (offset <= subject.size()) {
    std::optional<Match> match = run(subject, offset, Anchoring::search, options);
    if (!match) break;
    offset = match->end();
    // After an empty match the next one may not be empty at the same place, which moves the search
    // on by one character without splitting a code point.
    options = match->start() == match->end() ? (PCRE2_NO_UTF_CHECK | PCRE2_NOTEMPTY_ATSTART) : PCRE2_NO_UTF_CHECK;
    matches.push_back(std::move(*match));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string repaired;
  if (!is_valid_utf8(subject)) {
    repaired = repair_utf8(subject);
    subject = repaired;
  }
  std::string out;
  std::size_t copied = 0;
  for (const Match& match : find_all_valid(subject)) {
    out.append(subject.substr(copied, match.start() - copied));
    out.append(replacement);
    copied = match.end();
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace skymeter
