#pragma once
// The one owner of a system descriptor (socket, pipe end, event): move-only, closes what it
// holds when it goes or is given another. Code outside platform/ never closes a descriptor
// itself: it gives it to one of these, or back to the owner that handed it out.
#include <utility>

class UniqueDescriptor {
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~UniqueDescriptor() { Reset(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : m_descriptor(other.Release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int Get() const { return m_descriptor; }
    bool IsOpen() const { return m_descriptor >= 0; }
    explicit operator bool() const { return IsOpen(); }
    // Gives up ownership without closing.
    int Release() { return std::exchange(m_descriptor, -1); }
    // Closes what is held (if anything) and takes descriptor.
    void Reset(int descriptor = -1);
    // Closes what is held and says how it went: 0, or the errno value (a write-back error of a
    // file shows only here). Nothing held is 0.
    int Close();

private:
    int m_descriptor = -1;
};
