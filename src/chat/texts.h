#pragma once
// Every text of the chat that exists in both languages, in one table: its German and its
// English form, each turned into code page 437 at compile time. ChatNode::Say picks the one of
// the configured language.

#include <cstddef>
#include <string_view>

#include "pc/cp437.h"

namespace chat {

// G and E are the array sizes of the source literals, terminating NUL included, and are deduced
// separately because the two languages rarely need equally long texts.
template <std::size_t G, std::size_t E>
struct BilingualText {
  pc::Cp437Literal<G> german;
  pc::Cp437Literal<E> english;
};

// A text in both languages; the literals stand in the source as they read.
template <std::size_t G, std::size_t E>
consteval BilingualText<G, E> Both(const char (&german)[G], const char (&english)[E]) {
  // Being consteval, this cannot be called with text that is known only at run time.
  return {pc::Cp437(german), pc::Cp437(english)};
}

// Any entry of the table: both forms as views.
struct Bilingual {
  // The views point into the entry they were made from and own nothing. The table's entries have
  // static storage, so their views stay valid; a Bilingual kept from a temporary entry would
  // dangle.
  std::string_view german;
  std::string_view english;
  template <std::size_t G, std::size_t E>
  constexpr Bilingual(const BilingualText<G, E>& text)  // NOLINT: every entry converts
      : german(text.german.view()), english(text.english.view()) {}
};

namespace texts {

// The join, the leave and the sysop's record.
inline constexpr auto kEntersChat = Both(" betritt den Chat", " enters chat");
inline constexpr auto kHasLeftChat = Both(" hat den Chat verlassen.", " has left chat.");
// AvailabilityText picks between this and the next entry by the chat file's sysopAvailable, and
// SetSysopWaitingRecord puts the result into slot1 of the sysop's record.
inline constexpr auto kSysopAvailable =
    Both("Sysop verfügbar für Chat", "Sysop available for Chat");
inline constexpr auto kSysopNotAvailable =
    Both("Sysop nicht verfügbar für Chat", "Sysop not available for Chat");

// The split screen.
inline constexpr auto kHelpCommand = Both("/Hilfe", "/Help");
inline constexpr auto kHelpHint = Both("- für Online Hilfe", "- for Online Help");
inline constexpr auto kHelpLine = Both("/HILFE  -  für Online Hilfe", "/HELP  -  for Online Help");
inline constexpr auto kSysopHint =
    Both(" ALT-C für starten/beenden des Sysopchats", " ALT-C to enter/leave  sysopchat");
// ToggleSysopChat shows this and leaves sysop chat off when sysopInChat is not set.
inline constexpr auto kSysopChatNeedsLine15 =
    Both(" Sysopchat nur mit Zeile 15 = Y in der Konfiguration",
         " Sysop chat needs line 15 = Y in the configuration");
inline constexpr auto kChannelLabel = Both(" Kanal ", " Channel ");

// The commands.
inline constexpr auto kUnrecognized =
    Both("Unbekannter Befehl (versuchs mal mit /Hilfe).", "Unrecognized command (try /HELP).");
inline constexpr auto kHelpHelp = Both("/HILFE = Dieser Screen", "/HELP = This screen");
inline constexpr auto kPageHelp = Both("/RUFE = Rufe User in Chat", "/PAGE = Page another user");
inline constexpr auto kEndHelp = Both("/ENDE = Chat verlassen", "/END = Leave chat");
inline constexpr auto kUserHelp = Both("/USER = Wer ist Online", "/USER = Whos online");
inline constexpr auto kChannelHelp =
    Both("/KANAL = In privaten Kanal wechseln", "/CHANNEL = Switch to private channel");
inline constexpr auto kSysopHelp = Both("/SYSOP = Rufe Sysop", "/SYSOP = Page Sysop");

// The channel prompt.
inline constexpr auto kChannelInfo1 =
    Both("Alle Kanäle ausser Kanal 1 & 2 sind private Kanäle und können",
         "Only channel 1 & 2 are public channels. All other are private and");
inline constexpr auto kChannelInfo2 = Both("nur von jeweils 2 Teilnehmern benutzt werden.",
                                           "can only used by 2 Users at the same time.");
// The range is plain text in both forms, so a changed channel limit has to be edited here twice.
inline constexpr auto kChannelPrompt =
    Both("In welchen Kanal möchtest Du wechseln ? (1-20)", "Please select Channel ? (1-20)");
inline constexpr auto kChannelDone = Both("Wechsel auf Kanal ", "Change to channel ");
inline constexpr auto kChannelInvalid = Both("Ungültiger Kanal : ", "Invalid channel : ");
inline constexpr auto kChannelBusy =
    Both("Privater Kanal ist schon von 2 Usern belegt.", "Private channel is busy.");

// Paging another node.
inline constexpr auto kPageWhich = Both("Welche Line soll gerufen werden?? ", "Page which node??");
inline constexpr auto kPageWrongNode = Both("Falsche Line Nummer!", "Incorrect Node number !");
inline constexpr auto kPageNobody =
    Both("Niemand auf dieser Line...", "There is no one on this node...");
inline constexpr auto kPageNotAvailable =
    Both("Dieser User ist im Momment zum Chat nicht verfügbar.",
         "This user is not avilable for chat now.");
inline constexpr auto kPageNoAnswer =
    Both("Die BBS-Dateien antworten nicht. Bitte später nochmal.",
         "The BBS's files do not answer. Please try again later.");
inline constexpr auto kPaging =
    Both("Rufe anderen User. Das kann jetzt etwas dauern. Bitte warten....",
         "Page other user. This may take a while. Be patient....");
inline constexpr auto kPageFileLine =
    Both(" möchte mit dir chatten.", " would like to chat with you.");
// A page file the BBS's directory did not take, in the own window: the node and the DOS error
// follow.
inline constexpr auto kPageFileNotWritten =
    Both("die Ruf-Datei ist nicht schreibbar, Line ", "the page file cannot be written, node ");

// Paging the sysop.
inline constexpr auto kPageSysopQuestion = Both(
    "Bist du sicher das du den Sysop stören möchtest ?? ", "Are you shure to page the sysop ??");
inline constexpr auto kPagingSysop =
    Both("Rufe den Sysop. Bitte warten....", "Page sysop. Be patient....");
inline constexpr auto kSysopNotThere =
    Both("Der Sysop scheint nicht da zu sein....", "The sysop seems to be not there....");

// Who's online.
inline constexpr auto kNodeLabel = Both("Line ", "Node ");
inline constexpr auto kWaitingForCaller = Both(" : Wartet auf Anrufer", " : Waiting for caller");
inline constexpr auto kFilesNoAnswer =
    Both(" : Keine Antwort von den BBS-Dateien", " : No answer from the BBS's files");
inline constexpr auto kActivityAvailable =
    Both("═ Verfügbar für Chat. ", "═ Available for für Chat. ");
inline constexpr auto kActivityNotAvailable =
    Both("═ Nicht verfügbar für Chat. ", "═ Not available for Chat. ");
inline constexpr auto kActivityTransfer = Both("═ Übertraegt File(s). ", "═ Transfering File(s). ");
inline constexpr auto kActivityMessages =
    Both("═ Gibt Nachricht(en) ein. ", "═ Enters message(s). ");
inline constexpr auto kActivityDoor = Both("═ Ist in einer Door. ", "═ Is in a door. ");
// A caller in the chat: the channel's number and ". " follow.
inline constexpr auto kActivityInChat = Both("═ Im Chat, Kanal ", "═ In chat, channel ");
// The listing's last line when more nodes than lines are listed: the count is in between.
inline constexpr auto kMoreNodes = Both("... und ", "... and ");
inline constexpr auto kMoreNodesEnd = Both(" weitere Lines", " more nodes");
// A BBS with more nodes than windows, none of them in the chat or with a status file.
inline constexpr auto kNoOtherNode =
    Both("Sonst niemand im Chat, und keine Line hat eine Statusdatei.",
         "No one else in the chat, and no node has a status file.");

// A join the sysop's set-up refuses (the chat file cannot be written, a window the layout has
// no place for): what the caller is told; the sysop's screen and the log give the reason.
inline constexpr auto kChatNotAvailable =
    Both("Der Chat ist gerade nicht verfügbar. Bitte sag dem Sysop Bescheid.",
         "The chat is not available right now. Please tell the sysop.");

// CHAT.DAT failing while the chat runs, in the own window: the DOS error follows the first
// part, then the second.
inline constexpr auto kChatFileNotRead =
    Both("die Chat-Datei ist nicht lesbar: ", "the chat file cannot be read: ");
inline constexpr auto kChatFileNotWritten =
    Both("die Chat-Datei ist nicht schreibbar: ", "the chat file cannot be written: ");
inline constexpr auto kTryingAgain = Both(", neuer Versuch", ", trying again");
inline constexpr auto kChatFileWorksAgain =
    Both("die Chat-Datei geht wieder", "the chat file works again");

}  // namespace texts
}  // namespace chat
