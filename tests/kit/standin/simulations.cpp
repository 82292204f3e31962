/*
 * Stands in for PowerShell, cmd and schtasks on a POSIX system, so that a test can follow a
 * Windows command line through to a real process. simulate() picks the tool: powershell unwraps an
 * elevated line and hands it to cmd, cmd splits the line and runs tools or a start script, and
 * schtasks starts a task by running cmd again. Each hand-off from one tool to another starts a
 * separate program from bin, so the tools share only files beside bin: the task table, its lock
 * and the list of started process groups. A start script line or PowerShell script of an unknown
 * form ends in an error.
 */
#include "standin/simulations.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

extern char** environ;

namespace tovane::kit::sim {
namespace {

namespace fs = std::filesystem;
using json_value = tovane::json::value;

// The head already contains "/c ", so unwrap_elevation yields the bare command line and
// run_powershell passes "/c" again as an argument of its own.
constexpr std::string_view elevation_head = "Start-Process cmd -ArgumentList '/c ";
constexpr std::string_view elevation_tail = "' -Verb RunAs -WindowStyle Hidden -Wait";
// PowerShell takes typographic single quotes as string delimiters just like the ASCII one, so
// unwrap_elevation treats them alike. Each is compared as a whole UTF-8 sequence.
constexpr std::string_view single_quotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Runs a program with arguments and the environment overrides; waits and answers its exit code.
int run_and_wait(const fs::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}, const fs::path& output = {}) {
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    // Set after the fork, so the overrides reach the program but not this process, which may go on
    // to run further commands.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (!output.empty()) {
      // Both streams become duplicates of one descriptor opened for appending, so they share the
      // file and the output of earlier runs is kept.
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0) ::_exit(1);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    // argv points into these strings, so the vector is complete before the first pointer is taken;
    // growing it later could move them.
    std::vector<std::string> owned{program.string()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A wait that a signal interrupts is tried again.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A program ended by a signal answers 128 plus the signal's number, as a shell reports it:
  // SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- the start script -------------------------------------------------------------------------

// Expands "%%" to "%" and "%NAME%" to the variable's value (empty when unset), left to right.
std::string expand(std::string_view text, const std::map<std::string, std::string>& vars) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // A percent sign without a partner is kept, with all that follows it. In "%%A%" the pair gives
    // "%", "A" is copied and the last sign stays, so the result is "%A%".
    const auto end = text.find('%', i + 1);
    if (end == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    const std::string name(text.substr(i + 1, end - i - 1));
    // Variables set by the script win over the environment. The value is appended as it stands and
    // not scanned again, so a percent sign inside it survives.
    if (const auto v = vars.find(name); v != vars.end()) {
      out += v->second;
    } else if (const char* e = std::getenv(name.c_str())) {
      out += e;
    }
    i = end;
  }
  return out;
}

// Applied to program and output file paths only; other arguments keep their backslashes.
std::string folder_separators(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Answers 1 so that callers can return it directly as the exit code, with the offending line on
// stderr.
int script_error(const std::string& line) {
  std::fprintf(stderr, "cmd stand-in: cannot interpret start script line: %s\n", line.c_str());
  return 1;
}

// Interprets a start script: "@echo off", "set", and one line that runs a program with its
// output appended to a file.
int run_start_script(const fs::path& script) {
  std::ifstream in(script, std::ios::binary);
  if (!in) return script_error("(cannot open " + script.string() + ")");
  std::map<std::string, std::string> vars;
  // Empty until the program line has run, so it also serves to refuse a second program line.
  std::optional<int> code;
  for (std::string raw; std::getline(in, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = trim(raw);
    if (line.empty() || upper(line) == "@ECHO OFF") continue;
    if (upper(line.substr(0, 4)) == "SET ") {
      std::string assignment = trim(line.substr(4));
      // Quotes around the whole assignment do not become part of the value. An assignment that is
      // not enclosed this way may hold no quote at all.
      if (assignment.size() >= 2 && assignment.front() == '"' && assignment.back() == '"') {
        assignment = assignment.substr(1, assignment.size() - 2);
      } else if (assignment.find('"') != std::string::npos) {
        return script_error(line);
      }
      const auto eq = assignment.find('=');
      if (eq == std::string::npos || eq == 0) return script_error(line);
      // Expanded as the line is read, so a value sees the environment and the variables set above
      // it. "GREETING=100%% ready" stores "100% ready".
      vars[assignment.substr(0, eq)] = expand(assignment.substr(eq + 1), vars);
      continue;
    }
    // "prog" [args…] >> "file" 2>&1
    const auto redirect = line.find(" >> \"");
    const std::string tail = " 2>&1";
    // The form is checked on the raw line, before expansion, so a variable's value cannot supply
    // the redirection.
    if (code || redirect == std::string::npos || line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0 || line.front() != '"') {
      return script_error(line);
    }
    const auto words = split_windows_arguments(expand(line.substr(0, redirect), vars));
    // Skips the four characters of " >> " but keeps the opening quote. In the 15 characters of "p"
    // >> "f" 2>&1 the redirect is at 3, so the target starts at 7 and is 15 - 5 - 3 - 4 = 3 long,
    // the quoted f.
    const std::string target = line.substr(redirect + 4, line.size() - tail.size() - redirect - 4);
    const auto file = split_windows_arguments(expand(target, vars));
    if (words.empty() || file.size() != 1) return script_error(line);
    std::vector<std::string> args(words.begin() + 1, words.end());
    // The variables also go into the program's environment, as a batch file's do for the programs
    // it starts.
    code = run_and_wait(folder_separators(words[0]), args, vars, folder_separators(file[0]));
  }
  return code ? *code : script_error("(no program line)");
}

// ---- cmd /c ----------------------------------------------------------------------------------

int run_cmd(const fs::path& bin, const std::vector<std::string>& args) {
  if (args.size() != 2 || upper(args[0]) != "/C") return script_error("(cmd needs /c and one line)");
  // The last command decides the exit code, and a failing one does not stop those after it, which
  // is how cmd treats "&".
  int code = 0;
  for (const auto& command : split_commands(args[1])) {
    const auto words = split_windows_arguments(command);
    // An empty part, such as the one after a trailing "&", leaves the code of the command before
    // it.
    if (words.empty()) continue;
    const fs::path program = folder_separators(words[0]);
    if (program.extension() == ".cmd") {
      code = run_start_script(program);
      continue;
    }
    const fs::path tool = bin / program.filename();
    // Only bare names are accepted and only bin is searched, so a command missing there does not
    // fall through to a program on PATH.
    if (program.has_parent_path() || !fs::exists(tool)) {
      std::fprintf(stderr, "'%s' is not recognized as an internal or external command\n", words[0].c_str());
      code = 127;  // cmd's 9009 does not fit an exit status here
      continue;
    }
    code = run_and_wait(tool, std::vector<std::string>(words.begin() + 1, words.end()));
  }
  return code;
}

// ---- powershell -----------------------------------------------------------------------------

int run_powershell(const std::string& mode, const fs::path& bin, const std::vector<std::string>& args) {
  std::string line;
  if (args.size() != 3 || args[0] != "-NoProfile" || args[1] != "-Command" || !unwrap_elevation(args[2], line)) {
    std::fputs("powershell stand-in: only the elevated Start-Process of cmd is simulated\n", stderr);
    return 1;
  }
  // Checked after the form of the script, so an unsupported script gets its own message in this
  // mode too.
  if (mode == "decline") {
    std::fputs("Start-Process : The operation was canceled by the user.\n", stderr);
    return 1;
  }
  (void)run_and_wait(bin / "cmd", {"/c", line});
  // The exit code of the cmd line is dropped: Start-Process with -Wait waits for the program but
  // does not pass its code on.
  return 0;
}

// ---- schtasks --------------------------------------------------------------------------------

// The task table lives beside the stand-in folder's "bin", locked while a run changes it.
class task_table {
 public:
  explicit task_table(const fs::path& root) : path_(root / "tasks.json") {
    // The lock is taken before the table is read, so two runs cannot both change the same old
    // state. Close-on-exec matters because a flock lasts until every duplicate of the descriptor
    // is closed; otherwise a task started by /Run would hold the table for as long as it lives.
    fd_ = ::open((root / "tasks.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    std::ifstream in(path_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing, empty or unreadable table leaves the empty object, so the first run needs no
    // setup.
    if (auto parsed = tovane::json::parse_strict(text); parsed && parsed->is_object()) tasks_ = *parsed;
  }
  ~task_table() {
    // The temporary stream is flushed and closed at the end of this statement, before the lock
    // goes, so the next run reads a complete table.
    std::ofstream(path_, std::ios::trunc) << tovane::json::write_compact(tasks_);
    if (fd_ >= 0) ::close(fd_);
  }
  json_value& tasks() { return tasks_; }

 private:
  fs::path path_;
  int fd_ = -1;
  json_value tasks_ = json_value::object();
};

// Signal 0 only asks whether the process exists. Zero and negative ids are ruled out first because
// kill would address process groups with them.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Starts "cmd /c {action}" in a session of its own, stdio on the null device, and answers its pid.
pid_t start_detached(const fs::path& bin, const std::string& action, const fs::path& started_log) {
  int channel[2];
  // Carries the task's pid from the middle process back to this one.
  if (::pipe2(channel, O_CLOEXEC) != 0) return -1;
  // The middle process exits at once and is reaped below, so the task is no descendant that this
  // program would have to wait for.
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t task = ::fork();
    if (task == 0) {
      // A process group of its own (set on both sides, so it holds before either goes on), so /End
      // ends the task with everything it started.
      ::setpgid(0, 0);
      // With inherited descriptors the task would keep the caller's output open, and a reader
      // waiting for end of file would wait until the task ends.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string cmd = (bin / "cmd").string();
      ::execl(cmd.c_str(), cmd.c_str(), "/c", action.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (task > 0) ::setpgid(task, task);
    (void)!::write(channel[1], &task, sizeof task);
    ::_exit(0);
  }
  ::close(channel[1]);
  pid_t task = -1;
  // A failed fork or a short read counts as "not started"; a failed second fork sends its own -1
  // through the pipe.
  if (middle < 0 || ::read(channel[0], &task, sizeof task) != sizeof task) task = -1;
  ::close(channel[0]);
  if (middle > 0) ::waitpid(middle, nullptr, 0);
  // The test's teardown ends every process group recorded here.
  if (task > 0) std::ofstream(started_log, std::ios::app) << task << '\n';
  return task;
}

// Sorts arguments into switches that take a value and bare flags, with the names in upper case.
// "/TN T /NP /F" gives the value T for "/TN" and the flags "/NP" and "/F". A repeated switch keeps
// its last value, and one at the very end without a value is dropped.
std::map<std::string, std::string> switches(const std::vector<std::string>& args, std::vector<std::string>& flags) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string key = upper(args[i]);
    if (key == "/TN" || key == "/SC" || key == "/RU" || key == "/TR" || key == "/RP" || key == "/RL") {
      if (i + 1 < args.size()) out[key] = args[++i];
    } else {
      flags.push_back(key);
    }
  }
  return out;
}

int run_schtasks(const fs::path& bin, const std::vector<std::string>& args) {
  if (args.empty()) return 1;
  const fs::path root = bin.parent_path();
  std::vector<std::string> flags;
  const auto values = switches(std::vector<std::string>(args.begin() + 1, args.end()), flags);
  const auto name = values.find("/TN");
  if (name == values.end()) return 1;
  const std::string verb = upper(args[0]);
  // From here on each return goes through the table's destructor, which saves the changes and
  // releases the lock.
  task_table table(root);
  auto& tasks = table.tasks();
  // Asked before any indexing, because indexing a JSON object with a new key inserts it.
  const bool known = tasks.contains(name->second);
  const bool forced = std::find(flags.begin(), flags.end(), "/F") != flags.end();
  if (verb == "/CREATE") {
    if (known && !forced) return 1;
    if (!values.count("/TR")) return 1;
    json_value task = json_value::object();
    task["action"] = values.at("/TR");
    task["account"] = values.count("/RU") ? json_value(values.at("/RU")) : json_value(nullptr);
    // Replacing a task keeps the pid of its running instance, so /End still reaches it.
    task["pid"] = known ? tasks[name->second]["pid"] : json_value(0);
    tasks[name->second] = task;
    return 0;
  }
  if (!known) return 1;
  auto& task = tasks[name->second];
  if (verb == "/RUN") {
    // Running a task that is still alive succeeds without starting a second instance.
    if (alive(task["pid"].get<pid_t>())) return 0;
    const pid_t pid = start_detached(bin, task["action"].get<std::string>(), root / "started-tasks");
    // A failed start stores -1, which alive() reads as not running.
    task["pid"] = pid;
    return pid > 0 ? 0 : 1;
  }
  if (verb == "/END") {
    // The pid is also the id of the task's process group, so the negative id below reaches
    // everything that stayed in that group.
    const pid_t pid = task["pid"].get<pid_t>();
    if (!alive(pid)) return 1;
    ::kill(-pid, SIGKILL);
    task["pid"] = 0;
    return 0;
  }
  if (verb == "/DELETE") {
    // Without /F the real tool asks for confirmation, which nobody could answer here.
    if (!forced) return 1;
    tasks.erase(name->second);
    return 0;
  }
  return 1;
}

}  // namespace

// Blanks separate arguments only outside quotes, and an unclosed quote runs to the end of the
// line.
std::vector<std::string> split_windows_arguments(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        // Backslashes are special only before a quote: each pair gives one backslash, and an odd
        // one left over makes the quote literal. After an even count the quote stays unread, and
        // the next pass treats it as a delimiter.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // Inside quotes a doubled quote gives one quote and the quoted part goes on, so "say
        // ""hi""" becomes say "hi".
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    // Reached for any argument that began, so a bare pair of quotes yields an empty argument.
    out.push_back(std::move(arg));
  }
  return out;
}

std::vector<std::string> split_commands(std::string_view line) {
  std::vector<std::string> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '&' && !quoted) {
      out.push_back(trim(line.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The rest is added even when empty, so the result has at least one part; run_cmd skips empty
  // ones.
  out.push_back(trim(line.substr(start)));
  return out;
}

bool unwrap_elevation(std::string_view script, std::string& line) {
  // The length is checked first so that head and tail cannot overlap in a short script.
  if (script.size() < elevation_head.size() + elevation_tail.size() ||
      script.substr(0, elevation_head.size()) != elevation_head ||
      script.substr(script.size() - elevation_tail.size()) != elevation_tail) {
    return false;
  }
  const std::string_view quoted =
      script.substr(elevation_head.size(), script.size() - elevation_head.size() - elevation_tail.size());
  // After a lone quote, line holds the text read up to it, so its content counts only when the
  // answer is true.
  line.clear();
  for (std::size_t i = 0; i < quoted.size();) {
    bool matched = false;
    for (const auto q : single_quotes) {
      if (quoted.substr(i, q.size()) != q) continue;
      // A lone quote would end PowerShell's string; a doubled one stands for one quote.
      if (quoted.substr(i + q.size(), q.size()) != q) return false;
      line += q;
      i += 2 * q.size();
      matched = true;
      break;
    }
    if (!matched) line += quoted[i++];
  }
  return true;
}

int simulate(const std::string& tool, const std::string& mode, const fs::path& bin,
             const std::vector<std::string>& args) {
  if (tool == "powershell") return run_powershell(mode, bin, args);
  if (tool == "cmd") return run_cmd(bin, args);
  if (tool == "schtasks") return run_schtasks(bin, args);
  return 0;  // netsh and the rest: the run is recorded, nothing more
}

}  // namespace tovane::kit::sim
