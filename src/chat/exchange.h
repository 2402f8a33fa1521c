#pragma once
// How a node learns what the others type: headers, the carrier test, the reads of the other
// records and the two-slot protocol.

namespace chat {

void ExchangeLines();
// The exchange's header step: a header for every node in the chat, none for a free record.
void RefreshHeaders();

}  // namespace chat
