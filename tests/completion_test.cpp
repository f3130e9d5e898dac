// The bash completion, run in bash against the built program: every option of the
// help is offered, and each option's values and file types.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "import/importers.h"
#include "platform/devices.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

// Each test gets a fresh directory of files to complete. Complete() writes a bash script there
// that sets the variables bash would set for a completion, calls the completion function and
// prints its answers one to a line; RunBash() runs it and the lines come back as a set, so order
// and repeats do not count.
class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    // The names differ in what a filter could trip over: several file types, an extension in
    // capitals and a name with a blank. The directory made below has to be offered too, as a way
    // to files inside it.
    for (const char* name : {"a.wav", "b.txt", "c.MID", "d.flac", "sp ace.wav"})
      testing::WriteFile(dir_ + "/" + name, "");
    mkdir((dir_ + "/sub").c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // What completing the last of `words` offers, sorted; the program is the one built.
  std::set<std::string> Complete(const std::vector<std::string>& words) {
    // The cd makes file names complete relative to the test's directory. compopt is replaced by a
    // function that does nothing, because the builtin fails when no completion is running.
    std::string script = "cd '" + dir_ +
                         "' || exit 1\ncompopt() { :; }\nsource '" SPIELUHR_SOURCE_DIR
                         "/docs/spieluhr.bash-completion'\nCOMP_WORDS=('" SPIELUHR_BINARY "'";
    // Words go between single quotes, so a word must not contain one itself.
    for (const std::string& word : words) script += " '" + word + "'";
    // The program is word 0, so the index of the last word equals words.size(): for "-o" and "" it
    // is 2.
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n_spieluhr\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    testing::WriteFile(dir_ + "/complete.sh", script);
    std::string out = RunBash(dir_ + "/complete.sh");
    std::set<std::string> offered;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // printf prints one empty line when nothing is offered, and complete.sh is the test's own
      // script lying among the files.
      if (!line.empty() && line != "complete.sh") offered.insert(line);
    }
    return offered;
  }

  // In a locale every machine has: for one it lacks, bash would warn on stderr, among what is offered.
  static std::string RunBash(const std::string& script) {
    // Standard error is joined in, so a complaint from bash turns up among the offers and fails
    // the comparison.
    std::string command = "LC_ALL=C.UTF-8 bash '" + script + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char block[4096];
    for (std::size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
    pclose(pipe);
    return out;
  }

  std::string dir_;
};

using Offered = std::set<std::string>;

TEST_F(Completion, EveryOptionOfTheHelpIsOffered) {
  Offered offered = Complete({"--"});
  std::istringstream help(HelpText());
  int options = 0;
  for (std::string line; std::getline(help, line);) {
    // Lines of the help that begin neither with a short option nor with an indented long one are
    // headings or text and are skipped.
    if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
    std::size_t start = line.find("--");
    std::size_t end = line.find_first_of("= ", start);
    std::string name = line.substr(start, end - start);
    // An option with a value must be offered with its "=", one without must not: "--device=" but
    // "--devices".
    bool takesValue = line[end] == '=';
    ++options;
    EXPECT_EQ(offered.count(name + (takesValue ? "=" : "")), 1u) << name;
  }
  // The loop shows that nothing is missing; the equal count shows that nothing is offered beyond
  // the help.
  EXPECT_EQ(offered.size(), static_cast<std::size_t>(options));
}

TEST_F(Completion, EachOptionOffersWhatItTakes) {
  // bash breaks words at "=", so "--output=a" can arrive as three words, and then the bare values
  // are offered. When it arrives as one word, the offers must repeat the "--output=" in front.
  // After -q, which takes no value, files are offered as for a score.
  const std::pair<std::vector<std::string>, Offered> cases[] = {
      {{"--rep"}, {"--repeat="}},
      {{"--dev"}, {"--device=", "--devices"}},
      {{"-o", ""}, {"a.wav", "b.txt", "c.MID", "d.flac", "sp ace.wav", "sub"}},
      {{"--output", "=", ""}, {"a.wav", "b.txt", "c.MID", "d.flac", "sp ace.wav", "sub"}},
      {{"-o", "sp"}, {"sp ace.wav"}},  // one word, blank and all
      {{"--output=a"}, {"--output=a.wav"}},
      {{"-d", ""}, {"auto", "none", "speaker", "speaker:", "pipewire", "alsa", "alsa:"}},
      {{"--device", "=", "al"}, {"alsa", "alsa:"}},
      {{"--rate", ""}, {}},
      {{"-q", ""}, {"a.wav", "b.txt", "c.MID", "d.flac", "sp ace.wav", "sub"}},
      {{"b"}, {"b.txt"}},
      {{"--", "--"}, {}},  // after "--" only files
      {{"--", "b"}, {"b.txt"}},
      {{"--import", "-o", ""}, {"b.txt", "sub"}},  // --import writes a score
      {{"--import", "x.mid", "--output="}, {"--output=b.txt", "--output=sub"}},
      {{"--voice", ""}, {"top", "bottom", "last"}},
      {{"--voice=b"}, {"--voice=bottom"}},
      {{"--from", "=", "m"}, {"midi"}},
      {{"--import", "--format", ""}, {"score"}},
  };
  for (const auto& [words, offered] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(Complete(words), offered);
  }
}

// The values offered are the program's own lists: the formats it reads and writes, the devices, the voices.
TEST_F(Completion, TheValuesOfferedAreThoseTheProgramTakes) {
  Offered from;
  for (const Importer& importer : Importers()) from.emplace(importer.name);
  Offered format;
  for (const OutputFormat& output : OutputFormats()) format.emplace(output.name);
  Offered voice(std::begin(kChordVoiceNames), std::end(kChordVoiceNames));
  std::vector<std::string> words = DeviceChoiceWords();
  Offered device(words.begin(), words.end());
  // --tempo has no fixed list, so nothing may be offered for it.
  const std::pair<std::string, Offered> cases[] = {{"--from", from},
                                                   {"--format", format},
                                                   {"--voice", voice},
                                                   {"--device", device},
                                                   {"--tempo", {}}};
  for (const auto& [option, values] : cases) {
    SCOPED_TRACE(option);
    EXPECT_EQ(Complete({option, ""}), values);
    for (const std::string& value : values) {
      if (value.back() == ':') continue;  // "alsa:" begins a choice, its argument follows
      std::string argument = option + "=" + value;
      std::vector<std::string> args = {"spieluhr", argument};
      // --format is parsed together with an output, so that there is something for it to apply to.
      if (option == "--format") args = {"spieluhr", "-o", "-", argument};
      std::vector<char*> argv;
      // Taken by reference: argv points into the strings of args, which must stay unchanged until
      // parsing is done. The null that follows ends the array as in main and is not counted in
      // argc.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::string error = ParseCommandLine(static_cast<int>(args.size()), argv.data()).error;
      // Just complaints about the value itself matter here; an error on other grounds would pass.
      EXPECT_EQ(error.find("invalid"), std::string::npos) << error;
      EXPECT_EQ(error.find("unknown"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace spieluhr
