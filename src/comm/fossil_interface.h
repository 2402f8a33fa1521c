#pragma once
// The FOSSIL driver's calls through interrupt 14h (AH = function, DX = FOSSIL port).

#include <cstdint>

namespace comm {

std::uint8_t FossilSpeedCode(std::uint16_t speedBps);
void FossilSetSpeed(std::int16_t fossilPort, std::uint16_t speedBps);  // 00h
void FossilSend(std::int16_t fossilPort, char c);                      // 01h
char FossilReceive(std::int16_t fossilPort);      // 03h, then 02h only when a character waits
bool FossilCharWaiting(std::int16_t fossilPort);  // 03h, AH bit 0
bool FossilCarrier(std::int16_t fossilPort);      // 03h, AL bit 7
bool FossilInit(std::int16_t fossilPort);         // 04h with BX = 0; true on 1954h
void FossilDeinit(std::int16_t fossilPort);       // 05h
void FossilFlush(std::int16_t fossilPort);        // 08h

}  // namespace comm
