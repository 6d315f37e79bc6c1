#pragma once
// The fixed texts of every report page: the theme script and style sheet of the head, and the chart
// script at the end of the page. They do not depend on the run.

#include <string_view>

namespace skymeter::report {

// The storage key under which the reader's theme mode ("system", "light", "dark") is kept.
inline constexpr std::string_view THEME_STORAGE_KEY = "orbitline-iperf-theme";

// One <script> element; it sets data-mode and data-theme on the root before the page is styled.
extern const std::string_view THEME_SCRIPT;

// One <style> element with the light and dark palettes.
extern const std::string_view STYLE_SHEET;

// The body of the last <script> element, after the six constants the page writes in front of it.
// Begins with " let chartResolution=1;" and ends with a line feed.
extern const std::string_view CHART_SCRIPT;

}  // namespace skymeter::report
