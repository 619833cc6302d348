// dalvent-demo as a child process, stopped the way a user stops it: SIGINT while a table with an
// endless slot runs. Every wait of the test is bounded; a child that does not end is killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "tests/apps/dalvent/dalvent_support.h"
#include "tests/support/wait_for.h"

// Passed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace {

// Owns the read end of the child's stdout pipe and closes it when destroyed. Everything read stays
// in text_, so a later ReadUntil still sees output read by an earlier call.
class ChildOutput {
 public:
  explicit ChildOutput(int fd) : fd_(fd) {}
  ~ChildOutput() { ::close(fd_); }
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;

  // Reads until `what` has been printed (or, with an empty text, until the end of the output);
  // false when the deadline passes first.
  bool ReadUntil(const std::string& what, std::chrono::steady_clock::time_point deadline) {
    // The accumulated text is searched before each wait, so a marker that is already buffered
    // returns at once. With an empty `what` the loop runs until end of file or the deadline.
    for (;;) {
      if (!what.empty() && text_.find(what) != std::string::npos) return true;
      using std::chrono::milliseconds;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, POLLIN, 0};
      // Waits no longer than the time left. An interrupted poll or read loops back and recomputes
      // the time left from the same deadline.
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // A read of zero bytes is end of file: every write end of the pipe is closed, so the child
      // has exited. That counts as success only when waiting for the end of the output.
      if (got <= 0) return what.empty();
      text_.append(buffer, static_cast<size_t>(got));
    }
  }
  const std::string& text() const { return text_; }

 private:
  int fd_;
  std::string text_;
};

TEST(DalventProcess, InterruptDuringAnEndlessSlotEndsTheRunWithTeardown) {
  const std::string path = dalvent_test::WriteLongDelayLdf("process_long_delay.ldf");

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. Only the dup2 onto stdout reaches it, so
  // closing the parent's write end lets EOF arrive once the child ends.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string program = DALVENT_DEMO_PATH;
  std::string port = "sim:demo";
  std::string table = "Long";
  std::string ldf_path = path;
  char* argv[] = {program.data(), port.data(), ldf_path.data(), table.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // Takes the read end before the spawn result is checked, so the descriptor is closed even when
  // the assertion fails.
  ChildOutput output(fds[0]);
  ASSERT_EQ(spawned, 0);

  const auto deadline = std::chrono::steady_clock::now() + test_support::kTestTimeout;
  const bool running = output.ReadUntil("\n* Processing transport sequence...\n", deadline);
  ::kill(pid, SIGINT);
  const bool ended = output.ReadUntil("", deadline);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped before any assertion can return, so no child outlives the test.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(running) << output.text();
  ASSERT_TRUE(ended) << output.text();
  ASSERT_TRUE(WIFEXITED(status));
  // Only the low 8 bits of the exit code reach the parent, so -5 arrives as 251.
  EXPECT_EQ(WEXITSTATUS(status), -5 & 0xFF);
  EXPECT_NE(output.text().find("\n  > Processing FAILED with status TSS_ABORTED in sequence step #7 (Cmd_2_DoorFrm)"),
            std::string::npos)
      << output.text();
  const std::string done = "\n* Done.\n";
  // The min keeps the start at 0 when the output is shorter than the marker.
  EXPECT_EQ(output.text().substr(output.text().size() - std::min(output.text().size(), done.size())), done);
}

}  // namespace
