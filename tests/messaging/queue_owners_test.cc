// Queue files that other users share: a queue owned by another user, one with a second
// name (a backup's hard link), and one that another user's appender writes to. Every
// entry is taken once, in order; nothing stays in the temp folder; the queue that
// remains keeps its owner, or else its permission bits, so the other user appends
// after every removal. The other user is a real account, and its appender a real
// process running under that account.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kQueue[] = "C:\\App\\Q.POF";
constexpr char kBackup[] = "C:\\Backup\\Q.POF";
constexpr char kOtherUser[] = "ravlenqueue";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The second user, added when missing; nothing when the test cannot have one.
std::optional<Account> OtherUser(std::string* why) {
  if (geteuid() != 0) {
    *why = "a second user needs root (to add the account and to run a process as it)";
    return std::nullopt;
  }
  if (getpwnam(kOtherUser) == nullptr &&
      std::system((std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
                   kOtherUser + " >/dev/null 2>&1").c_str()) != 0 &&
      getpwnam(kOtherUser) == nullptr) {
    *why = std::string("useradd could not add the account ") + kOtherUser;
    return std::nullopt;
  }
  const passwd* entry = getpwnam(kOtherUser);
  if (entry == nullptr) {
    *why = std::string("no account ") + kOtherUser;
    return std::nullopt;
  }
  return Account{entry->pw_uid, entry->pw_gid};
}

// Appends `bytes` to the file at `host` from a process that runs as `account`, the way a
// shell's ">>" does (no locks, never creating the file). 0, or the errno of the failure.
int AppendAs(const Account& account, const std::string& host, const std::string& bytes) {
  const pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) _exit(126);
    const int fd = open(host.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) _exit(errno);
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    _exit(written && close(fd) == 0 ? 0 : 125);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class QueueOwnersTest : public QueueTest {
 protected:
  struct stat StatOf(const std::string& path) const {
    struct stat st{};
    EXPECT_EQ(stat(Host(path).c_str(), &st), 0) << path;
    return st;
  }

  // Takes entries until none is left (a bounded number of calls).
  std::vector<std::string> TakeAll() {
    std::vector<std::string> taken;
    for (int call = 0; call < 64; ++call) {
      std::optional<std::string> top = File::TakeTopEntry(kQueue);
      if (top && !top->empty()) taken.push_back(*top);
      if (!top && File::ReadTopEntry(kQueue).empty() && File::RecoverQueue(kQueue)) break;
    }
    return taken;
  }
};

struct Sharing {
  const char* name;
  bool owned_by_other;  // else owned by this user
  mode_t mode;
  bool hard_link;       // a second name in another folder
};

TEST_F(QueueOwnersTest, AnotherUsersQueueIsTakenWholeAndStaysTheirs) {
  std::string why;
  const std::optional<Account> other = OtherUser(&why);
  if (!other) GTEST_SKIP() << why;
  // The other user reaches the queue's folder.
  for (fs::path folder = Host("C:\\App"); folder.string().size() > 1; folder = folder.parent_path()) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) chmod(folder.c_str(), (st.st_mode & 07777) | 0755);
    if (folder == fs::path(drives_.root())) break;
  }
  const Sharing sharings[] = {
      {"owned by another user", true, 0644, false},
      {"owned by another user, with a second name", true, 0644, true},
      {"ours, writable by everyone", false, 0666, false},
      {"ours, with a second name, writable by everyone", false, 0666, true},
  };
  for (const Sharing& sharing : sharings) {
    SCOPED_TRACE(sharing.name);
    fs::remove_all(Host("C:\\TEMP"));
    fs::create_directories(Host("C:\\TEMP"));
    fs::remove(Host(kQueue));
    fs::remove_all(Host("C:\\Backup"));
    WriteFile(kQueue, EntryBytes("f0") + EntryBytes("f1") + EntryBytes("f2"));
    const uid_t owner = sharing.owned_by_other ? other->uid : geteuid();
    const gid_t group = sharing.owned_by_other ? other->gid : getegid();
    ASSERT_EQ(chown(Host(kQueue).c_str(), owner, group), 0);
    ASSERT_EQ(chmod(Host(kQueue).c_str(), sharing.mode), 0);
    if (sharing.hard_link) {
      fs::create_directories(Host("C:\\Backup"));
      fs::create_hard_link(Host(kQueue), Host(kBackup));
    }

    std::vector<std::string> taken;
    for (int removal = 0; removal < 3; ++removal) {
      std::optional<std::string> top = File::TakeTopEntry(kQueue);
      ASSERT_TRUE(top.has_value()) << "removal " << removal;
      taken.push_back(*top);
      const struct stat st = StatOf(kQueue);
      EXPECT_EQ(st.st_uid, owner) << "removal " << removal;
      EXPECT_EQ(st.st_gid, group) << "removal " << removal;
      EXPECT_EQ(st.st_mode & 07777, sharing.mode) << "removal " << removal;
      EXPECT_EQ(AppendAs(*other, Host(kQueue), EntryBytes("g" + std::to_string(removal))), 0)
          << "the other user's append after removal " << removal;
    }
    for (const std::string& text : TakeAll()) taken.push_back(text);
    EXPECT_EQ(taken, (std::vector<std::string>{"f0\r\n", "f1\r\n", "f2\r\n", "g0\r\n", "g1\r\n",
                                               "g2\r\n"}));
    EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
    if (sharing.hard_link) {
      // The backup keeps what it had: the queue as it was before the first removal.
      EXPECT_EQ(ReadFile(kBackup), EntryBytes("f0") + EntryBytes("f1") + EntryBytes("f2"));
    }
  }
}

// The permission bits of the queue stay as they were, whatever the program's umask: a
// queue open to every user stays so, a private one stays private.
TEST_F(QueueOwnersTest, TheQueueKeepsItsPermissionBits) {
  const mode_t saved = umask(022);
  for (mode_t mode : {0666, 0664, 0640, 0600}) {
    SCOPED_TRACE(mode);
    WriteFile(kQueue, EntryBytes("one") + EntryBytes("two"));
    ASSERT_EQ(chmod(Host(kQueue).c_str(), mode), 0);
    EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("one\r\n"));
    EXPECT_EQ(StatOf(kQueue).st_mode & 07777, mode);
    EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>("two\r\n"));
    EXPECT_EQ(StatOf(kQueue).st_mode & 07777, mode);
  }
  umask(saved);
}

}  // namespace
}  // namespace ravlen::testing
