/*
 * Runs a tool as a child process and turns its exit status, output and peak memory into a
 * ToolResult. The input and captured streams live in a scratch folder that run_tool deletes before
 * it returns, so the result holds their text in memory. check_case builds on this: case_dir
 * empties the folder, prepare fills it, run_tool runs there, and the assertions then compare the
 * result and the folder with the table row.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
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

// A file that cannot be opened reads as an empty string, as happens to stderr when the child fails
// before creating it.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ToolResult run_tool(const std::string& tool, const std::vector<std::string>& args,
                    const RunOptions& options) {
  // A path with a slash is used as given; a relative one is resolved by execve after the chdir, so
  // against options.cwd.
  const fs::path program = tool.find('/') == std::string::npos ? tool_path(tool) : fs::path(tool);

  // The streams go through files (standard output through a pipe on
  // request, which is read while the tool runs): nothing can fill up and
  // stall the tool.
  char scratch[] = "/tmp/orvi-tool-XXXXXX";
  if (!mkdtemp(scratch)) throw std::runtime_error("mkdtemp failed");
  const fs::path dir(scratch);
  const fs::path in_path = dir / "stdin", out_path = dir / "stdout", err_path = dir / "stderr";
  {
    // The inner block closes the stream, so the data is flushed before the child opens the file.
    std::ofstream in(in_path, std::ios::binary);
    in << options.stdin_data;
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The pointers lead into argv_text, which must not grow after this point, since moving its
  // strings could leave them dangling.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Keyed by name, so an entry of options.env replaces the inherited one: HOME=/a with {"HOME",
  // "/b"} leaves only HOME=/b.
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

  const std::string out_target =
      options.stdout_file.empty() ? out_path.string() : options.stdout_file.string();
  int out_pipe[2] = {-1, -1};
  // dup2 does not copy the close-on-exec flag, so the child's descriptor 1 outlives execve while
  // the original ends do not.
  if (options.stdout_pipe && pipe2(out_pipe, O_CLOEXEC) != 0) {
    fs::remove_all(dir);
    throw std::runtime_error("pipe failed");
  }

  // Everything the child needs is made before the fork: between fork and
  // exec it calls only what is safe there.
  const pid_t pid = fork();
  if (pid < 0) {
    if (out_pipe[0] >= 0) {
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    fs::remove_all(dir);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the test process; the caller
    // sees exit_code 127.
    auto fail = [] { _exit(127); };
    auto open_as = [&](int fd, const char* path, int flags) {
      const int f = open(path, flags, 0644);
      if (f < 0 || dup2(f, fd) < 0) fail();
      // When the descriptor was already closed, open may return fd itself, and closing it would
      // lose the stream.
      if (f != fd) close(f);
    };
    open_as(0, in_path.c_str(), O_RDONLY);
    if (out_pipe[1] >= 0) {
      if (dup2(out_pipe[1], 1) < 0) fail();
      close(out_pipe[0]);
      close(out_pipe[1]);
    } else {
      open_as(1, out_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    }
    open_as(2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) fail();
    if (options.file_size_limit > 0) {
      // An ignored signal stays ignored across exec.
      signal(SIGXFSZ, SIG_IGN);
      // The limit is kept across exec and also covers standard output and error when they go to
      // regular files.
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail();
    }
    execve(program.c_str(), argv.data(), envp.data());
    fail();
  }

  std::string piped;
  if (out_pipe[0] >= 0) {
    // While the parent holds the write end, read never reports end of file. Reading comes before
    // wait4 because a tool blocked on a full pipe would never exit.
    close(out_pipe[1]);
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      piped.append(buffer, static_cast<size_t>(n));
    }
    close(out_pipe[0]);
  }

  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child, whereas RUSAGE_CHILDREN would mix in earlier runs.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) break;
  }

  ToolResult r;
  r.peak_rss_kib = static_cast<uint64_t>(usage.ru_maxrss);
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // SIGSEGV, signal 11 on Linux, gives 139.
    r.exit_code = 128 + WTERMSIG(status);
  }
  if (options.stdout_pipe) {
    r.out = std::move(piped);
  } else if (options.stdout_file.empty()) {
    r.out = read_file(out_path);
  }
  r.err = read_file(err_path);
  fs::remove_all(dir);
  return r;
}

fs::path case_dir(const std::string& tool, const std::string& case_name) {
  const char* out = std::getenv("LIBORVI_TEST_OUTPUT_DIR");
  fs::path base = (out && *out) ? fs::path(out) : fs::temp_directory_path() / "orvi-tool-tests";
  // "grid 2x2/a" becomes "grid_2x2_a". Names that differ only in replaced characters share a
  // folder, so the later case wipes the earlier one's files.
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
  // The file checks below resolve against opts.cwd too, so a caller's own cwd moves both the run
  // and the checks.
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
    // file_size throws on a missing file, hence the exists test first; the extra parentheses are
    // there because Catch2 cannot decompose &&.
    CHECK((fs::exists(opts.cwd / f) && fs::file_size(opts.cwd / f) > 0));
  }
  for (const std::string& f : c.not_written) {
    INFO("unexpected file: " << f);
    CHECK_FALSE(fs::exists(opts.cwd / f));
  }
  return r;
}

}  // namespace orvi_tool_test
