// gui_fault_alloc.cpp - see gui_fault_alloc.h.
#include "gui_fault_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

// The replacements below reach glibc's real allocator through these names, since calling malloc or
// free by name would come back to them.
extern "C" void *__libc_malloc(std::size_t size);
extern "C" void __libc_free(void *block);

namespace
{

struct Rule
{
    std::size_t bytes = 0;
    std::string caller;
    int skip = 0;
    bool fail = false;
    std::function<void()> onMatch;
};

std::mutex lock;
std::atomic<bool> armed{false};
std::atomic<bool> matched{false};
std::atomic<bool> watching{false};
Rule rule;
std::size_t watchBytes = 0;
std::string watchCaller;
// A released block's slot turns null but keeps its place, so "free N" carries the number its
// "alloc N" had.
std::vector<void *> watched;
std::vector<std::string> events;

// Set while the replacement itself runs, so that what it calls allocates normally.
thread_local bool inside = false;

// A caller for which dladdr finds no symbol name never matches.
bool CalledFrom(void *returnAddress, const std::string &part)
{
    Dl_info info;
    return dladdr(returnAddress, &info) != 0 && info.dli_sname && std::strstr(info.dli_sname, part.c_str());
}

bool Fits(std::size_t size, std::size_t wanted)
{
    return wanted == allocfault::AnySize || size == wanted;
}

} // namespace

extern "C" void *malloc(std::size_t size)
{
    if ((!armed.load() && !watching.load()) || inside)
        return __libc_malloc(size);

    inside = true;
    void *const from = __builtin_return_address(0);
    bool fail = false;
    std::function<void()> onMatch;
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Size is compared first, so the symbol lookup runs for fitting sizes only, and `skip`
        // counts down only on full matches: from 2, two pass and the third finds 0. `armed` is
        // read again because another thread may have used up the rule meanwhile.
        if (armed.load() && Fits(size, rule.bytes) && CalledFrom(from, rule.caller) && rule.skip-- == 0)
        {
            armed = false;
            matched = true;
            fail = rule.fail;
            onMatch = rule.onMatch;
        }
    }
    // Runs without the lock but with `inside` still set, so what the callback allocates on this
    // thread is neither matched nor recorded.
    if (onMatch)
        onMatch();
    void *const block = fail ? nullptr : __libc_malloc(size);
    if (block && watching.load() && Fits(size, watchBytes) && CalledFrom(from, watchCaller))
    {
        const std::lock_guard<std::mutex> hold(lock);
        watched.push_back(block);
        events.push_back("alloc " + std::to_string(watched.size()));
    }
    inside = false;
    return block;
}

extern "C" void free(void *block)
{
    if (block && watching.load() && !inside)
    {
        inside = true;
        {
            const std::lock_guard<std::mutex> hold(lock);
            for (std::size_t i = 0; i < watched.size(); ++i)
                if (watched[i] == block)
                {
                    // Forgotten before the block is released, so that the same address handed out
                    // again is not taken for this block.
                    watched[i] = nullptr;
                    events.push_back("free " + std::to_string(i + 1));
                }
        }
        inside = false;
    }
    __libc_free(block);
}

namespace allocfault
{

void Arm(std::size_t bytes, const char *caller, int skip, bool fail, std::function<void()> onMatch)
{
    const std::lock_guard<std::mutex> hold(lock);
    rule = Rule{bytes, caller, skip, fail, std::move(onMatch)};
    matched = false;
    armed = true;
}

bool Matched()
{
    return matched.load();
}

// Leaves `matched` alone, so Matched() still answers afterwards.
void Disarm()
{
    armed = false;
}

void Watch(std::size_t bytes, const char *caller)
{
    const std::lock_guard<std::mutex> hold(lock);
    watchBytes = bytes;
    watchCaller = caller;
    watched.clear();
    events.clear();
    watching = true;
}

std::vector<std::string> StopWatching()
{
    // Lowered before locking: copying `events` allocates, and while watching, the replacement
    // would wait for this very lock.
    watching = false;
    const std::lock_guard<std::mutex> hold(lock);
    return events;
}

} // namespace allocfault
