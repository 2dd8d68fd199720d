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
// the process's TLS trust (TlsTrust.h) and guard it where Qt does not:
//  - the server certificate must name the host as curl's check has it
//    (HostNameCheck.h), checked once the handshake passed Qt's own checks and
//    before anything of the request is sent;
//  - bodies come uncompressed ("Accept-Encoding: identity"), so every body
//    counts as it arrives and no compressed stream can stop short of its end
//    or unpack into far more than was sent; an answer compressed all the same
//    ends the request as soon as its headers arrive.
// A POST changes something on the server, so it is sent at most once: Qt
// resends a request whose connection closes before any answer, and over
// HTTP/2 it follows a 307 or 308 redirect with the same method, both of which
// sendPostOnce() prevents.
// A request ended by one of these guards says why in refusal().
// Main thread, except that the send functions, isHttpAnswer() and refusal()
// work on whichever thread the manager lives on.
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>

namespace platform::http {

// A new manager; the caller may delete it earlier, and must check the pointer
// before use once the application object has started to go.
QPointer<QNetworkAccessManager> createNetworkManager();

QNetworkReply* sendGet(QNetworkAccessManager& manager, QNetworkRequest request);

// POSTs `body` from a device that cannot be rewound, with Qt's buffering of
// it switched off, so no transport-level resend can happen: a connection that
// closes before the answer ends the reply with an error (no status) instead.
// A 307 or 308 redirect, which would repeat the POST, ends it at once over
// HTTP/1.1 and HTTP/2 alike, before anything is sent again; other redirects
// are followed (as a GET) as the request's redirect policy allows.
QNetworkReply* sendPostOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& body);

// True when `reply` ended with an HTTP answer, of any status, rather than a
// failed transfer. Qt reports 4xx and 5xx statuses as reply errors; those
// are answers. Any other error fails the reply whatever its status: a
// content error (a body Qt would not decode, or would have had to send
// again) comes with status 200 and a cut-off body. A 407 is a failure too:
// Qt takes it for its proxy's.
bool isHttpAnswer(const QNetworkReply& reply);

// Why the guards above ended `reply`, as a sentence; empty when they did not.
QString refusal(const QNetworkReply& reply);

} // namespace platform::http
