/*
 * Turns the text of a line setting into an open line, in two stages. The first splits the text at
 * its commas, reads the first part as the kind of line with its address, number or path, and takes
 * the rest as options; it opens nothing, so it can also run alone as a check. The second runs that
 * parse again, hands the result to the opener for the kind and wraps the open line in a decorator
 * for each option set. A failure in either stage ends the work with a null or false result.
 */
#include "pc/host/host_line.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "pc/host/descriptor_line.h"
#include "pc/host/pty_line.h"
#include "pc/host/serial_device_line.h"
#include "pc/host/socket_line.h"
#include "pc/host/telnet_line.h"
#include "pc/host/utf8_line.h"

namespace pc {

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads a whole decimal number (digits only) into value.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  // from_chars would take a minus sign for a signed Number such as the descriptor, so the digits
  // are checked first: "-1", "+5" and an empty text all fail here.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // A number too large for Number sets ec and leaves value as it was, so an overflowing fd:N keeps
  // fd at -1.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// HOST:PORT, HOST a name or address, [an IPv6 address] in brackets.
bool ParseHostPort(std::string_view kind, std::string_view text, HostLineSetting& parsed,
                   std::string& error) {
  const std::string form = std::string(kind) + ":HOST:PORT";
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // A bracket must be closed and a colon must follow it at once. In "[::1]:23" the bracket
    // closes at index 4, so the host is the 3 characters from index 1, "::1", and the port starts
    // at index 6, "23".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "malformed address " + Quoted(text) + " (expected " + form + ")";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // Without brackets the last colon divides host from port, so earlier colons stay in the host:
    // "a:b:23" gives "a:b" and "23".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      error = "missing port in " + Quoted(text) + " (expected " + form + ")";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    error = "missing host in " + Quoted(text) + " (expected " + form + ")";
    return false;
  }
  unsigned number = 0;
  // The range is tested on the wider type before the cast to 16 bits below, which therefore cannot
  // cut the number. An empty port, as in "host:", fails in ParseNumber.
  if (!ParseNumber(port, number) || number < 1 || number > 65535) {
    error = "bad port " + Quoted(port) + " (expected a number from 1 to 65535)";
    return false;
  }
  parsed.host = std::string(host);
  parsed.port = static_cast<std::uint16_t>(number);
  return true;
}

bool ParseKind(std::string_view kind, HostLineSetting& parsed, std::string& error) {
  constexpr std::string_view kFd = "fd:";
  constexpr std::string_view kListen = "tcp-listen:";
  constexpr std::string_view kConnect = "tcp:";
  constexpr std::string_view kDevice = "/dev/";
  if (kind == "stdio") {
    parsed.kind = HostLineKind::Stdio;
    return true;
  }
  if (kind == "pty") {
    parsed.kind = HostLineKind::Pty;
    return true;
  }
  if (kind.starts_with(kFd)) {
    parsed.kind = HostLineKind::Descriptor;
    const std::string_view number = kind.substr(kFd.size());
    if (!ParseNumber(number, parsed.fd)) {
      error = "bad descriptor " + Quoted(number) + " (expected fd:N with N a descriptor number)";
      return false;
    }
    return true;
  }
  if (kind.starts_with(kListen)) {
    parsed.kind = HostLineKind::TcpListen;
    return ParseHostPort("tcp-listen", kind.substr(kListen.size()), parsed, error);
  }
  if (kind.starts_with(kConnect)) {
    parsed.kind = HostLineKind::TcpConnect;
    return ParseHostPort("tcp", kind.substr(kConnect.size()), parsed, error);
  }
  if (kind.starts_with(kDevice)) {
    // The bare prefix names no device. Otherwise the path keeps the whole text, "/dev/" included.
    if (kind.size() == kDevice.size()) {
      error = "missing device name after /dev/";
      return false;
    }
    parsed.kind = HostLineKind::SerialDevice;
    parsed.path = std::string(kind);
    return true;
  }
  // The prefixes tested above include their colon, so a bare "tcp" gets this far and is told what
  // it lacks rather than being called unknown.
  if (kind == "tcp" || kind == "tcp-listen") {
    error = "missing HOST:PORT after " + std::string(kind) + " (expected " + std::string(kind) +
            ":HOST:PORT)";
    return false;
  }
  if (kind == "fd") {
    error = "missing descriptor number (expected fd:N)";
    return false;
  }
  error = "unknown line " + Quoted(kind) + " (expected " + std::string(kHostLineForms) + ")";
  return false;
}

}  // namespace

bool ParseHostLineSetting(std::string_view setting, HostLineSetting& parsed, std::string& error) {
  // Clears what an earlier parse left. After a failure parsed may be partly filled, so its fields
  // count only when the result is true.
  parsed = {};
  if (setting.empty()) {
    error = "empty setting (expected " + std::string(kHostLineForms) + ")";
    return false;
  }
  // Kept out so that every error stays one printable line.
  if (std::any_of(setting.begin(), setting.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    error = "control character in the setting";
    return false;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = setting.find(',', start);
    // At the last part comma is npos, and the huge count is cut to the end of the text.
    // "pty,telnet" gives "pty" and "telnet"; a trailing comma gives an empty last part, refused
    // below as an empty option.
    parts.push_back(setting.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!ParseKind(parts.front(), parsed, error)) return false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view option = parts[i];
    // An option given twice just sets its flag again.
    if (option == "telnet") {
      parsed.telnet = true;
    } else if (option == "utf8") {
      parsed.utf8 = true;
    } else if (option.empty()) {
      error = "empty option after a comma (expected telnet or utf8)";
      return false;
    } else {
      error = "unknown option " + Quoted(option) + " (expected telnet or utf8)";
      return false;
    }
  }
  return true;
}

std::unique_ptr<HostLine> OpenHostLine(std::string_view setting, std::string& error) {
  HostLineSetting parsed;
  if (!ParseHostLineSetting(setting, parsed, error)) return nullptr;
  std::unique_ptr<HostLine> line;
  switch (parsed.kind) {
    case HostLineKind::Stdio:
      line = OpenStdioLine(error);
      break;
    case HostLineKind::Descriptor:
      line = OpenDescriptorLine(parsed.fd, error);
      break;
    case HostLineKind::TcpListen:
      line = ListenTcpLine(parsed.host, parsed.port, error);
      break;
    case HostLineKind::TcpConnect:
      line = ConnectTcpLine(parsed.host, parsed.port, error);
      break;
    case HostLineKind::Pty:
      line = OpenPtyLine(error);
      break;
    case HostLineKind::SerialDevice:
      line = OpenSerialDeviceLine(parsed.path, error);
      break;
  }
  // The opener was given error to fill. A null must stop here, since a FilterLine calls its inner
  // line without testing it.
  if (!line) return nullptr;
  // Telnet is the transport and UTF-8 the text inside it, whatever the order of the options.
  if (parsed.telnet) line = MakeTelnetLine(std::move(line));
  // Wrapped last, this decorator is the outermost: the caller's bytes pass through telnet and then
  // UTF-8 decoding, and the program's bytes take the opposite way.
  if (parsed.utf8) line = MakeUtf8Line(std::move(line));
  return line;
}

}  // namespace pc
