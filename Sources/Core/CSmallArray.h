#pragma once

#include "Core/Memory.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tmb {

class CString;

// The framework's growable array: a count, inline storage for N elements, a
// pointer to the elements and a capacity. A full array grows to 2n + 1
// elements (0, 1, 3, 7, 15, ...); the elements move to a block of the pooled
// allocator once the capacity exceeds N and never move back. Elements are
// moved with plain memory copies, so T is a pointer, number or plain record.
// The array owns its storage, never its elements.
template <typename T, int N = (32 + sizeof(T) - 1) / sizeof(T)>
class CSmallArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements move by memory copy");

public:
    CSmallArray() = default;
    CSmallArray(const CSmallArray&) = delete;
    CSmallArray& operator=(const CSmallArray&) = delete;
    ~CSmallArray() { releaseStorage(); }

    // Appends a value; returns the address of the new slot.
    T* append(const T& value)
    {
        T copy = value; // value may be an element of this array, which growth moves
        if (count == capacity)
            moveStorage(2 * capacity + 1);
        T* slot = items + count;
        *slot = copy;
        ++count;
        return slot;
    }

    // Appends a zero-filled element and returns its address (record arrays).
    T* appendZero()
    {
        T zero;
        std::memset((void*)&zero, 0, sizeof(T));
        return append(zero);
    }

    // Removes the item at an index; later items shift down, keeping their order.
    void remove(int32_t index)
    {
        if (index < 0 || index >= count)
            return;
        std::memmove((void*)(items + index), (const void*)(items + index + 1),
                     sizeof(T) * (size_t)(count - index - 1));
        --count;
    }

    void removeLast()
    {
        if (count > 0)
            --count;
    }

    // Appends a new zero-filled element object and returns it (arrays of
    // pointers to records the array's holder owns).
    template <typename U = T>
        requires std::is_pointer_v<U>
    std::remove_pointer_t<U>* appendNew()
    {
        using E = std::remove_pointer_t<U>;
        void* block = allocMemory(sizeof(E));
        std::memset(block, 0, sizeof(E));
        E* element = ::new (block) E();
        append(element);
        return element;
    }

    // Sets the count; new slots hold T's default (null for pointer arrays,
    // zero for numbers, the default values of a record).
    void resize(int32_t n)
    {
        if (n == count)
            return;
        if (n > capacity) {
            int32_t c = capacity;
            while (c < n)
                c = 2 * c + 1;
            moveStorage(c);
        }
        for (int32_t i = count; i < n; ++i)
            ::new ((void*)(items + i)) T();
        count = n;
    }

    T* at(int32_t index) { return items + index; }
    const T* at(int32_t index) const { return items + index; }
    T& operator[](int32_t index) { return items[index]; }
    const T& operator[](int32_t index) const { return items[index]; }

    int32_t getCount() const { return count; }
    int32_t getCapacity() const { return capacity; }
    bool isInline() const { return items == inlineItems(); }
    bool hasHeapBlock() const { return items != nullptr && items != inlineItems(); }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

    // Releases the storage and puts the array back into its new-array state,
    // so a later release or destruction frees nothing twice.
    void releaseStorage()
    {
        count = 0;
        if (hasHeapBlock())
            freeMemory(items);
        items = nullptr;
        capacity = 0;
    }

    // Destroys an array object that was itself allocated from the pools.
    void destroyAndDelete() { deletePooled(this); }

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

protected:
    T* inlineItems() { return reinterpret_cast<T*>(inlineStorage); }
    const T* inlineItems() const { return reinterpret_cast<const T*>(inlineStorage); }

    // Moves the storage to a larger capacity c.
    void moveStorage(int32_t c)
    {
        if (!items) {
            items = c <= N ? inlineItems() : (T*)allocMemory(sizeof(T) * (uint64_t)c);
        } else if (items == inlineItems()) {
            if (c > N) {
                T* block = (T*)allocMemory(sizeof(T) * (uint64_t)c);
                std::memcpy((void*)block, (const void*)inlineItems(), sizeof(T) * (size_t)capacity);
                items = block;
            }
        } else {
            items = (T*)reallocMemory(items, sizeof(T) * (uint64_t)c);
        }
        capacity = c;
    }

    int32_t count = 0;
    alignas(T) unsigned char inlineStorage[sizeof(T) * N];
    T* items = nullptr;
    int32_t capacity = 0;
};

// An array of pointers to objects that belong to the array's holder. release()
// deletes them newest first (with the given deleter), then frees the storage
// and leaves the array in its new-array state.
template <typename T, int N = 4>
class COwnedArray : public CSmallArray<T*, N> {
public:
    ~COwnedArray() { release(); }
    // Destroys an owned array allocated from the pools: its elements first.
    void destroyAndDelete() { deletePooled(this); }
    void release()
    {
        while (this->count > 0) {
            --this->count;
            T* item = this->items[this->count];
            if (item)
                deletePooled(item);
        }
        this->releaseStorage();
    }
};

} // namespace tmb
