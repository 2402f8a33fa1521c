#include "pc/host/filter_line.h"

#include <algorithm>

namespace pc {

std::size_t FilterLine::Receive(std::uint8_t* data, std::size_t max) {
  if (input_.empty()) Pull();
  const std::size_t n = std::min(max, input_.size());
  std::copy_n(input_.begin(), n, data);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool FilterLine::HasInput() {
  // The inner line may hold only bytes that give the program nothing (negotiations, the
  // start of a character), so the answer comes from what is decoded.
  if (input_.empty()) Pull();
  return !input_.empty();
}

std::size_t FilterLine::Send(const std::uint8_t* data, std::size_t n) {
  Push();
  if (!pending_.empty()) return 0;
  Encode(data, n, pending_);
  Push();
  return n;
}

void FilterLine::Flush() {
  Push();
  inner_->Flush();
}

void FilterLine::Service() {
  Push();
  inner_->Service();
  Pull();
  Push();
}

FilterLine::~FilterLine() {
  // What the inner line has not taken yet goes to it before it ends (and drains).
  Push();
}

void FilterLine::Reply(std::string_view bytes) {
  pending_.append(bytes);
  Push();
}

void FilterLine::Pull() {
  for (;;) {
    while (decoded_ < readCount_ && HasRoom()) Decode(read_[decoded_++]);
    if (decoded_ < readCount_ || !HasRoom() || !inner_->HasInput()) return;
    readCount_ = inner_->Receive(read_.data(), read_.size());
    decoded_ = 0;
    if (readCount_ == 0) return;
  }
}

void FilterLine::Push() {
  if (pending_.empty()) return;
  const std::size_t n =
      inner_->Send(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
  pending_.erase(0, n);
}

}  // namespace pc
