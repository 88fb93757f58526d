#pragma once

#include <QThread>

// The calling thread's membership of a single-threaded COM apartment, for as
// long as a COM object made in it lives: a device's thread runs a Qt
// event loop, which pumps the messages such an apartment needs for its
// events. Held by the object that owns the COM object, declared before it,
// so the object is released before the apartment is left.
class ComApartment
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    // False when the thread had joined a multithreaded apartment already:
    // objects still work through marshalling, events may not come.
    bool singleThreaded() const { return m_singleThreaded; }

private:
    QThread *m_thread;
    bool m_entered = false;
    bool m_singleThreaded = false;
};
