#pragma once
// The classic system unit on the current machine: the program's run, its command line and the
// door's own setting, how far a stop has come (pc/dos/program.h tells what each means), the
// pseudo-random generator.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pc {

int RunProgram(const std::function<int()>& mainFlow);

// Command line. Argument 0 is the program's name; ParamStr(i) beyond the count is empty.
void SetCommandLine(std::vector<std::string> arguments);
int ParamCount();
std::string ParamStr(int i);
// The idle time-out in minutes (VOSTREL_IDLE_MINUTES); 0 for none.
std::uint16_t IdleMinutes();

bool TakeStopSignal(std::string& name);
void CutWaitsShort();
void HoldStopSignals();
bool WaitsCutShort();

void Randomize();                           // seeds the generator from the clock
std::uint16_t Random(std::uint16_t below);  // 0 to below - 1 (0 when below is 0)
void RandSeed(std::uint32_t seed);

}  // namespace pc
