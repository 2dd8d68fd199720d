#pragma once
// Network access managers that are gone before Qt's TLS backend is.
//
// Closing a TLS connection needs the TLS backend, which is unloaded while the
// application object is destroyed. A manager left to static destruction, or
// to the application's own clean-up of its children (which runs after the
// backend is gone), closes its cached connections too late and leaks their
// TLS state. A manager made here is deleted by the application's first
// clean-up step at the latest. Each trusts the extra CA (TlsTrust.h).
// Main thread.
#include <QNetworkAccessManager>
#include <QPointer>

namespace platform::http {

// A new manager; the caller may delete it earlier, and must check the pointer
// before use once the application object has started to go.
QPointer<QNetworkAccessManager> createNetworkManager();

} // namespace platform::http
