// The relay's own names in the folder it shares with other programs: whatever was
// planted at one (a link, a folder, another user's file, a pipe, a second name of a
// user's file) is moved out of the way without being opened, or, where the system
// refuses that, another name is used and found again; each part that writes an own
// file then works as with nothing planted, and what was planted (or what a link leads
// to) is never opened, locked, changed or lost.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "state_fixture.h"
#include "relay/outbox.h"
#include "relay/own_files.h"
#include "relay/presence.h"
#include "relay/relay_log.h"

namespace ravlen::relay {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTheirs = "a user's file\r\n";
constexpr const char* kOtherUser = "ravlen-other";

// A step of the test's set-up that must not fail.
void Must(int result, const char* what) {
  if (result != 0) ADD_FAILURE() << what << " failed: " << std::strerror(errno);
}

// A second user of the machine, made with useradd when missing (a test run beside
// this one may make it at the same moment: then that one's is taken); none (0) unless
// the test runs as root.
uid_t OtherUser() {
  if (geteuid() != 0) return 0;
  if (getpwnam(kOtherUser) == nullptr) {
    const int made = std::system("useradd --system --no-create-home --shell /usr/sbin/nologin "
                                 "ravlen-other >/dev/null 2>&1");
    if (getpwnam(kOtherUser) == nullptr) ADD_FAILURE() << "useradd failed: " << made;
  }
  const passwd* user = getpwnam(kOtherUser);
  return user == nullptr ? 0 : user->pw_uid;
}

std::string Slurp(const std::string& host) {
  std::string bytes;
  FILE* file = std::fopen(host.c_str(), "rb");
  if (file == nullptr) return "(unreadable)";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    bytes.append(buffer, n);
  }
  std::fclose(file);
  return bytes;
}

// What was planted that holds something of a user's (the file or folder itself, or
// what a link leads to), watched from the moment it is planted.
class Target {
 public:
  // `may_move`: it stood at the relay's name and may now be beside it.
  Target(std::string path, bool may_move) : path_(std::move(path)), may_move_(may_move) {
    struct stat st;
    lstat(path_.c_str(), &st);
    inode_ = st.st_ino;
    mode_ = st.st_mode;
    owner_ = st.st_uid;
    folder_ = S_ISDIR(st.st_mode);
    content_ = Content(path_);
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch_, path_.c_str(),
                      IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                          IN_MOVED_TO);
  }
  ~Target() { close(watch_); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Empty when it was never opened and is whole, with its mode and owner, where it
  // stood or (may_move) beside it under another name; what differs otherwise.
  std::string Untouched() const {
    char events[4096];
    if (read(watch_, events, sizeof events) > 0) return path_ + " was opened or changed";
    std::string now = path_;
    if (may_move_) now = Find();
    if (now.empty()) return path_ + " is gone";
    struct stat st;
    if (lstat(now.c_str(), &st) != 0 || st.st_ino != inode_ || st.st_mode != mode_ ||
        st.st_uid != owner_) {
      return now + " is not the file planted, with its mode and owner";
    }
    if (Content(now) != content_) return now + " changed: " + Content(now);
    // Nobody holds a lock on it now.
    const int fd = open(now.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free ? "" : now + " is locked";
  }

 private:
  // A file's bytes; a folder's names and their files' bytes.
  static std::string Content(const std::string& path) {
    if (!fs::is_directory(fs::symlink_status(path))) return Slurp(path);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
      names.insert(entry.path().filename().string() + "=" + Slurp(entry.path().string()));
    }
    std::string all;
    for (const std::string& name : names) all += name + ";";
    return all;
  }

  // Where the planted thing is now: the entry of its folder with its inode.
  std::string Find() const {
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
      struct stat st;
      if (lstat(entry.path().c_str(), &st) == 0 && st.st_ino == inode_) return entry.path();
    }
    return "";
  }

  std::string path_;
  bool may_move_;
  ino_t inode_ = 0;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  bool folder_ = false;
  std::string content_;
  int watch_ = -1;
};

class OwnNamesTest : public StateTest {
 protected:
  // A kind of thing planted at `name` (a host path); `outside` is a folder of the
  // user's away from the relay's. The thing to watch, or none (a dangling link, a
  // pipe: nothing of anyone's).
  struct Kind {
    const char* what;
    bool needs_other_user;
    std::function<std::unique_ptr<Target>(const std::string& name, const std::string& outside)>
        plant;
  };

  static std::string UserFile(const std::string& outside) {
    const std::string file = outside + "/users-file";
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fputs(kTheirs, out);
    std::fclose(out);
    chmod(file.c_str(), 0640);
    return file;
  }

  std::vector<Kind> Kinds() {
    const uid_t other = OtherUser();
    return {
        {"a dangling link", false,
         [](const std::string& name, const std::string& outside) {
           Must(symlink((outside + "/nowhere").c_str(), name.c_str()), "symlink");
           // Written through, the link would make this file: it is watched as the folder.
           return std::make_unique<Target>(outside, false);
         }},
        {"a link to a user's file", false,
         [](const std::string& name, const std::string& outside) {
           const std::string file = UserFile(outside);
           Must(symlink(file.c_str(), name.c_str()), "symlink");
           return std::make_unique<Target>(file, false);
         }},
        {"a link to a user's folder", false,
         [](const std::string& name, const std::string& outside) {
           UserFile(outside);
           Must(symlink(outside.c_str(), name.c_str()), "symlink");
           return std::make_unique<Target>(outside, false);
         }},
        {"a folder holding a user's file", false,
         [](const std::string& name, const std::string&) {
           fs::create_directory(name);
           UserFile(name);
           return std::make_unique<Target>(name, true);
         }},
        {"another user's file", true,
         [other](const std::string& name, const std::string& outside) {
           fs::copy_file(UserFile(outside), name);
           Must(chown(name.c_str(), other, static_cast<gid_t>(-1)), "chown");
           return std::make_unique<Target>(name, true);
         }},
        {"a pipe", false,
         [](const std::string& name, const std::string& outside) {
           Must(mkfifo(name.c_str(), 0666), "mkfifo");
           return std::make_unique<Target>(outside, false);
         }},
        {"a second name of a user's file", false,
         [](const std::string& name, const std::string& outside) {
           const std::string file = UserFile(outside);
           Must(link(file.c_str(), name.c_str()), "link");
           return std::make_unique<Target>(file, false);
         }},
    };
  }

  // A state as the relay's start leaves it: loaded, with an epoch.
  static bool Started(RelayState& state) {
    state.Load();
    return !state.Epoch().empty() || state.SetEpoch(NewEpoch(""));
  }

  // An outbox as the relay's start leaves it: loaded, or begun when there was none to
  // read. Empty when it could be.
  static std::string Started(Outbox& outbox) {
    Outbox::Settled settled;
    std::string problem;
    const Outbox::Loaded loaded = outbox.Load(std::nullopt, &settled, &problem);
    if (loaded == Outbox::Loaded::kRead || (loaded != Outbox::Loaded::kUnwritable &&
                                            outbox.Begin(NewEpoch(outbox.epoch_set_aside())))) {
      return "";
    }
    return "the outbox cannot be written: " + problem;
  }

  // Each part of the relay that keeps an own file, at work: empty when it did its work.
  std::string StateWorks() {
    RelayState state(At("relay.state"));
    if (!Started(state) || !state.SetSenders({{"Win_B", SenderRecord{state.Epoch(), 7}}})) {
      return "the state was not written";
    }
    RelayState again(At("relay.state"));
    again.Load();
    if (again.Epoch() != state.Epoch() || again.Sender("Win_B").done != 7) {
      return "the state read again is another";
    }
    return "";
  }

  std::string OutboxWorks() {
    std::string epoch;
    {
      Outbox outbox(At("relay.outbox"));
      if (const std::string problem = Started(outbox); !problem.empty()) return problem;
      epoch = outbox.epoch();
      std::vector<std::uint64_t> numbers;
      if (!outbox.BeginTake(platform::FileStamp{1, 2, 0, 0},
                            {Outbox::Item{"Win_B", "", "Ravlen: Add, X1Y1 P"}}, &numbers)) {
        return "the take was not recorded";
      }
      outbox.EndTake(true);
    }
    Outbox again(At("relay.outbox"));
    Outbox::Settled settled;
    std::string problem;
    if (again.Load(std::nullopt, &settled, &problem) != Outbox::Loaded::kRead ||
        again.epoch() != epoch || again.Waiting("Win_B").size() != 1 ||
        again.Waiting("Win_B").front().text != "Ravlen: Add, X1Y1 P") {
      return "the outbox read again is another: " + problem;
    }
    return "";
  }

  // A damaged outbox is set aside (at its name with a suffix, where something may
  // have been planted too): its bytes stay in a file of the folder.
  std::string DamagedOutboxIsSetAside() {
    const std::string damaged = "OUTBOX1 not an outbox\n";
    WriteFile(At("relay.outbox"), damaged);
    if (const std::string problem = OutboxWorks(); !problem.empty()) return problem;
    for (const auto& entry : fs::directory_iterator(Host(folder_))) {
      struct stat st;
      // Only the relay's files: what was planted is watched for any open.
      if (lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          st.st_uid == geteuid() && st.st_nlink == 1 && Slurp(entry.path()) == damaged) {
        return "";
      }
    }
    return "the damaged outbox is lost";
  }

  std::string BatchWorks() {
    RelayState state(At("relay.state"));
    if (!Started(state)) return "the state was not written";
    const std::vector<DeliveryResult> results = DeliverAll(
        state, At("in.POF"), OwnName(At("relay.batch")),
        {Text("Win_B", MessageId{state.Epoch(), 1}, "Add, X1Y1 P")});
    if (results != std::vector<DeliveryResult>{DeliveryResult::kAppended}) {
      return "the text was not appended";
    }
    return ReadFile(At("in.POF")).find("Add, X1Y1 P") == std::string::npos
               ? "the queue lacks the text"
               : "";
  }

  std::string LogWorks() {
    {
      RelayLog log;
      log.Open(At("relay.log"));
      log.Write("a line of the test");
    }
    return ReadFile(OwnName(At("relay.log"))).find("a line of the test") == std::string::npos
               ? "the line is not in the log"
               : "";
  }

  // A log at its bound becomes the old log.
  std::string LogTurns() {
    WriteFile(At("relay.log"), "");
    Must(truncate(Host(At("relay.log")).c_str(), kMaxLogBytes), "truncate");
    {
      RelayLog log;
      log.Open(At("relay.log"));
      log.Write("after the turn");
    }
    const std::string old = OwnName(At("relay.log.old"));
    if (std::int64_t(fs::file_size(Host(old))) != kMaxLogBytes) return "the old log is lost";
    return ReadFile(OwnName(At("relay.log"))).find("after the turn") == std::string::npos
               ? "the line is not in the new log"
               : "";
  }

  // The presence count is kept: a relay started again counts on from it.
  std::string PresenceWorks() {
    std::string problem;
    const std::uint64_t first = PresenceOrder(At("relay.presence")).Reserve(&problem);
    const std::uint64_t second = PresenceOrder(At("relay.presence")).Reserve(&problem);
    if (!problem.empty()) return problem;
    if (second < first + 2) return "the count went back";
    return ReadFile(OwnName(At("relay.presence"))) == std::to_string(second + 2) + "\r\n"
               ? ""
               : "the count is not in the file";
  }

  struct Name {
    const char* name;  // in C:\TEMP
    std::string (OwnNamesTest::*works)();
    bool stays;  // the file stays once the work is done (it is no staging file)
  };
  // Every name the relay's parts give their own files (the relay names them
  // Ravlenrelay.<node>.state and so on; the staging file of a take, .take, is the one
  // part that only a running relay exercises: relay_test.py).
  static std::vector<Name> Names() {
    return {
        {"relay.state", &OwnNamesTest::StateWorks, true},
        {"relay.state.new", &OwnNamesTest::StateWorks, false},
        {"relay.outbox", &OwnNamesTest::OutboxWorks, true},
        {"relay.outbox.new", &OwnNamesTest::OutboxWorks, false},
        {"relay.outbox.damaged", &OwnNamesTest::DamagedOutboxIsSetAside, true},
        {"relay.batch", &OwnNamesTest::BatchWorks, true},
        {"relay.log", &OwnNamesTest::LogWorks, true},
        {"relay.log.old", &OwnNamesTest::LogTurns, true},
        {"relay.presence", &OwnNamesTest::PresenceWorks, true},
    };
  }

  // A folder of its own for the next case (`mode`: its permissions), and a folder of
  // the user's beside the drives.
  std::string Fresh(fs::perms mode = fs::perms::owner_all) {
    folder_ = "C:\\TEMP\\case" + std::to_string(++cases_);
    fs::create_directory(Host(folder_));
    fs::permissions(Host(folder_), mode);
    const std::string outside = Host("C:\\") + "/../users-folder";
    fs::remove_all(outside);
    fs::create_directory(outside);
    return fs::weakly_canonical(outside).string();
  }

  // A name in the case's folder.
  std::string At(const char* name) const { return folder_ + "\\" + name; }
  std::string HostOf(const char* name) { return Host(At(name)); }

  // How many of the notes for the log name the file (its name followed by a comma),
  // those still waiting and those that a log of the case took.
  int NotesNaming(const char* name) const {
    const std::string named = At(name) + ",";
    int naming = 0;
    for (const std::string& note : TakeOwnNameNotes()) {
      naming += note.find(named) != std::string::npos;
    }
    const std::string log = ReadFile(OwnName(At("relay.log")));
    for (std::size_t at = log.find(named); at != std::string::npos; at = log.find(named, at + 1)) {
      ++naming;
    }
    return naming;
  }

  std::string folder_;
  int cases_ = 0;
};

TEST_F(OwnNamesTest, WhatIsPlantedAtAnOwnNameIsMovedOutOfTheWayUnopened) {
  TakeOwnNameNotes();
  for (const Kind& kind : Kinds()) {
    if (kind.needs_other_user && OtherUser() == 0) {
      std::cerr << "skipped \"" << kind.what << "\": only root can make a second user\n";
      continue;
    }
    for (const Name& name : Names()) {
      SCOPED_TRACE(std::string(kind.what) + " at " + name.name);
      const std::string outside = Fresh();
      const std::unique_ptr<Target> target = kind.plant(HostOf(name.name), outside);
      EXPECT_EQ((this->*name.works)(), "");
      EXPECT_EQ(target->Untouched(), "");
      EXPECT_FALSE(fs::exists(outside + "/nowhere"));
      // What was removed or moved aside is noted for the log, once.
      EXPECT_EQ(NotesNaming(name.name), 1);
      // As root, everything can be moved: the usual name is the relay's file's, or free.
      const fs::file_status status = fs::symlink_status(HostOf(name.name));
      EXPECT_TRUE(status.type() == fs::file_type::not_found ||
                  status.type() == fs::file_type::regular)
          << static_cast<int>(status.type());
    }
  }
}

// As a user who may not move what root put in a folder with the sticky bit (as /tmp
// has), the relay's parts use the name beside it, and find their files there again.
TEST_F(OwnNamesTest, WhereNothingCanBeMovedAnotherNameIsUsedAndFoundAgain) {
  const uid_t other = OtherUser();
  if (other == 0) GTEST_SKIP() << "needs root, to make a second user with useradd";
  const passwd* user = getpwuid(other);
  ASSERT_NE(user, nullptr);
  const gid_t group = user->pw_gid;
  for (fs::path folder = Host("C:\\TEMP"); folder != "/"; folder = folder.parent_path()) {
    struct stat st;
    stat(folder.c_str(), &st);
    chmod(folder.c_str(), st.st_mode | S_IXOTH);
  }
  const std::vector<std::pair<const char*, bool>> kinds = {{"root's folder", true},
                                                           {"root's file", false}};
  for (const auto& [what, folder] : kinds) {
    for (const Name& name : Names()) {
      SCOPED_TRACE(std::string(what) + " at " + name.name);
      Fresh(fs::perms::all | fs::perms::sticky_bit);
      const std::string planted = HostOf(name.name);
      if (folder) {
        fs::create_directory(planted);
        chmod(planted.c_str(), 0755);
      } else {
        fs::copy_file(UserFile(Host("C:\\TEMP")), planted);
        chmod(planted.c_str(), 0644);
      }
      Target target(planted, false);
      fflush(nullptr);
      const pid_t child = fork();
      if (child == 0) {
        std::string problem = setgid(group) == 0 && setuid(other) == 0 ? "" : "setuid failed";
        TakeOwnNameNotes();
        if (problem.empty()) problem = (this->*name.works)();
        // The name used instead is noted for the log, once.
        if (problem.empty() && NotesNaming(name.name) != 1) problem = "not noted once";
        if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
        std::_Exit(problem.empty() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(target.Untouched(), "");
      // The relay's file went to the next name, or (a staging file) passed through it.
      struct stat st;
      const bool made = lstat((planted + "~2").c_str(), &st) == 0;
      EXPECT_EQ(made, name.stays);
      if (made) {
        EXPECT_EQ(st.st_uid, other);
      }
    }
  }
}

}  // namespace
}  // namespace ravlen::relay
