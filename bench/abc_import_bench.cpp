// ABC import: a file of many tunes, the last one found and imported. Prints the time for
// 1,000, 2,000 and 4,000 tunes of about 2.5 kB each (2,000 make 5 MB), so growth can be seen;
// then one tune as large as each of those files, every note of it read.
//   abc_import_bench [RUNS]   default 20 runs each; the median is printed

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "import/abc_import.h"

namespace {

/// A reel-like tune: header, repeats with endings, broken rhythm, triplets, chords, lyrics.
std::string Tune(int number, int lines = 20) {
  std::string t = "X:" + std::to_string(number) + "\nT:Tune number " + std::to_string(number) +
                  "\nC:Trad\nR:reel\nM:4/4\nL:1/8\nQ:1/4=120\nK:D\n";
  static const char* const kBars[] = {"|:A>B c2 (3def g2|", "\"G\"[GBd]2 B/c/d e^fg|", "a2 f-f e>d c2|",
                                      "d>e f/g/a (3bag f2|1 e4 d4:|2 e4 d3 z|", "{g}A2 !trill!B2 =c4|"};
  for (int line = 0; line < lines; ++line) {
    for (int bar = 0; bar < 5; ++bar) t += kBars[(line + bar) % 5];
    t += "\n";
    if (line % 4 == 0) t += "w:la la la la la la la la\n";
  }
  return t + "\n";
}

double MedianMs(const std::string& file, int last, int runs, size_t& notes) {
  std::vector<double> ms;
  spieluhr::AbcImportOptions options;
  options.tune = std::to_string(last);
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const spieluhr::ImportedTune tune = spieluhr::ImportAbc(file, options);
    const auto end = std::chrono::steady_clock::now();
    notes = tune.notes.size();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::printf("%8s %10s %12s %8s %12s\n", "tunes", "MB", "last tune ms", "notes", "ms per MB");
  for (int tunes : {1000, 2000, 4000}) {
    std::string file;
    for (int n = 1; n <= tunes; ++n) file += Tune(n);
    size_t notes = 0;
    const double ms = MedianMs(file, tunes, runs, notes);
    const double mb = static_cast<double>(file.size()) / 1e6;
    std::printf("%8d %10.2f %12.3f %8zu %12.3f\n", tunes, mb, ms, notes, ms / mb);
  }
  std::printf("\n%8s %10s %12s %8s %12s\n", "lines", "MB", "one tune ms", "notes", "ms per MB");
  for (int lines : {20000, 40000, 80000}) {
    const std::string file = Tune(1, lines);
    size_t notes = 0;
    const double ms = MedianMs(file, 1, std::max(1, runs / 4), notes);
    const double mb = static_cast<double>(file.size()) / 1e6;
    std::printf("%8d %10.2f %12.3f %8zu %12.3f\n", lines, mb, ms, notes, ms / mb);
  }
  return 0;
}
