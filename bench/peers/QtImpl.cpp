// Qt 6 QSerialPort, event-driven: readyRead on the owner's thread, which runs
// a QEventLoop; each readyRead takes what the port has buffered in reads of
// 2048 bytes. Writes go into the port's buffer and out as the device takes them.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>
#include <cstdio>

#include "common/BenchMain.h"
#include "common/Impl.h"

namespace {

constexpr qint64 kReadSize = 2048;

class QtPort : public bench::Port {
  public:
    QSerialPort port;

    bool send(const uint8_t* data, size_t size) override {
        return port.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
               static_cast<qint64>(size);
    }
    void close() override { port.close(); }
};

class QtImpl : public bench::Impl {
  public:
    std::string name() const override { return "qt"; }

    std::unique_ptr<bench::Port> open(const std::string& path, int,
                                      bench::Receiver receiver) override {
        auto port = std::make_unique<QtPort>();
        QSerialPort& serial = port->port;
        serial.setPortName(QString::fromStdString(path));
        // The chain stops at the first call that fails, so errorString describes that one. The
        // port is opened first and the settings are applied to the open device.
        if (!serial.open(QIODevice::ReadWrite) || !serial.setBaudRate(115200) ||
            !serial.setDataBits(QSerialPort::Data8) || !serial.setParity(QSerialPort::NoParity) ||
            !serial.setStopBits(QSerialPort::OneStop) ||
            !serial.setFlowControl(QSerialPort::NoFlowControl)) {
            std::fprintf(stderr, "QSerialPort: %s\n", qPrintable(serial.errorString()));
            return nullptr;
        }
        // The connection belongs to the serial object and goes with it, and the receiver with the
        // connection. The captured `this` means that the QtImpl has to outlive its ports.
        QObject::connect(&serial, &QSerialPort::readyRead, &serial,
                         [this, &serial, receiver = std::move(receiver)] {
                             char buffer[kReadSize];
                             qint64 n;
                             // Reads until nothing is left, because readyRead is emitted for new
                             // data only and a remainder would wait for the next arrival. With
                             // 5000 bytes buffered the reads give 2048, 2048, 904 and then 0.
                             while ((n = serial.read(buffer, kReadSize)) > 0) {
                                 receiver(reinterpret_cast<const uint8_t*>(buffer),
                                          static_cast<size_t>(n));
                             }
                             check();
                         });
        return port;
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        // A condition already met would otherwise go unnoticed until the next event or the limit.
        if (done()) return true;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // The default coarse timer may be off by about 5%, which is 50 ms on a limit of 1000 ms.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(limit);
        // Both pointers refer to this call's locals and argument, so they are set only while exec
        // runs. A queued check that arrives later finds loop_ null and does nothing.
        loop_ = &loop;
        done_ = &done;
        loop.exec();
        loop_ = nullptr;
        done_ = nullptr;
        return done();
    }

    void wake() override {
        // The queued call runs check on the thread that context_ lives in, so a wake from another
        // thread does not touch loop_ or done_ itself.
        QMetaObject::invokeMethod(
            &context_, [this] { check(); }, Qt::QueuedConnection);
    }

  private:
    void check() {
        if (loop_ && (*done_)()) loop_->quit();
    }

    QObject context_;
    QEventLoop* loop_ = nullptr;
    const std::function<bool()>* done_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before any event loop or timer is used, and outlives the implementation.
    QCoreApplication app(argc, argv);
    QtImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
