#include "app/import.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/printable.h"
#include "import/import_error.h"
#include "import/tune_to_score.h"
#include "output/output_target.h"
#include "score/exit_status.h"

namespace spieluhr {

namespace {

// The whole input; false with errno set when a read fails.
bool ReadAll(int fd, std::string& bytes) {
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A descriptor that reads `bytes` from the start, as a score file would; -1 with errno set on failure.
int MemoryFile(std::string_view bytes) {
  int fd = memfd_create("score", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, bytes) || lseek(fd, 0, SEEK_SET) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The imported tune moved by `semitones`, its keys with it; the writer spells the notes in the moved key.
void Transpose(ImportedTune& tune, int semitones) {
  if (semitones == 0) return;
  for (ImportedNote& note : tune.notes) {
    note.key += semitones;
    note.spelling = Spelling{};
  }
  // A tune that states no key at its start is in C until it does, and C moves too.
  bool keyAtStart = std::any_of(tune.keys.begin(), tune.keys.end(), [](const KeyChange& key) { return key.tick == 0; });
  if (!keyAtStart) tune.keys.insert(tune.keys.begin(), KeyChange{});
  for (KeyChange& key : tune.keys) key.fifths = static_cast<int8_t>(TransposedFifths(key.fifths, semitones));
}

int WriteScoreFile(const std::string& score, const std::string& path) {
  if (path.empty()) {
    if (WriteAll(STDOUT_FILENO, score)) return 0;
    // A full or closed standard output fails as a file would: 74.
    std::fprintf(stderr, "spieluhr: cannot write the score: %s\n", std::strerror(errno));
    return kExitWriteFailed;
  }
  OutputTarget target;
  if (!target.Open(path)) {
    std::fprintf(stderr, "spieluhr: cannot create '%s': %s\n", path.c_str(), std::strerror(errno));
    return kExitCannotCreate;
  }
  if (!WriteAll(target.Fd(), score) || !target.Commit()) {
    int error = errno;
    target.Abandon();
    std::fprintf(stderr, "spieluhr: cannot write '%s': %s\n", path.c_str(), std::strerror(error));
    return kExitWriteFailed;
  }
  return 0;
}

}  // namespace

ScoreSource ImportIfAsked(int scoreFd, Mode mode, const Options& options) {
  bool asked = mode == Mode::Import || !options.from.empty();
  // A FILE named as an importer's format is imported or refused, never played as a score.
  if (!asked && (options.scorePath == "-" || ImporterForExtension(options.scorePath) == nullptr))
    return ScoreToPlay{scoreFd};
  std::string name = options.scorePath == "-" ? "<stdin>" : options.scorePath;
  std::string bytes;
  if (!ReadAll(scoreFd, bytes)) {
    int error = errno;
    std::fprintf(stderr, "spieluhr: cannot read '%s': %s\n", name.c_str(), std::strerror(error));
    return ExitWith{error};
  }
  if (scoreFd != STDIN_FILENO) close(scoreFd);
  const Importer* importer = !options.from.empty()      ? ImporterNamed(options.from)
                             : options.scorePath == "-" ? ImporterForContent(bytes)
                                                        : ImporterForFile(options.scorePath, bytes);
  if (importer == nullptr) {
    std::fprintf(stderr, "%s: not a file spieluhr can import (%s)\n", name.c_str(), ImporterNames().c_str());
    return ExitWith{kExitBadInput};
  }
  // Found by the content only: an import option its reader does not take did nothing.
  for (const std::string& idle : ImportOptionNames(options.importSettingsGiven & ~importer->takes))
    std::fprintf(stderr, "spieluhr: %s did nothing: '%s' is read as %s\n", idle.c_str(), Printable(name).c_str(),
                 std::string(importer->name).c_str());
  ImportOptions importOptions = options.import;
  importOptions.sourceName = name;
  ImportedTune tune;
  try {
    tune = importer->import(bytes, importOptions);
  } catch (const ImportError& error) {
    std::fprintf(stderr, "%s\n", Printable(FormatSourcePlace(name, error.place) + ": " + error.what()).c_str());
    return ExitWith{kExitBadInput};
  }
  if (mode == Mode::Import) Transpose(tune, options.transpose);
  std::vector<ImportWarning> warnings = std::move(tune.warnings);
  std::string score =
      WriteScore(tune, warnings, nullptr, importOptions.exactTiming ? Timing::ExactMs : Timing::Readable);
  if (!options.quiet) {
    for (const ImportWarning& warning : warnings)
      std::fprintf(stderr, "%s\n", Printable(FormatSourcePlace(name, warning.place) + ": " + warning.text).c_str());
  }
  if (mode == Mode::Import) return ExitWith{WriteScoreFile(score, options.outputPath)};
  int fd = MemoryFile(score);
  if (fd < 0) {
    int error = errno;
    std::fprintf(stderr, "spieluhr: cannot hold the score of '%s': %s\n", name.c_str(), std::strerror(error));
    return ExitWith{error};
  }
  return ScoreToPlay{fd};
}

}  // namespace spieluhr
