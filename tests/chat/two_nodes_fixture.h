#pragma once
// Two chat nodes in one process on one CHAT.DAT, each on a machine, a door session and a chat
// node of its own; the test makes each machine current for its node's turns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chat_fixture.h"

namespace chat_test {

class TwoNodesTest : public ChatFixture {
 protected:
  // The second node, started as the main flow starts it, on its own machine.
  void StartOther(const std::string& speed = "1", ChatSetup setup = {}) {
    pc::SetCurrentMachine(&otherPc.machine);
    otherPc.machine.speaker.hostBell = false;
    WriteDropFile(CallerSetup{.name = "BOB BAKER", .alias = "BOB"}, "drop2");
    setup.ownNode = "2";
    setup.dropFileDir = dir.str() + "/drop2";
    setup.speed = speed;
    WriteConfig(setup, "node2.cfg");
    ASSERT_FALSE(other.Start());
    ASSERT_FALSE(other.StartChatLoop());
  }
  void OnFirst() { pc::SetCurrentMachine(&virtualPc.machine); }
  void OnOther() { pc::SetCurrentMachine(&otherPc.machine); }
  // A turn of the second node that ends with the exchange.
  void OtherExchangeTurn() {
    OnOther();
    chat::ChatNodeTestAccess::ExchangeNextTurn(other);
    ASSERT_FALSE(other.ChatTurn());
  }
  std::string OtherRow(int row) const {
    return pc::Cp437ToUtf8(otherPc.machine.console.RowText(row));
  }
  std::string OtherScreenText() const {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += OtherRow(row) + "\n";
    return text;
  }
  // The rows of window w on the second node's screen, top first.
  std::vector<std::string> OtherWindowRows(int window) const {
    std::vector<std::string> rows;
    for (int line = 1; line <= other.WindowLines(); ++line) {
      rows.push_back(OtherRow(other.LineRow(window, line)));
    }
    return rows;
  }
  // Adds the texts of `wanted` that the rows show and that were not seen before, top row first.
  static void LookAt(const std::vector<std::string>& rows, const std::vector<std::string>& wanted,
                     std::vector<std::string>& seen) {
    for (const std::string& row : rows) {
      for (const std::string& text : wanted) {
        if (row.find(text) != std::string::npos &&
            std::find(seen.begin(), seen.end(), text) == seen.end()) {
          seen.push_back(text);
        }
      }
    }
  }
  // Turns of the second node until its clock has caught up with the first one's, with look
  // after each: the machines' clocks keep in step, the one behind runs the next turn.
  void OtherCatchesUp(const std::function<void()>& look = [] {}) {
    while (otherPc.machine.clock.NowUs() < virtualPc.machine.clock.NowUs()) {
      OnOther();
      ASSERT_FALSE(other.ChatTurn());
      look();
    }
    OnFirst();
  }
  // While the first node pauses (its leave, a dialogue), the second one keeps up with it.
  void OtherKeepsUpDuringPauses(const std::function<void()>& look = [] {}) {
    virtualPc.OnIdle([this, look, reading = false]() mutable {
      if (reading) return;
      reading = true;
      OtherCatchesUp(look);
      reading = false;
    });
  }

  support::VirtualPc otherPc;
  door::DoorSession otherSession;
  chat::ChatNode other{otherSession};
};

}  // namespace chat_test
