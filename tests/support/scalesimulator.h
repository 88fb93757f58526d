#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

// A CAS scale at the other end of a serial line: every ENQ DC2 it gets is a
// request, answered as its mode says. A settled or unsettled load answers
// the frame a CAS scale sends; the other modes are a scale in trouble.
class ScaleSimulator : public QObject
{
    Q_OBJECT
public:
    enum Mode {
        Answering,      // the frame for the load (stable or not)
        Noise,          // bytes that are no frame, ended by EOT
        Silent,         // no answer at all
        HalfAnswer,     // the first half of the frame, then nothing
        GarbageForever, // bytes without EOT every 10 ms until stopGarbage()
    };

    explicit ScaleSimulator(QObject *parent = nullptr);
    // Opens the line's simulator end (again after the cable came back).
    bool attach(const QString &path);
    void detach();

    // The load on the scale; a negative weight is below the tare.
    void setStable(double weight, double price, double cost);
    void setUnstable(double weight, double price, double cost);
    // The first `count` requests from now on are answered unsettled, then
    // the load settles.
    void setUnstableFirst(int count) { m_unstableLeft = count; }
    void setMode(Mode mode) { m_mode = mode; }
    void stopGarbage();

    // Requests received since the simulator was made.
    int requests() const { return m_requests; }

    // The frame a CAS scale answers for a load.
    static QByteArray frame(bool stable, double weight, double price, double cost);

signals:
    void requestReceived();
    // A half answer went out: the test may pull the cable now.
    void halfSent();

private:
    void take(const QByteArray &bytes);
    void answer();

    QSerialPort m_port;
    QTimer m_garbage;
    QByteArray m_pending;
    Mode m_mode = Answering;
    bool m_stable = true;
    double m_weight = 0;
    double m_price = 0;
    double m_cost = 0;
    int m_unstableLeft = 0;
    int m_requests = 0;
};
