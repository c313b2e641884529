// The figures of the benchmark programs as JSON, one object a line, for bench/charts.py.
#ifndef POSTBOX_BENCH_JSON_LINES_H_
#define POSTBOX_BENCH_JSON_LINES_H_

#include <cstdio>
#include <string>

namespace bench {

// Where --json=FILE sends the figures; null without it.
inline const char* jsonPath = nullptr;

// Appends `line` to the --json file, if there is one.
inline void appendJson(const std::string& line) {
  if (jsonPath == nullptr) return;
  if (std::FILE* out = std::fopen(jsonPath, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

}  // namespace bench

#endif  // POSTBOX_BENCH_JSON_LINES_H_
