#pragma once
// A caller's end of a connection to the door, as a test holds it: what it types goes out as it
// is, and everything received is kept with telnet commands taken out; its screen is read
// through libvterm.

#include <chrono>
#include <functional>
#include <string>

#include "support/telnet_data.h"

namespace support {

class TelnetCaller {
 public:
  // Takes over a connected descriptor (-1: not connected) and closes it at the end.
  explicit TelnetCaller(int fd) : fd_(fd) {}
  ~TelnetCaller();
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Type(const std::string& text) const;
  // Reads what has come within a few milliseconds.
  void Pump();
  // Pumps until the predicate holds or the bound (which only stops a hung test) runs out.
  bool WaitFor(const std::function<bool()>& predicate,
               std::chrono::seconds limit = std::chrono::seconds(20));
  // Pumps until the screen shows the text.
  bool WaitForText(const std::string& text);
  const std::string& Received() const { return data_; }
  // The door's requests for a timing mark so far (IAC DO TIMING-MARK).
  int TimingMarksAsked() const { return telnet_.TimingMarksAsked(); }
  // The screen since the last form feed, as a BBS terminal shows it, one row a line.
  std::string ScreenText() const;

 private:
  int fd_ = -1;
  TelnetData telnet_;
  std::string data_;
};

}  // namespace support
