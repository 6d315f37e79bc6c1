#pragma once
// How the rate and size texts of a request are written into an engine's argument list, so that the
// engine reads the bits per second and bytes the user asked for. The run request keeps the user's
// own texts; only the argument list carries these forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skymeter::engines {

// Every Unicode decimal digit written as its ASCII digit; every other character unchanged. The
// validators accept any decimal digit, while both engines read only ASCII ones ("２M" is 0 to them).
std::string ascii_digits(std::string_view text);

// A validated rate text for iPerf 2's "-b": ASCII digits and lower-case unit letters, because iPerf 2
// reads an upper-case K, M or G as a power of 1,024. A packet rate whose count of packets per second
// is not whole goes as its bit rate for `payload_bytes`, because iPerf 2 cuts the count to a whole
// number. A second value after "," (the deviation) keeps its place. Fails (invalid value) with the
// label and " must be at least 1 bit per second" when the first value comes to less than that, since
// the engine would read it as 0.
std::string iperf2_rate_argument(std::string_view rate, std::optional<std::int64_t> payload_bytes,
                                 std::string_view label);

// A bit-rate text (no "pps") inside iPerf 2's "--isochronous=" and "-b mean,deviation": ASCII digits
// and lower-case unit letters, because iPerf 2 reads upper-case letters there as bytes or as powers
// of 1,024.
std::string iperf2_bit_rate_text(std::string_view rate);

// A validated size text for iPerf 2 ("-n", "-w", "--burst-size"): ASCII digits and an upper-case
// unit letter, because iPerf 2 reads a lower-case k, m or g as a power of 1,000 while the console
// counts sizes in powers of 1,024.
std::string iperf2_size_text(std::string_view size);

// Fails (invalid value) with the label and " must be at least 1 bit per second" when the validated
// rate text comes to less than 1 bit per second: both engines read such a rate as 0, which iPerf 3
// takes for "unlimited".
void require_sending_rate(std::string_view rate, std::optional<std::int64_t> payload_bytes, std::string_view label);

}  // namespace skymeter::engines
