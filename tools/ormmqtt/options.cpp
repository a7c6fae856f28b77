// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/options.h"

#include <algorithm>

#include "tools/common/numbers.h"
#include "tools/ormmqtt/config_file.h"
#include "tools/ormmqtt/topics.h"

namespace ormmqtt {

const std::string_view kUsage =
    "usage: ormmqtt [--config FILE] [--broker HOST[:PORT]] [--username NAME]\n"
    "               [--password-file FILE] [--tls-ca FILE [--tls-cert FILE --tls-key FILE]]\n"
    "               [--client-id ID] [--node-id ID] [--base-topic TOPIC]\n"
    "               [--discovery-prefix PREFIX | --no-discovery] [--interval TIME]\n"
    "               [--rescan TIME]\n"
    "               [--boards NAME,...] [--counters all|none|BLOCK:COUNTER,...]\n"
    "               [--read-only] [--keepalive SECONDS] [--presets FILE]\n"
    "       ormmqtt --help | --version\n";

// Printed straight after kUsage; the line break that opens the raw string makes the blank line
// between them.
const std::string_view kHelpText = R"(
ormmqtt: the boards of this host on an MQTT broker, with Home Assistant
discovery. States and availability are retained; commands are taken on
BASE/NODE/BOARD/.../set (never when retained).

  --config FILE            settings from a TOML file: the same names without
                           the dashes (broker = "mqtt.lab:1883"); the command
                           line wins
  --broker HOST[:PORT]     the broker (localhost:1883); [::1]:PORT for IPv6
  --username NAME          the user name at the broker
  --password-file FILE     the password: the file's first line (default: the
                           systemd credential mqtt-password, when given)
  --tls-ca FILE            connect with TLS, trusting these CA certificates
  --tls-cert FILE, --tls-key FILE
                           a client certificate and its key for TLS
  --client-id ID           the MQTT client id (ormmqtt-NODE)
  --node-id ID             this host in the topics (the host name, topic-safe)
  --base-topic TOPIC       the topics' root (ormel)
  --discovery-prefix PREFIX
                           Home Assistant's discovery prefix (homeassistant)
  --no-discovery           publish no discovery configs
  --interval TIME          how often the boards are polled (50ms); us, ms or s
  --rescan TIME            how often new boards are looked for (10s); a board
                           that leaves and comes back is seen at once
  --boards NAME,...        only these boards: locations (1-2.3) or serial:NUMBER
  --counters all|none|BLOCK:COUNTER,...
                           which counters are watched (all)
  --read-only              publish only: every command is ignored (said once)
  --keepalive SECONDS      the MQTT keepalive (5, at least 5): the broker
                           publishes the bridge's last will when it hears
                           nothing for 1.5 times this
  --presets FILE           the presets file (/etc/ormel/boards.toml, read at
                           start-up): each board's description says its preset
  --help, --version        this text; the version
)";

namespace {

// Bounds on what one set of options can make the program hold. The word limit applies to option
// names and values alike, from the file as from the command line.
constexpr std::size_t kMaxWordSize = 4096;
constexpr std::size_t kMaxBoards = 64;
constexpr std::size_t kMaxCounters = 64;
constexpr unsigned kMaxBlock = 63;

// The keys a settings file may use. Each becomes an option word that parseOptions knows, so a new
// option needs an entry here as well as in `withValue` and the branches there. "discovery" is
// negated because the option is --no-discovery: discovery = false gives that word, true gives
// none. There is no "config" key, so a file cannot name another file.
const std::vector<ConfigKey>& configKeys() {
  static const std::vector<ConfigKey> keys = {
      {"broker", KeyKind::text},        {"username", KeyKind::text},
      {"password-file", KeyKind::text}, {"tls-ca", KeyKind::text},
      {"tls-cert", KeyKind::text},      {"tls-key", KeyKind::text},
      {"client-id", KeyKind::text},     {"node-id", KeyKind::text},
      {"base-topic", KeyKind::text},    {"discovery-prefix", KeyKind::text},
      {"discovery", KeyKind::negated},  {"interval", KeyKind::text},
      {"rescan", KeyKind::text},        {"boards", KeyKind::list},
      {"counters", KeyKind::list},      {"read-only", KeyKind::flag},
      {"keepalive", KeyKind::text},     {"presets", KeyKind::text},
  };
  return keys;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers check each part, so a stray comma is refused there and not silently dropped.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // For the last part `comma` is npos and the length becomes huge; substr cuts it at the end of
    // the text.
    parts.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// "host", "host:1883", "[::1]:1883", "[::1]".
bool parseBroker(std::string_view text, Options& options) {
  std::string_view host = text;
  std::optional<std::string_view> port;
  // The brackets separate an IPv6 address's colons from the port's. Without them the first colon
  // ends the host, so a bare "::1" has an empty host and is refused.
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    // After the bracket comes nothing or a port: "[::1]" and "[::1]:1883" pass, "[::1]x" does not.
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return false;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Catches "", ":1883" and "[]".
  if (host.empty()) return false;
  if (std::ranges::any_of(host, [](char c) { return c <= ' ' || c == '/' || c == 0x7f; }))
    return false;
  if (port) {
    const auto number = tools::parseNumber(*port, 65535);
    // Port 0 and leading zeros ("01883") are refused, so a port has one spelling.
    if (!number || *number == 0 || port->starts_with("0")) return false;
    options.port = static_cast<int>(*number);
  }
  // Written only after all checks, like the port: a refused text leaves the options as they were.
  options.host = std::string(host);
  return true;
}

// "all" and "none" stand alone; inside a list they have no colon and fail. An "all" result is the
// default choice, a "none" result has `all` false and an empty list.
std::optional<CounterChoice> parseCounters(std::string_view text) {
  CounterChoice choice;
  if (text == "all") return choice;
  choice.all = false;
  if (text == "none") return choice;
  for (const std::string& item : split(text)) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Both sides of the colon must be numbers, the block up to 63 and the counter up to 2, so "0:"
    // and "0:3" make the whole list invalid.
    const auto block = tools::parseNumber(std::string_view(item).substr(0, colon), kMaxBlock);
    const auto counter = tools::parseNumber(std::string_view(item).substr(colon + 1), 2);
    if (!block || !counter) return std::nullopt;
    const CounterId id{static_cast<unsigned>(*block), static_cast<unsigned>(*counter)};
    // Repeats are dropped before the limit is checked, so they do not use up places.
    if (std::ranges::find(choice.listed, id) == choice.listed.end()) choice.listed.push_back(id);
    if (choice.listed.size() > kMaxCounters) return std::nullopt;
  }
  // Ordered by block, then counter, whatever order was typed: "2:0,0:1,0:1" ends as 0:1, 2:0.
  std::ranges::sort(choice.listed, [](const CounterId& a, const CounterId& b) {
    return a.block != b.block ? a.block < b.block : a.counter < b.counter;
  });
  return choice;
}

// Takes the two spellings of --boards. It checks only the form, not whether such a board is
// present.
bool isBoardName(std::string_view name) {
  if (name.starts_with("serial:")) {
    const std::string_view serial = name.substr(7);
    // A comma cannot occur in a serial given on the command line, since the list is split at
    // commas first; refusing it here keeps the rule in one place.
    return !serial.empty() && serial.size() < 128 &&
           std::ranges::none_of(serial, [](char c) { return c < ' ' || c == 0x7f || c == ','; });
  }
  // A location: bus, '-', then ports joined by '.'.
  const std::size_t dash = name.find('-');
  // Needs at least one digit before the dash. 31 characters bound the whole location, dash
  // included.
  if (dash == std::string_view::npos || dash == 0 || name.size() > 31) return false;
  // "1-2.3" passes. "1-", "1-2.", "1-2..3" and "1-.2" each have an empty port number and are
  // caught by the last four tests.
  return std::ranges::all_of(name.substr(0, dash), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::ranges::all_of(name.substr(dash + 1),
                             [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
         !name.ends_with('-') && !name.ends_with('.') &&
         name.find("..") == std::string_view::npos && name.find("-.") == std::string_view::npos;
}

// An id the topics and Home Assistant both take as it is.
bool isTopicSafeId(std::string_view id) {
  // The id is compared with its topicSafe form, so an id that would need changing is refused
  // instead of being altered behind the user's back. parseOptions does convert the host name,
  // which nobody typed as an id.
  return !id.empty() && topicSafe(id) == id && id.size() <= 64;
}

// A topic of levels without wildcards, empty levels or a leading '$'.
bool isTopicPrefix(std::string_view topic) {
  // Topics starting with '$' are set apart for the broker itself, such as $SYS.
  if (topic.empty() || topic.size() > 128 || topic.starts_with('$')) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = topic.find('/', start);
    const std::string_view level = topic.substr(start, slash - start);
    // A slash at either end or two in a row makes an empty level, so "/a", "a/" and "a//b" are all
    // refused, while "a/b" passes.
    if (level.empty()) return false;
    // '+' and '#' are wildcards in MQTT filters and may not occur in a topic that is published to.
    if (std::ranges::any_of(level, [](char c) {
          return c == '+' || c == '#' || static_cast<unsigned char>(c) < ' ' || c == 0x7f;
        }))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> textFileName(std::string_view value) {
  // A NUL would end the name early wherever it is passed on as a C string, and another file would
  // be opened.
  if (value.empty() || value.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Works in three passes: the first looks for help, version and --config, the second builds one
// word list, the third parses it. Checks that involve two options come last. The first thing wrong
// is returned and the options filled in so far are dropped.
ParsedOptions parseOptions(const std::vector<std::string_view>& args, std::string_view hostName) {
  // --help and --version anywhere; then the file's words before the command line's.
  std::vector<std::string> words;
  std::optional<std::string> configFile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Also found where a value is expected, so "--broker --help" shows the help. The exception is
    // the word right after --config, which is skipped as the file's name.
    if (args[i] == "--help" || args[i] == "-h") return HelpRequest{};
    if (args[i] == "--version") return VersionRequest{};
    if (args[i] == "--config") {
      if (i + 1 >= args.size()) return UsageError{"--config needs a value"};
      if (configFile) return UsageError{"--config is given twice"};
      configFile = std::string(args[++i]);
    }
  }
  if (configFile) {
    auto read = readConfigFile(*configFile, configKeys());
    if (const auto* error = std::get_if<ConfigError>(&read)) return UsageError{error->message};
    words = std::get<std::vector<std::string>>(std::move(read));
  }
  // The command line's words go behind the file's. As a later word overwrites an earlier one,
  // interval = "50ms" in the file and "--interval 1s" on the command line give 1 s.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      // Skips the file name too; the first pass has made sure that it is there.
      ++i;
      continue;
    }
    words.emplace_back(args[i]);
  }

  Options options;
  std::optional<std::string> nodeId;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // This reference and `value` stay valid because `words` no longer changes from here on.
    const std::string& word = words[i];
    if (word.size() > kMaxWordSize) return UsageError{"an argument is longer than 4096 bytes"};
    if (word == "--no-discovery") {
      options.discovery = false;
      continue;
    }
    if (word == "--read-only") {
      options.readOnly = true;
      continue;
    }
    // The options that take a value. A name listed here but without a branch below would be
    // accepted and its value ignored, so keep the two in step.
    static const std::vector<std::string_view> withValue = {
        "--broker",     "--username",         "--password-file", "--tls-ca",
        "--tls-cert",   "--tls-key",          "--client-id",     "--node-id",
        "--base-topic", "--discovery-prefix", "--interval",      "--rescan",
        "--boards",     "--counters",         "--keepalive",     "--presets"};
    if (std::ranges::find(withValue, word) == withValue.end())
      return UsageError{"unknown option '" + word + "'"};
    if (i + 1 >= words.size()) return UsageError{word + " needs a value"};
    // The next word is the value whatever it looks like: "--username --read-only" sets the name
    // "--read-only" and does not turn read-only on.
    const std::string& value = words[++i];
    if (value.size() > kMaxWordSize) return UsageError{"an argument is longer than 4096 bytes"};
    const auto bad = [&](std::string_view why) {
      return UsageError{"bad " + word + " '" + value + "': " + std::string(why)};
    };
    if (word == "--broker") {
      if (!parseBroker(value, options)) return bad("give HOST, HOST:PORT or [IPV6]:PORT");
    } else if (word == "--username") {
      if (value.empty() || value.size() > 256) return bad("1 to 256 bytes");
      options.username = value;
    } else if (word == "--password-file" || word == "--tls-ca" || word == "--tls-cert" ||
               word == "--tls-key") {
      auto file = textFileName(value);
      if (!file) return bad("give a file name");
      (word == "--password-file" ? options.passwordFile
       : word == "--tls-ca"      ? options.tlsCa
       : word == "--tls-cert"    ? options.tlsCert
                                 : options.tlsKey) = *file;
    } else if (word == "--client-id") {
      // Compared as unsigned, so that bytes above 0x7f are not mistaken for control characters.
      if (value.empty() || value.size() > 64 ||
          std::ranges::any_of(value, [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
        return bad("1 to 64 printable characters");
      options.clientId = value;
    } else if (word == "--node-id") {
      if (!isTopicSafeId(value)) return bad("letters, digits, '_' and '-' only (at most 64)");
      nodeId = value;
    } else if (word == "--base-topic") {
      if (!isTopicPrefix(value)) return bad("topic levels without '+', '#' or empty levels");
      options.baseTopic = value;
    } else if (word == "--discovery-prefix") {
      if (!isTopicPrefix(value)) return bad("topic levels without '+', '#' or empty levels");
      options.discoveryPrefix = value;
    } else if (word == "--interval") {
      const auto interval = tools::parseDuration(value);
      // The bounds are checked on the parsed duration, before the conversion to microseconds, so
      // rounding cannot carry a value across them.
      if (!interval || *interval < std::chrono::milliseconds(1) ||
          *interval > std::chrono::hours(1))
        return bad("a time from 1ms to 1h (50ms, 0.5s)");
      options.interval = std::chrono::duration_cast<std::chrono::microseconds>(*interval);
    } else if (word == "--rescan") {
      const auto rescan = tools::parseDuration(value);
      if (!rescan || *rescan < std::chrono::milliseconds(100) || *rescan > std::chrono::hours(1))
        return bad("a time from 100ms to 1h (10s)");
      options.rescan = std::chrono::duration_cast<std::chrono::milliseconds>(*rescan);
    } else if (word == "--boards") {
      // A later --boards replaces the earlier list: the command line's boards are used instead of
      // the file's, not in addition to them.
      options.boards.clear();
      for (const std::string& name : split(value)) {
        // An empty value splits into one empty name and ends here, so an empty list cannot pass
        // for "no filter".
        if (!isBoardName(name)) return bad("each a location (1-2.3) or serial:NUMBER");
        if (std::ranges::find(options.boards, name) == options.boards.end())
          options.boards.push_back(name);
      }
      // Counted without repeats: 65 names with one of them given twice are accepted.
      if (options.boards.size() > kMaxBoards) return bad("at most 64 boards");
    } else if (word == "--counters") {
      const auto counters = parseCounters(value);
      if (!counters) return bad("all, none, or BLOCK:COUNTER,... (counter 0-2)");
      // Replaced as a whole, as with the boards: lists from the file and the command line are not
      // merged.
      options.counters = *counters;
    } else if (word == "--keepalive") {
      const auto seconds = tools::parseNumber(value, 3600);
      if (!seconds || *seconds < 5) return bad("5 to 3600 seconds");
      options.keepalive = static_cast<int>(*seconds);
    } else if (word == "--presets") {
      auto file = textFileName(value);
      if (!file) return bad("give a file name");
      options.presets = *file;
      // Lets main tell a presets file the user asked for from the default path.
      options.presetsNamed = true;
    }
  }
  // Checked after the loop because the two halves may come in either order, or one from the file
  // and the other from the command line.
  if ((options.tlsCert.has_value() != options.tlsKey.has_value()))
    return UsageError{"--tls-cert and --tls-key go together"};
  if (options.tlsCert && !options.tlsCa) return UsageError{"--tls-cert needs --tls-ca"};
  if (!options.username && options.passwordFile)
    return UsageError{"--password-file needs --username"};
  // A given id has passed isTopicSafeId. The host name is made topic-safe here, and "host" fills
  // in for an empty one.
  options.nodeId = nodeId ? *nodeId : topicSafe(hostName.empty() ? "host" : hostName);
  // Only the host name can be longer than 64, the limit that --node-id keeps to.
  if (options.nodeId.size() > 64) options.nodeId.resize(64);
  return options;
}

}  // namespace ormmqtt
