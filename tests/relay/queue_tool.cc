// Appends entries to a node's queue with the project's own AppendEntry, as the node's
// programs do, for the relay tests (which run it with RAVLEN_DRIVES set to the node).
//
//   queue_tool append QUEUE TEXT              one entry ("-": the text from stdin)
//   queue_tool flood QUEUE DEST COUNT PAUSE   COUNT entries "SENDTO [DEST] Ravlen: Add,
//                                             X<i>Y<i> P<i>" under a source line, with
//                                             PAUSE milliseconds between them
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "databank/data.h"
#include "messaging/file.h"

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
  if (command == "flood" && argc == 6) {
    const int count = std::atoi(argv[4]);
    const int pause_ms = std::atoi(argv[5]);
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      File::AppendEntry(argv[2], "SET SOURCE = 0.0.0.0\r\nSENDTO [" + std::string(argv[3]) +
                                     "] Ravlen: Add, X" + n + "Y" + n + " P" + n);
      if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return 0;
  }
  std::cerr << "usage: queue_tool append QUEUE TEXT | flood QUEUE DEST COUNT PAUSE_MS\n";
  return 2;
}
