/*
 * Sorts note events by time in place with an introsort. partitionStage splits ranges of more than
 * 16 events around a median-of-three pivot, recursing on the right part and looping on the left,
 * and switches a range to heap sort once its depth budget runs out. Ranges of 16 or fewer are left
 * unsorted there. finalInsertionStage then finishes the whole array in one pass. Every comparison
 * goes through earlier, a strict < on time.
 */
#include "RenderJob.h"

#include <bit>
#include <utility>

namespace oxbrook
{
namespace
{

// Ranges of this many events or fewer are left to the final insertion stage.
constexpr size_t kInsertionThreshold = 16;

bool earlier(const MidiEvent& a, const MidiEvent& b) noexcept
{
    return a.time < b.time;
}

// Sifts `value` into the hole at `hole` of a max-heap of `length` events.
void siftIntoHole(MidiEvent* heap, size_t hole, size_t length, MidiEvent value) noexcept
{
    const size_t top = hole;

    // The hole first sinks toward the greater child until it reaches a node with fewer than two
    // children; value is then sifted back up, never above top. For length 6 the loop stops at hole
    // 2, whose only child is 5.
    while (hole < (length - 1) / 2)
    {
        size_t child = 2 * hole + 2;
        // On equal times the right child moves up.
        if (earlier(heap[child], heap[child - 1]))
            --child;
        heap[hole] = std::move(heap[child]);
        hole = child;
    }

    if (length % 2 == 0 && hole == (length - 2) / 2)
    {
        heap[hole] = std::move(heap[2 * hole + 1]);
        hole = 2 * hole + 1;
    }

    while (hole > top)
    {
        const size_t parent = (hole - 1) / 2;
        if (!earlier(heap[parent], value))
            break;
        heap[hole] = std::move(heap[parent]);
        hole = parent;
    }

    heap[hole] = std::move(value);
}

void heapSort(MidiEvent* range, size_t count) noexcept
{
    // Starts at the last parent, (count - 2) / 2, and works down to 0. For count 17, p runs from 7
    // to 0. count is always above 16 here, so count - 2 cannot wrap.
    for (size_t p = (count - 2) / 2 + 1; p-- > 0;)
        siftIntoHole(range, p, count, std::move(range[p]));

    for (size_t end = count - 1; end > 0; --end)
    {
        MidiEvent taken = std::move(range[end]);
        range[end] = std::move(range[0]);
        siftIntoHole(range, 0, end, std::move(taken));
    }
}

void movePivotToFirst(MidiEvent* events, size_t lo, size_t hi) noexcept
{
    // For lo 0 and hi 20 the candidates are 1, 10 and 19; their median is swapped into lo.
    const size_t a = lo + 1, b = lo + (hi - lo) / 2, c = hi - 1;
    using std::swap;

    if (earlier(events[a], events[b]))
    {
        if (earlier(events[b], events[c]))
            swap(events[lo], events[b]);
        else if (earlier(events[a], events[c]))
            swap(events[lo], events[c]);
        else
            swap(events[lo], events[a]);
    }
    else if (earlier(events[a], events[c]))
        swap(events[lo], events[a]);
    else if (earlier(events[b], events[c]))
        swap(events[lo], events[c]);
    else
        swap(events[lo], events[b]);
}

void partitionStage(MidiEvent* events, size_t lo, size_t hi, unsigned depth) noexcept
{
    while (hi - lo > kInsertionThreshold)
    {
        if (depth == 0)
        {
            heapSort(events + lo, hi - lo);
            return;
        }
        --depth;

        movePivotToFirst(events, lo, hi);

        // The pivot stays at lo. The median choice keeps both scans inside the
        // range; the bounds only make that independent of NaN times.
        size_t i = lo + 1, j = hi;
        for (;;)
        {
            while (i < hi - 1 && earlier(events[i], events[lo]))
                ++i;
            --j;
            while (j > lo && earlier(events[lo], events[j]))
                --j;
            if (!(i < j))
                break;
            std::swap(events[i], events[j]);
            ++i;
        }

        // The left part [lo, i) still holds the pivot at lo. Looping on it while recursing on the
        // right limits the recursion.
        partitionStage(events, i, hi, depth);
        hi = i;
    }
}

// Shifts the event at k left past every earlier event with a greater time.
void insertAt(MidiEvent* events, size_t k) noexcept
{
    MidiEvent value = std::move(events[k]);
    while (k > 0 && earlier(value, events[k - 1]))
    {
        events[k] = std::move(events[k - 1]);
        --k;
    }
    events[k] = std::move(value);
}

void finalInsertionStage(MidiEvent* events, size_t count) noexcept
{
    // Events earlier than the first move straight to the front in one block move; the others shift
    // one step at a time.
    const size_t guardedEnd = std::min(count, kInsertionThreshold);

    for (size_t k = 1; k < guardedEnd; ++k)
    {
        if (earlier(events[k], events[0]))
        {
            MidiEvent value = std::move(events[k]);
            std::move_backward(events, events + k, events + k + 1);
            events[0] = std::move(value);
        }
        else
        {
            insertAt(events, k);
        }
    }

    for (size_t k = guardedEnd; k < count; ++k)
        insertAt(events, k);
}

} // namespace

void sortMidiEvents(std::vector<MidiEvent>& events) noexcept
{
    const size_t count = events.size();
    // A single event gives depth 0, but 1 is at most 16, so the partition loop never runs.
    if (count == 0)
        return;

    // Twice floor(log2 count): 1000 events have bit_width 10, giving a depth of 18.
    const auto depth = static_cast<unsigned>(2 * (std::bit_width(count) - 1));
    partitionStage(events.data(), 0, count, depth);
    finalInsertionStage(events.data(), count);
}

} // namespace oxbrook
