// heap_prefault.h - the fault-in of a load's fresh buffers on a second thread, ahead of the rows
// written in them, on a core that would otherwise wait for the helper.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Bytes that a load is about to write.
struct PrefaultRange
{
    unsigned char *begin;
    std::size_t bytes;
};

// A first load, or one of a larger picture than the last, finds no pages in place for its levels.
// While the GUI thread works through the steps of a load, a second thread faults in, ahead of it,
// the pages of the buffers that those steps write: that costs what the GUI thread leaves of its
// core while it waits for the helper, and the helper's core once the decode is over. Pages already
// in place cost next to nothing. Stopped and joined on destruction.
class HeapPrefault
{
public:
    // ranges: allocated buffers, in the order in which the load writes them
    explicit HeapPrefault(std::vector<PrefaultRange> ranges);
    ~HeapPrefault();
    HeapPrefault(const HeapPrefault &) = delete;
    HeapPrefault &operator=(const HeapPrefault &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};
