// The manual pages of the tools (man/): each renders without a warning from
// groff, has the sections a reader looks for, and names every option that
// the tool's own help text prints, which is read by running the tool.
#include <catch2/catch_test_macros.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using orvi_tool_test::run_tool;
using orvi_tool_test::ToolResult;

struct Page {
  const char* tool;
  std::vector<std::string> help_args;
  int help_exit_code;
};

// Each tool with the arguments that print its help, and the exit code then.
const std::vector<Page> kPages = {
    {"orvi-enc", {"--help"}, 0},     {"orvi-dec", {"--help"}, 0},  {"orvi-info", {"--help"}, 0},
    {"orvi-thumbnailer", {"-h"}, 1}, {"orvi-test", {"--help"}, 0}, {"orvi-view", {"--help"}, 0},
};

const char kGroff[] = "/usr/bin/groff";

// The options a help text names: long ones (--name) anywhere, short ones
// (-x) standing alone, as in "-q, --quality" or "(-q has no effect)".
std::set<std::string> options_in_help(const std::string& help) {
  std::set<std::string> options;
  static const std::regex option(
      R"((^|[\s,(\[])(--[A-Za-z0-9][A-Za-z0-9_-]*|-[A-Za-z])(?=[\s,)\]=]|$))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2].str());
  }
  return options;
}

// The page rendered as plain text: no hyphenation, lines long enough that
// no option is broken.
std::string rendered(const fs::path& page) {
  ToolResult r = run_tool(kGroff, {"-man", "-Tascii", "-rHY=0", "-rLL=250n", "-P-c", "-P-b", "-P-u",
                                   "-P-o", page.string()});
  REQUIRE(r.exit_code == 0);
  return r.out;
}

}  // namespace

TEST_CASE("each tool's manual page renders without warnings") {
  for (const Page& p : kPages) {
    const fs::path page = fs::path(ORVI_MAN_DIR) / (std::string(p.tool) + ".1");
    INFO(page);
    REQUIRE(fs::exists(page));
    ToolResult r = run_tool(kGroff, {"-ww", "-z", "-man", page.string()});
    CHECK(r.exit_code == 0);
    CHECK(r.err.empty());
    CHECK(r.out.empty());
  }
}

TEST_CASE("each tool's manual page names every option of its help text") {
  for (const Page& p : kPages) {
    INFO(p.tool);
    ToolResult help = run_tool(p.tool, p.help_args);
    REQUIRE(help.exit_code == p.help_exit_code);
    // The tools print their help on standard error.
    const std::set<std::string> options = options_in_help(help.out + help.err);
    // The help text itself was read, not an error message.
    REQUIRE(options.size() >= 2);

    const std::string text = rendered(fs::path(ORVI_MAN_DIR) / (std::string(p.tool) + ".1"));
    for (const std::string& option : options) {
      INFO(option);
      const std::regex named("(^|[^A-Za-z0-9-])" + option + "([^A-Za-z0-9_-]|$)");
      CHECK(std::regex_search(text, named));
    }
    for (const char* section :
         {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"}) {
      INFO(section);
      CHECK(std::regex_search(text, std::regex(std::string("(^|\n)") + section + "\n")));
    }
    CHECK(text.find("LIBORVI_PLUGIN_PATH") != std::string::npos);
  }
}

TEST_CASE("the options of a help text are found as its reader sees them") {
  struct Case {
    const char* help;
    std::set<std::string> options;
  };
  const std::vector<Case> cases = {
      {"  -q, --quality     set quality", {"-q", "--quality"}},
      {"  -C,--chroma-downsampling ALGO   (nn = nearest-neighbor / sharp-yuv)",
       {"-C", "--chroma-downsampling"}},
      {"usage: x [-s size] [-p] <filename>\n -p   Render", {"-s", "-p"}},
      {"lossless output (-q has no effect); e.g.: -p x265:ctu=64", {"-q", "-p"}},
      {"numbered: -2.xmp, -3.xmp, tile-01-05.jpg", {}},
  };
  for (const Case& c : cases) {
    INFO(c.help);
    CHECK(options_in_help(c.help) == c.options);
  }
}
