#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvi_tool_test {

namespace fs = std::filesystem;

fs::path tool_path(const std::string& name) { return fs::path(ORVI_TOOL_DIR) / name; }

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ToolResult run_tool(const std::string& tool, const std::vector<std::string>& args,
                    const RunOptions& options) {
  const fs::path program = tool.find('/') == std::string::npos ? tool_path(tool) : fs::path(tool);

  // The streams go through files: no pipe can fill up and stall the tool.
  char scratch[] = "/tmp/orvi-tool-XXXXXX";
  if (!mkdtemp(scratch)) throw std::runtime_error("mkdtemp failed");
  const fs::path dir(scratch);
  const fs::path in_path = dir / "stdin", out_path = dir / "stdout", err_path = dir / "stderr";
  {
    std::ofstream in(in_path, std::ios::binary);
    in << options.stdin_data;
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env_map;
  for (char** e = environ; *e; e++) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env_map[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : options.env) env_map[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env_map) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    fs::remove_all(dir);
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  }

  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) break;
  }

  ToolResult r;
  r.peak_rss_kib = static_cast<uint64_t>(usage.ru_maxrss);
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.exit_code = 128 + WTERMSIG(status);
  }
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  fs::remove_all(dir);
  return r;
}

fs::path case_dir(const std::string& tool, const std::string& case_name) {
  const char* out = std::getenv("LIBORVI_TEST_OUTPUT_DIR");
  fs::path base = (out && *out) ? fs::path(out) : fs::temp_directory_path() / "orvi-tool-tests";
  std::string safe = case_name;
  for (char& c : safe) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  }
  fs::path dir = base / "tools" / tool / safe;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

ToolResult check_case(const std::string& tool, const ToolCase& c,
                      void (*prepare)(const fs::path& dir), const RunOptions& options) {
  const fs::path dir = case_dir(tool, c.name);
  if (prepare) prepare(dir);
  RunOptions opts = options;
  if (opts.cwd.empty()) opts.cwd = dir;

  ToolResult r = run_tool(tool, c.args, opts);

  INFO("case: " << c.name);
  INFO("stdout:\n" << r.out);
  INFO("stderr:\n" << r.err);
  CHECK(r.exit_code == c.exit_code);
  for (const std::string& s : c.out_has) CHECK(r.out.find(s) != std::string::npos);
  for (const std::string& s : c.err_has) CHECK(r.err.find(s) != std::string::npos);
  for (const std::string& s : c.out_lacks) CHECK(r.out.find(s) == std::string::npos);
  for (const std::string& s : c.err_lacks) CHECK(r.err.find(s) == std::string::npos);
  if (c.out_is) CHECK(r.out == c.out_is);
  if (c.err_is) CHECK(r.err == c.err_is);
  for (const std::string& f : c.written) {
    INFO("expected file: " << f);
    CHECK(fs::exists(opts.cwd / f));
    CHECK((fs::exists(opts.cwd / f) && fs::file_size(opts.cwd / f) > 0));
  }
  for (const std::string& f : c.not_written) {
    INFO("unexpected file: " << f);
    CHECK_FALSE(fs::exists(opts.cwd / f));
  }
  return r;
}

}  // namespace orvi_tool_test
