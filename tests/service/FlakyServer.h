#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qvtest {

// A bare HTTP/1.1 server on loopback for what the local service cannot do:
// it hangs up on chosen paths without any answer (a transport failure in the
// middle of a run), or keeps the connection open and never answers (a
// request in flight). Other paths get their canned body, or 404.
class FlakyServer
{
public:
    QMap<QByteArray, QByteArray> answers; // path -> JSON body
    QSet<QByteArray> hangUp;              // paths closed without an answer
    QSet<QByteArray> silent;              // paths held open without an answer

    ~FlakyServer() { stop(); }

    bool start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listen, 16) != 0)
            return false;
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        if (m_listen >= 0) {
            ::shutdown(m_listen, SHUT_RDWR);
            ::close(m_listen);
            m_listen = -1;
        }
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_held)
            ::close(fd);
        m_held.clear();
    }

    int port() const { return m_port; }

    QStringList paths() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paths;
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
            const QByteArray path = words.size() > 1 ? words[1] : QByteArray();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_paths << QString::fromLatin1(path);
            }
            if (silent.contains(path)) {
                m_held << fd;
                continue;
            }
            if (!hangUp.contains(path)) {
                const bool found = answers.contains(path);
                const QByteArray body = found ? answers.value(path) : QByteArray("{}");
                const QByteArray reply = QByteArray(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found")
                    + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\nConnection: close\r\n\r\n" + body;
                ssize_t sent = 0;
                while (sent < reply.size()) {
                    const ssize_t n = ::write(fd, reply.constData() + sent, size_t(reply.size() - sent));
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
            ::close(fd);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QStringList m_paths;
    QList<int> m_held;
};

} // namespace qvtest
