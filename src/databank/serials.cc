/*
 * Handles numbered properties (a prefix followed by 1, 2, 3, and so on) and searches in databank
 * text. Series operations find the end of a series through NextSerial's queries, then change the
 * databank through Set, SetProperty, RemoveEntry or a whole-file Rewrite. The searches read the
 * databank once with ReadForSearch and walk its lines with LineCursor. In every search, a later
 * matching line replaces an earlier match. Each operation writes a trace line when DatabankTrace
 * is set.
 */
#include "databank/serials.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "databank/data.h"
#include "databank/data_internal.h"
#include "databank/databank_io.h"
#include "databank/text_rules.h"
#include "databank/trace.h"
#include "platform/handles.h"
#include "text/leading_number.h"

namespace ravlen::Data {

using internal::KeyForm;
using internal::TrimBlanks;
using internal::UpperAscii;

namespace {

// Reads the databank whole for a search; *handle is 0 when no databank could be
// opened, and then the text is empty.
std::string ReadForSearch(const std::string& databank, int* handle) {
  std::string text;
  // The result of ReadWhole is ignored. A failed read leaves the text empty, so every search finds
  // nothing and QueryByLineNumber returns an empty pair.
  internal::ReadWhole(ResolvePath(databank), handle, &text);
  return text;
}

}  // namespace

std::int32_t NextSerial(const std::string& databank, const std::string& prefix) {
  // Counts up from 1 and stops at the first number whose property queries empty, so a gap ends the
  // series. If Item2 queries empty, prefix Item gives 2 even when Item3 is set. The int32 maximum
  // is returned without being queried.
  std::int32_t n = 1;
  while (n < std::numeric_limits<std::int32_t>::max() &&
         !Query(databank, prefix + std::to_string(n)).empty())
    ++n;
  return n;
}

void AppendSerial(const std::string& databank, const std::string& prefix,
                  const std::string& value) {
  if (DatabankTrace)
    WriteTrace("Database " + databank + " Append serial [" + prefix + "] [" + value + "]");
  std::int32_t n = NextSerial(databank, prefix);
  Set(databank, prefix + std::to_string(n), value);
}

void SimpleAddSerial(const std::string& databank, const std::string& prefix,
                     const std::string& value, std::int32_t serial) {
  // The prefix is trimmed before the number is joined, so prefix " Item " with serial 4 gives key
  // Item4.
  std::string key = std::string(TrimBlanks(prefix)) + std::to_string(serial);
  // A key holding "=" or a line break, or a value holding a line break, would not read back as the
  // same property. In that case nothing is written and no trace is made.
  if (!internal::WritableProperty(key, value)) return;
  // This number is used here only at the head of the trace line.
  int handle = platform::NextHandle();
  // The removal of the key's old lines and the new line at the end are one rewrite,
  // so no failure can leave the key without either its old or its new line.
  std::string line = key + "=" + value;
  internal::KeyRewrite rewrite = internal::RewriteKey(databank, key, line + "\r\n", false);
  internal::TraceRemoveEntry(databank, key, rewrite.handles);
  // When no databank file exists, the rewrite wrote nothing. The line is then appended to the path
  // the rewrite resolved, and AppendToFile creates the file.
  if (rewrite.outcome == internal::RewriteOutcome::kNoDatabank)
    internal::AppendToFile(rewrite.path, line, nullptr);
  if (DatabankTrace)
    WriteTrace(internal::TraceHead(databank, handle) + " SimpleAddSerial [" + prefix + "], [" +
               value + "]");
}

void RemoveSerial(const std::string& databank, const std::string& prefix,
                  const std::string& value) {
  // last is the highest member of the unbroken series. It is 0 when prefix followed by 1 queries
  // empty, and then there is nothing to remove.
  std::int32_t last = NextSerial(databank, prefix) - 1;
  if (last <= 0) return;
  std::string last_key = prefix + std::to_string(last);
  // With a single member, that member is removed without comparing its value with value.
  if (last == 1) {
    RemoveEntry(databank, last_key);
    return;
  }
  std::string key = FindSerial(databank, prefix, value);
  // No property holds the value: no member is removed and no line without a key is
  // written.
  if (key.empty()) return;
  // Moving the last member into the gap keeps the series unbroken. For example, with Item1=a,
  // Item2=b, Item3=c and value b, Item2 takes c and Item3 is removed.
  std::string moved = Query(databank, last_key);
  // The last member goes only once its value stands in the member that held the
  // value, so a failed step never loses a member's value.
  if (internal::SetProperty(databank, key, moved)) RemoveEntry(databank, last_key);
}

void RemoveAllSerials(const std::string& databank, const std::string& prefix) {
  std::string path = ResolvePath(databank);
  std::string swap = AllocateSwap(databank);
  // A property is dropped when its trimmed, upper-cased key contains the prefix anywhere, not only
  // at the start. An empty prefix drops every property whose key is not blank.
  std::string wanted = KeyForm(prefix);
  internal::RewriteHandles handles;
  internal::Snapshot snapshot;
  internal::Rewrite(
      databank, path, swap,
      [&](std::string_view old_text, std::string* out) {
        internal::CopyLinesExcept(
            old_text,
            [&](std::string_view key) { return internal::Contains(KeyForm(key), wanted); }, out);
        // The editor always reports a change, so the databank is rewritten even when no line was
        // dropped. The outcome of Rewrite is not checked.
        return true;
      },
      &handles, &snapshot);
  if (DatabankTrace) {
    WriteTrace(internal::TraceHead(databank, handles.databank) + " RemoveAllSerials [" + prefix +
               "]");
    WriteTrace("Swap serial " + internal::HandleText(handles.swap) + " RemoveAllSerials");
  }
}

std::string FindEntry(const std::string& databank, const std::string& search) {
  int handle = 0;
  std::string text = ReadForSearch(databank, &handle);
  // Each value is upper-cased but not trimmed, and is searched for the trimmed, upper-cased search
  // text as a substring. An empty value never matches, and an empty search matches any non-empty
  // value.
  std::string wanted = UpperAscii(TrimBlanks(search));
  std::string result;
  internal::LineCursor lines(text);
  std::string_view line, key, value;
  while (lines.Next(&line)) {
    if (internal::SplitProperty(line, &key, &value) &&
        internal::Contains(UpperAscii(value), wanted))
      result = TrimBlanks(key);
  }
  if (DatabankTrace)
    WriteTrace(internal::TraceHead(databank, handle) + " FindEntry [" + search + "] ==>> [" +
               result + "]");
  return result;
}

std::string FindSerial(const std::string& databank, const std::string& prefix,
                       const std::string& value) {
  int handle = 0;
  std::string text = ReadForSearch(databank, &handle);
  std::string wanted_value = KeyForm(value);
  std::string wanted_prefix = KeyForm(prefix);
  std::string result;
  internal::LineCursor lines(text);
  std::string_view line, k, v;
  while (lines.Next(&line)) {
    // The value must equal the given value exactly once both are trimmed and upper-cased, while
    // the key only needs to contain the prefix.
    if (internal::SplitProperty(line, &k, &v) && KeyForm(v) == wanted_value &&
        internal::Contains(KeyForm(k), wanted_prefix))
      result = TrimBlanks(k);
  }
  if (DatabankTrace)
    WriteTrace(internal::TraceHead(databank, handle) + " FindSerial ==>> [" + result + "]");
  return result;
}

std::int32_t FindSerialNumber(const std::string& databank, const std::string& prefix,
                              const std::string& value) {
  std::string key = FindSerial(databank, prefix, value);
  if (key.empty()) return 0;
  // The untrimmed prefix's length is cut from the found key, so prefix Item and key Item12 leave
  // 12. The min keeps substr in range when the key is shorter, leaving an empty rest.
  std::string rest = key.substr(std::min(prefix.size(), key.size()));
  std::int32_t number = 0;
  // Returns 0 both when no key was found and when the rounded number falls outside the int32
  // range.
  if (!internal::RoundToInt32(Declarations::LeadingNumber(rest), &number)) return 0;
  return number;
}

PropertyPair QueryByLineNumber(const std::string& databank, std::int32_t line_number) {
  int handle = 0;
  std::string text = ReadForSearch(databank, &handle);
  PropertyPair pair;
  internal::LineCursor lines(text);
  std::string_view line, key, value;
  // Lines count from 1. A line_number of 0 or below, or past the last line, leaves both fields
  // empty. A line without "=" gives its trimmed text as Value with an empty Key.
  for (std::int32_t n = 1; n <= line_number && lines.Next(&line); ++n) {
    if (n != line_number) continue;
    if (internal::SplitProperty(line, &key, &value)) {
      pair.Key = TrimBlanks(key);
      pair.Value = TrimBlanks(value);
    } else {
      pair.Value = TrimBlanks(line);
    }
  }
  if (DatabankTrace)
    WriteTrace(internal::TraceHead(databank, handle) + " QueryByLineNumber [" +
               std::to_string(line_number) + "] ==>> [" + pair.Key + "=" + pair.Value + "]");
  return pair;
}

std::string NextFreeName(const std::string& folder) {
  auto& env = platform::Current();
  std::string base = folder;
  if (base.empty() || base.back() != '\\') base += '\\';
  std::vector<std::string> names;
  // When the folder cannot be listed, number 1 is returned without being checked.
  if (!env.ListFolder(base, "*", &names)) return base + "1";
  std::set<std::string> taken;
  // Names compare upper-cased and whole, so a file named 1.TXT does not take number 1; only a name
  // that is exactly 1 does.
  for (const std::string& name : names) taken.insert(UpperAscii(name));
  std::string candidate;
  // Bounded like AllocateSwap: past every listed name, a few more tries for names
  // that a folder, or a file that came meanwhile, already holds.
  for (std::size_t n = 1; n <= names.size() + 64; ++n) {
    candidate = base + std::to_string(n);
    if (taken.count(std::to_string(n)) == 0 && !internal::Occupied(candidate)) break;
  }
  return candidate;
}

}  // namespace ravlen::Data
