#pragma once
// One node of the chat: its configuration, the records and the meeting place they travel
// through, the split screen, the line editor, the beat, sysop chat and the figure, and the door
// session it works through. The procedures are implemented in the module files
// (chat_config.cpp, join.cpp, chat_screen.cpp, chat_loop.cpp, exchange.cpp, commands.cpp,
// presence.cpp, channels.cpp, whos_online.cpp, page_node.cpp, page_sysop.cpp, sysop_chat.cpp,
// figure.cpp).
//
// Stops come back as values: a procedure that can end the run returns the door::Stop, and its
// caller returns it on, up to ChatMain, which ends the run from one place (EndRun).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat/figure.h"
#include "chat/own_lines.h"
#include "chat/records.h"
#include "chat/sysop_chat.h"
#include "chat/texts.h"
#include "chat/whos_online.h"
#include "door/chat_door.h"
#include "door/program_title.h"
#include "door/stop.h"
#include "meet/meeting_place.h"
#include "pc/dos/files.h"
#include "pc/text.h"

namespace chat {

using MaybeStop = std::optional<door::Stop>;

class ChatNode {
 public:
  explicit ChatNode(door::ChatDoor& chatDoor) : door(chatDoor) {}
  ChatNode(const ChatNode&) = delete;
  ChatNode& operator=(const ChatNode&) = delete;

  // What the main flow, the fuzz targets, the benchmarks and the tests drive the node with.

  // The main flow (chat_config.cpp): Start, the main loop, EndRun; the exit code.
  int ChatMain();
  // The start as the main flow runs it: the chat configuration, the door's start-up, the join.
  [[nodiscard]] MaybeStop Start();
  // The end of the run, from one place, for every stop: the way out begins; once the chat had
  // begun (the join), the node leaves it; a Leave gets the closing lines, any other stop the
  // door's shutdown and "Error : N". The exit code (always 0).
  int EndRun(const door::Stop& stop);

  // chat_config.cpp. Reads the configuration file; a stop when the speed is above 10. A speed
  // below 1 runs as speed 1. A missing file leaves every field empty or 0, and after an integer
  // line holding text every later line reads as empty or 0.
  [[nodiscard]] MaybeStop ReadChatConfig(std::string_view path);
  // Announces the leave, waits for the others to see it, frees the own record (and the sysop's
  // during sysop chat) and leaves the meeting place. Write errors are ignored.
  void LeaveChat();

  // join.cpp: the join and the two-slot writes.
  [[nodiscard]] MaybeStop JoinChat();
  // The meeting place the configuration names, made at the first call.
  meet::MeetingPlace& Place();
  // Queues the record's write into the meeting place; nothing for an index outside 1 to 6.
  void WriteRecord(int index);
  // The results of every record write back, and of the page files written (TakePageFileResults).
  void TakeWriteResults();
  void WriteOwnLine(std::string_view text);
  void WriteSysopLine(std::string_view text);
  // Ends the own beat and leaves the meeting place.
  void CloseChatFile();

  // chat_screen.cpp: rows of window k (its header row, the row of its line j), the drawing.
  int HeaderRow(int window) const;
  int LineRow(int window, int line) const;
  void DrawChatScreen();
  void RedrawWindow(int window);
  void ScrollWindow(int window);

  // chat_loop.cpp. ChatLoop runs until a stop (Leave when the participant or the sysop ended
  // the chat). StartChatLoop and ChatTurn are its start and one turn, for tests that drive the
  // loop step by step; a turn returns the stop that ends it.
  [[nodiscard]] door::Stop ChatLoop();
  [[nodiscard]] MaybeStop StartChatLoop();
  [[nodiscard]] MaybeStop ChatTurn();
  // The participant's editor for one accepted key.
  [[nodiscard]] MaybeStop ParticipantKey(char key);
  // The participant asked to leave (/END, or the sysop returned the caller): the turn ends with
  // Leave.
  void RequestLeave();

  // commands.cpp. Runs the command in the participant's inputLine (not empty, beginning with
  // "/"); the line is empty afterwards. A refused line is answered in the own window.
  [[nodiscard]] MaybeStop RunCommand();
  // The command list in the own window; typing goes on in its line 4.
  void ShowHelp();

  // The dialogues; each returns at once with the stop when a wait gave up.
  [[nodiscard]] MaybeStop ChangeChannel();       // channels.cpp
  [[nodiscard]] MaybeStop SysopChangeChannel();  // channels.cpp
  [[nodiscard]] MaybeStop PageNode();            // page_node.cpp
  [[nodiscard]] MaybeStop PageSysop();           // page_sysop.cpp
  void ListWhosOnline();                         // whos_online.cpp

  // sysop_chat.cpp.
  void ToggleSysopChat();
  [[nodiscard]] MaybeStop SysopKey(char key);

  // figure.cpp.
  void AnimateFigure();

  // presence.cpp.
  // The BBS's number of the node in a window: the own one's from the drop file or --bbs-node,
  // another's as its beat tells it; the window itself where neither tells one.
  std::uint32_t BbsNodeNumber(int window) const;
  // The longest exchange interval among the nodes that read record index (0 with none); a
  // reader whose beat does not tell its interval counts as unknownMs.
  std::uint64_t SlowestReaderMs(int index,
                                std::uint64_t unknownMs = meet::kSlowestExchangeMs) const;
  // The clock time (pc::Clock::NowMs) when LivenessTick next has work.
  std::uint64_t LivenessDueMs() const;

  // Read-only facts for the tests, which no screen or file shows as well: the
  // configuration as read, the in-memory records and windows (1 to 6) and the windows' height,
  // the line editor, sysop chat, the figure, the chat name, the sysop's availability at the
  // join, and the page files and status reads still out.
  const ChatConfig& ChatConfiguration() const { return chatConfig; }
  const NodeRecord& Record(int index) const { return records.at(static_cast<std::size_t>(index)); }
  const ChatWindow& Window(int window) const {
    return windows.at(static_cast<std::size_t>(window));
  }
  int WindowLines() const { return windowLines; }
  const Editor& LineEditor() const { return editor; }
  const SysopChat& SysopChatState() const { return sysopChat; }
  const Figure& FigureState() const { return figure; }
  const pc::Text<30>& ChatName() const { return chatName; }
  bool SysopAvailable() const { return sysopAvailable; }
  // The page files on their way to the BBS (page_node.cpp), by the node paged.
  struct PageFileWrite {
    int node = 0;
    pc::FileCall call;
  };
  const std::vector<PageFileWrite>& PageFiles() const { return pageFiles; }
  const std::vector<pc::FileCall>& StatusReads() const { return statusReads; }

 private:
  // The tests' one way into the state, for a state that no entry point makes (tests/chat/).
  friend struct ChatNodeTestAccess;

  door::ChatDoor& door;

  ChatConfig chatConfig;
  pc::Text<60> programTitle = pc::Text<60>(door::kProgramTitle);
  pc::Text<30> chatName;
  std::array<NodeRecord, 7> records;  // 1 to 6; 0 is written blank once and never used
  // Where the nodes meet; made from the configuration at the join (Place).
  std::unique_ptr<meet::MeetingPlace> meetingPlace;
  bool sysopAvailable = false;  // node.dat said so at the join (line 15 = Y)
  // A failure was said in the own window and the meeting place has not worked since.
  bool placeFailing = false;
  std::array<ChatWindow, 7> windows;  // 1 to 6
  std::int16_t windowLines = 0;
  Editor editor;
  // The node chose its window (auto) and gave way on it to another run: it takes another.
  bool windowLost = false;
  SysopChat sysopChat;
  Figure figure;
  // The join has begun: from here on every end of the run leaves the chat.
  bool chatBegun = false;
  std::vector<PageFileWrite> pageFiles;
  // The status files read while /PAGE's prompt waits for the node (page_node.cpp), by node; the
  // dialogue drops them as it ends.
  std::vector<pc::FileCall> statusReads;

  // The rest runs only inside the chat's own files.

  // chat_config.cpp
  // The join, and what a refused join told the caller kept up long enough to read.
  [[nodiscard]] MaybeStop JoinShowingRefusal();
  // The join once more, after another run took the window the node had chosen itself (auto):
  // the node forgets what it kept of the files it left and takes another window.
  [[nodiscard]] MaybeStop JoinAgain();
  void WriteClosingLines();
  // The text of a table entry in the configured language: German for language 1, English for
  // any other (Say), or none for a language other than 1 and 2 (SayOrNone).
  std::string_view Say(const Bilingual& text) const;
  std::optional<std::string_view> SayOrNone(const Bilingual& text) const;
  bool German() const { return chatConfig.language == kGerman; }
  // join.cpp
  // Frees a record as the leave step does: name and slots blank, active 0; channel and liveSlot
  // keep their values. Written at once, errors ignored.
  void ClearRecord(int index);
  // One record of the meeting place into record, waited for; the error of the read. A read that
  // failed because the place was lost enters it again; the record keeps what the failed read
  // left in it.
  int ReadChatRecord(int index, NodeRecord& record);
  // join.cpp
  std::string ChooseChatName() const;
  // A refused join: a line of its own to the caller, on both sides, and the reason in the log,
  // on the local screen too when the caller's line does not give it; the stop.
  [[nodiscard]] door::Stop RefuseJoin(std::string_view text);
  [[nodiscard]] door::Stop RefuseJoin(std::string_view callerLine, std::string_view reason);
  // Every one of the windows a caller may take is taken.
  [[nodiscard]] door::Stop RefuseFullChat(int callerWindows);
  [[nodiscard]] MaybeStop CheckNodeNumbers();
  void ResetRecordsAndWindows();
  [[nodiscard]] MaybeStop RegisterOwnRecord();
  void EnterSysopRecord();
  void WriteSlotLine(int index, std::int16_t slot, std::string_view text);
  // chat_screen.cpp
  // A text on the sysop's row below the box, on the local screen only; the cursor and the
  // colours stay where they were.
  void ShowLocalHint(std::string_view text);
  void DrawHeader(int window);
  void EraseHeader(int window);
  void WindowRows();
  void BottomRow();
  void LocalHintRow();
  void HintBar(std::string_view text);
  // chat_loop.cpp
  void ReturnToTypingPosition();
  ChatWindow& OwnWindow();
  pc::Text<78>& CurrentLine();
  void NextLine();
  void Backspace();
  [[nodiscard]] MaybeStop Enter();
  void WrapLine();
  void Character(char key);
  void ScrollAndRedraw();
  bool KeyWaiting();
  std::uint32_t TurnsUntilNextDuty();
  int TurnsCounted();
  // The idle time-out: the clock time (ms) of its next step (the warning, the end), UINT64_MAX
  // while it is off; the step when it is due, in a turn or in a dialogue's key wait.
  std::uint64_t IdleDueMs() const;
  void WatchIdle(bool inDialogue);
  void ShowIdleLine(std::string_view text, bool inDialogue);
  // What a key wait does while the participant is in a dialogue (the door's key-wait duty).
  void KeyWaitWork();
  std::uint64_t KeyWaitDueMs() const;
  // own_lines.cpp: the lines into the own record and the sysop's, a slot switch at a time.
  // Publishes the own lines still held (and the sysop's during sysop chat), waiting as long as
  // that takes.
  void PublishHeldOwnLines();
  LineWriter OwnWriter();
  LineWriter SysopWriter();
  void ShowTyping(const LineWriter& writer, std::string_view text);
  void ShowFinished(const LineWriter& writer, std::string_view text);
  std::uint64_t MsUntilSwitch(const LineWriter& writer);
  void PublishLines(const LineWriter& writer);
  void NoteSwitch(const LineWriter& writer);
  void ShowOwnTyping(std::string_view text);
  void ShowOwnFinished(std::string_view text);
  void StartOwnLines();
  void PublishOwnLines();
  std::uint64_t MsUntilOwnLineDue();
  bool HoldsMostOwnLines() const;
  void PublishHeldLines(std::initializer_list<LineWriter> writers);
  void TakeRecordWrite(const LineWriter& writer, std::uint16_t liveSlotBefore);
  std::uint64_t LeaveHoldMs() const;
  void HoldLeaveAnnouncement();
  // exchange.cpp
  // The exchange stops the run when the caller's carrier is gone.
  [[nodiscard]] MaybeStop ExchangeLines();
  // On a local disk, between the exchanges: the others' records read and shown as soon as the
  // watch has seen CHAT.DAT change; true when it read.
  bool ReadOnChange();
  // On a share: the others' records shown as soon as the exchange's read is back, not at the
  // next exchange.
  void ShowOthersReadWhenBack();
  bool OthersReadOut() const;
  // The exchange's header step: a header for every node in the chat, none for a free record.
  void RefreshHeaders();
  // Draws window i's header when its record is active and its name or channel is not the one
  // shown.
  void DrawHeaderWhenChanged(int i);
  bool CarrierHeld();
  void ReadOtherRecords();
  // The others' records from the read under way, when it is back (true then).
  bool TakeOthersRead();
  void ShowOtherLines();
  // Says in the own window and the log when the exchange starts failing, with the DOS error,
  // and when it works again: once each per failure.
  void SayChatFileState(int readError);
  // A line of the node's own in the own window, above the line being typed.
  void ShowOwnWindowLine(std::string_view text);
  void CopyLines(int i);
  // commands.cpp
  bool NamesSysop(std::string_view line) const;
  bool Accepted(std::string_view line) const;
  void ShowUnrecognized();
  // channels.cpp
  struct ChannelAnswer {
    std::string typed;  // as shown in the answer texts; Enter shows as "0"
    int number = 0;     // its decimal value; 0 when it is not a number
  };
  bool KeyWithin(int ms, char& key);
  std::optional<ChannelAnswer> ReadChannelAnswer();
  bool ChannelBusy(int number) const;
  void ShowChannelPrompt(ChatWindow& window);
  // page_node.cpp
  // The dialogues in line 2 of the own window. DialogueWindowEnd puts the typing position on the
  // window's last line (the current line with it) and redraws; ShowDialogueLine puts the text
  // into line 2 (none: line 2 keeps what it shows) and ends the dialogue step.
  void DialogueWindowEnd();
  void ClearDialogueWindow();
  void ShowDialogueLine(std::optional<std::string_view> text);
  // The status file of every node the caller may page, read in the background; the calls by
  // node, none for the own node. The names the BBS writes (StatusFileNames) are opened by name
  // first: a share that keeps directory listings cached may list a file that is gone, or not yet
  // one that was just made. Any other spelling is found by a directory search.
  std::vector<pc::FileCall> StartStatusReads() const;
  std::vector<std::string> PageFileNames(int node) const;
  void StartPageFile(int node);
  // The page files written since the last look: a failure is said in the own window and the
  // log.
  void TakePageFileResults();
  // page_sysop.cpp
  std::uint16_t ToneMs() const;
  bool PlayCycle();
  // sysop_chat.cpp
  void SysopReturnsCaller();
  // Puts the sysop's record into its waiting state (name, channel 1, availability text).
  void SetSysopWaitingRecord();
  // After sysop chat ended: the waiting record, once the sysop's lines have reached the readers.
  void PutSysopRecordWaitingWhenDue();
  std::string_view AvailabilityText() const;
  // whos_online.cpp
  std::string WorkDir() const;
  // The names the BBS writes node n's status file under: whoson.N, WHOSON.N.
  std::vector<std::string> StatusFileNames(int node) const;
  std::optional<std::string> StatusFileByName(int node) const;
  std::map<std::uint32_t, std::string> StatusFiles() const;
  std::string_view ActivityText(int code) const;
  // figure.cpp
  void ResetFigure();
  int FreeWindow() const;
  void TryStartFigure();
  // presence.cpp
  // The join's check, before the meeting place is entered: when a running node holds the own
  // window, the node says so on both sides and stops.
  [[nodiscard]] MaybeStop RefuseHeldWindow();
  // The join's claim for auto, in place of that check: takes the lowest free window a caller may
  // take (not the sysop's with line 15 = Y) into ownNode, as the meeting place judges the
  // windows, held against nodes that claim it at the same moment; when none is free, the caller is
  // told that the chat is full, and the run stops.
  [[nodiscard]] MaybeStop ClaimFreeWindow();
  // Starts the own beat, once the own record is in the meeting place.
  void StartBeating();
  // One call per turn of the main loop; it does nothing until the next beat is due. A stop when
  // another run took the own window (given by number; on auto the node takes another).
  [[nodiscard]] MaybeStop LivenessTick();
  // The beat alone, for a dialogue's key wait: the node goes on showing that it runs, and the
  // screen, which the dialogue owns, is left alone. Another run on the own window raises the
  // stop in the door, so that the wait gives up.
  void KeepBeating();
  // Ends the own beat (its record is emptied).
  void StopBeating();
  // At the leave, before the cleared record goes out: the beat says that the node is leaving,
  // so that the others free the record should the cleared one never land.
  void MarkLeaving();
  // The leaving beat stays when the cleared record did not land (StopBeating keeps it).
  void KeepLeavingBeat();
  meet::Pause PlacePause();
  meet::NodeFacts OwnFacts() const;
  [[nodiscard]] door::Stop Refuse();
  // The stop that ends the chat in a window given way on (windowLost), once; none otherwise.
  [[nodiscard]] MaybeStop LeaveLostWindow();
  void TakeWindow(int window, int last);
  std::uint32_t OwnBbsNode() const;
  // The own beat (and the own record kept), when it is due; with look, a look at the others'
  // beats as well.
  [[nodiscard]] MaybeStop BeatWhenDue(bool look);
  void LearnReaderIntervals();
};

// One of the names of the channel command (commands.cpp), for the sysop's lines.
bool IsChannelCommand(std::string_view line);
// The help's rows (commands.cpp): the texts in the order of their places, two to a row, each
// padded to 38 columns; a last text without a second one has a row of its own.
std::vector<std::string> HelpRows(std::vector<std::pair<int, std::string>> placedTexts);

}  // namespace chat
