#pragma once
// Reference-counted owning pointer and its weak companion. The control block
// is allocated separately; it counts the owners (use count) and the weak
// holders plus one reference held by all owners together (weak count). The
// object is deleted when the last owner goes, the block when the weak count
// reaches 0.
//
// Two threads may use two pointers that share a block, never one pointer.

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace XpSharedPtrDetail {

// Thrown when a weak pointer is made an owning one after the last owner went.
struct tagBadWeakPtr {};
// Selects the converting constructor that checks the object's type.
struct tagDynamicCast {};

class _XpSharedCounterBase {
public:
    _XpSharedCounterBase() = default;
    virtual ~_XpSharedCounterBase() = default;
    _XpSharedCounterBase(const _XpSharedCounterBase&) = delete;
    _XpSharedCounterBase& operator=(const _XpSharedCounterBase&) = delete;

    // Drops one owner; the last one deletes the object and then drops the
    // owners' weak reference.
    virtual void releaseUse() = 0;
    // Drops one weak reference; the last one deletes the block.
    virtual void releaseWeak()
    {
        if (m_weak.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    virtual void* getObject() const = 0;

    void addUse() { m_use.fetch_add(1, std::memory_order_relaxed); }
    void addWeak() { m_weak.fetch_add(1, std::memory_order_relaxed); }
    // Adds an owner only while there is one; false once the count reached 0.
    bool addUseIfAlive()
    {
        int32_t count = m_use.load(std::memory_order_relaxed);
        while (count != 0) {
            if (m_use.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    int32_t useCount() const { return m_use.load(std::memory_order_acquire); }
    int32_t weakCount() const { return m_weak.load(std::memory_order_acquire); }

protected:
    std::atomic<int32_t> m_use{1};
    std::atomic<int32_t> m_weak{1};
};

template <typename T> class _XpSharedCounter final : public _XpSharedCounterBase {
public:
    explicit _XpSharedCounter(T* object) : m_object(object) {}

    void releaseUse() override
    {
        if (m_use.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        delete m_object.load(std::memory_order_relaxed);
        m_object.store(nullptr, std::memory_order_release);
        releaseWeak();
    }
    void* getObject() const override
    {
        return const_cast<void*>(static_cast<const volatile void*>(m_object.load(std::memory_order_acquire)));
    }

private:
    std::atomic<T*> m_object;
};

// The block of an empty pointer: no object.
using _XpEmptyCounter = _XpSharedCounter<void>;

template <> inline void _XpSharedCounter<void>::releaseUse()
{
    if (m_use.fetch_sub(1, std::memory_order_acq_rel) == 1)
        releaseWeak();
}

} // namespace XpSharedPtrDetail

template <typename T> class XpWeakPtr;

template <typename T> class XpSharedPtr {
public:
    XpSharedPtr() : ref(new XpSharedPtrDetail::_XpEmptyCounter(nullptr)) {}

    // Owns the object (null gives an empty pointer). The object is deleted
    // through the type it was given as.
    template <typename Y> explicit XpSharedPtr(Y* object)
        : ref(object ? static_cast<XpSharedPtrDetail::_XpSharedCounterBase*>(new XpSharedPtrDetail::_XpSharedCounter<Y>(object))
                     : new XpSharedPtrDetail::_XpEmptyCounter(nullptr)),
          m_object(object)
    {
    }

    XpSharedPtr(const XpSharedPtr& other) : ref(other.ref), m_object(other.m_object) { ref->addUse(); }

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    XpSharedPtr(const XpSharedPtr<U>& other) : ref(other.ref), m_object(other.m_object)
    {
        ref->addUse();
    }

    // Shares the source's object when it is a T; otherwise an empty pointer.
    template <typename U> XpSharedPtr(const XpSharedPtr<U>& other, XpSharedPtrDetail::tagDynamicCast)
    {
        T* object = nullptr;
        if (other.m_object) {
            if constexpr (std::is_polymorphic_v<U>)
                object = dynamic_cast<T*>(other.m_object);
            else
                object = static_cast<T*>(other.m_object);
        }
        if (object) {
            ref = other.ref;
            ref->addUse();
            m_object = object;
        } else {
            ref = new XpSharedPtrDetail::_XpEmptyCounter(nullptr);
        }
    }

    // Shares the weak pointer's object; empty when it never had one (made
    // empty or from an empty pointer); throws tagBadWeakPtr when the object it
    // was made from is gone or going.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    explicit XpSharedPtr(const XpWeakPtr<U>& weak)
    {
        if (!weak.m_object) {
            ref = new XpSharedPtrDetail::_XpEmptyCounter(nullptr);
            return;
        }
        if (!weak.ref->addUseIfAlive())
            throw XpSharedPtrDetail::tagBadWeakPtr();
        ref = weak.ref;
        m_object = weak.m_object;
    }

    ~XpSharedPtr() { ref->releaseUse(); }

    XpSharedPtr& operator=(const XpSharedPtr& other) { return assign(other.ref, other.m_object); }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    XpSharedPtr& operator=(const XpSharedPtr<U>& other)
    {
        return assign(other.ref, other.m_object);
    }

    void reset()
    {
        ref->releaseUse();
        ref = new XpSharedPtrDetail::_XpEmptyCounter(nullptr);
        m_object = nullptr;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // The block's owner count, for diagnostics and tests.
    int32_t use_count() const { return ref->useCount(); }

private:
    template <typename> friend class XpSharedPtr;
    template <typename> friend class XpWeakPtr;

    XpSharedPtr& assign(XpSharedPtrDetail::_XpSharedCounterBase* other, T* object)
    {
        // The increment comes first, so assigning a pointer to itself is harmless.
        other->addUse();
        XpSharedPtrDetail::_XpSharedCounterBase* previous = ref;
        ref = other;
        m_object = object;
        previous->releaseUse();
        return *this;
    }

    XpSharedPtrDetail::_XpSharedCounterBase* ref;
    // The object as a T (its address may differ from the block's object
    // pointer under multiple inheritance); valid while this owner lives.
    T* m_object = nullptr;
};

template <typename T, typename U> bool operator==(const XpSharedPtr<T>& a, const XpSharedPtr<U>& b) { return a.get() == b.get(); }
template <typename T, typename U> bool operator!=(const XpSharedPtr<T>& a, const XpSharedPtr<U>& b) { return a.get() != b.get(); }

template <typename T> class XpWeakPtr {
public:
    XpWeakPtr() : ref(new XpSharedPtrDetail::_XpEmptyCounter(nullptr)) {}
    XpWeakPtr(const XpWeakPtr& other) : ref(other.ref), m_object(other.m_object) { ref->addWeak(); }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    XpWeakPtr(const XpSharedPtr<U>& shared) : XpWeakPtr()
    {
        *this = shared;
    }
    ~XpWeakPtr() { ref->releaseWeak(); }

    XpWeakPtr& operator=(const XpWeakPtr& other)
    {
        other.ref->addWeak();
        ref->releaseWeak();
        ref = other.ref;
        m_object = other.m_object;
        return *this;
    }

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    XpWeakPtr& operator=(const XpSharedPtr<U>& shared)
    {
        if (shared.m_object) {
            shared.ref->addWeak();
            ref->releaseWeak();
            ref = shared.ref;
            m_object = shared.m_object;
        } else {
            ref->releaseWeak();
            ref = new XpSharedPtrDetail::_XpEmptyCounter(nullptr);
            m_object = nullptr;
        }
        return *this;
    }

    // An owning pointer to the object, or an empty one when it is gone.
    // Never throws.
    XpSharedPtr<T> lock() const
    {
        if (ref->useCount() == 0)
            return XpSharedPtr<T>();
        try {
            return XpSharedPtr<T>(*this);
        } catch (const XpSharedPtrDetail::tagBadWeakPtr&) {
            return XpSharedPtr<T>();
        }
    }

private:
    template <typename> friend class XpSharedPtr;
    template <typename> friend class XpWeakPtr;

    XpSharedPtrDetail::_XpSharedCounterBase* ref;
    // The object as a T, null when made empty or from an empty pointer;
    // dereferenced only through an owner made by lock().
    T* m_object = nullptr;
};
