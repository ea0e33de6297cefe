// heap_prefault.h - the fault-in of a load's fresh heap on a second thread, ahead of the rows
// written in it, on a core that would otherwise wait for the helper.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

// A first load, or one of a larger picture than the last, finds no freed pages to reuse. While
// the GUI thread works through the steps of a load, a second thread faults in, ahead of it, the
// fresh heap that those steps are about to allocate: that costs what the GUI thread leaves of its
// core while it waits for the helper, and the helper's core once the decode is over. Stopped and
// joined on destruction.
class HeapPrefault
{
public:
    // bytes: what the load will allocate from here on
    explicit HeapPrefault(std::size_t bytes);
    ~HeapPrefault();
    HeapPrefault(const HeapPrefault &) = delete;
    HeapPrefault &operator=(const HeapPrefault &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};
