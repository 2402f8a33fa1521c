/*
 * These tests drive the session's text device inside a program run and compare what the caller
 * received with what the local screen shows. Each run prepares the door, then calls Assign and
 * Open before the writes it expects to see.
 */
#include "terminal/door_text.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/classic/crt.h"
#include "terminal/door_fixture.h"

namespace {

using door_test::DoorFixture;

class DoorTextTest : public DoorFixture {};

TEST_F(DoorTextTest, FormattedNumbersReachBothSides) {
  struct Case {
    long value;
    int width;
    const char* text;
  };
  // The width is a minimum, filled with blanks on the left: 12 in 5 gets three, -7 in 4 gets two
  // because the sign counts, and 12345 in 3 is not cut.
  for (const Case c :
       {Case{12, 5, "   12"}, Case{12, 0, "12"}, Case{12345, 3, "12345"}, Case{-7, 4, "  -7"}}) {
    SCOPED_TRACE(c.text);
    session.doorState = {};
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/false);
                session.doorText.Assign();
                session.doorText.Open();
                // Differs from the 1 that PrepareRunningDoor leaves, so a reset would show as well
                // as a count.
                session.doorState.moreLineCount = 5;
                pc::ClrScr();
                pc::GotoXY(1, 2);
                session.doorText.WriteNumber(c.value, c.width);
                // Every write reaches the caller at once, with no line counted.
                EXPECT_EQ(Sent(), c.text);
                EXPECT_EQ(ConsoleLine(2), c.text);
                EXPECT_EQ(session.doorState.moreLineCount, 5);
                session.Port()->Close();
              }),
              0);
  }
}

TEST_F(DoorTextTest, TextLongerThanTheBufferArrivesWholeAndInOrder) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              session.doorText.Assign();
              session.doorText.Open();
              session.doorText.Write(text);
              EXPECT_EQ(Sent(), text);
              // 300 characters fill three rows of 80 and 60 columns of the fourth.
              EXPECT_EQ(ConsoleRow(1) + ConsoleRow(2) + ConsoleRow(3) + ConsoleRow(4).substr(0, 60),
                        text);
            }),
            0);
}

TEST_F(DoorTextTest, LocalModeWritesOnlyTheLocalScreen) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/true);
              session.doorText.Assign();
              session.doorText.Open();
              session.doorText.Write("ch 3");
              EXPECT_EQ(ConsoleLine(1), "ch 3");
            }),
            0);
  // Local preparation takes nothing off the line, so this covers the start-up too.
  EXPECT_EQ(line.sent, "");
}

TEST_F(DoorTextTest, ADeviceNotOpenTakesNothing) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              terminal::DoorTextDevice& device = session.doorText;
              device.Assign();
              // Assigned but not yet open: this text is dropped, not held back until Open, so
              // neither side shows it.
              device.Write("before");
              device.Open();
              device.Write("open");
              EXPECT_EQ(Sent(), "open");
              EXPECT_EQ(ConsoleLine(1), "open");
            }),
            0);
}

}  // namespace
