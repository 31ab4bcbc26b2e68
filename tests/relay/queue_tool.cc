// Appends entries to a node's queue with the project's own AppendEntry, as the node's
// programs do, for the relay tests (which run it with RAVLEN_DRIVES set to the node).
//
//   queue_tool append QUEUE TEXT              one entry ("-": the text from stdin)
//   queue_tool flood QUEUE DEST COUNT PAUSE [repeat]
//                                             COUNT entries "SENDTO [DEST] Ravlen: Add,
//                                             X<i>Y<i> P<i>" under a source line, with
//                                             PAUSE milliseconds between them; with
//                                             "repeat", every fifth is "Select, P1"
//                                             instead (the same text again and again)
//   queue_tool take QUEUE OUT END             takes entries, as the queue's program does,
//                                             and appends each to the host file OUT
//                                             under a line "--- taken", until it has
//                                             taken one that holds END
//   queue_tool receive QUEUE                  takes every message with Ravlen's own
//                                             Receive (the locator's "Ravlen interface"
//                                             names QUEUE) and writes, for each, its
//                                             source and its body to stdout, each ended
//                                             by a NUL byte
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/io.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  using namespace ravlen;
  Data::InitPaths();
  File::QueueTempFolder = Data::TempFolder;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "append" && argc == 4) {
    std::string text = argv[3];
    if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), {});
    File::AppendEntry(argv[2], text);
    return 0;
  }
  if (command == "flood" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "repeat"))) {
    const int count = std::atoi(argv[4]);
    const int pause_ms = std::atoi(argv[5]);
    const bool repeat = argc == 7;
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      const std::string text =
          repeat && i % 5 == 0 ? "Select, P1" : "Add, X" + n + "Y" + n + " P" + n;
      File::AppendEntry(argv[2], "SET SOURCE = 0.0.0.0\r\nSENDTO [" + std::string(argv[3]) +
                                     "] Ravlen: " + text);
      if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return 0;
  }
  if (command == "take" && argc == 5) {
    std::ofstream out(argv[3], std::ios::binary | std::ios::app);
    for (;;) {
      const std::optional<std::string> entry = File::TakeTopEntry(argv[2]);
      if (!entry || entry->empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      out << "--- taken\r\n" << *entry << std::flush;
      if (entry->find(argv[4]) != std::string::npos) return 0;
    }
  }
  if (command == "receive" && argc == 3) {
    const std::string path = File::ResolveQueuePath(argv[2]);
    for (int taken = 0; platform::Current().FileLength(path) > 0 && taken < 100000; ++taken) {
      const std::string body = IO::Receive("Ravlen", 0);
      std::cout << IO::LastSource << '\0' << body << '\0';
    }
    return 0;
  }
  std::cerr << "usage: queue_tool append QUEUE TEXT | flood QUEUE DEST COUNT PAUSE_MS [repeat]"
               " | take QUEUE OUT END | receive QUEUE\n";
  return 2;
}
