/*
 * Writes the relay's status report as a line-based text and reads it back, then turns what
 * `--status` gathered into a verdict, a text for people and a JSON object. EncodeStatus puts the
 * header first, one "key value" line per field and "end" last; DecodeStatus accepts only a text
 * with that whole shape, so a file met halfway through a rewrite reads as nothing. Judge,
 * StatusText and StatusJson all use Late, so a warning line, the JSON "status" number and the exit
 * status come from the same threshold test. Recorded times are milliseconds where 0 means never,
 * and each output measures them against the view's now_ms.
 */
#include "relay/status_report.h"

#include <cstdio>

#include "relay/record_fields.h"
#include "relay/wall_clock.h"

namespace ravlen::relay {

namespace {

constexpr std::string_view kHeader = "RAVLENSTATUS1";

// DecodeStatus splits each line at its first blank, so a key never holds a blank while a value
// may, and a value holding '\n' would end its line early.
std::string Line(std::string_view key, const std::string& value) {
  return std::string(key) + " " + value + "\n";
}

// A value ReadNumber rejects makes DecodeStatus reject the whole file, not just this field.
std::optional<std::int64_t> Time(std::string_view digits) {
  std::optional<std::uint64_t> value = ReadNumber(digits);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      // Node names are single-byte text; anything outside ASCII goes as its code.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Seconds between two recorded times, 0 when the earlier one is unknown.
double Seconds(std::int64_t now_ms, std::int64_t then_ms) {
  // Also 0 when now is before the recorded time: now 125400 and then 120000 give 5.4, while now
  // 119000 gives 0.
  return then_ms <= 0 || now_ms < then_ms ? 0.0 : (now_ms - then_ms) / 1000.0;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The destinations that have waited past the threshold.
std::vector<const DestinationStatus*> Late(const StatusView& view) {
  std::vector<const DestinationStatus*> late;
  // No report or a negative threshold (-1, none given) means no destination is late.
  if (!view.report || view.warn_after_ms < 0) return late;
  for (const DestinationStatus& d : view.report->destinations) {
    // Strictly longer than the threshold: with warn_after 60000 and now 200000, oldest 130000 has
    // waited 70000 and is late, and oldest 140000, exactly 60000, is not.
    if (d.waiting > 0 && d.oldest_ms > 0 && view.now_ms - d.oldest_ms > view.warn_after_ms) {
      late.push_back(&d);
    }
  }
  return late;
}

}  // namespace

std::string EncodeStatus(const StatusReport& report) {
  // DecodeStatus rejects any text whose first line is not exactly this header.
  std::string text = std::string(kHeader) + "\n";
  text += Line("node", report.node);
  text += Line("broker", report.broker);
  text += Line("started", std::to_string(report.started_ms));
  // The flag and the time since then share one line, "1 <ms>" or "0 <ms>".
  text += Line("connected", std::string(report.connected ? "1 " : "0 ") +
                                std::to_string(report.since_ms));
  for (const std::string& peer : report.peers) text += Line("peer", peer);
  for (const DestinationStatus& d : report.destinations) {
    // The node comes after the three numbers so that it can be read back as the rest of the line,
    // blanks and all.
    text += Line("dest", std::to_string(d.oldest_ms) + " " + std::to_string(d.confirmed_ms) +
                             " " + std::to_string(d.waiting) + " " + d.node);
  }
  text += Line("written", std::to_string(report.written_ms));
  // "end" marks a complete file; the decoder also requires that nothing follows it.
  return text + "end\n";
}

// Reads line by line: every line must end in '\n', the first must be the header and "end" must be
// the last. A repeated node, broker, started, written or connected line overwrites the earlier
// one, while peer and dest lines add up.
std::optional<StatusReport> DecodeStatus(std::string_view text) {
  StatusReport report;
  bool header = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without '\n' is a text cut short, for instance read while the relay rewrites the
    // file; RunStatus then tries again.
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!header) {
      if (line != kHeader) return std::nullopt;
      header = true;
      continue;
    }
    if (line == "end") return text.empty() ? std::optional(report) : std::nullopt;
    const std::size_t blank = line.find(' ');
    // Even a line with an unknown key must have a blank, or the whole file is rejected.
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    if (key == "node") {
      report.node = value;
    } else if (key == "broker") {
      report.broker = value;
    } else if (key == "peer") {
      report.peers.emplace_back(value);
    } else if (key == "started" || key == "written") {
      std::optional<std::int64_t> ms = Time(value);
      if (!ms) return std::nullopt;
      (key == "started" ? report.started_ms : report.written_ms) = *ms;
    } else if (key == "connected") {
      Fields fields(value);
      std::uint64_t flag = 0, since = 0;
      // The flag is read with a limit of 1, and only 1 counts as connected.
      if (!fields.Number(&flag, 1) || !fields.Number(&since)) return std::nullopt;
      report.connected = flag == 1;
      report.since_ms = static_cast<std::int64_t>(since);
    } else if (key == "dest") {
      Fields fields(value);
      std::uint64_t oldest = 0, confirmed = 0, waiting = 0;
      if (!fields.Number(&oldest) || !fields.Number(&confirmed) || !fields.Number(&waiting)) {
        return std::nullopt;
      }
      DestinationStatus d;
      d.oldest_ms = static_cast<std::int64_t>(oldest);
      d.confirmed_ms = static_cast<std::int64_t>(confirmed);
      d.waiting = waiting;
      d.node = fields.Rest();
      // A dest line with no node after its numbers makes the file unreadable.
      if (d.node.empty()) return std::nullopt;
      report.destinations.push_back(std::move(d));
    }
    // Unknown keys come from a later version: passed over.
  }
  // The text ran out before any "end" line.
  return std::nullopt;
}

Health Judge(const StatusView& view) {
  // Not running wins even when a leftover status file says connected; the enum values are the exit
  // status RunStatus returns.
  if (!view.running) return Health::kNotRunning;
  // Running but without a readable report counts as trouble, as does any late destination.
  if (!view.report || !view.report->connected || !Late(view).empty()) return Health::kTrouble;
  return Health::kConnected;
}

std::string StatusText(const StatusView& view) {
  const std::optional<StatusReport>& r = view.report;
  // The node from the report when there is one, else the one asked about.
  std::string text = "node " + (r ? r->node : view.node) + "\n";
  if (!view.running) {
    text += "relay: not running";
    // written_ms 0 means the relay never wrote a time, so no age is shown.
    if (r && r->written_ms > 0) {
      text += " (last status written " + SpanText(view.now_ms - r->written_ms) + " ago)";
    }
    return text + "\n";
  }
  if (!r) return text + "relay: running, but its status cannot be read yet\n";
  text += "broker " + r->broker + "\n";
  text += "relay: running for " + SpanText(view.now_ms - r->started_ms) + ", " +
          (r->connected ? "connected" : "not connected") + " for " +
          SpanText(view.now_ms - r->since_ms) + "\n";
  text += "peers online: " + std::to_string(r->peers.size());
  for (std::size_t i = 0; i < r->peers.size(); ++i) text += (i == 0 ? ": " : ", ") + r->peers[i];
  text += "\n";
  if (r->destinations.empty()) text += "no texts wait for confirmation\n";
  for (const DestinationStatus& d : r->destinations) {
    text += "to " + d.node + ": " + std::to_string(d.waiting) + " waiting";
    if (d.waiting > 0 && d.oldest_ms > 0) {
      text += ", the oldest for " + SpanText(view.now_ms - d.oldest_ms);
    }
    text += d.confirmed_ms > 0 ? ", last confirmed " + SpanText(view.now_ms - d.confirmed_ms) + " ago"
                               : ", no confirmation since the start";
    text += "\n";
  }
  // Warnings follow the destination lines and come from the same Late test that Judge uses.
  for (const DestinationStatus* d : Late(view)) {
    text += "warning: texts to " + d->node + " have waited longer than " +
            SpanText(view.warn_after_ms) + "\n";
  }
  return text;
}

std::string StatusJson(const StatusView& view) {
  const std::optional<StatusReport>& r = view.report;
  // One object on one line; "status" is Judge's number, the exit status of `--status`.
  std::string json = "{\"node\":" + JsonString(r ? r->node : view.node);
  json += ",\"running\":" + std::string(view.running ? "true" : "false");
  json += ",\"status\":" + std::to_string(static_cast<int>(Judge(view)));
  // Without a report the object holds only node, running and status.
  if (r) {
    json += ",\"broker\":" + JsonString(r->broker);
    json += ",\"connected\":" + std::string(r->connected ? "true" : "false");
    // Unknown report times show as 0.0 through Seconds, whereas a destination's unknown times show
    // as null.
    json += ",\"connection_changed_seconds_ago\":" + Number(Seconds(view.now_ms, r->since_ms));
    json += ",\"running_seconds\":" + Number(Seconds(view.now_ms, r->started_ms));
    json += ",\"status_written_seconds_ago\":" + Number(Seconds(view.now_ms, r->written_ms));
    json += ",\"peers_online\":[";
    for (std::size_t i = 0; i < r->peers.size(); ++i) {
      json += (i == 0 ? "" : ",") + JsonString(r->peers[i]);
    }
    json += "],\"destinations\":[";
    for (std::size_t i = 0; i < r->destinations.size(); ++i) {
      const DestinationStatus& d = r->destinations[i];
      json += std::string(i == 0 ? "" : ",") + "{\"node\":" + JsonString(d.node) +
              ",\"waiting\":" + std::to_string(d.waiting) + ",\"oldest_waiting_seconds\":" +
              (d.waiting > 0 && d.oldest_ms > 0 ? Number(Seconds(view.now_ms, d.oldest_ms))
                                                : std::string("null")) +
              ",\"last_confirmation_seconds_ago\":" +
              (d.confirmed_ms > 0 ? Number(Seconds(view.now_ms, d.confirmed_ms))
                                  : std::string("null")) +
              "}";
    }
    json += "]";
  }
  return json + "}\n";
}

}  // namespace ravlen::relay
