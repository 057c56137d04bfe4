#pragma once

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamData.h"
#include "Core/Memory.h"

#include <atomic>
#include <cstdint>

namespace tmb {

class CAudioParam;

// A time-stamped copy of one value change of one parameter, independent of
// the objects that made it: its values live in the event's own buffer and its
// items in the event's own set. One event may sit in several lists at once
// (the collector's pending list, a parameter's block list, listener queues,
// a private list being posted); each list holds one reference. The reference
// count is changed from more than one thread, so it is atomic; everything
// else is written only while the event sits in the pending list alone (merge)
// or by the flush that moves it out of it (time), and read afterwards.
class CAudioParamEvent final : public CCheckedObject {
public:
    // Values kept without a second allocation.
    static constexpr int32_t kInlineValues = 16;

    // Fields, in declaration order.
    // Pending: offset in seconds from the start of the block that takes the
    // event up. After the flush (and for events made on the audio thread):
    // the absolute stream position in seconds at which the change applies.
    double time = 0.0;
    CAudioParam* param = nullptr;  // not owned
    // The copy of the change; its values point at the event's buffer (none
    // when the count is 0) and its data at the event's items.
    CAudioParamChange change;
    double* valueBuffer;            // inlineValues or a pooled block
    int32_t valueCapacity = kInlineValues;
    double inlineValues[kInlineValues];
    CAudioParamData items;          // copies of the items the ids name
    std::atomic<int32_t> refCount{1};

    CAudioParamEvent();
    ~CAudioParamEvent();
    CAudioParamEvent(const CAudioParamEvent&) = delete;

    // Event blocks are recycled process-wide through a lock-free spare list
    // (bounded): an event made on the audio thread reuses the block of one
    // released on any thread, so that a change made there (a meter switched
    // on) takes no memory in steady state.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
    // The blocks the spare list holds (for tests).
    static int32_t getSpareBlockCount();
    CAudioParamEvent& operator=(const CAudioParamEvent&) = delete;

    // A new event with one reference, holding a copy of the change (values
    // copied for float data; ids imported into the event's items otherwise).
    static CAudioParamEvent* create(CAudioParam* param, const CAudioParamChange& change, double time);

    // Merges a later change of the same group into this event; false when the
    // formats differ or a gap would remain (the caller then queues it).
    bool merge(const CAudioParamChange& next);
    // Whether merge would take the change (same format, no gap).
    bool accepts(const CAudioParamChange& next) const;

    // Takes one more reference.
    void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the event is deleted with the last one.
    void release();
    // Drops one reference and tells whether it was the last one, without
    // deleting anything: the caller then disposes of the event (the audio
    // thread hands it to the posting side, see
    // CAudioParamCollector::releaseOnAudioThread).
    bool dropRef() { return refCount.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    int32_t getRefCount() const { return refCount.load(std::memory_order_acquire); }

    int32_t getFirstElement() const { return change.firstElement; }
    int32_t getCount() const { return change.count; }
    int32_t getGroup() const { return change.group; }
    // Values per element in the buffer: the element size for float data,
    // one id per element otherwise.
    int32_t getStride() const { return change.format.dataType == 0 ? change.format.elementSize : 1; }

private:
    // Sizes the buffer for n values; keeps the first keep values.
    void reserveValues(int32_t n, int32_t keep);
    // Removes the items that elements [from, to) name (data types other than 0).
    void removeItemsOf(int32_t from, int32_t to);
    // Writes count elements of src (values or ids imported from data) at
    // element position at of the buffer.
    void writeElements(int32_t at, const double* src, int32_t count, const CAudioParamData* data);
};

// A singly linked list of event references with pooled nodes: page k holds
// 2^k nodes, pages are kept until the list is destroyed, so a list that has
// reached its working size appends and clears without allocating. No lock of
// its own: the owner serialises access (the pending list is guarded by the
// audio environment's lock; block lists and listener queues belong to the
// audio thread; private lists to the thread that fills and posts them).
class CAudioParamEventList : public CCheckedObject {
public:
    static constexpr int32_t kMaxPages = 24;

    struct Node {
        CAudioParamEvent* event;
        Node* next;
    };

    // Fields, in declaration order.
    Node* pages[kMaxPages] = {};
    int32_t nodeCount = 0; // 2^pageCount - 1
    int32_t pageCount = 0;
    Node* freeNodes = nullptr;
    Node* head = nullptr;
    Node* tail = nullptr;
    // The next list of a chain of spare lists kept by their owner.
    CAudioParamEventList* nextSpare = nullptr;

    CAudioParamEventList() = default;
    ~CAudioParamEventList();
    CAudioParamEventList(const CAudioParamEventList&) = delete;
    CAudioParamEventList& operator=(const CAudioParamEventList&) = delete;

    // A new event (one reference: the list's) copying the change, appended.
    // None only when the list cannot grow any more (2^24 - 1 nodes); the
    // event is then not made.
    CAudioParamEvent* addEvent(CAudioParam* param, const CAudioParamChange& change, double time);
    // Appends an existing event and takes a reference to it; false (no
    // reference taken) only when the list cannot grow any more.
    bool append(CAudioParamEvent* event);
    // Merges the change into the matching pending event of the same
    // parameter, group and time; false when nothing matched or the merge was
    // refused. The match is the last such event, or, for a change that does
    // not replace, an earlier one that takes it when every later event of the
    // group at that time neither replaces nor touches the change's elements
    // (so that alternating sets of separate elements fold too). An event
    // followed by an all-groups event of the parameter at or after its time
    // is no match; changes of all groups never merge. The merged event moves
    // to the end of the list, where the change would have been queued.
    bool mergePending(CAudioParam* param, const CAudioParamChange& change, double time);
    // What the pending list does with every change made off the audio
    // thread, processing or not, so that the work a block takes up stays
    // bounded however many changes arrive between two blocks: the change is
    // merged (true: nothing to queue), or the events of the parameter at the
    // same time that the change makes void are taken out of the list (false:
    // the caller queues the change). A change of all groups voids every
    // event of the parameter at its time (the storage takes it whole); one
    // that replaces a group from its first element voids that group's events
    // of its format. Voided events are kept alive by superseded when given
    // (so that nothing is freed on the caller's thread), else released.
    bool foldPending(CAudioParam* param, const CAudioParamChange& change, double time,
                     CAudioParamEventList* superseded = nullptr);
    // Releases every listed event; the nodes go back to the free chain.
    void clear();
    // clear, then frees the pages and the list itself.
    void destroyAndDelete();

    // Iteration from head to tail.
    Node* first() const { return head; }
    static Node* next(const Node* node) { return node->next; }
    bool isEmpty() const { return head == nullptr; }
    int32_t getCount() const;

    // Queue use (listeners): the first event, or none; popFront unlinks it and
    // hands its reference to the caller, who releases it when done.
    CAudioParamEvent* front() const { return head ? head->event : nullptr; }
    CAudioParamEvent* popFront();

private:
    Node* takeNode();
    // Takes the events of param at time (of the given group and format, or
    // every one when group is all groups) out of the list.
    void dropVoided(CAudioParam* param, const CAudioParamChange& change, double time,
                    CAudioParamEventList* superseded);
};

} // namespace tmb
