// gui_fault_alloc.h - makes chosen allocations fail, or watches them, by replacing malloc and free
// for the whole test process. An allocation is chosen by its size and by the function that asked
// for it (a part of its mangled name, found with dladdr: the executable must export its symbols).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace allocfault
{

// Stands for `bytes` to match an allocation of any size.
constexpr std::size_t AnySize = static_cast<std::size_t>(-1);

// The (skip + 1)-th allocation of exactly `bytes` asked for by a function whose symbol contains
// `caller` runs `onMatch` and, if `fail`, returns null. Matching stops after that one.
void Arm(std::size_t bytes, const char *caller, int skip, bool fail, std::function<void()> onMatch = {});
bool Matched();
void Disarm();

// Records, in order, "alloc N" for each allocation of `bytes` asked for by `caller` and "free N"
// when that block is released.
void Watch(std::size_t bytes, const char *caller);
std::vector<std::string> StopWatching();

} // namespace allocfault
