#pragma once
// How a node learns what the others type: headers, the carrier test, the reads of the other
// records and the two-slot protocol.

namespace chat {

void ExchangeLines();

}  // namespace chat
