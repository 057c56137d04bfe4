#pragma once

#include "Audio/CAudioParamUndoStep.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

class CAudioParamCollector;
class CClassInfo;

// The steps of one undo history, oldest first, and the number of them now
// applied: steps below the position can be undone, the others redone.
class CAudioParamUndoHistory : public CCheckedObject {
public:
    // Fields, in declaration order.
    COwnedArray<CAudioParamUndoStep, 4> steps; // owned, oldest first; never more than the limit
    int32_t position = 0;                      // 0 .. count

    CAudioParamUndoHistory() = default;
    ~CAudioParamUndoHistory() = default; // the owned steps go with the array
    CAudioParamUndoHistory(const CAudioParamUndoHistory&) = delete;
    CAudioParamUndoHistory& operator=(const CAudioParamUndoHistory&) = delete;

    int32_t getCount() const { return steps.getCount(); }
    CAudioParamUndoStep* getStep(int32_t index) const { return steps[index]; }

    // Deletes the last step / the oldest step (the others move down by one).
    void deleteLast();
    void deleteFirst();

    // This history becomes a deep copy of another: the same count and
    // position, every step copied with its nodes, entries, values, items and
    // edited-element maps. Nothing is shared with the source.
    void assign(const CAudioParamUndoHistory& other);
    // A new deep copy of a history (the caller owns it).
    static CAudioParamUndoHistory* copyOf(const CAudioParamUndoHistory& other);
};

// The undo and redo history of an instance's parameter changes. A finished
// step is submitted to the current history, which undoes and redoes whole
// steps by writing the recorded values back through the parameters' central
// setter. Never built from a document by itself: the audio-side end of the
// parameter interface derives from it and sets the collector in its init.
class CAudioParamUndo : public CObject {
public:
    // The smallest limit a history gets.
    static constexpr int32_t kMinLimit = 4;

    // Fields, in declaration order.
    CCriticalSection undoLock{4000};               // guards history and everything reached from it
    CAudioParamCollector* collector = nullptr;     // not owned; set by the deriving class
    int32_t limit = kMinLimit;                     // most steps a history holds
    CAudioParamUndoHistory* history = nullptr;     // owned, or none

    CAudioParamUndo() = default;
    ~CAudioParamUndo() override;

    // Reads "undo-count-max" (missing or not an integer: 0), at least 4.
    CError* init() override;

    // Called after the history changed (a step appended, undo or redo with
    // notify set); the interface base sends the history to its clients.
    virtual void onHistoryChanged();

    // Hands a finished step over (the history owns it from now on, or it is
    // deleted: empty, or merged into the step before the position).
    // callerHoldsLock: the caller holds the undo lock already.
    void submitStep(CAudioParamUndoStep* step, bool callerHoldsLock);
    // "Undo history start" and the title of every step, oldest first; the
    // position of the history (0 without one). Line p stands for the state
    // after p steps.
    void getHistoryTitles(CStringArray& titles, int32_t& position);
    // Undoes or redoes steps until the history is at the position. Invalid
    // positions, and the current one, change nothing and notify nobody.
    void setHistoryPos(int32_t position, bool notify);

    // For the registries, which exchange histories under the undo lock.
    CCriticalSection& getUndoLock() { return undoLock; }
    CAudioParamUndoHistory* getHistory() const { return history; }
    // Takes the current history out (the caller owns it; none is left).
    CAudioParamUndoHistory* takeHistory();
    // Installs a history (or none), deleting the current one.
    void setHistory(CAudioParamUndoHistory* newHistory);
    void setCollector(CAudioParamCollector* paramCollector) { collector = paramCollector; }
    int32_t getLimit() const { return limit; }

    static CObject* create(CClassInfo* info);

private:
    // Writes the old (undo) or new (redo) values of a step back; the undo
    // lock is held.
    void applyStep(CAudioParamUndoStep* step, bool redo);
};

} // namespace tmb
