// The README examples, run exactly as written so that they cannot drift from the programs.
//
// Which blocks run is marked in the Markdown itself (README.md, "Notes for contributors"): an
// HTML comment on the line before a fenced block.
//   <!-- doctest: setup -->   run from the clone's root before every example of its file
//   <!-- doctest: run -->     an example: run in a fresh temporary directory
//   <!-- doctest: output -->  after an example: lines its standard output must hold, in
//                             order ("..." in a line stands for any text)
// Every other block is only shown. Each example runs under bash with errexit and pipefail,
// bounded in time, in a process group of its own that is stopped by its id afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExampleSeconds = 60;  // bound of one example; they take a few seconds
constexpr int kLockSeconds = 300;    // bound of the wait for another run of these examples

struct Block {
    std::string kind;  // "setup", "run", "output"
    std::string text;
    int line = 0;  // of the marker
};

struct DocExample {
    std::string name;  // for the test's name
    std::string file;  // relative to the source root
    int line = 0;
    std::string setup, script, output;
    bool hasOutput = false;
};

// Shown in test listings instead of the object's bytes.
void PrintTo(const DocExample &e, std::ostream *os) {
    *os << e.file << ":" << e.line;
}

// The marked blocks of one Markdown file, with the headings they stand under; a marker that
// is not followed by a fenced block is reported in errors.
struct Parsed {
    std::vector<std::pair<Block, std::string>> blocks;  // block, heading
    std::vector<std::string> errors;
};

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Parsed parse(const std::string &file) {
    Parsed p;
    std::istringstream in(readFile(fs::path(TARVO_SOURCE_DIR) / file));
    const std::regex marker("\\s*<!--\\s*doctest:\\s*(\\S+)\\s*-->\\s*");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::string heading;
    bool inFence = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l.rfind("```", 0) == 0) {
            inFence = !inFence;
            continue;
        }
        if (inFence) continue;
        if (l.rfind("#", 0) == 0) heading = l.substr(l.find_first_not_of("# "));
        std::smatch m;
        if (!std::regex_match(l, m, marker)) continue;
        const std::string where = file + ":" + std::to_string(i + 1);
        Block b{m[1], "", static_cast<int>(i + 1)};
        if (b.kind != "setup" && b.kind != "run" && b.kind != "output") {
            p.errors.push_back(where + ": unknown marker \"" + b.kind + "\"");
            continue;
        }
        if (i + 1 >= lines.size() || lines[i + 1].rfind("```", 0) != 0) {
            p.errors.push_back(where + ": the marker is not followed by a fenced block");
            continue;
        }
        size_t j = i + 2;
        for (; j < lines.size() && lines[j].rfind("```", 0) != 0; j++) b.text += lines[j] + "\n";
        if (j >= lines.size()) {
            p.errors.push_back(where + ": the block does not end");
            break;
        }
        if (b.kind == "output" && (p.blocks.empty() || p.blocks.back().first.kind != "run"))
            p.errors.push_back(where + ": an output block follows no example");
        p.blocks.push_back({b, heading});
        i = j;
    }
    return p;
}

const std::vector<std::string> &files() {
    static const std::vector<std::string> list = {TARVO_DOC_FILES};
    return list;
}

std::string testName(const std::string &file, const std::string &heading) {
    std::string name = fs::path(file).parent_path().filename().string();
    name += (name.empty() ? "" : "_") + heading;
    std::string out;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "README" : out;
}

std::vector<DocExample> examples() {
    std::vector<DocExample> out;
    std::map<std::string, int> names;
    for (const std::string &file : files()) {
        const Parsed p = parse(file);
        std::string setup;
        for (const auto &[b, heading] : p.blocks)
            if (b.kind == "setup") setup += b.text;
        for (const auto &[b, heading] : p.blocks) {
            if (b.kind == "output" && !out.empty()) {
                out.back().output = b.text;
                out.back().hasOutput = true;
            }
            if (b.kind != "run") continue;
            DocExample e;
            e.file = file;
            e.line = b.line;
            e.setup = setup;
            e.script = b.text;
            e.name = testName(file, heading);
            const int same = ++names[e.name];
            if (same > 1) e.name += "_" + std::to_string(same);
            out.push_back(e);
        }
    }
    return out;
}

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Each line of the output block, in order, matches a whole line of the output.
::testing::AssertionResult holdsInOrder(const std::string &output, const std::string &expected) {
    std::istringstream want(expected), got(output);
    std::string w, g;
    while (std::getline(want, w)) {
        std::string pattern;
        for (size_t i = 0; i < w.size(); i++) {
            if (w.compare(i, 3, "...") == 0) {
                pattern += ".*";
                i += 2;
            } else {
                if (std::strchr("\\^$.|?*+()[]{}", w[i]) != nullptr) pattern += '\\';
                pattern += w[i];
            }
        }
        const std::regex line(pattern);
        bool found = false;
        while (!found && std::getline(got, g)) found = std::regex_match(g, line);
        if (!found) return ::testing::AssertionFailure() << "no line \"" << w << "\" (in order)";
    }
    return ::testing::AssertionSuccess();
}

// Holds the lock on the examples of all runs on this machine: they use fixed ports (29536).
class MachineLock {
public:
    MachineLock() {
        const fs::path path = fs::temp_directory_path() / "tarvo-readme-examples.lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        const auto deadline = Clock::now() + std::chrono::seconds(kLockSeconds);
        while (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~MachineLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

class Example : public ::testing::TestWithParam<DocExample> {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tarvo-readme-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "work");
        // Programs the examples leave behind are reparented to this process, which reaps them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs the script; its exit status, -1 on time-out, -2 when bash died from a signal.
    int run(const std::string &script) {
        const fs::path file = dir_ / "example.sh";
        std::ofstream(file) << script;
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            setenv("TARVO_BUILD_DIR", TARVO_BUILD_DIR, 1);
            unsetenv("CANSIM_SOCKET");
            execl("/bin/bash", "bash", file.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0) return -3;
        setpgid(pid, pid);
        int st = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(kExampleSeconds);
        pid_t r;
        while ((r = waitpid(pid, &st, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopGroup(pid);
        if (r == 0) {
            waitpid(pid, &st, 0);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    }

    // Whatever the example left running in its group is stopped: SIGTERM, then SIGKILL.
    void stopGroup(pid_t group) {
        for (int sig : {SIGTERM, SIGKILL}) {
            if (kill(-group, sig) != 0) return;  // nobody left
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < deadline) {
                while (waitpid(-1, nullptr, WNOHANG) > 0) continue;
                if (kill(-group, 0) != 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    std::string file(const char *name) const { return readFile(dir_ / name); }

    fs::path dir_;
};

TEST(ReadmeMarkers, EveryMarkerStandsBeforeAFencedBlock) {
    size_t runs = 0;
    for (const std::string &f : files()) {
        const Parsed p = parse(f);
        EXPECT_EQ(p.errors, std::vector<std::string>{}) << f;
        for (const auto &[b, heading] : p.blocks) runs += b.kind == "run" ? 1 : 0;
    }
    EXPECT_GT(runs, 0u) << "no example marked to run";
}

TEST_P(Example, RunsAsWritten) {
    const DocExample &e = GetParam();
    MachineLock lock;
    ASSERT_TRUE(lock.locked()) << "another run of the README examples held the lock too long";
    const std::string script = "set -e -o pipefail\ncd " + quoted(TARVO_SOURCE_DIR) + "\n" +
                               e.setup + "cd " + quoted((dir_ / "work").string()) + "\n" + e.script;
    const int status = run(script);
    const std::string out = file("stdout.txt"), err = file("stderr.txt");
    const std::string where = e.file + ":" + std::to_string(e.line);
    EXPECT_EQ(status, 0) << where << (status == -1 ? " (time-out)" : "") << "\n--- example\n"
                         << e.script << "--- stdout\n"
                         << out << "--- stderr\n"
                         << err;
    if (e.hasOutput) {
        EXPECT_TRUE(holdsInOrder(out, e.output)) << where << "\n--- stdout\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Readme, Example, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<DocExample> &info) {
                             return info.param.name;
                         });

}  // namespace
