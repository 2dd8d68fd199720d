#pragma once
// Network access managers, and the one way requests go out through them.
//
// Closing a TLS connection needs the TLS backend, which is unloaded while the
// application object is destroyed. A manager left to static destruction, or
// to the application's own clean-up of its children (which runs after the
// backend is gone), closes its cached connections too late and leaks their
// TLS state. A manager made here is deleted by the application's first
// clean-up step at the latest.
//
// Every request goes out through sendGet() or sendPostOnce(), which give it
// the process's TLS trust (TlsTrust.h). A POST changes something on the
// server, so it is sent at most once: Qt resends a request whose connection
// closes before any answer, which sendPostOnce() prevents.
// Main thread, except that the send functions and isHttpAnswer() work on
// whichever thread the manager lives on.
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace platform::http {

// A new manager; the caller may delete it earlier, and must check the pointer
// before use once the application object has started to go.
QPointer<QNetworkAccessManager> createNetworkManager();

QNetworkReply* sendGet(QNetworkAccessManager& manager, QNetworkRequest request);

// POSTs `body` from a device that cannot be rewound, with Qt's buffering of
// it switched off, so no transport-level resend can happen: a connection that
// closes before the answer ends the reply with an error (no status) instead.
// For the same reason a 307 or 308 redirect, which repeats the POST with its
// body, ends with an error too.
QNetworkReply* sendPostOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& body);

// True when `reply` ended with an HTTP answer, of any status, rather than a
// failed transfer. Qt reports 4xx and 5xx statuses as reply errors; those
// are answers. Any other error fails the reply whatever its status: a
// content error (a body Qt would not decode, or would have had to send
// again) comes with status 200 and a cut-off body. A 407 is a failure too:
// Qt takes it for its proxy's.
bool isHttpAnswer(const QNetworkReply& reply);

} // namespace platform::http
