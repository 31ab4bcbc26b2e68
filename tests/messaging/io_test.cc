// The messaging endpoints: Send and the shell commands on the PO input queue, Receive
// on the program's own queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/io.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

// Locator keys map a queue's name to its file path; the locator file holds them as key=value lines
// ending in CRLF.
constexpr char kLocator[] = "C:\\FileLoc";
constexpr char kPoInput[] = "C:\\Shell\\PO.in";
constexpr char kInterface[] = "C:\\App\\Ravlen.interface.POF";

// Creates the Shell folder and points both locator keys at their paths, so Send can write the PO
// input queue and Receive can find the interface queue.
class IoTest : public QueueTest {
 protected:
  IoTest() {
    std::filesystem::create_directories(Host("C:\\Shell"));
    Data::Set(kLocator, "ZORC PO Input", kPoInput);
    Data::Set(kLocator, "Ravlen interface", kInterface);
  }
};

TEST_F(IoTest, SendQueuesDoOrSendtoUnderASourceLine) {
  struct Case {
    std::string source, destination, text, entry_text;
  };
  const std::vector<Case> cases = {
      {"", "Win_B", "Ravlen: Add, X120Y45 A",
       "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X120Y45 A"},
      {"10.0.0.2", "0.0.0.0", "Shell: Send ID", "SET SOURCE = 10.0.0.2\r\nDO Shell: Send ID"},
      {"", "0.0.0.0 ", "x", "SET SOURCE = 0.0.0.0\r\nSENDTO [0.0.0.0 ] x"},
      {"", "", "x", "SET SOURCE = 0.0.0.0\r\nDO x"},
      {"   ", "", "x", "SET SOURCE = 0.0.0.0\r\nDO x"},
      {" Win_A", "grp_1", "a\r\nb", "SET SOURCE =  Win_A\r\nSENDTO [grp_1] a\r\nb"},
  };
  for (const Case& c : cases) {
    // Removing the queue before each case leaves only this case's entry in the file.
    std::filesystem::remove(Host(kPoInput));
    IO::Send(c.source, c.destination, c.text);
    EXPECT_EQ(ReadFile(kPoInput), EntryBytes(c.entry_text)) << c.source << "|" << c.destination;
  }
}

// With the key empty, nothing is created in C:\App and the message is gone for good. Once the key
// is set again, only the later message is in the queue.
TEST_F(IoTest, SendWithoutAPoInputKeyLosesTheMessageUntilTheKeyIsThere) {
  Data::Set(kLocator, "ZORC PO Input", "");
  const std::vector<std::string> before = FilesIn("C:\\App");
  IO::Send("", "Win_B", "lost");
  EXPECT_EQ(FilesIn("C:\\App"), before);
  Data::Set(kLocator, "ZORC PO Input", kPoInput);
  IO::Send("", "Win_B", "kept");
  EXPECT_EQ(ReadFile(kPoInput), EntryBytes("SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] kept"));
}

// Codes 1 to 9 each pick a fixed shell text; some of them add the last argument after a comma.
// Code 8 instead builds its text from the first argument. Any code outside 1..9 leaves a bare DO.
// The second argument, blank or not, sets the source line.
TEST_F(IoTest, SendShellCommandQueuesTheNineTexts) {
  struct Case {
    int code;
    std::string line;
  };
  const std::vector<Case> cases = {
      {1, "DO Shell: IP,arg"},
      {2, "DO Shell: Please synchronize"},
      {3, "DO Shell: Send ID"},
      {4, "DO Shell: Send ID List"},
      {5, "DO Shell: ID,arg"},
      {6, "DO Shell: Remove,arg"},
      {7, "DO Shell: Status,arg"},
      {8, "DO Shell: Return, 10.0.0.2: Echo reply"},
      {9, "DO Shell: ZOR Plug,arg"},
      {0, "DO "},
      {10, "DO "},
      {-1, "DO "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Host(kPoInput));
    IO::SendShellCommand("10.0.0.2", "", c.code, "arg");
    EXPECT_EQ(ReadFile(kPoInput), EntryBytes("SET SOURCE = 0.0.0.0\r\n" + c.line)) << c.code;
  }
  std::filesystem::remove(Host(kPoInput));
  IO::SendShellCommand("", "Win_A", 3, "");
  EXPECT_EQ(ReadFile(kPoInput), EntryBytes("SET SOURCE = Win_A\r\nDO Shell: Send ID"));
}

TEST_F(IoTest, ReceiveRegistersAMissingQueueAndReadsItFromTheNextCall) {
  Data::Set(kLocator, "Ravlen interface", "");
  WriteFile(kInterface, EntryBytes("SET SOURCE = Win_A\r\nAdd, X1Y2 A"));
  IO::LastSource = "stale";
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
  EXPECT_EQ(IO::LastSource, "0.0.0.0");
  EXPECT_EQ(Data::Query(kLocator, "Ravlen interface"), kInterface);
  EXPECT_EQ(IO::Receive("Ravlen", 0), "Add, X1Y2 A");
  EXPECT_EQ(IO::LastSource, "Win_A");

  EXPECT_EQ(IO::Receive(" Ravlen ", 1), "");
  EXPECT_EQ(Data::Query(kLocator, "Ravlen  outbox"), "C:\\App\\Ravlen.outbox.POF");
}

// A locator file that is gone is made anew, holding only the key this call needed.
TEST_F(IoTest, ReceiveCreatesAMissingLocator) {
  std::filesystem::remove(Host(kLocator));
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
  EXPECT_EQ(ReadFile(kLocator), "Ravlen interface=C:\\App\\Ravlen.interface.POF\r\n");
}

// Kind 2 matches no queue: the locator and the queue file are left byte for byte as they were.
TEST_F(IoTest, ReceiveOfAnUnknownQueueKindReadsNothing) {
  WriteFile(kInterface, EntryBytes("x"));
  const std::string locator = ReadFile(kLocator);
  EXPECT_EQ(IO::Receive("Ravlen", 2), "");
  EXPECT_EQ(IO::LastSource, "0.0.0.0");
  EXPECT_EQ(ReadFile(kLocator), locator);
  EXPECT_EQ(ReadFile(kInterface), EntryBytes("x"));
}

// An entry with a source line gives its text without the closing CRLF and sets LastSource from
// that line. One without gives the text with its CRLF and sets LastSource to 0.0.0.0. Taking the
// last entry leaves an empty file, not a missing one.
TEST_F(IoTest, ReceiveTakesTheEntriesInOrder) {
  WriteFile(kInterface, EntryBytes("SET SOURCE = Win_A\r\nAdd, X1Y2 A") + EntryBytes("Select, A"));
  EXPECT_EQ(IO::Receive("Ravlen", 0), "Add, X1Y2 A");
  EXPECT_EQ(IO::LastSource, "Win_A");
  EXPECT_EQ(IO::Receive("Ravlen", 0), "Select, A\r\n");
  EXPECT_EQ(IO::LastSource, "0.0.0.0");
  EXPECT_TRUE(Exists(kInterface));
  EXPECT_EQ(ReadFile(kInterface), "");
  IO::LastSource = "stale";
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
  EXPECT_EQ(IO::LastSource, "0.0.0.0");
}

// The source line pushes the wrapped entry past kMaxMessageBytes. The entry is still removed, so
// the next call reaches "next", and the refusal shows in the trace log.
TEST_F(IoTest, AMessageOverOneMegabyteIsTakenAndRefused) {
  File::AppendEntry(kInterface, File::WrapSource("10.0.0.2", std::string(IO::kMaxMessageBytes, 'x')));
  File::AppendEntry(kInterface, File::WrapSource("10.0.0.2", "next"));
  File::QueueTrace = true;
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
  EXPECT_NE(ReadFile("C:\\App\\DAV_use.log").find("Refused a message of"), std::string::npos);
  EXPECT_EQ(IO::Receive("Ravlen", 0), "next");
}

// Only a message of exactly "!" under a source line is answered, with User:!! sent to that source.
// An empty address answers through DO instead. A "!" with no source line gets no answer.
TEST_F(IoTest, ReceiveAnswersThePing) {
  struct Case {
    const char* name;
    std::string entry_text;
    std::string message, source, reply;  // reply: the PO input entry text, or none
  };
  const std::vector<Case> cases = {
      {"ping from a node", "SET SOURCE = 10.0.0.2\r\n!", "!", "10.0.0.2",
       "SET SOURCE = 0.0.0.0\r\nSENDTO [10.0.0.2] User:!!"},
      {"ping without a source line", "!", "!\r\n", "0.0.0.0", ""},
      {"ping without an address", "SET SOURCE =\r\n!", "!", "", "SET SOURCE = 0.0.0.0\r\nDO User:!!"},
      {"no ping", "SET SOURCE = 10.0.0.2\r\n!!", "!!", "10.0.0.2", ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Host(kPoInput));
    WriteFile(kInterface, EntryBytes(c.entry_text));
    EXPECT_EQ(IO::Receive("Ravlen", 0), c.message) << c.name;
    EXPECT_EQ(IO::LastSource, c.source) << c.name;
    EXPECT_EQ(Exists(kPoInput) ? ReadFile(kPoInput) : "",
              c.reply.empty() ? "" : EntryBytes(c.reply)) << c.name;
  }
}

// Header lines and "---" entries carry no message and are dropped on the way to the first real
// one. Each call still returns at most one message.
TEST_F(IoTest, ReceiveDropsEmptyEntriesAndActsOnOneMessage) {
  WriteFile(kInterface, kHeader + kCrLf + kHeader + kCrLf + "---\r\n" +
                            EntryBytes("SET SOURCE = Win_A\r\nfirst") + EntryBytes("second"));
  EXPECT_EQ(IO::Receive("Ravlen", 0), "first");
  EXPECT_EQ(ReadFile(kInterface), EntryBytes("second"));

  WriteFile(kInterface, "---\r\n---\r\n---\r\n");
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
  EXPECT_EQ(ReadFile(kInterface), "");
}

// The first call drops only part of the 100 empty entries and returns nothing; the second reaches
// "x".
TEST_F(IoTest, ManyEmptyEntriesAreDroppedOverSeveralCalls) {
  std::string content;
  for (int i = 0; i < 100; ++i) content += "---\r\n";
  WriteFile(kInterface, content + EntryBytes("x"));
  int calls = 1;
  std::string message = IO::Receive("Ravlen", 0);
  while (message.empty() && calls < 10) {
    message = IO::Receive("Ravlen", 0);
    ++calls;
  }
  EXPECT_EQ(message, "x\r\n");
  EXPECT_EQ(calls, 2);  // a bounded number of drops per call
  EXPECT_EQ(ReadFile(kInterface), "");
}

// Pointing the temp folder at a missing folder makes the removal fail. The ping is then neither
// returned nor answered, so that it cannot be acted on twice. It is acted on once the folder is
// back.
TEST_F(IoTest, AMessageWhoseRemovalFailedIsNotActedOnUntilItIsRemoved) {
  WriteFile(kInterface, EntryBytes("SET SOURCE = 10.0.0.2\r\n!"));
  File::QueueTempFolder = "C:\\NoSuchFolder";
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
  EXPECT_FALSE(Exists(kPoInput));  // no reply to a message still in the queue
  EXPECT_EQ(ReadFile(kInterface), EntryBytes("SET SOURCE = 10.0.0.2\r\n!"));

  File::QueueTempFolder = "C:\\TEMP";
  EXPECT_EQ(IO::Receive("Ravlen", 0), "!");
  EXPECT_EQ(ReadFile(kPoInput), EntryBytes("SET SOURCE = 0.0.0.0\r\nSENDTO [10.0.0.2] User:!!"));
  EXPECT_EQ(IO::Receive("Ravlen", 0), "");
}

// The first open for reading of the interface file fails, yet "first" still comes back and
// "second" follows it.
TEST_F(IoTest, AFailedReadOfTheTopEntryLosesNoMessage) {
  WriteFile(kInterface, EntryBytes("SET SOURCE = Win_A\r\nfirst") + EntryBytes("second"));
  fault_.SetPathFilter("Ravlen.interface.POF");
  fault_.FailNth(platform::FileOp::kOpenRead, 1);
  EXPECT_EQ(IO::Receive("Ravlen", 0), "first");
  fault_.ClearFaults();
  EXPECT_EQ(IO::Receive("Ravlen", 0), "second\r\n");
}

// With tracing on, both the read and the removal are logged under the stamp below. The queued zero
// draws give the swap file the name ending .1.0.TMP.
TEST_F(IoTest, ReceiveTracesItsQueueSteps) {
  WriteFile(kInterface, EntryBytes("SET SOURCE = Win_A\r\nx"));
  File::QueueTrace = true;
  fault_.QueueRandom({0.0, 0.0, 0.0});
  EXPECT_EQ(IO::Receive("Ravlen", 0), "x");
  const std::string stamp = "07-31-2002 14:05:09| ";
  EXPECT_EQ(ReadFile("C:\\App\\DAV_use.log"),
            stamp + "Read (" + kInterface + ",1): [SET SOURCE = Win_A\r\nx\r\n]\r\n" +
            stamp + "Deleted top entry from " + kInterface +
            ",1, swap C:\\TEMP\\DAV.Ravlen.interface.POF.1.0.TMP,2\r\n");
}

}  // namespace
}  // namespace ravlen::testing
