/*
 * Each pump passes what the descriptor yields through the telnet filter onto the end of data_, and
 * each wait pumps before it tests its predicate.
 */
#include "support/telnet_caller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "support/screen_reader.h"

namespace support {

using Clock = std::chrono::steady_clock;

TelnetCaller::~TelnetCaller() {
  if (fd_ >= 0) close(fd_);
}

void TelnetCaller::Type(const std::string& text) const {
  ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void TelnetCaller::Pump() {
  pollfd p{fd_, POLLIN, 0};
  // Ends after 20 ms without new bytes, so a burst is gathered whole.
  while (poll(&p, 1, 20) > 0) {
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    // At the connection's end poll keeps reporting the descriptor ready; this return ends the
    // loop.
    if (n <= 0) return;
    telnet_.Take(std::string_view(chunk, static_cast<std::size_t>(n)), data_);
  }
}

bool TelnetCaller::WaitFor(const std::function<bool()>& predicate, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    Pump();
    if (predicate()) return true;
  }
  // With a limit of zero the loop never runs, yet what has already arrived is still tested.
  return predicate();
}

bool TelnetCaller::WaitForText(const std::string& text) {
  return WaitFor([&] { return ScreenText().find(text) != std::string::npos; });
}

std::string TelnetCaller::ScreenText() const {
  ScreenReader screen;
  const std::size_t lastClear = data_.rfind('\f');
  screen.Feed(data_.substr(lastClear == std::string::npos ? 0 : lastClear));
  std::string text;
  for (int row = 1; row <= screen.Rows(); ++row) text += screen.Row(row) + "\n";
  return text;
}

}  // namespace support
