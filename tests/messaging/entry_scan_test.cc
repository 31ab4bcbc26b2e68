// Read in pieces, a queue content gives what the whole-text rules give: the top entry's
// text, where the rest begins and whether its lines are closed, the complete lines and
// whole entries; and closing every line piece by piece writes what CloseEveryLine
// gives. Every cut of each text into two or three pieces is tried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/entry_scan.h"
#include "messaging/queue_text.h"

namespace ravlen::File {
namespace {

// Collects what is written to it.
class StringFile final : public platform::WritableFile {
 public:
  std::string text;
  int Handle() const override { return 0; }
  bool Write(std::string_view data) override {
    text.append(data);
    return true;
  }
  bool AtLineStart() override { return true; }
  bool HoldAlone() override { return true; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  void ReleaseHandle() override {}
  bool Close() override { return true; }
};

const std::vector<std::string> kTexts = {
    "",
    "\r",
    "\r\n",
    "--",
    "---",
    "---\r\n",
    "--- a\r\nx\r\n--- b\r\ny\r\n",
    "--- a\r\nx\r\n--- b\r\ny",
    "--- a\r\nx\r\n--- b\r\ny\r",
    "pre\r\n--- a\r\n\r\n--- b\r\n--- c\r\n",
    "--- a\rx\ry\n--- b\r\n-- not\r\n---\r",
    "--- a\r\nlone\rcr\r\n--- b\r\nz\r\n",
    "--- a\r\n--- b\r\n",
    "x\ny\n--- a\n--- b\r\n",
    "--- a\r\n\r\n\r\r\n--- b\rtail",
};


EntryScan Scan(const std::vector<std::string_view>& pieces, std::size_t max_top) {
  EntryScan scan(max_top);
  for (std::string_view piece : pieces) scan.Add(piece);
  scan.Finish();
  return scan;
}

TEST(EntryScanTest, PiecesGiveWhatTheWholeTextGives) {
  for (const std::string& text : kTexts) {
    const TopCut cut = CutTopEntry(text);
    const std::string rest = text.substr(cut.rest_start);
    for (std::size_t a = 0; a <= text.size(); ++a) {
      for (std::size_t b = a; b <= text.size(); ++b) {
        SCOPED_TRACE(::testing::Message() << "text \"" << text << "\" cut at " << a << ", " << b);
        const std::string_view whole(text);
        const std::vector<std::string_view> pieces = {whole.substr(0, a), whole.substr(a, b - a),
                                                      whole.substr(b)};
        EntryScan scan = Scan(pieces, 1 << 20);
        EXPECT_EQ(scan.size(), static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(scan.rest_start(), static_cast<std::int64_t>(cut.rest_start));
        EXPECT_EQ(scan.rest_closed(), cut.rest_closed);
        EXPECT_EQ(scan.complete_lines_length(), static_cast<std::int64_t>(CompleteLinesLength(text)));
        EXPECT_EQ(scan.whole_entries_length(), static_cast<std::int64_t>(WholeEntriesLength(text)));
        EXPECT_FALSE(scan.top_too_long());
        EXPECT_EQ(scan.TakeTopText(), cut.top_text);

        StringFile out;
        LineCloser closer(&out);
        const std::string_view rest_view(rest);
        const std::size_t split = std::min(a, rest.size());
        EXPECT_TRUE(closer.Write(rest_view.substr(0, split)));
        EXPECT_TRUE(closer.Write(rest_view.substr(split)));
        EXPECT_TRUE(closer.Finish());
        EXPECT_EQ(out.text, CloseEveryLine(rest));
      }
    }
  }
}

// The top entry's text is kept up to the bound; past it only its being too long is
// known, and the rest is found all the same.
TEST(EntryScanTest, ATopEntryPastTheBoundIsKnownTooLong) {
  const std::string text = "--- a\r\n" + std::string(100, 'x') + "\r\n--- b\r\ny\r\n";
  EntryScan within = Scan({text}, 102);
  EXPECT_FALSE(within.top_too_long());
  EXPECT_EQ(within.TakeTopText(), std::string(100, 'x') + "\r\n");
  EntryScan past = Scan({std::string_view(text).substr(0, 50), std::string_view(text).substr(50)}, 101);
  EXPECT_TRUE(past.top_too_long());
  EXPECT_EQ(past.TakeTopText(), "");
  EXPECT_EQ(past.rest_start(), static_cast<std::int64_t>(text.find("--- b")));
}

}  // namespace
}  // namespace ravlen::File
