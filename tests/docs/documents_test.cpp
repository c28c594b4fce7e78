// The manual pages and the README against the programs themselves: every reply a control-port
// command gives, the status block's lines, each program's options and exit statuses as its
// --help prints them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control_names.h"
#include "control_protocol.h"
#include "fake_remote_port.h"
#include "remote_connection.h"

namespace zobrin {
namespace {

std::string read_text(const std::string& relative) {
  std::ifstream in(std::string(ZOBRIN_SOURCE_DIR) + "/" + relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A manual page as the words a reader sees: no requests, font changes or escaped dashes; the
// lines of a .TP entry keep their breaks.
std::string man_plain(const std::string& roff) {
  std::string text = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\~)"), " ");
  text =
      std::regex_replace(text, std::regex(R"(^\.(B|BI|BR|RB|IR|I) +)", std::regex::multiline), "");
  // The quotes that group a macro's words, not those around a quoted reply.
  text = std::regex_replace(text, std::regex(R"(" " )"), "");
  return text;
}

// The text of a manual page's section, from ".SH NAME" up to the next section.
std::string man_section(const std::string& roff, const std::string& name) {
  const std::string head = ".SH " + name + "\n";
  const std::size_t at = roff.find(head);
  if (at == std::string::npos) return {};
  const std::size_t from = at + head.size();
  const std::size_t next = roff.find("\n.SH ", from);
  return roff.substr(from, next == std::string::npos ? std::string::npos : next + 1 - from);
}

// The .TP entries of a section, each as plain text.
std::vector<std::string> man_entries(const std::string& section) {
  std::vector<std::string> entries;
  std::size_t at = section.find(".TP\n");
  while (at != std::string::npos) {
    const std::size_t from = at + 4;
    std::size_t end = section.find(".TP\n", from);
    const std::size_t paragraph = section.find(".PP\n", from);
    if (paragraph < end) end = paragraph;
    entries.push_back(man_plain(section.substr(from, end - from)));
    at = section.find(".TP\n", from);
  }
  return entries;
}

// Standard output of the program with these arguments.
std::string output_of(const std::string& program, const std::string& arguments) {
  const std::string command = std::string(ZOBRIN_BIN_DIR) + "/" + program + " " + arguments;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Options named in text: words that start with one or two dashes ("-s", "--wait", "-file").
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> found;
  static const std::regex option(R"(--?[A-Za-z][A-Za-z0-9-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position());
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-'))
      continue;
    found.insert(it->str());
  }
  return found;
}

// The exit statuses a text lists: a number at the start of a line or after ": " / ", " and
// followed by words ("0  success", "Exit status: 0 on success, 1 on any failure").
std::set<int> statuses_in(const std::string& text) {
  std::set<int> found;
  static const std::regex status(R"((?:^|[:,;] ) *([0-9]{1,3})(?=\s+[A-Za-z(]))");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), status);
         it != std::sregex_iterator(); ++it) {
      found.insert(std::stoi((*it)[1].str()));
    }
  }
  return found;
}

// The statuses a manual's EXIT STATUS section lists: its entries' tags, or, written as a
// sentence, the numbers of the sentence.
std::set<int> man_statuses(const std::string& section) {
  const std::vector<std::string> entries = man_entries(section);
  if (entries.empty()) return statuses_in(man_plain(section));
  std::set<int> found;
  for (const std::string& entry : entries) found.insert(std::stoi(entry));
  return found;
}

// The part of a --help text after "Exit status:", up to its blank line.
std::string help_exit_block(const std::string& help) {
  const std::size_t at = help.find("Exit status:");
  if (at == std::string::npos) return {};
  const std::size_t end = help.find("\n\n", at);
  return help.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The option lines of a --help text: the indented lines whose first word starts with a dash;
// for a program of commands, every indented line.
std::string help_option_lines(const std::string& help, bool commands) {
  std::string lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || first == 0) continue;
    if (commands || line[first] == '-') lines += line + "\n";
  }
  return lines;
}

// The tags of a section's .TP entries (their first lines), one a line.
std::string man_tags(const std::string& section) {
  std::string tags;
  for (const std::string& entry : man_entries(section))
    tags += entry.substr(0, entry.find('\n')) + "\n";
  return tags;
}

// ---- The control port ----

// The replies a command gives, gathered by driving a connection through each situation that
// changes its answer.
std::map<std::string, std::set<std::string>> control_port_replies() {
  struct Situation {
    const char* command;  // the README's and the manual's name for it
    int state;
    bool readable;
    std::string input;
  };
  const std::string long_dir = "/" + std::string(kStatusDirMax, 'd') + "/";
  const std::string long_file(kStatusFileMax + 1, 'f');
  const Situation situations[] = {
      {"dir:", 0, true, "dir:/b/\n"},
      {"file:", 0, true, "file:blink.hex\n"},
      {"file:", 0, true, "dir:/b/\nfile:blink.hex\n"},
      {"file:", 0, true, "dir:/b/\nfile:missing.hex\n"},
      {"file:", 1, true, "dir:/b/\nfile:blink.hex\n"},
      {"file:", 0, true, "dir:b/\nfile:blink.hex\n"},
      {"file:", 0, true, "dir:" + long_dir + "\nfile:blink.hex\n"},
      {"file:", 0, true, "dir:/b/\nfile:" + long_file + "\n"},
      {"file:", 0, true, "utf8:on\ndir:/b/\nfile:\xFF.hex\n"},
      {"comment:", 0, true, "comment:me\n"},
      {"utf8:on", 0, true, "utf8:on\n"},
      {"auto:on", 0, true, "auto:on\n"},
      {"auto:on", 1, true, "auto:on\n"},
      {"auto:on", 0, false, "auto:on\n"},
      {"auto:off", 0, true, "auto:off\n"},
      {"auto:off", 1, true, "auto:off\n"},
      {"outcome:on", 0, true, "outcome:on\n"},
      {"outcome:after:", 0, true, "outcome:after:3\n"},
      {"outcome:after:", 0, true, "outcome:after:x\n"},
  };
  std::map<std::string, std::set<std::string>> replies;
  for (const Situation& s : situations) {
    test::FakeRemotePort port;
    port.state_ = s.state;
    port.readable_ = s.readable;
    port.existing_files = {"/b/blink.hex"};
    test::TraceOutput out{port};
    RemoteConnection connection{port, out};
    connection.receive(s.input);
    // The reply to the situation's last line; the lines before it set the scene.
    std::string text = out.text;
    text.resize(text.size() - 2);
    replies[s.command].insert(
        text.substr(text.rfind("\r\n") == std::string::npos ? 0 : text.rfind("\r\n") + 2));
  }
  return replies;
}

// The README's row of the control-port table for command.
std::string readme_row(const std::string& readme, const std::string& command) {
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string first_cell = line.substr(0, line.find(" |", 2));
    if (first_cell.find("`" + command) != std::string::npos) return line;
  }
  return {};
}

// The manual's entry of the CONTROL PORT section for command.
std::string man_entry(const std::string& roff, const std::string& command) {
  for (const std::string& entry : man_entries(man_section(roff, "CONTROL PORT"))) {
    if (entry.substr(0, entry.find('\n')).find(command) != std::string::npos) return entry;
  }
  return {};
}

TEST(Documents, EveryReplyOfEachControlPortCommandIsListed) {
  const std::string readme = read_text("README.md");
  const std::string man = read_text("man/zobrin.1");
  const auto replies = control_port_replies();
  ASSERT_EQ(replies.at("file:").size(), 8u);  // each situation above its own reply
  for (const auto& [command, texts] : replies) {
    SCOPED_TRACE(command);
    const std::string row = readme_row(readme, command);
    const std::string entry = man_entry(man, command);
    ASSERT_FALSE(row.empty()) << "no README row";
    ASSERT_FALSE(entry.empty()) << "no entry in man/zobrin.1";
    for (const std::string& reply : texts) {
      EXPECT_NE(row.find("`" + reply + "`"), std::string::npos) << "README lacks " << reply;
      EXPECT_NE(entry.find("\"" + reply + "\""), std::string::npos)
          << "man/zobrin.1 lacks " << reply;
    }
  }
}

TEST(Documents, TheStatusBlockIsDescribedLineByLine) {
  const std::string readme = read_text("README.md");
  const std::string man = read_text("man/zobrin.1");
  test::FakeRemotePort port;
  test::TraceOutput out{port};
  RemoteConnection connection{port, out};
  connection.receive("status\n");
  std::vector<std::string> names;
  std::istringstream block(out.text);
  for (std::string line; std::getline(block, line);)
    names.push_back(line.find(':') == std::string::npos ? line
                                                        : line.substr(0, line.find(':') + 1));
  ASSERT_EQ(names.back(), "EOT");
  static const char* const kCounted[] = {"",     "one",    "two",   "three", "four",
                                         "five", "six",    "seven", "eight", "nine",
                                         "ten",  "eleven", "twelve"};
  ASSERT_LT(names.size(), std::size(kCounted));
  const std::string count = kCounted[names.size()];

  const std::string row = readme_row(readme, "status");
  const std::string entry = man_entry(man, "status");
  ASSERT_FALSE(row.empty());
  ASSERT_FALSE(entry.empty());
  for (const std::string& name : names) {
    EXPECT_NE(row.find("`" + name + "`"), std::string::npos) << "README lacks " << name;
    EXPECT_NE(entry.find(name), std::string::npos) << "man/zobrin.1 lacks " << name;
  }
  // How many lines, and which one the outcome line adds.
  const std::string outcome_row = readme_row(readme, "outcome:on");
  const std::string outcome_entry = man_entry(man, "outcome:on");
  const std::string added = count == "ten" ? "eleventh" : count + "th";
  EXPECT_NE(outcome_row.find("the " + count + " lines"), std::string::npos) << outcome_row;
  EXPECT_NE(outcome_row.find("an " + added + " line"), std::string::npos) << outcome_row;
  EXPECT_NE(outcome_entry.find("an " + added + " line"), std::string::npos) << outcome_entry;
  std::string capital = count;
  capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
  EXPECT_EQ(entry.find("status\n" + capital + " lines"), 0u) << entry;
}

// ---- The programs' options and exit statuses ----

struct Program {
  const char* name;
  const char* options_section;  // of its manual page
  bool commands = false;        // its --help lists commands, each with its options
};

class ProgramDocuments : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramDocuments, OptionsAreThoseOfItsHelp) {
  const Program& p = GetParam();
  const std::string help = output_of(p.name, "--help");
  ASSERT_FALSE(help.empty()) << p.name << " --help printed nothing";
  const std::string man = read_text(std::string("man/") + p.name + ".1");
  const std::set<std::string> in_help = options_in(help_option_lines(help, p.commands));
  // A program of commands names its own options in its synopsis.
  const std::set<std::string> in_man =
      options_in(man_tags(man_section(man, p.options_section)) +
                 (p.commands ? man_plain(man_section(man, "SYNOPSIS")) : std::string()));
  EXPECT_FALSE(in_help.empty());
  EXPECT_EQ(in_man, in_help);
}

TEST_P(ProgramDocuments, ExitStatusesAreThoseOfItsHelp) {
  const Program& p = GetParam();
  const std::string help = output_of(p.name, "--help");
  const std::string man = read_text(std::string("man/") + p.name + ".1");
  const std::set<int> in_help = statuses_in(help_exit_block(help));
  const std::set<int> in_man = man_statuses(man_section(man, "EXIT STATUS"));
  EXPECT_EQ(in_man, in_help);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramDocuments,
                         ::testing::Values(
#ifdef ZOBRIN_DOCUMENTS_WINDOW
                             Program{"zobrin", "OPTIONS"},
#endif
                             Program{"zobrin_post_compile", "OPTIONS"},
                             Program{"zobrin_reboot", "OPTIONS"}, Program{"zobrin_cli", "OPTIONS"},
                             Program{"zobrin_sim", "COMMANDS", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zobrin
