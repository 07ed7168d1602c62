// The command line's words: what each command takes, and every usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// Checks how the words of a command line become options or an error text, without running a
// command. The helper passes the words with the command first and no program name before it. One
// test reads the parsed fields of valid lines, a table pairs each wrong line with a part of its
// message, and the last test holds the help text against the same words and the exit statuses.
cli::Parsed parse(std::vector<const char*> args) {
  return cli::parse(static_cast<int>(args.size()), args.data());
}

TEST(CommandWords, TakesEachCommandsOptions) {
  // Covers both ways to give a value, as the next word and after an equals sign, mixed with flags
  // that take none.
  const auto update = parse({"update", "--version", "v1.2.0", "--target=tavrin_micro", "--repeat", "--count", "3",
                             "--json", "--wait", "0.5"});
  ASSERT_TRUE(update.options) << update.error;
  EXPECT_EQ(update.options->command, cli::Command::update);
  EXPECT_EQ(update.options->version, "v1.2.0");
  EXPECT_EQ(update.options->target, "tavrin_micro");
  EXPECT_TRUE(update.options->repeat);
  EXPECT_EQ(update.options->count, 3);
  EXPECT_TRUE(update.options->json);
  EXPECT_DOUBLE_EQ(update.options->wait_seconds, 0.5);

  // The file is found although an option comes before it. A wait of 0 is valid, while the table of
  // errors below refuses -1, so zero is the lower limit.
  const auto restore = parse({"restore", "--wait=0", "old.bin"});
  ASSERT_TRUE(restore.options) << restore.error;
  EXPECT_EQ(restore.options->file, "old.bin");
  EXPECT_DOUBLE_EQ(restore.options->wait_seconds, 0.0);

  const auto backup = parse({"backup", "--output", "b.bin"});
  ASSERT_TRUE(backup.options) << backup.error;
  EXPECT_EQ(backup.options->output, "b.bin");

  // list accepts --version alone, whereas update refuses it without --target.
  const auto list = parse({"list", "--refresh", "--version", "v1"});
  ASSERT_TRUE(list.options) << list.error;
  EXPECT_TRUE(list.options->refresh);

  const auto detect = parse({"detect"});
  // ASSERT ends the test here if parsing failed, since the next line would otherwise dereference
  // an empty optional.
  ASSERT_TRUE(detect.options);
  // Without --wait the limit is 5 seconds.
  EXPECT_DOUBLE_EQ(detect.options->wait_seconds, 5.0);
  // With a local file the target is optional: this line names one, and the forced line below does
  // without.
  const auto local = parse({"update", "--file", "fw.bin", "--target", "tavrin_micro"});
  ASSERT_TRUE(local.options) << local.error;
  EXPECT_FALSE(local.options->force);
  const auto forced = parse({"update", "--file", "fw.bin", "--force"});
  ASSERT_TRUE(forced.options) << forced.error;
  EXPECT_TRUE(forced.options->force);
}

TEST(CommandWords, RefusesWhatNoCommandTakes) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  // Each text is only a part of the message, so wording around it may change. "nan" needs its own
  // row because number parsers commonly accept it and every ordered comparison with it is false,
  // so a check for values below zero would let it through. "2x" starts with a valid number, so the
  // whole word must be consumed. An empty --file value counts as an error, not as a missing
  // option.
  const Case cases[] = {
      {{"flash"}, "unknown command 'flash'"},
      {{"detect", "--refresh"}, "detect takes no option '--refresh'"},
      {{"detect", "--bogus"}, "takes no option '--bogus'"},
      {{"detect", "extra"}, "unexpected argument 'extra'"},
      {{"detect", "--wait"}, "--wait needs a value"},
      {{"detect", "--wait", "soon"}, "--wait takes a number"},
      {{"detect", "--wait", "-1"}, "--wait takes a number"},
      {{"detect", "--wait", "nan"}, "--wait takes a number"},
      {{"detect", "--json=yes"}, "--json takes no value"},
      {{"list", "--target", "x"}, "list takes no option '--target'"},
      {{"update"}, "update needs --file FILE or --version TAG --target NAME"},
      {{"update", "--file", "a.bin", "--version", "v1"}, "either --file or --version, not both"},
      {{"update", "--version", "v1"}, "--version needs --target"},
      {{"update", "--file", ""}, "--file takes a non-empty value"},
      {{"update", "--file", "a.bin", "--count", "2"}, "--count needs --repeat"},
      {{"update", "--file", "a.bin", "--repeat", "--count", "0"}, "--count takes a whole number"},
      {{"update", "--file", "a.bin", "--repeat", "--count", "2x"}, "--count takes a whole number"},
      {{"update", "--file", "a.bin", "--force=yes"}, "--force takes no value"},
      {{"backup", "--force"}, "backup takes no option '--force'"},
      {{"restore", "a.bin", "--force"}, "restore takes no option '--force'"},
      {{"backup", "old.bin"}, "unexpected argument 'old.bin'"},
      {{"restore"}, "restore needs the backup FILE"},
      {{"restore", "a.bin", "b.bin"}, "unexpected argument 'b.bin'"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after one fails.
  for (const Case& c : cases) {
    const auto parsed = parse(c.args);
    EXPECT_FALSE(parsed.options) << c.says;
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
  }
}

TEST(CommandWords, HelpListsEveryCommandAndExitStatus) {
  const std::string help = cli::commands_help("tavrin-vtx-programmer");
  for (const char* word : {"detect", "list", "update", "backup", "restore", "--repeat", "--count", "--json", "--wait",
                           "--refresh", "--output", "--target", "--file", "--version", "--force"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
    // Words without leading dashes must be real commands, so a command that is renamed fails here
    // even if the help still mentions the old name.
    EXPECT_TRUE(std::string(word).starts_with("--") || cli::is_command(word)) << word;
  }
  // The leading spaces are part of the match: they tie each number to its row in the status list,
  // not to a digit elsewhere in the help.
  for (const char* status : {"  0  success", "  1  the job failed", "  2  usage error", "  3  no adapter",
                             "  4  the catalogue"}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
}

}  // namespace
