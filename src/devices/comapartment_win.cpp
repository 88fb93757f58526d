#include "comapartment_win.h"

#include <QDebug>

#include <objbase.h>

ComApartment::ComApartment()
    : m_thread(QThread::currentThread())
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: the thread is in the apartment already, and the call still
    // has to be balanced.
    m_entered = SUCCEEDED(hr);
    m_singleThreaded = m_entered;
    if (hr == RPC_E_CHANGED_MODE)
        qWarning().noquote() << QStringLiteral("COM: поток устройства уже в многопоточном апартаменте");
}

ComApartment::~ComApartment()
{
    // Leaving is per thread: from any other thread it would leave that
    // thread's apartment instead.
    if (m_entered && QThread::currentThread() == m_thread)
        CoUninitialize();
}
