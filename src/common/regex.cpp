#include "common/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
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

// A compiled pattern, and whether JIT took it, which lets a match skip to the JIT entry point.
struct Compiled {
  CodePointer code;
  bool jitted = false;
};

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Returns the compiled code, or the error code and offset when the pattern does not compile.
Compiled compile(std::string_view pattern, std::uint32_t options, int& error_code, PCRE2_SIZE& error_offset) {
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
  // Only a line feed ends a line, so "." and "$" treat "\r" as an ordinary character.
  if (context) pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  Compiled compiled;
  compiled.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                    &error_code, &error_offset, context.get()));
  // Without JIT support the interpreter runs the same code, only slower.
  if (compiled.code) compiled.jitted = pcre2_jit_compile(compiled.code.get(), PCRE2_JIT_COMPLETE) == 0;
  return compiled;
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

// Whether a byte-wise compile of the pattern finds on ASCII text exactly what the Unicode one finds:
// so for ASCII pattern text without the constructs that name Unicode properties or set options
// (POSIX classes, \p, \P, \X, leading verbs), whose ASCII meaning is not worth relying on.
bool matches_alike_on_bytes(std::string_view pattern) {
  if (ascii_prefix_length(pattern) != pattern.size()) return false;
  for (const std::string_view construct : {"[:", "\\p", "\\P", "\\X", "(*"}) {
    if (pattern.find(construct) != std::string_view::npos) return false;
  }
  return true;
}

using MatchDataPointer = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// This thread's match data, grown to the most groups it has met: the results are copied out before
// a match returns, so one block serves every pattern and no match allocates one of its own.
class ThreadMatchData {
 public:
  pcre2_match_data* with_pairs(std::uint32_t pairs) {
    if (pairs > pairs_) {
      data_.reset(pcre2_match_data_create(pairs, nullptr));
      pairs_ = data_ ? pairs : 0;
    }
    return data_.get();
  }

 private:
  MatchDataPointer data_;
  std::uint32_t pairs_ = 0;
};

thread_local ThreadMatchData thread_match_data;

}  // namespace

std::optional<CheckedText> CheckedText::check(std::string_view text) {
  const std::size_t ascii_end = ascii_prefix_length(text);
  if (ascii_end == text.size()) return CheckedText(text, SubjectCoding::ascii);
  // An ASCII beginning ends on a whole character, so the rest decides alone.
  if (!is_valid_utf8(text.substr(ascii_end))) return std::nullopt;
  return CheckedText(text, SubjectCoding::utf8);
}

struct Regex::Code {
  std::string pattern;
  std::uint32_t compile_options = 0;
  Compiled search;
  std::shared_ptr<const GroupNames> names;
  std::uint32_t pair_count = 0;  // the groups, group 0 included
  // Whether a byte-wise compile may stand in for ASCII subjects.
  bool ascii_pattern = false;

  // The other compiles, by subject coding and anchoring, made on first use: anchoring chosen at match
  // time would bypass JIT, and Unicode properties cost the matcher even where every character is ASCII.
  struct Lazy {
    std::once_flag once;
    Compiled compiled;
  };
  Lazy utf8_start, utf8_whole, ascii_search, ascii_start, ascii_whole;

  static std::uint32_t anchoring_options(Anchoring anchoring) {
    switch (anchoring) {
      case Anchoring::search: return 0;
      case Anchoring::start: return PCRE2_ANCHORED;
      case Anchoring::whole: return PCRE2_ANCHORED | PCRE2_ENDANCHORED;
    }
    return 0;
  }

  // Null when the pattern does not compile with these options.
  const Compiled* lazy(Lazy& slot, std::uint32_t options) {
    std::call_once(slot.once, [&] {
      int error_code = 0;
      PCRE2_SIZE error_offset = 0;
      slot.compiled = compile(pattern, options, error_code, error_offset);
    });
    return slot.compiled.code ? &slot.compiled : nullptr;
  }

  // For an ASCII subject, and an ASCII pattern, matching bytes without Unicode properties finds the
  // same matches: \d, \s, \w, \b and caseless letters mean the same on ASCII characters either way.
  const Compiled* ascii_code(Anchoring anchoring) {
    if (!ascii_pattern) return nullptr;
    const std::uint32_t options = (compile_options & ~(PCRE2_UTF | PCRE2_UCP)) | anchoring_options(anchoring);
    switch (anchoring) {
      case Anchoring::search: return lazy(ascii_search, options);
      case Anchoring::start: return lazy(ascii_start, options);
      case Anchoring::whole: return lazy(ascii_whole, options);
    }
    return nullptr;
  }

  // The code to run, with the match options its anchoring then needs.
  const Compiled& code_for(SubjectCoding coding, Anchoring anchoring, std::uint32_t& match_options) {
    if (coding == SubjectCoding::ascii) {
      if (const Compiled* code = ascii_code(anchoring)) return *code;
    }
    if (anchoring == Anchoring::search) return search;
    const std::uint32_t options = compile_options | anchoring_options(anchoring);
    if (const Compiled* code = lazy(anchoring == Anchoring::start ? utf8_start : utf8_whole, options)) return *code;
    match_options |= anchoring_options(anchoring);
    return search;
  }
};

std::optional<std::string_view> Match::group(std::size_t number) const {
  if (number >= pair_count_) throw_other_failure("no such group");
  const std::ptrdiff_t start = offsets()[number * 2];
  const std::ptrdiff_t end = offsets()[number * 2 + 1];
  if (start < 0 || end < start) return std::nullopt;
  return subject_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<CheckedText> Match::checked_group(std::size_t number) const {
  const std::optional<std::string_view> text = group(number);
  if (!text) return std::nullopt;
  if (coding_ == SubjectCoding::ascii) return CheckedText(*text, coding_);
  // Only \C can end a group inside a character; such a group is checked like any other text.
  const auto inside_character = [&](std::size_t at) {
    return at < subject_.size() && (static_cast<unsigned char>(subject_[at]) & 0xC0) == 0x80;
  };
  const auto start = static_cast<std::size_t>(text->data() - subject_.data());
  if (inside_character(start) || inside_character(start + text->size())) return CheckedText::check(*text);
  return CheckedText(*text, coding_);
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  const auto* names = static_cast<const GroupNames*>(names_.get());
  const std::optional<std::uint32_t> number = names == nullptr ? std::nullopt : names->number_of(name);
  if (!number) throw_other_failure("no such group");
  return group(*number);
}

std::size_t Match::start() const { return static_cast<std::size_t>(offsets()[0]); }
std::size_t Match::end() const { return static_cast<std::size_t>(offsets()[1]); }

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), code_(std::make_shared<Code>()) {
  code_->pattern = pattern_;
  // UCP gives \d, \s, \w and \b their Unicode meaning.
  code_->compile_options = PCRE2_UTF | PCRE2_UCP;
  if ((flags & case_insensitive) != 0) code_->compile_options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  code_->search = compile(pattern_, code_->compile_options, error_code, error_offset);
  if (!code_->search.code) {
    throw_other_failure(pcre2_message(error_code) + " at position " + std::to_string(error_offset));
  }
  code_->names = std::make_shared<const GroupNames>(read_group_names(code_->search.code.get()));
  std::uint32_t capture_count = 0;
  pcre2_pattern_info(code_->search.code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
  code_->pair_count = capture_count + 1;
  code_->ascii_pattern = matches_alike_on_bytes(pattern_);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::run(std::string_view subject, SubjectCoding coding, std::size_t offset, Anchoring anchoring,
                                unsigned options) const {
  std::uint32_t match_options = options;
  // A checked subject needs no second look; PCRE2 checks the others and refuses ill-formed ones.
  if (coding != SubjectCoding::unchecked) match_options |= PCRE2_NO_UTF_CHECK;
  const Compiled& compiled = code_->code_for(coding, anchoring, match_options);
  const pcre2_code* code = compiled.code.get();

  pcre2_match_data* data = thread_match_data.with_pairs(code_->pair_count);
  if (data == nullptr) throw_other_failure("out of memory for a regular expression match");
  // An empty view may hold no pointer at all, which the JIT entry point would not stand.
  const auto subject_bytes = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
  // The JIT entry point skips the checks of pcre2_match, the subject's coding among them, so it
  // takes only checked subjects, and no anchoring chosen at match time (which JIT does not do).
  const bool direct_jit = compiled.jitted && coding != SubjectCoding::unchecked &&
                          (match_options & (PCRE2_ANCHORED | PCRE2_ENDANCHORED)) == 0;
  int result = direct_jit ? pcre2_jit_match(code, subject_bytes, subject.size(), offset, match_options, data, nullptr)
                          : pcre2_match(code, subject_bytes, subject.size(), offset, match_options, data, nullptr);
  MatchDataPointer interpreter_data;
  // A deeply nested match can outgrow the JIT stack; the interpreter keeps its frames on the heap,
  // in match data of its own so that this thread's block does not keep them.
  if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
    interpreter_data.reset(pcre2_match_data_create(code_->pair_count, nullptr));
    if (!interpreter_data) throw_other_failure("out of memory for a regular expression match");
    data = interpreter_data.get();
    result = pcre2_match(code, subject_bytes, subject.size(), offset, match_options | PCRE2_NO_JIT, data, nullptr);
  }
  if (result == PCRE2_ERROR_NOMATCH || is_utf_error(result)) return std::nullopt;
  if (result < 0) throw_other_failure("regular expression match failed: " + pcre2_message(result));

  const std::uint32_t pair_count = code_->pair_count;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Match match;
  match.subject_ = subject;
  match.names_ = code_->names;
  match.pair_count_ = pair_count;
  match.coding_ = coding == SubjectCoding::ascii ? SubjectCoding::ascii : SubjectCoding::utf8;
  // Every inline slot gets a value, so that copying a match copies no unset memory.
  match.inline_offsets_.fill(-1);
  std::ptrdiff_t* offsets = match.inline_offsets_.data();
  if (pair_count > Match::inline_pairs) {
    match.spilled_offsets_.resize(static_cast<std::size_t>(pair_count) * 2);
    offsets = match.spilled_offsets_.data();
  }
  // Groups from `result` on did not take part; PCRE2 leaves their slots undefined.
  const std::uint32_t set_pairs = std::min(pair_count, static_cast<std::uint32_t>(result));
  for (std::uint32_t pair = 0; pair < pair_count; ++pair) {
    const bool is_set = pair < set_pairs && ovector[2 * pair] != PCRE2_UNSET;
    offsets[2 * pair] = is_set ? static_cast<std::ptrdiff_t>(ovector[2 * pair]) : -1;
    offsets[2 * pair + 1] = is_set ? static_cast<std::ptrdiff_t>(ovector[2 * pair + 1]) : -1;
  }
  return match;
}

namespace {

// The coding of a subject nobody has checked: ASCII, which needs no check, or left to PCRE2.
SubjectCoding unchecked_coding(std::string_view subject) {
  return ascii_prefix_length(subject) == subject.size() ? SubjectCoding::ascii : SubjectCoding::unchecked;
}

}  // namespace

std::optional<Match> Regex::full_match(std::string_view subject) const {
  return run(subject, unchecked_coding(subject), 0, Anchoring::whole, 0);
}

std::optional<Match> Regex::match_start(std::string_view subject) const {
  return run(subject, unchecked_coding(subject), 0, Anchoring::start, 0);
}

std::optional<Match> Regex::search(std::string_view subject) const {
  return run(subject, unchecked_coding(subject), 0, Anchoring::search, 0);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  const std::optional<CheckedText> checked = CheckedText::check(subject);
  if (!checked) return {};
  return find_all(*checked);
}

std::optional<Match> Regex::match_start(const CheckedText& subject) const {
  return run(subject.view(), subject.coding_, 0, Anchoring::start, 0);
}

std::optional<Match> Regex::search(const CheckedText& subject) const {
  return run(subject.view(), subject.coding_, 0, Anchoring::search, 0);
}

std::vector<Match> Regex::find_all(const CheckedText& subject) const {
  std::vector<Match> matches;
  const std::string_view text = subject.view();
  std::size_t offset = 0;
  unsigned options = 0;
  while (offset <= text.size()) {
    std::optional<Match> match = run(text, subject.coding_, offset, Anchoring::search, options);
    if (!match) break;
    offset = match->end();
    // After an empty match the next one may not be empty at the same place, which moves the search
    // on by one character without splitting a code point.
    options = match->start() == match->end() ? PCRE2_NOTEMPTY_ATSTART : 0;
    matches.push_back(std::move(*match));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string repaired;
  std::optional<CheckedText> checked = CheckedText::check(subject);
  if (!checked) {
    repaired = repair_utf8(subject);
    subject = repaired;
    checked = CheckedText::check(subject).value();
  }
  std::string out;
  std::size_t copied = 0;
  for (const Match& match : find_all(*checked)) {
    out.append(subject.substr(copied, match.start() - copied));
    out.append(replacement);
    copied = match.end();
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace skymeter
