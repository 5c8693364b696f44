// Rows of the table of the service bench's figures, each beside its aim (bench/bench.sh prints
// its head): figure, measured, reference, ratio, aim, and whether the ratio meets the aim. Plain
// C++, so that the benches without Qt print the same rows. Whether an aim is met is judged on the ratio as printed, so
// a row never reads "1.10 ... 1.10 or below ... not met".
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace pemaro::bench {

inline std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatted(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A ratio with an aim of `most` or below, shown with `digits` decimals.
inline void printAimRow(const std::string& figure, const std::string& measured, const std::string& reference,
                        double ratio, double most, int digits = 2) {
  const double scale = std::pow(10.0, digits);
  const bool met = std::round(ratio * scale) <= std::round(most * scale);
  std::printf("| %s | %s | %s | %.*f | %.*f or below | %s |\n", figure.c_str(), measured.c_str(), reference.c_str(),
              digits, ratio, digits, most, met ? "met" : "not met");
}

// A figure shown for what it explains, with no aim of its own.
inline void printPlainRow(const std::string& figure, const std::string& measured, const std::string& reference,
                          const std::string& ratio, const std::string& note) {
  std::printf("| %s | %s | %s | %s | %s | - |\n", figure.c_str(), measured.c_str(), reference.c_str(), ratio.c_str(),
              note.c_str());
}

}  // namespace pemaro::bench
