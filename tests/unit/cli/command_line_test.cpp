/*
 * Unit tests of the command-line parser, the help and usage texts, and the parameter echo. parse()
 * hands owned strings to parse_command_line as string_view words, and each test checks the
 * CommandLine it returns: outcome, settings, warnings and words_ignored(). Table tests trace each
 * case so a failure names it.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/process_events.h"

namespace quillmar {
namespace {

// The views borrow from `words`, so they are valid only during this call.
CommandLine parse(const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return parse_command_line(views);
}

// Only the first word decides, in any case: {"FIND","replace"} runs find and {"find","--help"}
// stays a run. It must match exactly, so a trailing newline, an embedded NUL or "undo!" is a wrong
// parameter, while an empty first word has its own outcome.
TEST(ParseCommandLine, FirstWordDecidesWhatHappens) {
  struct Case {
    std::vector<std::string> words;
    CommandOutcome outcome;
    Verb verb;  // checked for runs only
  };
  const std::vector<Case> cases = {
      {{}, CommandOutcome::usage, Verb::find},
      {{""}, CommandOutcome::empty_verb, Verb::find},
      {{"", "find"}, CommandOutcome::empty_verb, Verb::find},
      {{"find"}, CommandOutcome::run, Verb::find},
      {{"FIND", "replace"}, CommandOutcome::run, Verb::find},
      {{"rePLACE"}, CommandOutcome::run, Verb::replace},
      {{"replace", "find"}, CommandOutcome::run, Verb::replace},
      {{"search"}, CommandOutcome::wrong_parameter, Verb::find},
      {{"undo"}, CommandOutcome::undo, Verb::find},
      {{"UnDo", "dir", "x"}, CommandOutcome::undo, Verb::find},
      {{"undo!"}, CommandOutcome::wrong_parameter, Verb::find},
      {{"--help"}, CommandOutcome::help, Verb::find},
      {{"-h", "find"}, CommandOutcome::help, Verb::find},
      {{"Help"}, CommandOutcome::help, Verb::find},
      {{"--version"}, CommandOutcome::version, Verb::find},
      {{"find", "--help"}, CommandOutcome::run, Verb::find},
      {{"--helps"}, CommandOutcome::wrong_parameter, Verb::find},
      {{"-v"}, CommandOutcome::wrong_parameter, Verb::find},
      {{"dir", "find"}, CommandOutcome::wrong_parameter, Verb::find},
      {{"find\n"}, CommandOutcome::wrong_parameter, Verb::find},
      {{std::string("find\0", 5)}, CommandOutcome::wrong_parameter, Verb::find},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
    const CommandLine line = parse(c.words);
    EXPECT_EQ(line.outcome, c.outcome);
    if (c.outcome == CommandOutcome::run) {
      EXPECT_EQ(line.settings.verb, c.verb);
    }
  }
}

// Words after undo are not read as keys: here 'dir' and 'x' each give a warning, so there are two,
// the first naming 'dir'.
TEST(ParseCommandLine, UndoTakesNoKeys) {
  EXPECT_FALSE(parse({"undo"}).words_ignored());
  const CommandLine line = parse({"undo", "dir", "x"});
  EXPECT_TRUE(line.words_ignored());
  ASSERT_EQ(line.warnings.size(), 2u);
  EXPECT_EQ(line.warnings[0].message, "undo takes no keys; 'dir' ignored");
}

// These defaults match the first case of the ParameterEcho test below.
TEST(ParseCommandLine, RunStartsFromTheDefaults) {
  const SearchSettings s = parse({"find"}).settings;
  EXPECT_EQ(s.dir, "");
  EXPECT_EQ(s.mask, "*.*");
  EXPECT_EQ(s.ss, "");
  EXPECT_EQ(s.sr, "");
  EXPECT_TRUE(s.sub);
  EXPECT_FALSE(s.sen);
  EXPECT_TRUE(s.r);
}

TEST(ParseCommandLine, KeepsValuesOfAnyLengthWhole) {
  // 1 << 20 makes each value 1048576 characters; each has its own suffix, so a cut or swapped
  // value fails.
  const std::string long_text(1 << 20, 'q');
  const SearchSettings s = parse({"find", "dir", long_text, "mask", long_text + ";*", "ss",
                                  long_text + "s", "sr", long_text + "r"})
                               .settings;
  EXPECT_EQ(s.dir, long_text);
  EXPECT_EQ(s.mask, long_text + ";*");
  EXPECT_EQ(s.ss, long_text + "s");
  EXPECT_EQ(s.sr, long_text + "r");
}

// Keys match in any case ('R', 'SUB'); a flag takes only "0" or "1", and a refused value leaves
// the flag as it was, so in {"R","0","r",""} r stays 0, not its default 1. A word that is no key
// is named alone, and the next word is read as a key again.
TEST(ParseCommandLine, NamesEveryIgnoredWordAndBlanksAroundMasks) {
  struct Case {
    std::vector<std::string> words;  // after "find"
    std::vector<std::string> messages;
    bool words_ignored;
  };
  // Mask warnings come after all others and concern only the mask in force at the end; a blank
  // inside one mask, as in 'a b', gives none, and these warnings leave words_ignored() false.
  const std::vector<Case> cases = {
      {{"dir", "x", "ss", "y"}, {}, false},
      {{"dri", "x"}, {"unknown key 'dri' ignored", "unknown key 'x' ignored"}, true},
      {{"--dir", "a b"}, {"unknown key '--dir' ignored", "unknown key 'a b' ignored"}, true},
      {{"find"}, {"unknown key 'find' ignored"}, true},
      {{"ss", "a", "Mask"}, {"key 'Mask' at the end has no value; ignored"}, true},
      {{"sub", "no"}, {"sub: 'no' is not 0 or 1; sub stays 1"}, true},
      {{"sen", "true"}, {"sen: 'true' is not 0 or 1; sen stays 0"}, true},
      {{"R", "0", "r", ""}, {"r: '' is not 0 or 1; r stays 0"}, true},
      {{"SUB", "01"}, {"sub: '01' is not 0 or 1; sub stays 1"}, true},
      {{"mask", "*.h; *.hpp"}, {"mask ' *.hpp' has blanks around it; used as typed"}, false},
      {{"mask", "\t*.c,a b,*.h "},
       {"mask '\t*.c' has blanks around it; used as typed",
        "mask '*.h ' has blanks around it; used as typed"},
       false},
      {{"mask", " x", "mask", "*"}, {}, false},  // only the mask in use is looked at
      {{"mask", " ", "dri", "1"},
       {"unknown key 'dri' ignored", "unknown key '1' ignored",
        "mask ' ' has blanks around it; used as typed"},
       true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"find"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(words.back());
    const CommandLine line = parse(words);
    std::vector<std::string> messages;
    for (const CommandWarning& w : line.warnings) messages.push_back(w.message);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(line.words_ignored(), c.words_ignored);
  }
}

// usage_text() ends with the "Press any key...\n" prompt; the help must start with the usage text
// cut just before it, lack the prompt, and list statuses 0, 1 and 2 on tab-indented lines.
TEST(HelpText, IsTheUsageTextWithoutThePromptAndWithTheExitStatuses) {
  const std::string usage = usage_text();
  const std::string keys = usage.substr(0, usage.size() - std::string("Press any key...\n").size());
  const std::string help = help_text();
  EXPECT_EQ(help.substr(0, keys.size()), keys);
  EXPECT_EQ(help.find("Press any key"), std::string::npos);
  for (const char* status : {"\t0 ", "\t1 ", "\t2 "}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  // The statuses of a stopped run are the system's own.
  EXPECT_NE(help.find(platform::stop_status_help()), std::string::npos);
  EXPECT_NE(help.find(platform::root_folder_help()), std::string::npos);
}

TEST(ParameterEcho, ShowsEachFlagAndEndsWithTheQuestion) {
  struct Case {
    bool sub;
    bool sen;
    bool r;
    std::string flag_lines;
  };
  // When r is false an empty line follows the flag lines, so only cases with r true go straight on
  // to the question.
  const std::vector<Case> cases = {
      {true, false, true, "Search in subfolders\nCase insensitive\nShow results\n"},
      {false, true, false, "Dont search in subfolders\nCase sensitive\nDont show results\n\n"},
      {true, true, false, "Search in subfolders\nCase sensitive\nDont show results\n\n"},
      {false, false, true, "Dont search in subfolders\nCase insensitive\nShow results\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag_lines);
    SearchSettings s;
    s.verb = Verb::replace;
    // Percent signs, backslashes and quotes come out as given, neither formatted nor escaped, so
    // the phrase shows as ""quoted" 100%".
    s.dir = "C:\\dir %s";
    s.mask = "*.c;%n,\\";
    s.ss = "\"quoted\" 100%";
    s.sr = "";
    s.sub = c.sub;
    s.sen = c.sen;
    s.r = c.r;
    EXPECT_EQ(parameter_echo(s),
              "Your replace parameters:\n\nSearch dir C:\\dir %s\nMask *.c;%n,\\\n"
              "Phrase in file to search \"\"quoted\" 100%\"\nReplace with \"\"\n" +
                  c.flag_lines + "Do replace? (Y)");
  }
}

}  // namespace
}  // namespace quillmar
