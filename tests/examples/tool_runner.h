// Runs the command-line tools as processes and checks what they do, from one
// table of cases per tool.
#ifndef ORVI_TESTS_TOOL_RUNNER_H
#define ORVI_TESTS_TOOL_RUNNER_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvi_tool_test {

struct ToolResult {
  int exit_code = -1;         // the exit status, or 128 + signal number
  std::string out;            // standard output
  std::string err;            // standard error
  uint64_t peak_rss_kib = 0;  // the tool's peak resident memory
};

struct RunOptions {
  std::filesystem::path cwd;                             // empty: the current directory
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) ours
  std::string stdin_data;                                // what the tool reads on standard input
  // Standard output through a pipe (read while the tool runs) instead of a
  // file.
  bool stdout_pipe = false;
  // Standard output into this file (such as /dev/full); nothing is captured.
  std::filesystem::path stdout_file;
  // Above 0: the largest file the tool may write (RLIMIT_FSIZE), with
  // SIGXFSZ ignored, so that a write past it fails as on a full disk.
  uint64_t file_size_limit = 0;
};

// The path of a tool program of this build (<build>/bin/<name>).
std::filesystem::path tool_path(const std::string& name);

// Runs `tool` (a name of this build's tools or a path) with `args`.
ToolResult run_tool(const std::string& tool, const std::vector<std::string>& args,
                    const RunOptions& options = {});

// A fresh, empty folder for one case, below the tests' output folder (whose
// HEIF files the compliance check reads) or a temporary folder. The same
// name gives the same folder, emptied.
std::filesystem::path case_dir(const std::string& tool, const std::string& case_name);

// One row of a tool's table. Texts are matched as substrings, in any order;
// `out_is` / `err_is`, when set, must match the whole stream. Files are paths
// relative to the case folder: `written` must exist and be non-empty
// afterwards, `not_written` must not exist.
struct ToolCase {
  std::string name;
  std::vector<std::string> args;
  int exit_code = 0;
  std::vector<std::string> out_has;
  std::vector<std::string> err_has;
  std::vector<std::string> written;
  std::vector<std::string> not_written;
  std::vector<std::string> out_lacks;
  std::vector<std::string> err_lacks;
  const char* out_is = nullptr;
  const char* err_is = nullptr;
};

// Runs the case in its own folder (after `prepare` has filled it, when
// given) and checks it with Catch2 assertions. Returns the result for
// further checks.
ToolResult check_case(const std::string& tool, const ToolCase& c,
                      void (*prepare)(const std::filesystem::path& dir) = nullptr,
                      const RunOptions& options = {});

}  // namespace orvi_tool_test

#endif
